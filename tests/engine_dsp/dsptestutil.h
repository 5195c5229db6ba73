// Shared by the DSP tests: floating-point control restored after each test,
// WAV files built in code, and plain reference computations in double.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/dspfilters.h"
#include "engine/dspfpu.h"

namespace vektest {

// The processor sets flush-to-zero on the calling thread; every DSP test
// puts the control word back as it found it.
class DspTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = vek::ReadFpControl(); }
  void TearDown() override { vek::WriteFpControl(saved_); }

 private:
  uint32_t saved_ = 0;
};

struct WavSpec {
  uint16_t Format = 1;  // 1 PCM, 3 float
  uint16_t Channels = 1;
  uint32_t Rate = 44100;
  uint16_t Bits = 16;
  bool Extensible = false;
};

// A RIFF/WAVE file with a "fmt " chunk (extensible when asked: tag 0xFFFE
// with the real tag as the sub-format's first two bytes) and a "data"
// chunk holding the given bytes. dataSizeOverride replaces the size field.
std::string MakeWav(const WavSpec& spec, const std::string& data,
                    int64_t dataSizeOverride = -1);

// Little-endian sample bytes.
std::string Pcm16(const std::vector<int16_t>& samples);
std::string Float32(const std::vector<float>& samples);

// Seeded white noise in [-1, 1).
std::vector<double> Noise(size_t n, uint32_t seed);

// y[n] = sum_k h[k] x[n - k], in double.
double DirectConvolutionAt(const std::vector<double>& x, const std::vector<double>& h, size_t n);

// |H(e^jw)| in dB of a biquad's stored coefficients.
double BiquadMagnitudeDb(const vek::TBiquad& f, double freq, double rate);

}  // namespace vektest
