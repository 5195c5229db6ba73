// Key, bars and chords of songs written by a real tool: tunes in ABC
// notation with the chord symbols a musician wrote over them, turned into
// MIDI by abc2midi, which plays the symbols as a bass and a chord part.
#include <gtest/gtest.h>

#include "analysis/chords.h"
#include "common/files.h"
#include "tests/support/abcsong.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

// "Am", "G7", "F/A": the chord as a lead sheet writes it.
std::string Symbol(const TAccordoV2& c) {
  static const char* names[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
  static const char* kinds[] = {"", "m", "7", "maj7", "m7", "dim", "m7b5", "sus4", "sus2", "6",
                                "m6", "aug"};
  std::string s = std::string(names[c.Radice]) + kinds[c.Qualita];
  if (c.Rivolto) s += std::string("/") + names[c.Basso];
  return s;
}

struct Song {
  std::string key;
  int64_t pickup = 0;
  std::vector<std::string> chords;  // with the bar each starts in: "3:Dm"
};

Song Analyse(const std::string& file) {
  Song s;
  TMappaBattute map;
  EXPECT_TRUE(CostruisciMappaBattute(file, map, 0));
  s.pickup = map.Anacrusi;
  TAccordiV2 chords;
  TTonalitaV2 key;
  int32_t refined = -1;
  // abc2midi plays the melody on channel index 0, the bass and chords on 1
  // and 2.
  EXPECT_TRUE(RilevaAccordiV2(file, {1, 2}, chords, key, refined));
  EXPECT_EQ(refined, 0);
  NomeTonalita(s.key, key);
  for (const TAccordoV2& c : chords)
    s.chords.push_back(std::to_string(c.Battuta) + (c.Parte ? "b:" : ":") + Symbol(c));
  return s;
}

class AbcSongs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(kAbc2Midi)) GTEST_SKIP() << "abcmidi is not installed";
  }
  TempDir dir_;
};

TEST_F(AbcSongs, NurseryTuneInCMajorWithChordsOnHalfBars) {
  const std::string file = AbcToMidi(dir_, R"(X:1
T:Twinkle
M:4/4
L:1/4
Q:1/4=100
K:C
"C"C C G G|"F"A A "C"G2|"F"F F "C"E E|"G7"D D "C"C2|
"C"G G "F"F F|"C"E E "G"D2|"C"G G "F"F F|"C"E E "G"D2|
)");
  ASSERT_FALSE(file.empty());
  const Song s = Analyse(file);
  EXPECT_EQ(s.key, "Do maggiore");
  EXPECT_EQ(s.pickup, 0);
  // A chord that goes on over the bar line is one chord from its first bar.
  EXPECT_EQ(s.chords, (std::vector<std::string>{"0:C", "1:F", "1b:C", "2:F", "2b:C", "3:G7",
                                                "3b:C", "4b:F", "5:C", "5b:G", "6:C", "6b:F",
                                                "7:C", "7b:G"}));
}

TEST_F(AbcSongs, MinorWaltzWithAPickup) {
  const std::string file = AbcToMidi(dir_, R"(X:2
T:Waltz
M:3/4
L:1/4
Q:1/4=120
K:Am
E|"Am"A2 B|"Am"c2 B|"Dm"A2 F|"E7"E2 E|"Am"A2 B|"Am"c2 d|"E7"e2 ^G|"Am"A3|
"Dm"d2 d|"Am"c2 c|"Dm"d2 f|"E7"e2 E|"Am"A2 B|"Dm"c2 d|"E7"B2 ^G|"Am"A3|]
)");
  ASSERT_FALSE(file.empty());
  const Song s = Analyse(file);
  EXPECT_EQ(s.key, "La minore");
  EXPECT_EQ(s.pickup, 480);  // the upbeat E: bar 0 is one beat
  EXPECT_EQ(s.chords, (std::vector<std::string>{"1:Am", "3:Dm", "4:E7", "5:Am", "7:E7", "8:Am",
                                                "9:Dm", "10:Am", "11:Dm", "12:E7", "13:Am",
                                                "14:Dm", "15:E7", "16:Am"}));
}

}  // namespace
