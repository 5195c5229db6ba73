// The notes a song holds at a tick. FluidSynth's player, sent to a tick,
// replays every event before it except the notes, so a song started or
// going on there is silent in each part until the part's next note: a live
// change, a Resume or a seek would drop what was sounding and seem to skip
// music. The engine strikes these notes again where the song goes on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "midi/midicorrector.h"

namespace vek {

// The instrument a channel plays: its last program change (-1: none yet)
// with the bank selected when it came.
struct TInstrument {
  int16_t Program = -1;
  uint8_t BankMsb = 0;
  uint8_t BankLsb = 0;

  bool operator==(const TInstrument&) const = default;
};

struct THeldNote {
  uint8_t Channel = 0;
  uint8_t Key = 0;
  uint8_t Velocity = 0;  // of the strike that still sounds
  // Released before the tick but held by a pedal that is still down: it is
  // struck and released again, so the pedal holds it as before.
  bool Pedal = false;
  // Caught by the sostenuto pedal (controller 66), which went down while
  // the key was held and is still down: it is struck before the pedal goes
  // down again, so the pedal catches it as before.
  bool Sostenuto = false;
  // The instrument it was struck with, when the channel has changed its
  // instrument since: it comes back with that one.
  bool OtherInstrument = false;
  TInstrument Instrument;

  bool operator==(const THeldNote&) const = default;
};

// The notes of melodic channels (not channel 10, whose hits are not held)
// sounding at `tick` in events sorted by SortEvents: the key's last
// event before the tick is a strike, or a release while a pedal holds the
// note until the tick. A note-off ends every strike of its key, as it does
// in the synthesiser. Keys with a note event at the tick itself are left
// out (the player plays those) unless `tickPlayed`: the tick's own events
// have been played and their notes silenced (a song started paused), so
// what sounds once they are applied is held. One entry per key and
// channel, in channel and key order.
std::vector<THeldNote> HeldNotesAt(const TArrayEventi& sorted, int64_t tick,
                                   bool tickPlayed = false);

// For each of `held` (one entry per key and channel, as HeldNotesAt gives
// them), the tick of its key's first note event after `tick` in the same
// sorted events, INT32_MAX when none comes: from there the song plays the
// key itself, and a note struck again after it would sound twice or on.
std::vector<int32_t> HeldNotesUntil(const TArrayEventi& sorted, int64_t tick,
                                    const std::vector<THeldNote>& held);

// The same, read from a MIDI file; empty when the file cannot be read.
std::vector<THeldNote> HeldNotesInFile(const std::string& fileName, int64_t tick,
                                       bool tickPlayed = false);

// The events that HeldNotesAt reads, sorted, of a whole file's events (as
// ReadMidiFileEvents gives them) for every tick of the song: kept once,
// they answer for any tick.
TArrayEventi HeldNoteEvents(TArrayEventi events);

}  // namespace vek
