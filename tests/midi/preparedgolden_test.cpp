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
#include "midi/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/songgenerator.h"

using namespace vek;
using namespace vektest;

namespace {

// Name is both the stem of the .mid file the song is written to and the first part of a table key,
// as in gen4k.default.prepared. A name that starts with bench also keeps the song out of the hash
// check.
struct TGoldenSong {
  const char* Name;
  // The complete .mid file held as a string; Outputs writes it to disk as it stands.
  std::string Bytes;
};

// Name is the middle part of a table key, so renaming a set without renaming its rows makes the
// lookup in the test fail.
struct TGoldenOptions {
  const char* Name;
  TMidiFixOptions Opts;
};

// The hashes depend on these inputs, so the generator arguments are constants. Changing one of
// them for a small song calls for new rows in kGolden.
std::vector<TGoldenSong> Songs(bool large) {
  const Bytes karaoke = BuildKaraokeSong(16);
  std::vector<TGoldenSong> songs = {
      {"gen4k", GenerateSong(11, 4000)},
      // Distorted guitars, pads, choirs and basses on most channels.
      {"programs4k",
       GenerateSong(12, 4000, {29, 30, 31, 99, 52, 53, 33, 48, 50, -1, 25, 99, 29, 54, 34})},
      {"karaoke", std::string(karaoke.begin(), karaoke.end())},
  };
  // Only a dump run asks for these two. They have no rows in the table, and they add 2 songs x 5
  // sets x 3 outputs = 30 files to the 45 of the small songs.
  if (large) {
    // The benches' songs.
    songs.push_back({"bench30k", GenerateSong(20240601u + 30000, 30000)});
    songs.push_back({"bench300k", GenerateSong(20240601u + 300000, 300000)});
  }
  return songs;
}

std::vector<TGoldenOptions> OptionSets() {
  const TPlayerOptions defaults = DefaultPlayerOptions();
  // The three fields below are set on the finished fix options, after BuildMidiFixOptions. The
  // style_keep and corrections sets change the player options instead, so their hashes also depend
  // on how the builder maps those changes.
  TGoldenOptions everything{"everything", BuildMidiFixOptions(defaults, 4, 0)};
  everything.Opts.MidiRitocco = true;
  everything.Opts.MidiStyle = 1;
  everything.Opts.Transpose = -1;

  // For the karaoke song the table holds the same three hashes under this set as under default, so
  // a change that makes the two differ there shows up as a failure.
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
  // Set after the build, so -2 stands whatever the builder put there.
  transposed.Opts.Transpose = -2;

  return {{"default", BuildMidiFixOptions(defaults, 4, 0)}, everything, keep, corrections,
          transposed};
}

// 64-bit FNV-1a: xor the byte in, then multiply, with the product wrapping modulo 2^64. The loop
// variable must be unsigned: a signed char of 0x80 or more would be sign-extended before the xor
// and give another hash. An empty string returns the starting value.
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
  // Written once per song: the five option sets share the file in dir, so nothing below may change
  // or delete it.
  if (!FileExists(input)) WriteWholeFile(input, song.Bytes);
  std::string fixed;
  // When MidiFix answers false there is no new file to take, and the input itself counts as the
  // prepared file.
  const bool changed = MidiFix(input, input, options.Opts, fixed);
  const std::string prepared = changed ? fixed : input;
  const std::string base = std::string(song.Name) + "." + options.Name;
  std::map<std::string, std::string> out;
  out[base + ".prepared"] = *ReadWholeFile(prepared);

  // The braces value-initialise the entries that are not set here. The three that are set cover a
  // cut, a fractional boost and, at index 9, the drum channel.
  TBalanceGains gains{};
  gains[0] = -3;
  gains[3] = 2.5;
  gains[9] = -1;
  const std::string dynamic = dir.File("dynamic.mid"), balanced = dir.File("balanced.mid");
  // Both rewrites start from the same prepared file, not from each other's output, so a change in
  // one cannot move the other's hash. This one is also given the song as it was before MidiFix.
  EXPECT_TRUE(WriteDrumContextMidi(prepared, dynamic, gains, 15, 0, input));
  EXPECT_TRUE(WriteGainBalancedMidi(prepared, balanced, gains, 15));
  out[base + ".dynamic"] = *ReadWholeFile(dynamic);
  out[base + ".balanced"] = *ReadWholeFile(balanced);
  // The two names are reused by the next call. Removing the files keeps a rewrite that fails later
  // from being hidden by an older output.
  DeleteFileIfExists(dynamic);
  DeleteFileIfExists(balanced);
  // Without a change the prepared file is the shared input, which the next option set still needs.
  if (changed) DeleteFileIfExists(fixed);
  return out;
}

