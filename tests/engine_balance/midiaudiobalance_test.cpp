// The balanced rewrite of a prepared song: static channel gains on the
// export copy, drums following the band and softened introductory pads on
// the played file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/files.h"
#include "engine/midiaudiobalance.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

constexpr int kPpq = 480;
constexpr int64_t kWindow = 8 * kPpq;

TBalanceGains Gains(std::initializer_list<std::pair<int, double>> set) {
  TBalanceGains g{};
  for (auto [ch, db] : set) g[size_t(ch)] = db;
  return g;
}

TEventoMidi Note(int64_t tick, int ch, int key, int vel) {
  return ChannelEvent(tick, 0x90, uint8_t(ch), uint8_t(key), uint8_t(vel));
}
TEventoMidi Prog(int64_t tick, int ch, int program) {
  return ChannelEvent(tick, 0xC0, uint8_t(ch), uint8_t(program), 0);
}
TEventoMidi Cc(int64_t tick, int ch, int cc, int v) {
  return ChannelEvent(tick, 0xB0, uint8_t(ch), uint8_t(cc), uint8_t(v));
}

void Number(TArrayEventi& events) {
  for (size_t i = 0; i < events.size(); ++i) events[i].Order = int32_t(i);
}

// Velocity of the first note-on at tick on channel.
int VelocityAt(const TArrayEventi& events, int ch, int64_t tick) {
  for (const TEventoMidi& e : events)
    if (IsNoteOn(e) && e.Channel == ch && e.Tick == tick) return e.Data2;
  return -1;
}

std::vector<std::pair<int64_t, int>> Volumes(const TArrayEventi& events, int ch) {
  std::vector<std::pair<int64_t, int>> v;
  for (const TEventoMidi& e : events)
    if (IsControlChange(e, 7) && e.Channel == ch) v.push_back({e.Tick, e.Data2});
  return v;
}

class BalanceFiles : public ::testing::Test {
 protected:
  TArrayEventi ReadBack(const std::string& file, uint16_t* division = nullptr) {
    uint16_t d = 0;
    TArrayEventi events;
    EXPECT_TRUE(ReadMidiFileEvents(file, d, events));
    SortEvents(events);
    if (division) *division = d;
    return events;
  }
  TempDir dir_;
};

// ---- static gains ----

TEST_F(BalanceFiles, ChannelGainScalesVolumeRelativeToTheLoudest) {
  TrackBuilder t;
  t.NoteOn(0, 1, 60, 90).NoteOn(0, 2, 64, 90).NoteOff(480, 1, 60).NoteOff(0, 2, 64);
  t.Control(0, 1, 7, 100).Control(0, 2, 7, 100).NoteOn(0, 1, 62, 90).NoteOff(480, 1, 62);
  const std::string src = WriteFixture(dir_.File("s.mid"), BuildSmf({t.EndOfTrack()}));
  const std::string out = dir_.File("o.mid");
  ASSERT_TRUE(WriteGainBalancedMidi(src, out, Gains({{1, -6}}), 15));
  const TArrayEventi e = ReadBack(out);
  using V = std::vector<std::pair<int64_t, int>>;
  EXPECT_EQ(Volumes(e, 1), (V{{0, 71}, {480, 71}}));  // inserted before the first note, then scaled
  EXPECT_EQ(Volumes(e, 2), (V{{480, 100}}));         // the loudest channel keeps its volume
  // The inserted volume comes before the note it serves.
  ASSERT_GE(e.size(), 2u);
  EXPECT_TRUE(IsControlChange(e[0], 7) && e[0].Channel == 1);
}

TEST_F(BalanceFiles, LouderChannelsSetTheReference) {
  TArrayEventi e = {Cc(0, 0, 7, 100), Cc(0, 3, 7, 100), Cc(0, 4, 7, 0), Note(0, 5, 60, 90)};
  Number(e);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ApplyChannelGains(e, Gains({{0, 2}, {3, -4}, {4, -4}, {5, nan}}), 15);
  EXPECT_EQ(Volumes(e, 0), (std::vector<std::pair<int64_t, int>>{{0, 100}}));
  EXPECT_EQ(Volumes(e, 3)[0].second, 71);  // 6 dB under the loudest
  EXPECT_EQ(Volumes(e, 4)[0].second, 0);   // silence stays silence
  EXPECT_TRUE(Volumes(e, 5).empty());       // a NaN gain counts as absent
  for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].Order, int32_t(i));
}

