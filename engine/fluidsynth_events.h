// The playback callback: FluidSynth's player hands it every event of the
// song when the drum kit, the dry drums, the balance attenuation or the
// doubling need to see them. It runs wherever the player runs (with our own
// audio callback, on the audio thread): nothing here allocates or blocks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/fluidsynth_render.h"
#include "engine/heldnotes.h"

namespace vek {

// data is the TAudioContext; answers the handling synthesiser's result, -1
// when the handling failed.
int PlaybackCallback(void* data, TFluidMidiEvent* event);
int HandlePlaybackEvent(TAudioContext& c, TFluidMidiEvent* event);

// Strikes the notes the song holds where it starts, as the player's own
// note-ons would reach the synthesisers (balance attenuation, doubling),
// each with the instrument it was struck with. What the sostenuto pedal
// caught is struck with the pedal up, which then goes down again to catch
// it; a note whose key was let go is released again at once for the pedals
// to hold. Only while the player sends nothing: after it has applied its
// start and before the audio thread takes the song, or on the audio thread
// at a block's start before the player is started again. Answers the
// channels struck on (bit n: channel n).
uint16_t StrikeHeldNotes(TAudioContext& c, const std::vector<THeldNote>& notes);

// The synthesiser that plays channel 10: the dry-drum one while it is
// active, else the main one.
TFluidSynth* DrumTarget(TAudioContext& c);

// Clears the per-channel doubling state before a doubling song and on a
// MIDI system reset, and forgets a state armed for a seek.
void ResetDoublingState(TAudioContext& c);

// The events the doubling follows (program changes and controllers of the
// melodic channels) of a whole file's events as ReadMidiFileEvents gives
// them: in the order FluidSynth's player replays them when it is sent to a
// tick, track after track, each in its own order.
TArrayEventi DoublingEvents(const TArrayEventi& events);
// The doubling's state at a tick of the song, as the playback callback
// leaves it when the song is played from there: from the start of a
// doubling song, over the events up to the tick in the order above.
TDoublingState DoublingStateAt(const TArrayEventi& events, int64_t tick);

// Sent to a tick, the player replays the song's events there over what the
// playback callback holds from where it was, and only from where each
// track stood: the doubling would then decide as the song never does (an
// ensemble left to none of the organs, say, when they all held an organ
// further on). The audio thread arms the doubling's state at the tick as
// it hands the player a seek that moves it; the player's tick callback
// (data: the context) sets it once the player has taken the seek, before
// anything of the song's goes on. Both on the audio thread.
void ArmDoublingAtTheSeek(TAudioContext& c, const TDoublingState& at);
int DoublingAtTheTick(void* data, int tick);

// The doubling of a General MIDI program (0..127); false when it has none.
bool DoublingSpecFor(int program, TDoubleSpec& spec);
// The instrument's name in the report.
std::string DoublingInstrumentName(int program);
// The instrument report of the doublings in force; empty when none is.
// Reads only what the playback callback publishes; safe on any thread.
std::string DoublingReportText(const TAudioContext& c);

}  // namespace vek
