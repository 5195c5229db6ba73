#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/lyrics.h"
#include "app/lyricsmlive.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

using namespace vek;

namespace {

// The data of an MLive SysEx after $F0: 00 20 24 00, the type, the text, $F7.
std::vector<uint8_t> MLivePayload(int type, const std::string& text = "") {
  std::vector<uint8_t> p = {0x00, 0x20, 0x24, 0x00, uint8_t(type)};
  for (char c : text) p.push_back(uint8_t(c));
  p.push_back(0xF7);
  return p;
}

// An event list written in order; ticks are absolute.
class Song {
 public:
  Song& Line(int64_t tick, int slot, const std::string& text) {
    return SysEx(tick, MLivePayload(slot, text));
  }
  Song& Command(int64_t tick, int type) { return SysEx(tick, MLivePayload(type)); }
  Song& Cc98(int64_t tick, int value, int channel = 0) { return Cc(tick, channel, 98, value); }
  // Command and confirmation together.
  Song& Select(int64_t tick, int type = 8) { return Command(tick, type).Cc98(tick, type); }
  Song& Sing(int64_t tick, int n, int channel = 0) { return Cc(tick, channel, 31, n); }
  Song& SysEx(int64_t tick, std::vector<uint8_t> payload) {
    TEventoMidi e;
    e.Tick = tick;
    e.Status = 0xF0;
    e.Payload = std::move(payload);
    return Add(std::move(e));
  }
  Song& Cc(int64_t tick, int channel, int cc, int value) {
    TEventoMidi e;
    e.Tick = tick;
    e.Status = 0xB0;
    e.Channel = uint8_t(channel);
    e.Data1 = uint8_t(cc);
    e.Data2 = uint8_t(value);
    return Add(std::move(e));
  }

  std::vector<std::pair<int64_t, std::string>> Parse(bool* ok = nullptr) const {
    TSillabeMLive out;
    const bool found = ParseMLive(events_, out);
    if (ok) *ok = found;
    std::vector<std::pair<int64_t, std::string>> pairs;
    for (const auto& s : out) pairs.emplace_back(s.Tick, s.Text);
    return pairs;
  }

 private:
  Song& Add(TEventoMidi e) {
    e.Order = int32_t(events_.size());
    events_.push_back(std::move(e));
    return *this;
  }
  TArrayEventi events_;
};

using Syl = std::vector<std::pair<int64_t, std::string>>;

}  // namespace

TEST(MLiveLyrics, SyllablesFollowTheMarkers) {
  Song s;
  s.Line(0, 4, "Ciao  mondo\tbello").Select(10).Sing(20, 2).Sing(30, 4).Sing(40, 9).Sing(50, 14);
  bool ok = false;
  EXPECT_EQ(s.Parse(&ok), (Syl{{20, "Ci"}, {30, "ao  "}, {40, "mondo\t"}, {50, "bello"}}));
  EXPECT_TRUE(ok);
}

TEST(MLiveLyrics, LineCommandNeedsItsControllerWithin32Ticks) {
  struct Case { int64_t ccTick; int ccValue; bool selected; } cases[] = {
      {100, 8, true}, {132, 8, true}, {133, 8, false}, {68, 8, true}, {67, 8, false},
      {100, 9, false},
  };
  for (const auto& c : cases) {
    Song s;
    s.Line(0, 4, "la la");
    if (c.ccTick < 100) s.Cc98(c.ccTick, c.ccValue).Command(100, 8);
    else s.Command(100, 8).Cc98(c.ccTick, c.ccValue);
    s.Sing(200, 2).Sing(210, 4);
    EXPECT_EQ(s.Parse(), c.selected ? (Syl{{200, "la "}, {210, "la"}}) : Syl{}) << c.ccTick;
  }
  // A controller of another command leaves the command pending for its own.
  Song late;
  late.Line(0, 4, "la la").Command(100, 8).Cc98(110, 9).Cc98(120, 8);
  late.Sing(200, 2).Sing(210, 4);
  EXPECT_EQ(late.Parse(), (Syl{{200, "la "}, {210, "la"}}));
}

TEST(MLiveLyrics, CommandsBeforeAnyTextAreIgnored) {
  Song s;
  s.Select(0).Line(10, 4, "la la").Sing(20, 2).Sing(30, 4);
  EXPECT_EQ(s.Parse(), Syl{});
}

