// The channel-tuning pass: where channels double one part, the doubled-part
// detector's proposals go into the song as a pan controller and a program
// change at the start of each channel and as scaled note-on velocities.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "analysis/doubledparts.h"
#include "midi/midicorrector.h"

namespace vek {

// The controller-10 value of a pan position -100..100: 64 + the position
// taken to 63 steps a side (halves to even), clamped to 1..127.
uint8_t PanControllerValue(int32_t pan);

// Rewrites every track of a file with the given proposals: pan controllers
// of a channel with a proposed pan are dropped everywhere, and so are its
// program changes to its first program when it has a replacement; the new
// pan and program are placed at tick 0, before everything there, in the
// track of the channel's first kept event; note-ons of a channel whose gain
// differs from 1 by more than 0.01 are scaled by the gain's square root.
// Answers whether the track changed.
bool ApplyChannelTuning(TArrayEventi& track, const TCanaliInfoArray& info,
                        const TPanCanaliArray& pans, const TGainCanaliArray& gains,
                        const TProgrammiCanaliArray& programs, std::array<bool, 16>& inserted);

// The analyses the channel-tuning pass runs, each behind its own switch.
// The pipeline's step runs the doubled-part detector only.
struct TChannelTuningOptions {
  bool DoubledParts = true;   // pans, programs and gains of doubled parts
  bool ChannelGains = false;  // velocity means brought towards each other
};

// Runs the chosen analyses on the file and writes their proposals into a
// new "vek_tune_" file (a channel's gain is the product of the two
// analyses' factors). True only when something had to change and the
// output was written; False (no file) when the file's channels cannot be
// read, nothing changes, or a declared track cannot be read.
bool ApplyChannelTuningPass(const std::string& inFile, std::string& outFile,
                            const TChannelTuningOptions& options);
// The pipeline's step: the pass with its default switches.
bool ApplyDoublingReduction(const std::string& inFile, std::string& outFile);

}  // namespace vek
