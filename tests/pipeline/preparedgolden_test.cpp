// The prepared bytes pinned: generated songs run through the rewrite chain
// under several option sets, and the prepared file through both balance
// rewrites, must give exactly the bytes they gave when the table below was
// taken. Speed work on the passes must not move a single byte.
//
// With VEK_PREPARED_DUMP naming a folder, every output (and those of the
// benches' 30,000- and 300,000-event songs) is also written there, for
// scripts/compare-prepared to compare whole files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "common/files.h"
#include "common/playeroptions.h"
#include "engine/midiaudiobalance.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/songgenerator.h"

using namespace vek;
using namespace vektest;

namespace {

struct TGoldenSong {
  const char* Name;
  std::string Bytes;
};

struct TGoldenOptions {
  const char* Name;
  TMidiFixOptions Opts;
};

std::vector<TGoldenSong> Songs(bool large) {
  const Bytes karaoke = BuildKaraokeSong(16);
  std::vector<TGoldenSong> songs = {
      {"gen4k", GenerateSong(11, 4000)},
      // Distorted guitars, pads, choirs and basses on most channels.
      {"programs4k",
       GenerateSong(12, 4000, {29, 30, 31, 99, 52, 53, 33, 48, 50, -1, 25, 99, 29, 54, 34})},
      {"karaoke", std::string(karaoke.begin(), karaoke.end())},
  };
  if (large) {
    // The benches' songs.
    songs.push_back({"bench30k", GenerateSong(20240601u + 30000, 30000)});
    songs.push_back({"bench300k", GenerateSong(20240601u + 300000, 300000)});
  }
  return songs;
}

std::vector<TGoldenOptions> OptionSets() {
  const TPlayerOptions defaults = DefaultPlayerOptions();
  TGoldenOptions everything{"everything", BuildMidiFixOptions(defaults, 4, 0)};
  everything.Opts.MidiRitocco = true;
  everything.Opts.MidiStyle = 1;
  everything.Opts.Transpose = -1;

  TPlayerOptions styled = defaults;
  styled.MidiStyle = 3;
  styled.MidiKeepInstr = true;
  styled.GuitarLevel = 9;
  TGoldenOptions keep{"style_keep", BuildMidiFixOptions(styled, 0, 0)};

  TPlayerOptions few = defaults;
  few.MidiCleanup = few.Humanization = few.Groove = few.ChannelBalance = false;
  few.ReduceDoublings = few.ChoirToStrings = few.PianoDynamics = few.WindBreath = false;
  few.GuitarLevel = 1;
  TGoldenOptions corrections{"corrections", BuildMidiFixOptions(few, 0, 0)};

  TPlayerOptions other = defaults;
  other.ChannelBalance = other.Humanization = false;
  other.MidiStyle = 7;
  TGoldenOptions transposed{"transposed", BuildMidiFixOptions(other, 2, 11)};
  transposed.Opts.Transpose = -2;

  return {{"default", BuildMidiFixOptions(defaults, 4, 0)}, everything, keep, corrections,
          transposed};
}

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Every output of one song under one option set: the prepared file and
// its two balance rewrites, by case name.
std::map<std::string, std::string> Outputs(const TempDir& dir, const TGoldenSong& song,
                                           const TGoldenOptions& options) {
  const std::string input = dir.File(std::string(song.Name) + ".mid");
  if (!FileExists(input)) WriteWholeFile(input, song.Bytes);
  std::string fixed;
  const bool changed = MidiFix(input, input, options.Opts, fixed);
  const std::string prepared = changed ? fixed : input;
  const std::string base = std::string(song.Name) + "." + options.Name;
  std::map<std::string, std::string> out;
  out[base + ".prepared"] = *ReadWholeFile(prepared);

  TBalanceGains gains{};
  gains[0] = -3;
  gains[3] = 2.5;
  gains[9] = -1;
  const std::string dynamic = dir.File("dynamic.mid"), balanced = dir.File("balanced.mid");
  EXPECT_TRUE(WriteDrumContextMidi(prepared, dynamic, gains, 15, 0, input));
  EXPECT_TRUE(WriteGainBalancedMidi(prepared, balanced, gains, 15));
  out[base + ".dynamic"] = *ReadWholeFile(dynamic);
  out[base + ".balanced"] = *ReadWholeFile(balanced);
  DeleteFileIfExists(dynamic);
  DeleteFileIfExists(balanced);
  if (changed) DeleteFileIfExists(fixed);
  return out;
}

// FNV-1a of every output, taken from the passes as they stood before their
// speed work.
const std::map<std::string, uint64_t> kGolden = {
    {"gen4k.default.balanced", 0xb3f02fbf31fad468ull},
    {"gen4k.default.dynamic", 0xc0931783c48b9307ull},
    {"gen4k.default.prepared", 0x43944be71800eec1ull},
    {"gen4k.everything.balanced", 0xc5103cf8b2c3b078ull},
    {"gen4k.everything.dynamic", 0x1e29faa8b8ac3677ull},
    {"gen4k.everything.prepared", 0xc2024add4e6627dull},
    {"gen4k.style_keep.balanced", 0x5c38f0d0f7791b49ull},
    {"gen4k.style_keep.dynamic", 0xec6787d6f470a211ull},
    {"gen4k.style_keep.prepared", 0xa6aec67ace563641ull},
    {"gen4k.corrections.balanced", 0x2226100e7a0747faull},
    {"gen4k.corrections.dynamic", 0x23952e9333b392f6ull},
    {"gen4k.corrections.prepared", 0xdea8faabb880e083ull},
    {"gen4k.transposed.balanced", 0x1f96728aa61ff38ull},
    {"gen4k.transposed.dynamic", 0x89fde11313bd5efcull},
    {"gen4k.transposed.prepared", 0x24bd19025d33678dull},
    {"programs4k.default.balanced", 0x51e77889a71e04c0ull},
    {"programs4k.default.dynamic", 0xaa51524fb9a2383ull},
    {"programs4k.default.prepared", 0x84c520486b8c2095ull},
    {"programs4k.everything.balanced", 0xaf10c5bc2e99fa82ull},
    {"programs4k.everything.dynamic", 0xc2707a9f37a4e840ull},
    {"programs4k.everything.prepared", 0x5ec50c835533f086ull},
    {"programs4k.style_keep.balanced", 0x8ef8d1a10d941791ull},
    {"programs4k.style_keep.dynamic", 0x20133cd16c0cfd31ull},
    {"programs4k.style_keep.prepared", 0xfeebb5c1105381ccull},
    {"programs4k.corrections.balanced", 0x43e23e55c8fc6701ull},
    {"programs4k.corrections.dynamic", 0x5ac57e287bf00a98ull},
    {"programs4k.corrections.prepared", 0xc0e8ed926704bc23ull},
    {"programs4k.transposed.balanced", 0x4c9bd54f0c629789ull},
    {"programs4k.transposed.dynamic", 0x26fc49380fd675ebull},
    {"programs4k.transposed.prepared", 0xeb43dc9d02c53b7dull},
    {"karaoke.default.balanced", 0x11c09fbb65b8ad25ull},
    {"karaoke.default.dynamic", 0x2d39c81795d272e5ull},
    {"karaoke.default.prepared", 0xf071e81cb1466072ull},
    {"karaoke.everything.balanced", 0x2f9abca128fb0d23ull},
    {"karaoke.everything.dynamic", 0xd5a5574b4dfd6d04ull},
    {"karaoke.everything.prepared", 0x85fd25c17c62856ull},
    {"karaoke.style_keep.balanced", 0x11c09fbb65b8ad25ull},
    {"karaoke.style_keep.dynamic", 0x2d39c81795d272e5ull},
    {"karaoke.style_keep.prepared", 0xf071e81cb1466072ull},
    {"karaoke.corrections.balanced", 0x264bfb6dd2d20578ull},
    {"karaoke.corrections.dynamic", 0x34172da4a3fac8b0ull},
    {"karaoke.corrections.prepared", 0x2083a1f627610dfbull},
    {"karaoke.transposed.balanced", 0x35a5a8f21dcf30faull},
    {"karaoke.transposed.dynamic", 0x33dc7968ff0dfcc1ull},
    {"karaoke.transposed.prepared", 0x87a971aeacc20f9dull},
};

}  // namespace

TEST(PreparedGolden, OutputsKeepTheirBytes) {
  const char* dump = std::getenv("VEK_PREPARED_DUMP");
  TempDir dir;
  for (const TGoldenSong& song : Songs(dump != nullptr)) {
    for (const TGoldenOptions& options : OptionSets()) {
      for (const auto& [name, bytes] : Outputs(dir, song, options)) {
        if (dump) WriteWholeFile(std::string(dump) + "/" + name + ".mid", bytes);
        if (std::string(song.Name).rfind("bench", 0) == 0) continue;
        const auto golden = kGolden.find(name);
        const uint64_t hash = Fnv1a(bytes);
        EXPECT_TRUE(golden != kGolden.end() && golden->second == hash)
            << "    {\"" << name << "\", 0x" << std::hex << hash << "ull},";
      }
    }
  }
}