TEST_F(BalanceFiles, ChannelsAboveTheHighestIndexAreLeftAlone) {
  TArrayEventi e = {Cc(0, 3, 7, 100), Cc(0, 12, 7, 100)};
  Number(e);
  ApplyChannelGains(e, Gains({{3, -6}, {12, -6}}), 11);
  EXPECT_EQ(Volumes(e, 3)[0].second, 71);
  EXPECT_EQ(Volumes(e, 12)[0].second, 100);
}

TEST_F(BalanceFiles, GeneralMidiSysExMakesTheNextNotesGetTheirVolumeAgain) {
  TrackBuilder t;
  t.NoteOn(0, 1, 60, 90).NoteOff(480, 1, 60);
  t.SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
  t.NoteOn(0, 1, 60, 90).NoteOff(480, 1, 60);
  t.SysEx(0, {0x41, 0x10, 0x42, 0x12, 0xF7});  // not a GM system message
  t.NoteOn(0, 1, 60, 90).NoteOff(480, 1, 60);
  const std::string src = WriteFixture(dir_.File("s.mid"), BuildSmf({t.EndOfTrack()}));
  const std::string out = dir_.File("o.mid");
  ASSERT_TRUE(WriteGainBalancedMidi(src, out, Gains({{1, -6}}), 15));
  EXPECT_EQ(Volumes(ReadBack(out), 1), (std::vector<std::pair<int64_t, int>>{{0, 71}, {480, 71}}));
}

TEST_F(BalanceFiles, NeutralGainsChangeNothingButTheLayout) {
  TrackBuilder a, b;
  a.Tempo(0, 600000).Control(0, 0, 7, 90).NoteOn(0, 0, 60, 77).NoteOff(960, 0, 60).EndOfTrack(10);
  b.Program(0, 1, 33).NoteOn(0, 1, 40, 66).NoteOff(1500, 1, 40).EndOfTrack(0);
  const std::string src = WriteFixture(dir_.File("s.mid"), BuildSmf({a, b}, {1, 96}));
  const std::string out = dir_.File("o.mid");
  ASSERT_TRUE(WriteGainBalancedMidi(src, out, TBalanceGains{}, 15));
  auto bytes = ReadWholeFile(out);
  ASSERT_TRUE(bytes && bytes->size() > 22);
  EXPECT_EQ(bytes->substr(0, 14), std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14));  // format 0, 1 track, 96
  uint16_t division = 0;
  const TArrayEventi e = ReadBack(out, &division);
  EXPECT_EQ(division, 96);
  TArrayEventi original;
  ReadMidiFileEvents(src, division, original);
  SortEvents(original);
  std::erase_if(original, [](const TEventoMidi& x) { return IsEndOfTrack(x); });
  ASSERT_EQ(e.size(), original.size() + 1);
  for (size_t i = 0; i < original.size(); ++i) {
    EXPECT_EQ(e[i].Tick, original[i].Tick);
    EXPECT_EQ(e[i].Status, original[i].Status);
    EXPECT_EQ(e[i].Data1, original[i].Data1);
    EXPECT_EQ(e[i].Data2, original[i].Data2);
  }
  // Exactly one end of track, at the latest tick of the file (b's note-off).
  int ends = 0;
  for (const TEventoMidi& x : e) ends += IsEndOfTrack(x);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(IsEndOfTrack(e.back()));
  EXPECT_EQ(e.back().Tick, 1500);
}

TEST_F(BalanceFiles, RefusesToOverwriteItsSourceOrReadNothing) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 90).NoteOff(480, 0, 60).EndOfTrack();
  const std::string src = WriteFixture(dir_.File("s.mid"), BuildSmf({t}));
  const auto before = ReadWholeFile(src);
  EXPECT_FALSE(WriteGainBalancedMidi(src, src, TBalanceGains{}, 15));
  EXPECT_FALSE(WriteGainBalancedMidi(src, dir_.path() + "/./s.mid", TBalanceGains{}, 15));
  EXPECT_EQ(ReadWholeFile(src), before);
  EXPECT_FALSE(WriteGainBalancedMidi(dir_.File("none.mid"), dir_.File("o.mid"), TBalanceGains{}, 15));
  EXPECT_FALSE(FileExists(dir_.File("o.mid")));
  EXPECT_FALSE(WriteGainBalancedMidi(src, dir_.File("no/such/folder.mid"), TBalanceGains{}, 15));
}

