// Guitar fret noise (General MIDI program 120): one pass removes the
// fret-noise notes a song already has, the other finds the slides, melodic
// position shifts and parallel chord shifts of the song's guitars
// (programs 24..28) and puts one short fret-noise note just before each,
// on a channel the song does not use.
//
// Both passes read the whole source with the shared event reader and write
// a new single-track format-0 file holding every event of every source
// track. They catch no exception of their own: a failure to reopen the
// source for its header or to create or write the destination propagates.
#pragma once
#include <cstdint>
#include <string>

namespace vek {

// The program of General MIDI's guitar fret noise.
constexpr int32_t kFretNoiseProgram = 120;

// Removes every note (on and off) played while its channel's program is
// 120; program changes and controllers stay. True only when at least one
// note was removed and the destination was written. False, with nothing
// written, when the destination exists, the source is missing or
// unreadable, its header length is not 6, its format is 2 or its division
// is SMPTE. removed counts the note-ons removed (0 on every False).
bool TogliRumoreCorde(const std::string& source, const std::string& destination,
                      int32_t& removed);

// The answers of AggiungiRumoreCorde.
constexpr int32_t kRumoreScritto = 1;     // destination written
constexpr int32_t kRumoreNiente = 0;      // "full" or "no_slide_or_position_change"
constexpr int32_t kRumoreInusabile = -1;  // "exists", "read" or "format"

// Adds the fret-noise part on the lowest free channel other than 9.
// channel is that channel once chosen (-1 before), added the number of
// noises placed; report is "%d espliciti, %d spostamenti melodici, %d cambi
// di accordo, %d passi di basso" after a write, else the reason word. The
// report words are not translated. Channels whose bit is set in muteMask
// get no noise. noiseOnly is part of the interface for other callers; every
// caller here passes False and the pass does the same work either way.
int32_t AggiungiRumoreCorde(const std::string& source, const std::string& destination,
                            int32_t& channel, int32_t& added, std::string& report,
                            bool noiseOnly, uint16_t muteMask);

}  // namespace vek