// FNV-1a of every output, taken from the passes as they stood before their
// speed work.
const std::map<std::string, uint64_t> kGolden = {
    {"gen4k.default.balanced", 0x5db9aeae4ea681ddull},
    {"gen4k.default.dynamic", 0xdc792b333d978501ull},
    {"gen4k.default.prepared", 0x89fa1107100234f5ull},
    {"gen4k.everything.balanced", 0x477e8b0a03b1fcceull},
    {"gen4k.everything.dynamic", 0x562f54b15089b8f9ull},
    {"gen4k.everything.prepared", 0xc473be1f1a22e397ull},
    {"gen4k.style_keep.balanced", 0xce7ce48430ed1858ull},
    {"gen4k.style_keep.dynamic", 0x99a1eaa644806028ull},
    {"gen4k.style_keep.prepared", 0x745e5ce666ca3288ull},
    {"gen4k.corrections.balanced", 0x46a09190d942153ull},
    {"gen4k.corrections.dynamic", 0xf7fb1ed282431965ull},
    {"gen4k.corrections.prepared", 0x1bfa6c4f00df2f2aull},
    {"gen4k.transposed.balanced", 0x5d88fe1375dcc86ull},
    {"gen4k.transposed.dynamic", 0x61fda89e4cefdb8dull},
    {"gen4k.transposed.prepared", 0xd6047f1a6e6395ebull},
    {"programs4k.default.balanced", 0xc21042d3b92c3db3ull},
    {"programs4k.default.dynamic", 0xc6874551ae331ba5ull},
    {"programs4k.default.prepared", 0xbc06899b10dde0c9ull},
    {"programs4k.everything.balanced", 0xf44a4f2b0084b5ceull},
    {"programs4k.everything.dynamic", 0xb3e856f9f293c9c2ull},
    {"programs4k.everything.prepared", 0x5d13af21818971deull},
    {"programs4k.style_keep.balanced", 0xe21385ec21390762ull},
    {"programs4k.style_keep.dynamic", 0x2c745d6c8030418cull},
    {"programs4k.style_keep.prepared", 0xed5c7e2b1259882ull},
    {"programs4k.corrections.balanced", 0x4fe607861ec8cdaeull},
    {"programs4k.corrections.dynamic", 0x25d8269bc269231cull},
    {"programs4k.corrections.prepared", 0x2c7a315f9f1ff3b4ull},
    {"programs4k.transposed.balanced", 0x3a059eb50d789d9ull},
    {"programs4k.transposed.dynamic", 0x519ef7a30adcd2d4ull},
    {"programs4k.transposed.prepared", 0x5fd60cfa1116db9dull},
    {"karaoke.default.balanced", 0x11c09fbb65b8ad25ull},
    {"karaoke.default.dynamic", 0x2d39c81795d272e5ull},
    {"karaoke.default.prepared", 0xf071e81cb1466072ull},
    {"karaoke.everything.balanced", 0xf138806ea65d51d1ull},
    {"karaoke.everything.dynamic", 0xc418a96acbd1b1f1ull},
    {"karaoke.everything.prepared", 0x390f817f603179d0ull},
    {"karaoke.style_keep.balanced", 0x11c09fbb65b8ad25ull},
    {"karaoke.style_keep.dynamic", 0x2d39c81795d272e5ull},
    {"karaoke.style_keep.prepared", 0xf071e81cb1466072ull},
    {"karaoke.corrections.balanced", 0x264bfb6dd2d20578ull},
    {"karaoke.corrections.dynamic", 0x34172da4a3fac8b0ull},
    {"karaoke.corrections.prepared", 0x2083a1f627610dfbull},
    {"karaoke.transposed.balanced", 0x5d6dafabf1628042ull},
    {"karaoke.transposed.dynamic", 0x8aaf01eefed9c8e9ull},
    {"karaoke.transposed.prepared", 0x1c3b1cf01b81545full},
};

}  // namespace

// Setting the environment variable both adds the bench songs and writes the outputs out; the hash
// check of the small songs runs either way.
TEST(PreparedGolden, OutputsKeepTheirBytes) {
  const char* dump = std::getenv("VEK_PREPARED_DUMP");
  TempDir dir;
  for (const TGoldenSong& song : Songs(dump != nullptr)) {
    for (const TGoldenOptions& options : OptionSets()) {
      for (const auto& [name, bytes] : Outputs(dir, song, options)) {
        if (dump) WriteWholeFile(std::string(dump) + "/" + name + ".mid", bytes);
        // Skipped after the dump and before the lookup, as a bench name has no row and would count
        // as a failure.
        if (std::string(song.Name).rfind("bench", 0) == 0) continue;
        const auto golden = kGolden.find(name);
        const uint64_t hash = Fnv1a(bytes);
        // A name without a row fails like a wrong hash, and the end test must come first because
        // the iterator may not be read there. The message is laid out as a table row, so an
        // intended change can be pasted into kGolden.
        EXPECT_TRUE(golden != kGolden.end() && golden->second == hash)
            << "    {\"" << name << "\", 0x" << std::hex << hash << "ull},";
      }
    }
  }
}
