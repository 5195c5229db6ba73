// Impulse-response WAV files turned into convolution kernels: RIFF/WAVE
// chunk walk, PCM 8/16/24/32 and float 32/64 (also extensible), first two
// channels, linear resampling, a 1.2-second cap with a fade-out and energy
// normalisation.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dspconvolution.h"

namespace vek {

inline constexpr int64_t kMaxIrFileBytes = 64ll << 20;

// The prepared response: one or two channels of Length samples at the
// target rate, average energy per channel 1.
struct TImpulseResponse {
  std::vector<float> Left;
  std::vector<float> Right;  // empty for a mono response
  int32_t Length = 0;
};

// Decodes the bytes of a WAV file. False with a translated failure text.
// A target rate below 1 is taken as 44100.
bool DecodeImpulseResponse(std::string_view bytes, int32_t targetRate, TImpulseResponse& out,
                           std::string& error);

// Decodes the bytes and builds the kernel (its worker starts unless
// VEK_NOPAR is set). nullptr with the failure text on any failure.
std::unique_ptr<TIrKernel> BuildImpulseResponse(std::string_view bytes, int32_t targetRate,
                                                std::string& error);

// Reads the file (at most 64 MiB) and builds its kernel. The error text is
// emptied on entry and holds the reason when nullptr is answered.
std::unique_ptr<TIrKernel> LoadImpulseResponse(const std::string& path, int32_t targetRate,
                                               std::string& error);

}  // namespace vek
