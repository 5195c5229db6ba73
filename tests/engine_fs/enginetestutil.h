// Shared pieces of the engine tests: generated songs and a block pump that
// plays the part of FluidSynth's audio driver.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/fluidsynth.h"
#include "engine/fluidsynth_ringout.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

namespace vektest {

constexpr int kBlock = 1024;

// Peak and RMS of a stereo stretch.
struct Level {
  double peak = 0;
  double rms = 0;
};

// Renders `blocks` blocks through the engine; returns the level of all of
// them. The engine must have been played with ManualAudio.
inline Level Pump(vek::TFluidSynthEngine& e, int blocks, std::vector<float>* keep = nullptr) {
  std::vector<float> l(kBlock), r(kBlock);
  double sum = 0, peak = 0;
  long n = 0;
  for (int b = 0; b < blocks; ++b) {
    if (e.RenderManualBlock(l.data(), r.data(), kBlock) != 0) break;
    for (int i = 0; i < kBlock; ++i) {
      sum += double(l[i]) * l[i] + double(r[i]) * r[i];
      peak = std::max({peak, double(std::fabs(l[i])), double(std::fabs(r[i]))});
      if (keep) {
        keep->push_back(l[i]);
        keep->push_back(r[i]);
      }
    }
    n += 2 * kBlock;
  }
  return {peak, n ? std::sqrt(sum / double(n)) : 0};
}

// Blocks of audio for a number of seconds at 44100 Hz.
inline int BlocksFor(double seconds) { return int(std::ceil(seconds * 44100.0 / kBlock)); }

constexpr double kBlockSeconds = double(kBlock) / 44100.0;

// What a song did from Play to its end, block by block.
struct TEnding {
  int reached = -1;  // the block in which the player reached the song's last event
  int ended = -1;    // the block after which the engine no longer played
  double heldRms = 0;   // the block just before the release: the held note still sounds
  double releaseRms = 0;  // a tenth of a second into the release
  double releasedPeak = 0;  // from a second after the release to the end
  double afterPeak = 0;  // one second rendered after the end
  int32_t tick = -1, heardTick = -1, total = 0;
  int32_t lowest = 0, highest = 0;  // the lowest and highest position seen, heard or not
  bool paused = false;
};

// Plays until the engine stops playing or limit seconds have passed after
// the last event; seekBackAt: seconds into the ring-out where the song is
// sent back to its start (its ring-out is then counted from its end again).
inline TEnding PlayToTheEnd(vek::TFluidSynthEngine& e, double limit, double seekBackAt = -1) {
  TEnding end;
  end.total = e.TotalTicks();
  const int heldBlock = int(vek::kRingOutReleaseSeconds / kBlockSeconds) - 2;
  const int releaseBlock = int((vek::kRingOutReleaseSeconds + 0.1) / kBlockSeconds) + 1;
  for (int b = 0; b < BlocksFor(60) && e.IsPlaying(); ++b) {
    const Level lv = Pump(e, 1);
    for (const int32_t tick : {e.CurrentTick(), e.HeardTick()}) {
      end.lowest = std::min(end.lowest, tick);
      end.highest = std::max(end.highest, tick);
    }
    if (end.reached < 0 && e.CurrentTick() >= end.total) end.reached = b;
    if (end.reached < 0) continue;
    if (b - end.reached == heldBlock) end.heldRms = lv.rms;
    if (b - end.reached == releaseBlock) end.releaseRms = lv.rms;
    if ((b - end.reached) * kBlockSeconds >= vek::kRingOutReleaseSeconds + 1)
      end.releasedPeak = std::max(end.releasedPeak, lv.peak);
    if (seekBackAt >= 0 && (b - end.reached) * kBlockSeconds >= seekBackAt) {
      seekBackAt = -1;
      EXPECT_TRUE(e.Seek(0));
      end.reached = -1;
      continue;
    }
    if ((b - end.reached) * kBlockSeconds > limit) break;
    if (!e.IsPlaying()) end.ended = b;
  }
  end.tick = e.CurrentTick();
  end.heardTick = e.HeardTick();
  end.paused = e.IsPaused();
  end.afterPeak = Pump(e, BlocksFor(1)).peak;
  return end;
}

// A stretch of the output, each side on its own.
struct Heard {
  double peak = 0, left = 0, right = 0;  // the peak, and each side's RMS
};

inline Heard Hear(vek::TFluidSynthEngine& e, double seconds) {
  std::vector<float> s;
  const Level lv = Pump(e, BlocksFor(seconds), &s);
  double l = 0, r = 0;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    l += double(s[i]) * s[i];
    r += double(s[i + 1]) * s[i + 1];
  }
  const double n = std::max<double>(1, double(s.size() / 2));
  return {lv.peak, std::sqrt(l / n), std::sqrt(r / n)};
}

// Organs on channels 1 to 3, each panned hard left, so the right side of
// the output holds the doubling alone (the first organ's copy, hard right):
// a chord from the part's start to beat 8 and, when asked, one from beat 10
// to beat 14, at 480 ticks per quarter.
inline void OrgansHardLeft(TrackBuilder& t, bool secondChord) {
  constexpr int beat = 480;
  for (int ch = 0; ch < 3; ++ch) t.Program(0, ch, 16 + ch).Control(0, ch, 10, 0);
  for (int ch = 0; ch < 3; ++ch) t.NoteOn(0, ch, 60 + 4 * ch, 100);
  t.NoteOff(beat * 8, 0, 60).NoteOff(0, 1, 64).NoteOff(0, 2, 68);
  if (!secondChord) return;
  t.NoteOn(beat * 2, 0, 62, 100).NoteOn(0, 1, 66, 100).NoteOn(0, 2, 70, 100);
  t.NoteOff(beat * 4, 0, 62).NoteOff(0, 1, 66).NoteOff(0, 2, 70);
}

inline vek::TEngineTestHooks ManualHooks() {
  vek::TEngineTestHooks h;
  h.ManualAudio = true;
  h.AudioOutput = std::string();
  return h;
}

}  // namespace vektest
