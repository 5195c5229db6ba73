// The prepared bytes pinned: generated songs run through the rewrite chain
// under several option sets, and the prepared file through both balance
// rewrites, must give exactly the bytes they gave when the table below was
// taken. Speed work on the passes must not move a single byte.
//
// With VEK_PREPARED_DUMP naming a folder, every output (and those of the
// benches' 30,000- and 300,000-event songs) is also written there, for
// scripts/compare-prepared to compare whole files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// A generated song as if played by hand, a little faster than written:
// every tick five sixths of its own, every note a little early or late and
// a third of its length, and one in eight with a grace note of its key
// just before (a flam). The notes stand off the sixteenth grid, so a
// quantising style moves them, and strikes of one key come close without
// overlapping (the cleanup before the style would part overlapping ones). With oneTrack every track's events are merged in the order a
// player meets them, into one track (format 0) as many karaoke files come:
// the tempo, metre, names and words then stand among the notes.
std::string Played(const std::string& bytes, bool oneTrack) {
  TMidiHeader header;
  TTracceMidi tracks;
  size_t pos = 14;
  if (!ReadMidiHeader(bytes, header) ||
      !ReadTrackChunks(bytes, pos, header.TrackCount, tracks))
    return {};
  uint32_t draw = 1;
  for (TArrayEventi& track : tracks) {
    // Per channel and key, where its last strike was written and played.
    std::array<int64_t, 2048> written{}, played{};
    TArrayEventi graces;
    for (TEventoMidi& e : track) {
      e.Tick = e.Tick * 5 / 6;
      e.Order *= 2;
      const size_t key = size_t(e.Channel & 15) * 128 + (e.Data1 & 127);
      if (IsNoteOn(e)) {
        draw = draw * 1664525u + 1013904223u;
        written[key] = e.Tick;
        e.Tick = played[key] = std::max<int64_t>(0, e.Tick + int64_t(draw >> 24) % 81 - 40);
        // Now and then a grace note of the same key just before: a flam.
        const int64_t grace = e.Tick - 12 - int64_t(draw >> 8) % 19;
        if (draw % 8 == 0 && grace >= 0) {
          graces.push_back(ChannelEvent(grace, 0x90, e.Channel, e.Data1, e.Data2 / 2, e.Order - 1));
          graces.push_back(ChannelEvent(grace + 6, 0x80, e.Channel, e.Data1, 0, e.Order - 1));
        }
      } else if (IsNoteOff(e)) {
        e.Tick = played[key] + std::max<int64_t>(0, e.Tick - written[key]) / 3;
      }
    }
    track.insert(track.end(), graces.begin(), graces.end());
  }
  std::string out = header.Bytes;
  if (oneTrack) {
    TArrayEventi all;
    for (const TArrayEventi& track : tracks)
      for (const TEventoMidi& e : track)
        if (!IsEndOfTrack(e)) {
          all.push_back(e);
          all.back().Order = int32_t(all.size());
        }
    SortEvents(all);
    all.push_back(MetaEvent(all.empty() ? 0 : all.back().Tick, 0x2F, {}, int32_t(all.size() + 1)));
    tracks = {all};
    out[8] = out[9] = out[10] = 0;  // format 0, one track
    out[11] = 1;
  }
  for (TArrayEventi& track : tracks) WriteTrackChunk(out, track);
  return out;
}

