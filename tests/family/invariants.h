// What every run of the family corrections must keep, checked on each
// test's input and output: no note left sounding that the input ended,
// channel data bytes at most 127, every track in order with its
// end-of-track last, the drum channel untouched, and the same bytes from a
// second run.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "common/files.h"
#include "midi/family/corrections.h"
#include "tests/midi/miditestutil.h"

namespace vektest {

inline std::vector<std::string> DrumEvents(const vek::TArrayEventi& track) {
  std::vector<std::string> out;
  for (const auto& e : track)
    if (vek::IsChannelMessage(e) && e.Channel == 9) out.push_back(Describe(e));
  return out;
}

// Parses a written file back into tracks without changing their order.
inline vek::TTracceMidi ParseFile(const std::string& bytes, vek::TMidiHeader& header) {
  vek::TTracceMidi t;
  size_t pos = 14;
  if (vek::ReadMidiHeader(bytes, header))
    vek::ReadTrackChunks(bytes, pos, header.TrackCount, t);
  return t;
}

inline void ExpectFamilyInvariants(const vek::TTracceMidi& in, const vek::TTracceMidi& out) {
  ASSERT_EQ(in.size(), out.size());
  for (size_t t = 0; t < out.size(); ++t) {
    const auto openIn = OpenNotes(in[t]);
    for (const auto& [key, n] : OpenNotes(out[t]))
      if (n > 0) {
        auto it = openIn.find(key);
        EXPECT_TRUE(it != openIn.end() && it->second > 0)
            << "track " << t << " channel " << key / 128 << " key " << key % 128
            << " left sounding";
      }
    for (size_t i = 0; i < out[t].size(); ++i) {
      const auto& e = out[t][i];
      if (vek::IsChannelMessage(e)) {
        EXPECT_LE(e.Data1, 127) << Describe(e);
        EXPECT_LE(e.Data2, 127) << Describe(e);
      }
      if (i > 0) {
        EXPECT_LE(out[t][i - 1].Tick, e.Tick) << "track " << t << " index " << i;
      }
      if (vek::IsEndOfTrack(e)) {
        EXPECT_EQ(i + 1, out[t].size()) << "end of track inside";
      }
    }
    EXPECT_EQ(DrumEvents(in[t]), DrumEvents(out[t])) << "drum channel changed, track " << t;
  }
}

struct TFamilyRun {
  bool Ok = false;
  vek::TMidiHeader Header;
  std::string Bytes;
  vek::TTracceMidi Tracks;  // as written, in file order
};

// Runs the pass twice on the file, checks the invariants and that both runs
// wrote the same bytes; deletes the outputs.
inline TFamilyRun RunFamilyChecked(const std::vector<uint8_t>& smf) {
  TempDir dir;
  const std::string in = WriteFixture(dir.File("in.mid"), smf);
  TFamilyRun run;
  std::string first, second;
  run.Ok = vek::ApplyFamilyCorrections(in, first);
  const bool again = vek::ApplyFamilyCorrections(in, second);
  EXPECT_EQ(run.Ok, again);
  EXPECT_EQ(run.Ok, !first.empty());
  if (!run.Ok) return run;
  run.Bytes = vek::ReadWholeFile(first).value_or("");
  EXPECT_EQ(run.Bytes, vek::ReadWholeFile(second).value_or("")) << "not deterministic";
  EXPECT_NE(first, second);
  vek::DeleteFileIfExists(first);
  vek::DeleteFileIfExists(second);
  run.Tracks = ParseFile(run.Bytes, run.Header);
  vek::TMidiHeader inHeader;
  const std::string inBytes(smf.begin(), smf.end());
  ExpectFamilyInvariants(ParseFile(inBytes, inHeader), run.Tracks);
  return run;
}

inline TFamilyRun RunFamilyChecked(const std::vector<TrackBuilder>& tracks, SmfOptions opt = {}) {
  return RunFamilyChecked(BuildSmf(tracks, opt));
}

}  // namespace vektest
