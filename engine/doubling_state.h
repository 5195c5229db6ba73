// What the doubling knows of a song: per channel, what the song set there
// and whether and how the channel is doubled. The playback callback keeps
// it as the song plays; the same rules, followed over the song's events up
// to a tick, tell what it is there (fluidsynth_events.h).
#pragma once
#include <array>
#include <cstdint>

namespace vek {

// How one channel is doubled: detune in cents, the doubling synthesiser's
// share of the channel volume in percent, the family of programs, the
// program it plays (-1 the same one) and whether it is a quieter
// complementary instrument (else the same one detuned on the other side).
struct TDoubleSpec {
  int32_t Detune = 0;
  int32_t Level = 0;
  int32_t Family = 0;
  int32_t Partner = -1;
  bool Complement = false;
};

// What the song set on one channel, as the doubling needs it.
struct TChannelState {
  int32_t Program = -1;
  int32_t BankMsb = 0;
  int32_t BankLsb = 0;
  int32_t Volume = 100;
  int32_t Pan = 64;
  int32_t Expression = 127;
  int32_t RpnMsb = 127;  // 127/127: no parameter selected
  int32_t RpnLsb = 127;
  int32_t BendRange = 2;  // semitones
};

struct TDoublingState {
  std::array<TChannelState, 16> Channels{};
  std::array<bool, 16> Doubled{};
  std::array<TDoubleSpec, 16> DoubleSpecs{};
};

}  // namespace vek