std::vector<TGoldenSong> Songs(bool large) {
  const Bytes karaoke = BuildKaraokeSong(16);
  std::vector<TGoldenSong> songs = {
      {"gen4k", GenerateSong(11, 4000)},
      {"played4k", Played(GenerateSong(11, 4000), false)},
      {"onetrack4k", Played(GenerateSong(11, 4000), true)},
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

  // The quantising styles: Funk as it stands, Hip Hop rearranged.
  TPlayerOptions funk = defaults;
  funk.MidiStyle = 2;
  TGoldenOptions quantised{"quantised", BuildMidiFixOptions(funk, 0, 0)};
  quantised.Opts.Rearrange = false;
  TPlayerOptions hiphop = defaults;
  hiphop.MidiStyle = 13;
  TGoldenOptions quantisedRearranged{"quantised_rearranged", BuildMidiFixOptions(hiphop, 4, 0)};

  return {{"default", BuildMidiFixOptions(defaults, 4, 0)}, everything, keep, corrections,
          transposed, quantised, quantisedRearranged};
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
    {"gen4k.quantised.balanced", 0x6a0af40e1ecf730ull},
    {"gen4k.quantised.dynamic", 0xb0e3052f417fef5dull},
    {"gen4k.quantised.prepared", 0x5a20e99c593eba0ull},
    {"gen4k.quantised_rearranged.balanced", 0x29c7d521bfecc5eaull},
    {"gen4k.quantised_rearranged.dynamic", 0xfbed10d0f787e83bull},
    {"gen4k.quantised_rearranged.prepared", 0x8ba34fd4b42f3232ull},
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
    {"programs4k.quantised.balanced", 0x6c5a3e1576755af1ull},
    {"programs4k.quantised.dynamic", 0x1056fd4cd76f7758ull},
    {"programs4k.quantised.prepared", 0x3638fd141e02fc3aull},
    {"programs4k.quantised_rearranged.balanced", 0x6c515830672f8e37ull},
    {"programs4k.quantised_rearranged.dynamic", 0x877103265a4d5d0aull},
    {"programs4k.quantised_rearranged.prepared", 0x5168924491c71373ull},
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
    {"karaoke.quantised.balanced", 0x27e7a96e8072dd9ull},
    {"karaoke.quantised.dynamic", 0x991e0ee83e72d069ull},
    {"karaoke.quantised.prepared", 0x5c95d84787fac340ull},
    {"karaoke.quantised_rearranged.balanced", 0xf0c1194ffab2df39ull},
    {"karaoke.quantised_rearranged.dynamic", 0x95e0967115ed3035ull},
    {"karaoke.quantised_rearranged.prepared", 0x53996364db49a37full},
    {"played4k.default.balanced", 0xbde49dcb37cfe6aeull},
    {"played4k.default.dynamic", 0x7c47658cd9616aa5ull},
    {"played4k.default.prepared", 0x819036e4864a9b4aull},
    {"played4k.everything.balanced", 0x25223764e2dc9d92ull},
    {"played4k.everything.dynamic", 0xb777efd0b6bfad09ull},
    {"played4k.everything.prepared", 0xccdfbe36c6ecbb51ull},
    {"played4k.style_keep.balanced", 0x50a444cdca21d59full},
    {"played4k.style_keep.dynamic", 0x30d07bd09e71a629ull},
    {"played4k.style_keep.prepared", 0xdcdc5c20186f6e57ull},
    {"played4k.corrections.balanced", 0x38f78418f994be8bull},
    {"played4k.corrections.dynamic", 0xb14e911bc8ce129full},
    {"played4k.corrections.prepared", 0x51f6bc1fd449d446ull},
    {"played4k.transposed.balanced", 0xc24ed2d963d5a4efull},
    {"played4k.transposed.dynamic", 0x168b4c313ceac0e3ull},
    {"played4k.transposed.prepared", 0x67dda309b58096a5ull},
    {"played4k.quantised.balanced", 0xa7ce5e2cdc3605baull},
    {"played4k.quantised.dynamic", 0x472976a87509d991ull},
    {"played4k.quantised.prepared", 0xf5bc07755698ff36ull},
    {"played4k.quantised_rearranged.balanced", 0x47d37cd3e40c5d5ull},
    {"played4k.quantised_rearranged.dynamic", 0xd0c93af60801cc0bull},
    {"played4k.quantised_rearranged.prepared", 0xbb2fa8b960f3550cull},
    {"onetrack4k.default.balanced", 0xa279a86613f46311ull},
    {"onetrack4k.default.dynamic", 0xe45742e15eb2bedaull},
    {"onetrack4k.default.prepared", 0xb0c56becbbec8adcull},
    {"onetrack4k.everything.balanced", 0x91b3023e1de8cd9aull},
    {"onetrack4k.everything.dynamic", 0x4c1f56cf34b3f9e8ull},
    {"onetrack4k.everything.prepared", 0x338aa90c1bca292full},
    {"onetrack4k.style_keep.balanced", 0x4576f9c888b27f5aull},
    {"onetrack4k.style_keep.dynamic", 0xcb207523f499236full},
    {"onetrack4k.style_keep.prepared", 0x1d08ccaff1299006ull},
    {"onetrack4k.corrections.balanced", 0x38d393d88a3f736bull},
    {"onetrack4k.corrections.dynamic", 0xa837380687225497ull},
    {"onetrack4k.corrections.prepared", 0xd2e538ef44e2cd12ull},
    {"onetrack4k.transposed.balanced", 0xc036ab774231ede7ull},
    {"onetrack4k.transposed.dynamic", 0x8d7e21a638fa2857ull},
    {"onetrack4k.transposed.prepared", 0xf070aa8efaf524f1ull},
    {"onetrack4k.quantised.balanced", 0x7d0ba5d1de0bc99bull},
    {"onetrack4k.quantised.dynamic", 0x49c9353aedf2bdfdull},
    {"onetrack4k.quantised.prepared", 0x635ff445060656f7ull},
    {"onetrack4k.quantised_rearranged.balanced", 0x8a26d58ff8c70ecdull},
    {"onetrack4k.quantised_rearranged.dynamic", 0xfbe2b12c09542951ull},
    {"onetrack4k.quantised_rearranged.prepared", 0x46caffa8b168581eull},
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
