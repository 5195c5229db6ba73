#include "midi/songrandom.h"

#include <random>

#include "common/clock.h"
#include "common/files.h"

namespace vek {

namespace {

struct TSongRandom {
  uint32_t Seed = 0;
  bool Reseed = true;  // the state follows the seed from the next draw on
  std::mt19937 Engine;
};

TSongRandom g_random;

uint32_t NextOutput() {
  if (g_random.Reseed) {
    g_random.Engine.seed(g_random.Seed);
    g_random.Reseed = false;
  }
  return uint32_t(g_random.Engine());
}

}  // namespace

uint32_t SongSeed(const std::string& songPath, int32_t k) {
  size_t cut = songPath.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? songPath : songPath.substr(cut + 1);
  uint32_t h = 17;
  for (unsigned char b : name) h = (h * 31u + b) & 0x7FFFFFFFu;
  return uint32_t(k) * 7919u + h;
}

void SeedSongRandom(const std::string& songPath, int32_t k) { SetRandomSeed(SongSeed(songPath, k)); }

void SetRandomSeed(uint32_t seed) {
  g_random.Seed = seed;
  g_random.Reseed = true;
}

int32_t Random(int32_t n) {
  // Every call draws, also for n <= 0, so the sequence a pass sees does not
  // depend on the ranges it asked for before.
  uint32_t x = NextOutput();
  if (n <= 0) return 0;
  return int32_t((uint64_t(x) * uint64_t(n)) >> 32);
}

double RandomReal() { return double(NextOutput()) / 4294967296.0; }

bool WriteSongTempTrackFile(const std::string& prefix, const TMidiHeader& header,
                            TTracceMidi& tracks, std::string& outFile) {
  const std::string name = PrivateTempName(prefix + std::to_string(MonotonicMillis()) + "_" +
                                           std::to_string(Random(100000)) + ".mid");
  if (NameTaken(name)) return WriteTempTrackFile(prefix, header, tracks, outFile);
  if (!WriteTrackFile(name, header, tracks)) return false;
  outFile = name;
  return true;
}

}  // namespace vek
