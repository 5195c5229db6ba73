// Playing a song in one of fourteen styles instead of its own arrangement:
// the styles and their settings, the channel analyses the style pass
// decides by, and the pass itself, which gives bass, chord and drum
// channels the style's programs, scales their velocities, may move note-ons
// to the sixteenth-note grid and centres bends the new instruments cannot
// play. In keep-instruments mode only two synth-bass programs and the bend
// rule change anything.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "midi/midicorrector.h"

namespace vek {

// The styles in the order of the style control; the user's style index is
// 0 for the song's own arrangement and ordinal + 1 for these.
enum TStileMidi : int32_t {
  stRock,
  stFunk,
  stPop,
  stJazz,
  stBallad,
  stElettronica,
  stBlues,
  stDisco,
  stLatin,
  stCountry,
  stReggae,
  stHouse,
  stHipHop,
  stRnB,
};

// The role of a channel within one track.
enum TRuoloCanale : int32_t { rcNessuno, rcBasso, rcAccordi, rcMelodia, rcBatteria };
using TRuoliCanali = std::array<TRuoloCanale, 16>;

struct TStyleEntry {
  uint8_t BassProgram;
  uint8_t PercussiveChordProgram;  // detached class-0 chords
  uint8_t SustainedChordProgram;   // legato class-0 chords and class-1 chords
  uint8_t KitProgram;              // drum set (GS numbering)
  double BassVelocityScale;
  double ChordVelocityScale;
  double DrumVelocityScale;
  bool Quantize;       // note-ons to the nearest sixteenth
  bool QuantizeDrums;  // ... the drum channel too (only with Quantize)
};

// One entry per style, indexed by TStileMidi.
extern const std::array<TStyleEntry, 14> StyleTable;

constexpr int32_t StyleCount() { return 14; }
// The style of a 0-based index (the user's index - 1); stPop outside 0..13.
TStileMidi StyleFromIndex(int32_t index);

// Roles of the 16 channels in one track: 9 is the drums, a channel without
// note-ons has none, a low mean note makes a bass, three notes sounding at
// once make chords, anything else is a melody.
void DetectChannelRoles(const TArrayEventi& events, TRuoliCanali& roles);

// 0: pianos, organs, guitars; 1: strings, ensembles, voices, pads;
// 2: brass, reeds, pipes; 3: everything else, -1 included.
int ProgramClass(int32_t program);

// Per channel: its first program change in the track (-1 none) and the
// share of its completed notes lasting at least three quarters of a beat
// (0 with no completed note).
void ChannelNoteStats(const TArrayEventi& events, uint16_t division,
                      std::array<int32_t, 16>& firstProgram, std::array<double, 16>& legatoRatio);

// The style pass, track by track, into a "styled_" temporary file; True
// when it was written.
bool ApplyMidiStyle(const std::string& inFile, TStileMidi style, std::string& outFile,
                    bool keepInstruments);

}  // namespace vek