TEST(MLiveLyrics, LinesRotateThroughFourSlots) {
  Song s;
  s.Line(0, 4, "a4 x").Line(0, 5, "a5 x").Line(0, 6, "a6 x").Line(0, 7, "a7 x");
  for (int i = 0; i < 5; ++i) s.Select(100 * (i + 1)).Sing(100 * (i + 1) + 10, 2);
  EXPECT_EQ(s.Parse(), (Syl{{110, "a4 "}, {200, "\n"}, {210, "a5 "}, {300, "\n"}, {310, "a6 "},
                            {400, "\n"}, {410, "a7 "}, {500, "\n"}, {510, "a4 "}}));
  // Command 9 restarts the rotation and leaves no line to sing.
  Song r;
  r.Line(0, 4, "uno").Line(0, 5, "due").Select(10).Sing(15, 3).Select(20, 9).Sing(25, 1);
  r.Select(30).Sing(35, 3);
  EXPECT_EQ(r.Parse(), (Syl{{15, "uno"}, {35, "uno"}}));
}

TEST(MLiveLyrics, LineEndsOnlyAfterSomethingWasSung) {
  Song s;
  s.Line(0, 4, "uno").Line(0, 5, "due").Line(0, 6, "tre");
  s.Select(10).Select(20).Sing(25, 3).Select(30).Sing(35, 3);
  EXPECT_EQ(s.Parse(), (Syl{{25, "due"}, {30, "\n"}, {35, "tre"}}));
}

TEST(MLiveLyrics, MarkersThatDoNotAdvanceDropTheLine) {
  struct Case { std::vector<int> marks; Syl out; } cases[] = {
      {{2, 3, 3, 6}, {{0, "un"}, {1, "o "}}},     // a repeated value drops the rest
      {{2, 3, 9, 6}, {{0, "un"}, {1, "o "}}},     // beyond the line's 6 letters
      {{0, 2, 127, 6}, {{1, "un"}, {3, "o due"}}},  // 0 and 127 are ignored
  };
  for (const auto& c : cases) {
    Song s;
    s.Line(0, 4, "uno due").Select(0);
    for (size_t i = 0; i < c.marks.size(); ++i) s.Sing(int64_t(i), c.marks[i]);
    EXPECT_EQ(s.Parse(), c.out);
  }
}

TEST(MLiveLyrics, OtherChannelsAndManufacturersAreIgnored) {
  Song s;
  s.Line(0, 4, "la la").SysEx(1, {0x43, 0x20, 0x24, 0x00, 0x05, 'x', 0xF7});
  s.Command(10, 8).Cc98(10, 8, 1).Cc98(12, 8);  // channel 2 does not confirm
  s.Sing(20, 2, 3).Sing(30, 2).Sing(40, 4);
  EXPECT_EQ(s.Parse(), (Syl{{30, "la "}, {40, "la"}}));
  // Payloads without the closing $F7 or shorter than six bytes do not count.
  Song t;
  t.SysEx(0, {0x00, 0x20, 0x24, 0x00, 0x04, 'a', 'b'}).SysEx(0, {0x00, 0x20, 0x24, 0x00, 0xF7});
  t.Select(10).Sing(20, 1).Sing(30, 2);
  EXPECT_EQ(t.Parse(), Syl{});
}

