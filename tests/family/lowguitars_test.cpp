/*
 * Checks the pass that moves a distorted guitar playing mostly low notes to program 27, halves its
 * velocities and lifts its reverb send. Guitar builds a two-track file whose share of low notes is
 * chosen by the caller, and the tests read programs and send from the first track and velocities
 * from the second.
 */
#include "midi/family/lowguitars.h"

#include <gtest/gtest.h>

#include "tests/midi/miditestutil.h"

namespace vek {
namespace {

using vektest::Ev;
using vektest::Velocities;

// A guitar on channel 1: its program changes, then `total` notes of which
// `low` are at pitch 45 or below, then a reverb send.
TTracceMidi Guitar(std::vector<int> programs, int total, int low, int velocity, int reverb) {
  // The send is pushed last into the first track, since the tests read it back with
  // tracks[0].back().
  TTracceMidi tracks(2);
  int64_t t = 0;
  for (int p : programs) tracks[0].push_back(Ev(t++, 0xC0, 1, uint8_t(p), 0));
  tracks[0].push_back(Ev(t, 0xB0, 1, 91, uint8_t(reverb)));
  for (int i = 0; i < total; ++i) {
    // Low notes cycle through 40 to 45, and the others sit at 46, one above the limit. The first
    // note has velocity 1 to test the lower end of the halving.
    const uint8_t pitch = i < low ? uint8_t(40 + i % 6) : 46;
    // The notes sit in a second track: the counts run over the whole file.
    tracks[1].push_back(Ev(100 + 10 * i, 0x90, 1, pitch, uint8_t(i == 0 ? 1 : velocity)));
    tracks[1].push_back(Ev(105 + 10 * i, 0x80, 1, pitch, 0));
  }
  return tracks;
}

std::vector<int> Programs(const TTracceMidi& tracks) {
  std::vector<int> p;
  for (const auto& e : tracks[0])
    if (e.Status == 0xC0) p.push_back(e.Data1);
  return p;
}

TEST(CleanLowDistortedGuitars, SwitchesBassRegisterDistortion) {
  struct Case {
    const char* name;
    std::vector<int> programs;
    int total, low, reverb;
    bool switched;
    std::vector<int> wantPrograms;
    int wantReverb;
  };
  // Switching takes at least 20 notes with 90 % of them low: 36 of 40 is exactly enough. A send
  // below 100 is raised to 100, a higher one is kept.
  const Case cases[] = {
      {"36 of 40 low", {30}, 40, 36, 40, true, {27}, 100},
      {"send of 110 stays", {29}, 40, 36, 110, true, {27}, 110},
      {"35 of 40 (87.5 %) left alone", {30}, 40, 35, 40, false, {30}, 40},
      {"19 notes, all low, left alone", {30}, 19, 19, 40, false, {30}, 40},
      {"20 notes, 18 low: exactly 90 %", {30}, 20, 18, 40, true, {27}, 100},
      {"no program change of 29 or 30", {}, 40, 40, 40, false, {}, 40},
      {"clean guitar stays", {27}, 40, 40, 40, false, {27}, 40},
      {"30 and 25: only 30 changes", {30, 25}, 40, 40, 40, true, {27, 25}, 100},
  };
  for (const Case& c : cases) {
    TTracceMidi tracks = Guitar(c.programs, c.total, c.low, 127, c.reverb);
    TChannelMask mask{};
    mask[1] = true;
    int32_t count = 0;
    CleanLowDistortedGuitars(tracks, mask, count);
    EXPECT_EQ(Programs(tracks), c.wantPrograms) << c.name;
    // The count is 1 however many notes were changed.
    EXPECT_EQ(count, c.switched ? 1 : 0) << c.name;
    const std::vector<int> v = Velocities(tracks[1], 1);
    EXPECT_EQ(v[0], 1) << c.name;  // 1 never becomes 0
    // 127 halves to 63, rounded down.
    EXPECT_EQ(v[1], c.switched ? 63 : 127) << c.name;
    EXPECT_EQ(tracks[0].back().Data2, c.wantReverb) << c.name;
  }
}

TEST(CleanLowDistortedGuitars, MaskAndDrumChannel) {
  // All 40 notes are low and the program is 30, so only the channel can hold the pass back: 1 is
  // not in the mask, 9 is the drum channel.
  for (int ch : {1, 9}) {
    TTracceMidi tracks = Guitar({30}, 40, 40, 100, 0);
    for (auto& t : tracks)
      for (auto& e : t) e.Channel = uint8_t(ch);
    TChannelMask mask{};
    mask[9] = true;  // never treated even when set
    int32_t count = 0;
    CleanLowDistortedGuitars(tracks, mask, count);
    EXPECT_EQ(Programs(tracks), std::vector<int>{30}) << ch;
    EXPECT_EQ(count, 0);
  }
}

}  // namespace
}  // namespace vek
