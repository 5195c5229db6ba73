// Types shared by the instrument-family corrections: the driver and the
// sub-passes it calls on the tracks of one file.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "midi/midicorrector.h"

namespace vek {

// One letter per enabled correction family; holds every letter.
constexpr std::string_view FamilyLetters = "FAVMBCPRG";
inline bool FamilyEnabled(char letter) { return FamilyLetters.find(letter) != std::string_view::npos; }

// The per-channel correction profile of the family corrections; lengths
// are ticks at 480 per quarter (scale them with ScaleTicks before use).
struct TFamilyProfile {
  bool Legato = false;           // small gaps between notes are closed
  int32_t LegatoGap = 0;         // a legato gap shorter than this is closed
  int32_t MinLegatoLength = 0;   // legato note followed by a longer gap; 0 = none
  int32_t MinPluckLength = 0;    // non-legato note; 0 = none
  int32_t ReleaseExtension = 0;  // note-off delay of a non-legato note; 0 = none
  bool BendVibrato = false;      // wheel vibratos are regularised
  bool ExpressionShaping = false;
  int32_t ExpressionFloor = 50;  // floor of the expression range
  bool Guitar = false;
};

// Origin marks (TEventoMidi::Origin) of events the family corrections
// generate and a later sub-pass must recognise.
constexpr uint8_t kOriginFamilyStage = 1;   // glides and vibrato of the per-track stage
constexpr uint8_t kOriginLegatoChain = 2;   // bends that play a legato chain as one note

// One flag per MIDI channel (index 9, the drum channel, is never set by
// the driver).
using TChannelMask = std::array<bool, 16>;

// Set-tempo events of the whole file, in ascending tick order: the tick
// and the microseconds per quarter note in force from it.
struct TTempoMap {
  std::vector<int64_t> Ticks;
  std::vector<int32_t> Values;
};

// The tempo in force at tick: the value of the last entry at or before
// it, 500000 before the first entry or when that value is below 1.
int32_t TempoAt(const TTempoMap& tempo, int64_t tick);

// Appends the set-tempo events of every track that state a tempo (TempoOf:
// one of another length or a zero is passed over, the tempo before it
// standing) in tick order; at one tick they keep the order of the tracks
// and within a track their own.
void ReadTempoMap(const TTracceMidi& tracks, TTempoMap& tempo);

// The time of any tick of a song, across all its tempo changes.
struct TTempoClock {
  TTempoMap Tempo;
  int32_t Ppq = 480;             // below 1 counts as 480
  std::vector<double> StartMs;   // per tempo entry: the time of its tick
};
TTempoClock MakeTempoClock(const TTracceMidi& tracks, int32_t ppq);
// Milliseconds from the song's start to tick, each stretch at the tempo
// in force there (TempoAt's values).
double MsAt(const TTempoClock& clock, int64_t tick);

// n ticks at 480 per quarter, scaled to ppq (toward zero, in 64 bits);
// a positive n never scales below 1.
int64_t ScaleTicks(int32_t ppq, int32_t n);

}  // namespace vek