// ---- dynamic balance ----

// Three melodic channels play three notes per window: loud (velocity 127)
// in the first three windows, quiet (60, 13 dB lower) in the last three.
TArrayEventi LoudThenQuietBand() {
  TArrayEventi e;
  for (int w = 0; w < 6; ++w)
    for (int ch = 0; ch < 3; ++ch)
      for (int n = 0; n < 3; ++n) e.push_back(Note(w * kWindow + n * kPpq, ch, 60 + ch, w < 3 ? 127 : 60));
  return e;
}

TEST(DynamicBalance, DrumsFollowTheBandWithinThreeDecibels) {
  TArrayEventi e = LoudThenQuietBand();
  for (int w : {0, 1, 2, 4}) e.push_back(Note(w * kWindow + 100, 9, 36, 100));
  Number(e);
  ApplyDynamicBalance(e, kPpq, TBalanceGains{}, 15, -1, 0);
  // Window 1: the band is 6.5 dB above the song, +3 dB (clamped) with both
  // neighbours equal: 100 * 10^(3/40) = 118.9.
  EXPECT_EQ(VelocityAt(e, 9, 1 * kWindow + 100), 119);
  EXPECT_EQ(VelocityAt(e, 9, 0 * kWindow + 100), 119);  // the missing neighbour counts as itself
  EXPECT_EQ(VelocityAt(e, 9, 2 * kWindow + 100), 109);  // (2 * 3 + 3 - 3) / 4 = +1.5 dB
  EXPECT_EQ(VelocityAt(e, 9, 4 * kWindow + 100), 84);   // -3 dB
  EXPECT_EQ(VelocityAt(e, 0, 0), 127);                  // the band itself is untouched
}

TEST(DynamicBalance, TheGuideChannelAndChannelGainsShapeTheBandLevel) {
  // Channel 2 is the guide: without it only two channels remain per window,
  // no window is valid and nothing changes.
  TArrayEventi e = LoudThenQuietBand();
  e.push_back(Note(kWindow + 100, 9, 36, 100));
  Number(e);
  ApplyDynamicBalance(e, kPpq, TBalanceGains{}, 15, 2, 0);
  EXPECT_EQ(VelocityAt(e, 9, kWindow + 100), 100);
}

TEST(DynamicBalance, ShortSongsAreLeftAlone) {
  TArrayEventi e;
  for (int ch = 0; ch < 3; ++ch)
    for (int n = 0; n < 6; ++n) e.push_back(Note(n * kPpq, ch, 60, ch == 0 ? 127 : 30));
  e.push_back(Note(100, 9, 36, 100));
  e.push_back(Note(2 * kWindow - 1, 9, 36, 100));  // last event before beat 16: two windows
  Number(e);
  ApplyDynamicBalance(e, kPpq, TBalanceGains{}, 15, -1, kWindow);
  EXPECT_EQ(VelocityAt(e, 9, 100), 100);
}

// A string pad before the singer's entry at beat 12, alone in its window
// (so its excess cannot be measured and the duck factor stays 1).
TEST(DynamicBalance, IntroPadsAreSoftenedTowardsTheEntry) {
  const int64_t entry = 12 * kPpq;
  TArrayEventi e = LoudThenQuietBand();
  e.push_back(Prog(0, 5, 48));
  e.push_back(Note(2 * kPpq, 5, 60, 100));           // 10 beats before: the full 5.5 dB
  e.push_back(Note(entry - 2 * kPpq, 5, 64, 100));   // 2 beats before: 2.75 dB
  e.push_back(Note(entry, 5, 67, 100));              // at the entry: unchanged
  e.push_back(Note(entry - 2 * kPpq, 6, 64, 100));   // not a pad
  Number(e);
  ApplyDynamicBalance(e, kPpq, TBalanceGains{}, 15, -1, entry);
  EXPECT_EQ(VelocityAt(e, 5, 2 * kPpq), 73);
  EXPECT_EQ(VelocityAt(e, 5, entry - 2 * kPpq), 85);
  EXPECT_EQ(VelocityAt(e, 5, entry), 100);
  EXPECT_EQ(VelocityAt(e, 6, entry - 2 * kPpq), 100);
}

