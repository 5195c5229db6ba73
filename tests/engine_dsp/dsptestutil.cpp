/*
 * Assembles WAV files and raw sample bytes in strings, so a test can hand the decoder any header
 * it wants, including a wrong one. Multi-byte header fields go out low byte first through one pair
 * of helpers. The rest works out a filter's expected result directly from its definition.
 */
#include "tests/engine_dsp/dsptestutil.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace vektest {

namespace {

void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

}  // namespace

std::string MakeWav(const WavSpec& w, const std::string& data, int64_t dataSizeOverride) {
  std::string fmt;
  Put16(fmt, w.Extensible ? 0xFFFE : w.Format);
  Put16(fmt, w.Channels);
  Put32(fmt, w.Rate);
  Put32(fmt, w.Rate * w.Channels * (w.Bits / 8));
  Put16(fmt, uint16_t(w.Channels * (w.Bits / 8)));
  Put16(fmt, w.Bits);
  if (w.Extensible) {
    // The 22 counts the bytes after this field: 2 for the bits, 4 for the mask and 16 for the
    // sub-format, so the chunk comes to 40 bytes.
    Put16(fmt, 22);
    Put16(fmt, w.Bits);
    Put32(fmt, 3);  // channel mask
    Put16(fmt, w.Format);
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string body = "WAVE";
  body += "fmt ";
  Put32(body, uint32_t(fmt.size()));
  body += fmt;
  body += "data";
  Put32(body, dataSizeOverride >= 0 ? uint32_t(dataSizeOverride) : uint32_t(data.size()));
  body += data;
  // Chunks start at even offsets. The pad byte counts in the RIFF size below but not in the data
  // size above.
  if (data.size() % 2) body += '\0';
  std::string file = "RIFF";
  Put32(file, uint32_t(body.size()));
  return file + body;
}

std::string Pcm16(const std::vector<int16_t>& samples) {
  std::string s;
  for (int16_t v : samples) Put16(s, uint16_t(v));
  return s;
}

std::string Float32(const std::vector<float>& samples) {
  std::string s(samples.size() * 4, '\0');
  std::memcpy(s.data(), samples.data(), s.size());
  return s;
}

std::vector<double> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = d(rng);
  return v;
}

double DirectConvolutionAt(const std::vector<double>& x, const std::vector<double>& h, size_t n) {
  double sum = 0;
  // Stopping at k = n treats x as zero before its start and keeps the unsigned n - k from
  // wrapping.
  for (size_t k = 0; k < h.size() && k <= n; ++k) sum += h[k] * x[n - k];
  return sum;
}

double BiquadMagnitudeDb(const vek::TBiquad& f, double freq, double rate) {
  const double w = 2 * std::numbers::pi * freq / rate;
  // At 0 Hz both are 1; at half the rate z1 is -1 and z2 is 1.
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
  const std::complex<double> h = (f.B0 + f.B1 * z1 + f.B2 * z2) / (1.0 + f.A1 * z1 + f.A2 * z2);
  return 20 * std::log10(std::abs(h));
}

}  // namespace vektest
