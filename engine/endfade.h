// The end fade of a MIDI song: a tempo map and the moment the last sound is
// released, read before playback; the render callback turns the player's
// tick into seconds and a gain. Also the measurement hook of the channel
// balance.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vek {

// Progress of a long preparation, 0..100, called on the interface thread.
using TBalanceProgress = std::function<void(int percent)>;

struct TTempoFinale {
  int64_t Tick = 0;
  double Seconds = 0;
  int32_t UsPerQuarter = 500000;
};

struct TFinaleMidi {
  int32_t Ppq = 0;
  std::vector<TTempoFinale> Tempos;  // tick order; the first is {0, 0, 500000}
  double FadeStart = 0;
  double FadeEnd = 0;
  bool Active = false;
};

// Per-channel balance gain in dB.
using TBalanceGains = std::array<double, 16>;

// Fills the record from a format 0 or 1 file with a metrical division;
// True when the song (at least 4 seconds long) gets a fade. Never throws.
bool LoadFinale(const std::string& fileName, TFinaleMidi& finale);
// Seconds at a tick from the tempo map; 0 without a map. Real-time safe.
double SecondsAtTick(const TFinaleMidi& finale, int64_t tick);
// 1 before the fade, a quarter sine down to 0 at its end. Real-time safe.
double FinaleGainAt(const TFinaleMidi& finale, double seconds);

// The measurement of the contextual balance. Here it keeps the original
// mix: every gain 0 dB and a fixed message; it reads nothing and answers
// True.
bool ContextualBalance(void* fluidLib, const std::string& midiFile, const std::string& soundFont,
                       int32_t guideChannel, int32_t drumKit, TBalanceGains& gains,
                       std::string& message, uint16_t muteMask, const std::string& songPath,
                       const std::string& cacheKey, const TBalanceProgress& progress,
                       bool background, const std::atomic<bool>* cancel);

}  // namespace vek