TEST(MLiveLyrics, SelectingALongLineOverAndOverStaysLinear) {
  // A crafted file: one line of four million letters, selected again and
  // again and sung one letter each time.
  const std::string line(4000000, 'a');
  Song s;
  s.Line(0, 4, line).Line(0, 5, line).Line(0, 6, line).Line(0, 7, line);
  const int n = 300000;
  for (int i = 0; i < n; ++i) s.Select(10 * (i + 1)).Sing(10 * (i + 1) + 5, 1);
  bool ok = false;
  const Syl out = s.Parse(&ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(out.size(), size_t(2 * n - 1));  // "a" of each line, LF between lines
  EXPECT_EQ(out[0], (std::pair<int64_t, std::string>{15, "a"}));
  EXPECT_EQ(out[1], (std::pair<int64_t, std::string>{20, "\n"}));
  EXPECT_EQ(out.back(), (std::pair<int64_t, std::string>{10 * n + 5, "a"}));
}

TEST(MLiveLyrics, RepeatedLinesCannotMultiplyTheTextWithoutBound) {
  // Each selection sings "a" and the million blanks after it again: the
  // syllables stop before 8 MiB of text, the ones before stay.
  const std::string line = "a" + std::string(1000000, ' ') + "b";
  Song s;
  s.Line(0, 4, line).Line(0, 5, line).Line(0, 6, line).Line(0, 7, line);
  for (int i = 0; i < 20; ++i) s.Select(10 * (i + 1)).Sing(10 * (i + 1) + 5, 1);
  bool ok = false;
  const Syl out = s.Parse(&ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(out.size(), 16u);  // eight sung syllables, each followed by a LF
  size_t bytes = 0;
  for (const auto& syllable : out) bytes += syllable.second.size();
  EXPECT_EQ(bytes, 8u * 1000001u + 8u);
  EXPECT_EQ(out[14], (std::pair<int64_t, std::string>{85, line.substr(0, 1000001)}));
  EXPECT_EQ(out[15], (std::pair<int64_t, std::string>{90, "\n"}));
}

TEST(MLiveLyrics, OneVisibleSyllableIsNotEnough) {
  Song s;
  s.Line(0, 4, "la   ").Select(0).Sing(10, 1);
  bool ok = true;
  EXPECT_EQ(s.Parse(&ok), Syl{});
  EXPECT_FALSE(ok);
}

namespace {

std::vector<uint8_t> MLiveFile(int division, bool withText) {
  vektest::TrackBuilder t;
  auto sysex = [&](uint32_t delta, int type, const std::string& text) {
    t.SysEx(delta, MLivePayload(type, text));
  };
  if (withText) t.Text(0, "Title text");
  sysex(0, 4, "Vo la re");
  sysex(0, 5, "oh oh oh");
  sysex(10, 8, "");
  t.Control(5, 0, 98, 8).Control(10, 0, 31, 2).Control(10, 0, 31, 4).Control(10, 0, 31, 6);
  sysex(100, 8, "");
  t.Control(0, 0, 98, 8).Control(10, 0, 31, 2).Control(10, 0, 31, 4).Control(10, 0, 31, 6);
  t.EndOfTrack();
  return vektest::BuildSmf({t}, vektest::SmfOptions{0, division});
}

}  // namespace

TEST(MLiveLyrics, LoadFromFile) {
  vektest::TempDir dir;
  const std::string path = vektest::WriteFixture(dir.File("mlive.kar"), MLiveFile(96, false));
  TSillabeMLive syl;
  uint16_t division = 0;
  ASSERT_TRUE(LoadMLiveLyrics(path, syl, division));
  EXPECT_EQ(division, 96);
  ASSERT_EQ(syl.size(), 7u);
  EXPECT_EQ(syl[0].Tick, 25);
  EXPECT_EQ(syl[0].Text, "Vo ");
  EXPECT_EQ(syl[3].Text, "\n");
  EXPECT_EQ(syl[3].Tick, 145);
  EXPECT_FALSE(LoadMLiveLyrics(dir.File("missing.kar"), syl, division));
  EXPECT_TRUE(syl.empty());
}

TEST(MLiveLyrics, SongLyricsComeFromMLiveBeforeTextEvents) {
  vektest::TempDir dir;
  const std::string path = vektest::WriteFixture(dir.File("mlive.kar"), MLiveFile(96, true));
  TLyricState st;
  EXPECT_EQ(LoadMidiLyrics(path, st, 0), "");
  EXPECT_EQ(st.LyricDivision, 96);
  std::vector<std::string> texts;
  for (const auto& e : st.LyricEvents) texts.push_back(e.Text);
  // The syllables as sung, with no break added by the repair step.
  EXPECT_EQ(texts, (std::vector<std::string>{"Vo ", "la ", "re", "\n", "oh ", "oh ", "oh"}));
  ASSERT_EQ(st.SrtLines.size(), 2u);
  EXPECT_EQ(st.SrtLines[0].Text, "Vo la re");
  EXPECT_EQ(st.SrtLines[1].Text, "oh oh oh");
}

namespace {

// Twenty one-letter syllables on one MLive line with a pause of three beats
// after the tenth; as Lyric meta events when asLyrics is set.
std::vector<uint8_t> PausedSong(bool asLyrics) {
  vektest::TrackBuilder t;
  std::string line;
  for (int i = 0; i < 20; ++i) line += std::string(1, char('a' + i)) + " ";
  t.SysEx(0, MLivePayload(4, line)).SysEx(0, MLivePayload(8)).Control(0, 0, 98, 8);
  for (int i = 0; i < 20; ++i) {
    const uint32_t delta = i == 0 ? 0 : i == 10 ? 288 : 48;
    if (asLyrics) t.Lyric(delta, std::string(1, char('a' + i)) + " ");
    else t.Control(delta, 0, 31, i + 1);
  }
  t.EndOfTrack();
  return vektest::BuildSmf({t}, vektest::SmfOptions{0, 96});
}

}  // namespace

TEST(MLiveLyrics, SyllablesSkipTheRepairThatLyricEventsGet) {
  vektest::TempDir dir;
  // Both keep to 7 words a line: 7 + 7 + 6 for the one MLive line, 7 + 3
  // for each of the two phrases of the lyric events.
  struct Case { bool asLyrics; size_t lines; } cases[] = {{false, 3}, {true, 4}};
  for (const auto& c : cases) {
    const std::string path = vektest::WriteFixture(dir.File("paused.kar"), PausedSong(c.asLyrics));
    TLyricState st;
    EXPECT_EQ(LoadMidiLyrics(path, st, 0), "");
    ASSERT_EQ(st.LyricEvents.size(), 20u);
    // The pause splits the lyric events into two phrases; MLive keeps its line.
    EXPECT_EQ(st.LyricEvents[10].Text, c.asLyrics ? "/k " : "k ");
    EXPECT_EQ(st.SrtLines.size(), c.lines);
  }
}
