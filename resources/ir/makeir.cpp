// Writes the impulse responses shipped in the "ir" folder beside the
// program, so the reverb list offers a choice on a fresh install:
//   makeir <folder>
// Each is a synthetic decay of seeded noise, the same bytes on every build.
// Between them they use the loader's main roads: mono and stereo, 16-bit,
// 24-bit and float samples, 44.1 and 48 kHz (resampled), and a response
// longer than the loader keeps (cut with a fade).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Sample { kPcm16, kPcm24, kFloat32 };

struct Room {
  const char* file;
  int rate;
  int channels;
  Sample format;
  double seconds;      // length of the file
  double rt60;         // time for the tail to fall by 60 dB
  double brightStart;  // one-pole low-pass coefficient at the start (0 = open)
  double brightEnd;    // and at the end: higher frequencies die sooner
  int reflections;     // early reflections before the dense tail
  double predelayMs;
};

// Small room: mono, short and clear. Hall: stereo, long and dark, longer
// than the loader keeps. Plate: stereo at 48 kHz, dense and bright.
const Room kRooms[] = {
    {"Stanza piccola.wav", 44100, 1, Sample::kPcm16, 0.6, 0.45, 0.10, 0.55, 6, 3.0},
    {"Sala grande.wav", 44100, 2, Sample::kPcm24, 2.0, 2.2, 0.20, 0.85, 10, 18.0},
    {"Piastra.wav", 48000, 2, Sample::kFloat32, 1.1, 1.3, 0.0, 0.35, 0, 0.0},
};

std::vector<std::vector<double>> Render(const Room& r) {
  const size_t n = size_t(r.seconds * r.rate);
  std::vector<std::vector<double>> out(size_t(r.channels), std::vector<double>(n, 0.0));
  std::mt19937 gen(20261212u + unsigned(r.rate) + unsigned(r.channels));
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  const size_t start = size_t(r.predelayMs * 0.001 * r.rate);
  // exp(-6.91 t / rt60) is -60 dB at rt60.
  const double decayPerSample = std::exp(-6.907755 / (r.rt60 * r.rate));
  for (int c = 0; c < r.channels; ++c) {
    std::vector<double>& ch = out[size_t(c)];
    if (start < n) ch[start] = 1.0;  // the direct sound
    std::uniform_int_distribution<size_t> when(start + 1, std::min(n - 1, start + r.rate / 25));
    for (int i = 0; i < r.reflections; ++i) ch[when(gen)] += 0.6 * noise(gen);
    double env = 0.35;
    double lp = 0.0;
    for (size_t i = start + 1; i < n; ++i) {
      const double t = double(i) / double(n);
      const double k = r.brightStart + (r.brightEnd - r.brightStart) * t;
      lp = lp * k + noise(gen) * (1.0 - k);
      ch[i] += lp * env;
      env *= decayPerSample;
    }
  }
  double peak = 0;
  for (const auto& ch : out)
    for (double v : ch) peak = std::max(peak, std::fabs(v));
  for (auto& ch : out)
    for (double& v : ch) v = v / peak * 0.9;
  return out;
}

void Put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> Wav(const Room& r, const std::vector<std::vector<double>>& ch) {
  const int bytesPerSample = r.format == Sample::kPcm16 ? 2 : (r.format == Sample::kPcm24 ? 3 : 4);
  const uint32_t frames = uint32_t(ch[0].size());
  const uint32_t dataBytes = frames * uint32_t(r.channels * bytesPerSample);
  std::vector<uint8_t> b;
  b.reserve(44 + dataBytes);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  Put(b, 36 + dataBytes, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(b, 16, 4);
  Put(b, r.format == Sample::kFloat32 ? 3 : 1, 2);
  Put(b, uint32_t(r.channels), 2);
  Put(b, uint32_t(r.rate), 4);
  Put(b, uint32_t(r.rate * r.channels * bytesPerSample), 4);
  Put(b, uint32_t(r.channels * bytesPerSample), 2);
  Put(b, uint32_t(bytesPerSample * 8), 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  Put(b, dataBytes, 4);
  for (uint32_t i = 0; i < frames; ++i)
    for (int c = 0; c < r.channels; ++c) {
      const double v = ch[size_t(c)][i];
      if (r.format == Sample::kFloat32) {
        const float f = float(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put(b, bits, 4);
      } else {
        const double full = r.format == Sample::kPcm16 ? 32767.0 : 8388607.0;
        Put(b, uint32_t(int32_t(std::nearbyint(v * full))), bytesPerSample);
      }
    }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makeir <folder>\n");
    return 2;
  }
  for (const Room& r : kRooms) {
    const std::vector<uint8_t> bytes = Wav(r, Render(r));
    const std::string path = std::string(argv[1]) + "/" + r.file;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "makeir: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
