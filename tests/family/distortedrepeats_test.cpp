#include "midi/family/distortedrepeats.h"

#include <gtest/gtest.h>

#include "tests/family/steptest.h"

namespace vektest {
namespace {

using vek::TArrayEventi;

// Two notes of pitch 52 on channel 0: the first from 0 for len ticks, the
// second gap ticks after its end, with an optional bend held across.
TArrayEventi Repeat(int len, int gap, int bend) {
  std::vector<vek::TEventoMidi> ev;
  if (bend) ev.push_back(Bend(0, 0, bend));
  ev.push_back(On(0, 0, 52));
  ev.push_back(Off(len, 0, 52));
  ev.push_back(On(len + gap, 0, 52));
  ev.push_back(Off(len + gap + 200, 0, 52));
  TArrayEventi t = Track(ev);
  vek::SortEvents(t);
  return t;
}

std::vector<std::string> Kept(TArrayEventi t, const std::vector<char>& marks) {
  vek::RemoveMarkedEvents(t, marks);
  return Notes(t, 0);
}

TEST(DistortedRepeats, MergeMatrix) {
  struct Case { int len, gap, bend; bool merged; };
  const Case cases[] = {
      {200, 20, 0, false},   // gap above 3, first note long, no bend
      {50, 20, 0, true},     // first note short
      {59, 20, 0, true},
      {60, 20, 0, false},    // 60 ticks is no longer short
      {200, 2, 0, true},     // a tie
      {200, 3, 0, true},
      {200, 4, 0, false},
      {200, 50, 0, false},   // beyond the largest gap
      {50, 50, 0, false},
      {200, 30, 1000, true},  // held bent across the gap
      {200, 30, 100, false},  // a bend of 100 is not held bent
      {200, 0, 0, true},
  };
  for (const Case& c : cases) {
    TArrayEventi t = Repeat(c.len, c.gap, c.bend);
    std::vector<char> marks(t.size(), 0);
    vek::MergeDistortedRepeats(t, Only(0), marks, 40, 3, 60);
    const int end = c.len + c.gap + 200;
    const std::vector<std::string> merged = {"0 on 52", std::to_string(end) + " off 52"};
    EXPECT_EQ(Kept(t, marks).size() == 2 && Kept(t, marks) == merged, c.merged)
        << c.len << " " << c.gap << " " << c.bend;
  }
}

TEST(DistortedRepeats, OverlapsOtherPitchesBetweenAndShortMarksAreNoPair) {
  // The second strike begins before the first ends.
  TArrayEventi overlap = Track({On(0, 0, 52), On(30, 0, 52), Off(50, 0, 52), Off(90, 0, 52)});
  std::vector<char> marks(overlap.size(), 0);
  vek::MergeDistortedRepeats(overlap, Only(0), marks, 40, 3, 60);
  EXPECT_EQ(marks, std::vector<char>(4, 0));
  // A note of another pitch between them in note-on order.
  TArrayEventi between = Track({On(0, 0, 52), Off(50, 0, 52), On(51, 0, 55), On(52, 0, 52),
                                Off(60, 0, 55), Off(90, 0, 52)});
  marks.assign(between.size(), 0);
  vek::MergeDistortedRepeats(between, Only(0), marks, 40, 3, 60);
  EXPECT_EQ(marks, std::vector<char>(6, 0));
  // Marks that do not cover the track: nothing is done.
  TArrayEventi t = Repeat(50, 2, 0);
  std::vector<char> few(2, 0);
  vek::MergeDistortedRepeats(t, Only(0), few, 40, 3, 60);
  EXPECT_EQ(few, std::vector<char>(2, 0));
}

TEST(DistortedRepeats, ChainsJoinIntoOneNote) {
  TArrayEventi t = Track({On(0, 0, 52), Off(40, 0, 52), On(42, 0, 52), Off(80, 0, 52),
                          On(82, 0, 52), Off(300, 0, 52)});
  std::vector<char> marks(t.size(), 0);
  vek::MergeDistortedRepeats(t, Only(0), marks, 40, 3, 60);
  EXPECT_EQ(Kept(t, marks), (std::vector<std::string>{"0 on 52", "300 off 52"}));
}

// ---- Sus chords ------------------------------------------------------------

// A guitar chord on channel 0 at tick 0 (each note 480 long).
std::vector<vek::TEventoMidi> Chord(int ch, std::vector<int> pitches, int64_t at = 0) {
  std::vector<vek::TEventoMidi> ev;
  for (int p : pitches) ev.push_back(On(at, ch, p));
  for (int p : pitches) ev.push_back(Off(at + 480, ch, p));
  return ev;
}

std::vector<std::string> AfterSus(vek::TTracceMidi& tracks, size_t guitarTrack = 0) {
  for (auto& t : tracks) vek::SortEvents(t);
  TArrayEventi& g = tracks[guitarTrack];
  std::vector<char> marks(g.size(), 0);
  vek::FixGuitarSusChords(g, Only(0), marks, tracks, 30, 480);
  return Notes(g, 0);
}

std::vector<std::string> ChordNotes(std::vector<int> pitches) {
  std::vector<std::string> out;
  for (int p : pitches) out.push_back("0 on " + std::to_string(p));
  for (int p : pitches) out.push_back("480 off " + std::to_string(p));
  return out;
}

TEST(DistortedRepeats, SusFourthBecomesTheThirdOtherChannelsPlay) {
  struct Case { const char* what; std::vector<int> guitarTrackExtra; std::vector<int> want; };
  // C-F-G on the guitar, a piano E (channel 1) in another track.
  const Case cases[] = {
      {"guitar track holds E, no E flat: major third", {64}, {60, 64, 67}},
      {"guitar track holds E and E flat: minor third", {64, 63}, {60, 63, 67}},
      {"guitar track holds only the guitar: minor third", {}, {60, 63, 67}},
  };
  for (const Case& c : cases) {
    std::vector<vek::TEventoMidi> g = Chord(0, {60, 65, 67});
    for (int p : c.guitarTrackExtra) {
      g.push_back(On(100, 2, p));
      g.push_back(Off(200, 2, p));
    }
    vek::TTracceMidi tracks = {Track(g), Track(Chord(1, {52}, 200))};
    EXPECT_EQ(AfterSus(tracks), ChordNotes(c.want)) << c.what;
  }
}

TEST(DistortedRepeats, AFlatLoudThirdIsNoReference) {
  std::vector<vek::TEventoMidi> piano;
  for (int i = 0; i < 30; ++i) {
    piano.push_back(On(2000 + 100 * i, 1, 40));
    piano.push_back(Off(2050 + 100 * i, 1, 40));
  }
  piano.push_back(On(10, 1, 64));
  piano.push_back(Off(300, 1, 64));
  vek::TTracceMidi tracks = {Track(Chord(0, {60, 65, 67})), Track(piano)};
  EXPECT_EQ(AfterSus(tracks), ChordNotes({60, 65, 67}));
  // The same E at velocity 90 makes the channel a reference again.
  tracks[1][tracks[1].size() - 2].Data2 = 90;
  EXPECT_EQ(AfterSus(tracks), ChordNotes({60, 63, 67}));
}

TEST(DistortedRepeats, RootIsTheFirstWithFourthAndFifth) {
  struct Case { std::vector<int> chord; int third; std::vector<int> want; };
  const Case cases[] = {
      {{62, 67, 69}, 66, {62, 66, 69}},  // D-G-A: sus of D, G to F sharp
      {{60, 62, 67}, 71, {59, 62, 67}},  // C-D-G: sus of G, C to B
      {{60, 65, 67, 70}, 64, {60, 65, 67, 70}},  // four classes
      {{60, 65}, 64, {60, 65}},                  // two classes
      {{60, 65, 72}, 64, {60, 65, 72}},          // two classes over octaves
      {{60, 64, 67}, 64, {60, 64, 67}},          // has a third
      {{60, 65, 69}, 64, {60, 65, 69}},          // F-A-C: a third between F and A
      {{60, 66, 67}, 64, {60, 66, 67}},          // no root with fourth and fifth
  };
  for (const Case& c : cases) {
    std::vector<vek::TEventoMidi> g = Chord(0, c.chord);
    g.push_back(On(0, 2, c.third));  // the guitar track holds the major third
    g.push_back(Off(100, 2, c.third));
    vek::TTracceMidi tracks = {Track(g), Track(Chord(1, {c.third - 12}, 100))};
    EXPECT_EQ(AfterSus(tracks), ChordNotes(c.want)) << c.chord[0] << " " << c.chord[1];
  }
}

TEST(DistortedRepeats, FourthsInEveryOctaveAndOnlyWithinTheChordWindow) {
  // F in two octaves; a note 31 ticks after the first starts a new group.
  std::vector<vek::TEventoMidi> g = {On(0, 0, 53), On(0, 0, 60), On(10, 0, 65), On(30, 0, 67),
                                     On(31, 0, 72), Off(480, 0, 53), Off(480, 0, 60),
                                     Off(480, 0, 65), Off(480, 0, 67), Off(480, 0, 72)};
  vek::TTracceMidi tracks = {Track(g), Track(Chord(1, {51}, 0))};
  EXPECT_EQ(AfterSus(tracks),
            (std::vector<std::string>{"0 on 51", "0 on 60", "10 on 63", "30 on 67", "31 on 72",
                                      "480 off 51", "480 off 60", "480 off 63", "480 off 67",
                                      "480 off 72"}));
  // Without AllTracks the guitar's track alone is searched.
  vek::TArrayEventi alone = Join({Chord(0, {60, 65, 67}), Chord(1, {64}, 0)});
  vek::SortEvents(alone);
  std::vector<char> marks(alone.size(), 0);
  vek::FixGuitarSusChords(alone, Only(0), marks, {}, 30, 480);
  EXPECT_EQ(Notes(alone, 0), ChordNotes({60, 64, 67}));
  // A third more than a beat away is not heard with the chord.
  vek::TTracceMidi far = {Track(Chord(0, {60, 65, 67})), Track(Chord(1, {64}, 481))};
  EXPECT_EQ(AfterSus(far), ChordNotes({60, 65, 67}));
}

TEST(DistortedRepeats, AFourthAtTheBottomOfTheKeyRangeStays) {
  // G-C-D is the sus chord of G: its fourth, C, is at pitch 0.
  vek::TTracceMidi tracks = {Track(Chord(0, {0, 2, 7})), Track(Chord(1, {71}, 0))};
  EXPECT_EQ(AfterSus(tracks), ChordNotes({0, 2, 7}));
  vek::TTracceMidi higher = {Track(Chord(0, {12, 2, 7})), Track(Chord(1, {71}, 0))};
  EXPECT_EQ(AfterSus(higher), ChordNotes({10, 2, 7}));
}

// The repeat merge marks the second strike of the fourth; the sus check
// then lowers the first strike and the note-off that really ends it, so
// after the rebuild no note is left sounding.
TEST(DistortedRepeats, SusCheckAfterTheMergeLowersTheJoinedNote) {
  vek::TArrayEventi g = Track({On(0, 0, 60), On(0, 0, 67), On(0, 0, 65), Off(40, 0, 65),
                               On(42, 0, 65), Off(480, 0, 60), Off(480, 0, 67), Off(480, 0, 65)});
  vek::TTracceMidi tracks = {g, Track(Chord(1, {52}, 0))};
  for (auto& t : tracks) vek::SortEvents(t);
  std::vector<char> marks(tracks[0].size(), 0);
  vek::TChannelMask mask = Only(0);
  vek::MergeDistortedRepeats(tracks[0], mask, marks, 40, 3, 60);
  vek::FixGuitarSusChords(tracks[0], mask, marks, tracks, 30, 480);
  vek::RemoveMarkedEvents(tracks[0], marks);
  EXPECT_EQ(Notes(tracks[0], 0), (std::vector<std::string>{"0 on 60", "0 on 67", "0 on 63",
                                                           "480 off 60", "480 off 67",
                                                           "480 off 63"}));
}

}  // namespace
}  // namespace vektest