TEST(DynamicBalance, APadNoLouderThanTheBandIsNotDucked) {
  TArrayEventi e = LoudThenQuietBand();
  e.push_back(Prog(0, 5, 50));
  for (int n = 0; n < 3; ++n) e.push_back(Note(n * kPpq + 10, 5, 60, 60));  // 13 dB under the band
  Number(e);
  ApplyDynamicBalance(e, kPpq, TBalanceGains{}, 15, -1, 12 * kPpq);
  EXPECT_EQ(VelocityAt(e, 5, 10), 60);
  // A pad 5.5 dB or more above the band's median gets the whole ducking.
  TArrayEventi loud = LoudThenQuietBand();
  for (TEventoMidi& x : loud)
    if (x.Tick < kWindow) x.Data2 = 60;
  loud.push_back(Prog(0, 5, 50));
  for (int n = 0; n < 3; ++n) loud.push_back(Note(n * kPpq + 10, 5, 60, 127));
  Number(loud);
  ApplyDynamicBalance(loud, kPpq, TBalanceGains{}, 15, -1, 12 * kPpq);
  EXPECT_EQ(VelocityAt(loud, 5, 10), 93);  // 127 less 5.5 dB
}

TEST_F(BalanceFiles, FirstNoteOnTickOfAChannel) {
  TrackBuilder a, b;
  a.NoteOn(960, 2, 60, 0).NoteOn(0, 2, 62, 80).NoteOff(480, 2, 62).EndOfTrack();
  b.NoteOn(480, 2, 64, 80).NoteOff(480, 2, 64).NoteOn(0, 9, 36, 100).EndOfTrack();
  const std::string f = WriteFixture(dir_.File("s.mid"), BuildSmf({a, b}));
  EXPECT_EQ(FirstNoteOnTick(f, 2), 480);  // the later track holds the earlier note
  EXPECT_EQ(FirstNoteOnTick(f, 9), -1);   // drums never
  EXPECT_EQ(FirstNoteOnTick(f, 3), -1);
  EXPECT_EQ(FirstNoteOnTick(f, 16), -1);
  EXPECT_EQ(FirstNoteOnTick(f, -1), -1);
  EXPECT_EQ(FirstNoteOnTick("", 2), -1);
  EXPECT_EQ(FirstNoteOnTick(dir_.File("none.mid"), 2), -1);
}

// The played file: a band of three channels over three windows, a string
// pad at the start, and the singer (channel 3) entering at beat 6 or 12.
TEST_F(BalanceFiles, DrumContextRewriteDucksOnlyALongIntroduction) {
  auto song = [&](int entryBeat) {
    struct At {
      int64_t tick;
      int ch, key, vel;
    };
    std::vector<At> notes = {{0, 5, 60, 100}, {int64_t(entryBeat) * kPpq, 3, 67, 90}};
    for (int w = 0; w < 3; ++w)
      for (int ch = 0; ch < 3; ++ch)
        for (int n = 0; n < 3; ++n) notes.push_back({w * kWindow + n * kPpq + 1, ch, 50 + ch, 100});
    std::stable_sort(notes.begin(), notes.end(), [](const At& x, const At& y) { return x.tick < y.tick; });
    TrackBuilder t;
    t.Program(0, 5, 49);
    int64_t now = 0;
    for (const At& n : notes) {
      t.NoteOn(uint32_t(n.tick - now), n.ch, n.key, n.vel);
      now = n.tick;
    }
    t.EndOfTrack(uint32_t(3 * kWindow - 1 - now));
    return WriteFixture(dir_.File("song" + std::to_string(entryBeat) + ".mid"), BuildSmf({t}));
  };
  for (auto [beat, expected] : {std::pair{6, 100}, std::pair{12, 73}}) {
    const std::string src = song(beat);
    const std::string out = dir_.File("ctx.mid");
    ASSERT_TRUE(WriteDrumContextMidi(src, out, TBalanceGains{}, 15, 3, src));
    EXPECT_EQ(VelocityAt(ReadBack(out), 5, 0), expected) << "entry at beat " << beat;
  }
}

}  // namespace