namespace vektest {
namespace {

// The lowered fourth lands on a key the guitar still holds: that note ends
// where the new one starts.
TEST(DistortedRepeats, ALoweredFourthEndsTheSameKeyStillSounding) {
  vek::TArrayEventi g = Track({On(0, 0, 64), On(100, 0, 60), On(100, 0, 65), On(100, 0, 67),
                               Off(480, 0, 64), Off(580, 0, 60), Off(580, 0, 65),
                               Off(580, 0, 67)});
  vek::TTracceMidi tracks = {g, Track(Chord(1, {52}, 100))};
  AfterSus(tracks);
  vek::SortEvents(tracks[0]);  // as the first sub-pass does
  EXPECT_EQ(Notes(tracks[0], 0),
            (std::vector<std::string>{"0 on 64", "100 off 64", "100 on 60", "100 on 64",
                                      "100 on 67", "580 off 60", "580 off 64", "580 off 67"}));
}

// The lowered fourth still rings when the guitar strikes its new key again
// (the E that made it the major third): it ends at that strike, sorting
// before it, instead of overlapping it on one key.
TEST(DistortedRepeats, ALoweredFourthEndsAtTheNextStrikeOfItsNewKey) {
  vek::TArrayEventi g = Track({On(0, 0, 60), On(0, 0, 65), On(0, 0, 67), On(200, 0, 64),
                               Off(300, 0, 64), Off(580, 0, 60), Off(580, 0, 65),
                               Off(580, 0, 67)});
  vek::TTracceMidi tracks = {g, Track(Chord(1, {52}))};
  AfterSus(tracks);
  vek::SortEvents(tracks[0]);  // as the first sub-pass does
  EXPECT_EQ(Notes(tracks[0], 0),
            (std::vector<std::string>{"0 on 60", "0 on 64", "0 on 67", "200 off 64", "200 on 64",
                                      "300 off 64", "580 off 60", "580 off 67"}));
}

}  // namespace
}  // namespace vektest
