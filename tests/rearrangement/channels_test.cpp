// Which channels the rearrangement replaces, and what it removes of them.
#include <gtest/gtest.h>

#include "analysis/rearrangement/channels.h"
#include "tests/support/songparts.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

// Four beats of 480 ticks, the resolution that Decide passes on.
constexpr int64_t kBar = 1920;


TMappaBattute Map(int bars) {
  TMappaBattute m;
  for (int b = 0; b < bars; ++b) {
    m.Inizi.push_back(b * kBar);
    m.Lunghezze.push_back(kBar);
    m.Numeratori.push_back(4);
    m.EspDenominatori.push_back(2);
  }
  return m;
}

// DecidiCanali marks events of tracks as removed, so a second call on the same tracks would start
// from a changed song. Each check therefore reads its tracks afresh.
TEsitoCanali Decide(TTracceR& tracks, int bars, uint16_t mask = 0,
                    TStileRiarr style = srRock) {
  TEsitoCanali out;
  DecidiCanali(tracks, Map(bars), 480, mask, style, out);
  return out;
}

// One note per bar on channel ch, the given pitches in turn.
Part OnePerBar(int ch, int count, std::vector<int> keys) {
  Part p;
  for (int k = 0; k < count; ++k)
    p.push_back({k * kBar, k * kBar + 240, ch, keys[size_t(k) % keys.size()]});
  return p;
}

// Five notes per bar on channel ch; `near` bars have two pairs of onsets 5
// ticks apart, the others one pair.
Part FivePerBar(int ch, int bars, int nearBars) {
  Part p;
  for (int b = 0; b < bars; ++b) {
    const int64_t s = b * kBar;
    // A near bar has onsets at 0, 5, 480 and 485, the others at 0, 5, 480 and 720; all have a
    // fifth at 1440. A near bar thus adds two close pairs and any other bar one, with five notes
    // either way.
    const bool two = b < nearBars;
    for (int64_t t : {int64_t(0), int64_t(5), two ? int64_t(485) : int64_t(480 + 240),
                      int64_t(480), int64_t(1440)})
      p.push_back({s + t, s + t + 100, ch, 64});
  }
  return p;
}

// Counts one kind of event at a time, so that notes and the other channel events, such as programs
// and controllers, can be checked apart.
int Removed(const TTracceR& tracks, int ch, int tipo) {
  int n = 0;
  for (const TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Canale == ch && e.Tipo == tipo && e.Rimosso) ++n;
    }
  return n;
}

}  // namespace

// The report numbers channels from 1, so index 1 reads as channel 2. Of the keys 40 and 60, four
// each, the lower middle one is 40 and passes, while the upper one would be too high. Program 24
// keeps a part that its pitch alone would make a bass.
TEST(DecidiCanali, BassThresholds) {
  struct {
    const char* name;
    int notes;
    std::vector<int> keys;
    int program;  // -1 none
    const char* line;
  } cases[] = {
      {"8 notes, median 51", 8, {51}, -1, "  canale 2: basso -> sostituito\n"},
      {"median is the lower middle", 8, {40, 40, 40, 40, 60, 60, 60, 60}, -1,
       "  canale 2: basso -> sostituito\n"},
      {"7 notes", 7, {51}, -1, "  canale 2: mantenuto\n"},
      {"median 52", 8, {52}, -1, "  canale 2: mantenuto\n"},
      {"guitar program", 8, {40}, 24, "  canale 2: mantenuto\n"},
      {"bass program", 8, {40}, 33, "  canale 2: basso -> sostituito\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, int>> programs;
    if (c.program >= 0) programs.push_back({1, c.program});
    TTracceR tracks = ReadTracksR(OnePerBar(1, c.notes, c.keys), programs);
    const TEsitoCanali out = Decide(tracks, 8);
    EXPECT_EQ(out.Report, c.line);
    // The expected line also decides the other results. The song has no drums, so every bar is
    // open to replacement: a bass loses all its notes and its channel becomes free. NoteTolte
    // counts notes, not their separate ends.
    const bool bass = std::string(c.line).find("basso") != std::string::npos;
    EXPECT_EQ(out.NoteTolte, bass ? c.notes : 0);
    EXPECT_EQ(out.Liberi[1], bass);
  }
}

TEST(DecidiCanali, RhythmChordThresholdIsFivePerBarAndFortyPercent) {
  TTracceR forty = ReadTracksR(FivePerBar(2, 20, 20));  // 40 near onsets of 100
  EXPECT_EQ(Decide(forty, 20).Report, "  canale 3: accordi ritmici -> sostituito\n");
  // Nineteen bars with two close pairs and one with a single pair make 39 of 100, just under the
  // limit.
  TTracceR thirtyNine = ReadTracksR(FivePerBar(2, 20, 19));
  EXPECT_EQ(Decide(thirtyNine, 20).Report, "  canale 3: mantenuto\n");
  // 4.95 notes per played bar: kept.
  Part fewer = FivePerBar(2, 20, 20);
  // Dropping the last note leaves 99 in 20 bars. The close pairs are still 40, now of 99, so only
  // the density can be what keeps the part.
  fewer.pop_back();
  TTracceR below = ReadTracksR(fewer);
  EXPECT_EQ(Decide(below, 20).Report, "  canale 3: mantenuto\n");
}

TEST(DecidiCanali, ReplacedPartsGoOnlyInDrumBars) {
  // Drums in bars 0-1 only; a bass in bars 0-3 with a program and a volume.
  Part drums;
  for (int b = 0; b < 2; ++b)
    for (int k = 0; k < 4; ++k) drums.push_back({b * kBar + k * 480, b * kBar + k * 480 + 60, 9, 36});
  TrackBuilder bass;
  bass.Program(0, 1, 33).Control(0, 1, 7, 100);
  // Each note lasts 240 ticks and the next starts 720 later, so onsets lie 960 apart: two per bar,
  // eight over bars 0 to 3.
  for (int k = 0; k < 8; ++k) bass.NoteOn(k == 0 ? 0 : 720, 1, 40, 90).NoteOff(240, 1, 40);
  bass.EndOfTrack();
  TTracceR tracks = ReadTracksR({PartTrack(drums), bass});
  const TEsitoCanali out = Decide(tracks, 4);
  EXPECT_EQ(out.BattuteBatteria, (std::vector<uint8_t>{1, 1, 0, 0}));
  EXPECT_EQ(Removed(tracks, 1, kTipoNoteOn), 4);   // the bass notes of bars 0 and 1
  EXPECT_EQ(Removed(tracks, 1, kTipoNoteOff), 4);
  EXPECT_EQ(Removed(tracks, 1, kTipoAltro), 0);    // program and volume stay
  // The notes of bars 2 and 3 still sound on this channel. It cannot be given away, and they still
  // need the program and the volume that stayed.
  EXPECT_FALSE(out.Liberi[1]);
  EXPECT_EQ(Removed(tracks, 9, kTipoNoteOn), 8);   // drums under any style
  // Four bass notes and eight drum notes.
  EXPECT_EQ(out.NoteTolte, 12);
  EXPECT_TRUE(out.Liberi[3]);                      // never played
  EXPECT_FALSE(out.Liberi[9]);
}

TEST(DecidiCanali, APartWhollyReplacedFreesItsChannel) {
  // No bar with four drum hits: every bar counts as a drum bar.
  TrackBuilder bass;
  bass.Program(0, 1, 33).Control(0, 1, 7, 100).PitchBend(0, 1, 8192);
  for (int k = 0; k < 8; ++k) bass.NoteOn(k == 0 ? 0 : 720, 1, 40, 90).NoteOff(240, 1, 40);
  bass.EndOfTrack();
  // One drum hit in each of two bars is too few to mark any bar as drummed. Without the rule that
  // then takes every bar, the bass would not be replaced at all.
  TTracceR tracks = ReadTracksR({PartTrack({{0, 60, 9, 36}, {1920, 1980, 9, 36}}), bass});
  const TEsitoCanali out = Decide(tracks, 4);
  EXPECT_EQ(out.BattuteBatteria, (std::vector<uint8_t>{1, 1, 1, 1}));
  EXPECT_EQ(Removed(tracks, 1, kTipoNoteOn), 8);
  // Program, volume and pitch bend go too once no note is left, so whatever takes over the free
  // channel does not inherit them.
  EXPECT_EQ(Removed(tracks, 1, kTipoAltro), 3);
  EXPECT_TRUE(out.Liberi[1]);
}

// The same eight notes on key 40 are replaced as a bass in BassThresholds. With the channel's bit
// in the mask it does not even get a line in the report.
TEST(DecidiCanali, MelodyMaskIsNeitherExaminedNorTouched) {
  TTracceR tracks = ReadTracksR(OnePerBar(1, 8, {40}));
  const TEsitoCanali out = Decide(tracks, 8, 1u << 1);
  EXPECT_EQ(out.Report, "");
  EXPECT_EQ(out.NoteTolte, 0);
  EXPECT_FALSE(out.Liberi[1]);
  EXPECT_EQ(Removed(tracks, 1, kTipoNoteOn) + Removed(tracks, 1, kTipoNoteOff), 0);
}

TEST(DecidiCanali, ANoteOffInAnotherTrackStays) {
  TrackBuilder ons, offs;
  for (int k = 0; k < 8; ++k) ons.NoteOn(k == 0 ? 0 : 1920, 1, 40, 90);
  ons.EndOfTrack();
  // The note-offs fall 240 ticks after the note-ons but in a second track. A note's end is looked
  // for only in the track of its note-on, so these stay.
  for (int k = 0; k < 8; ++k) offs.NoteOff(k == 0 ? 240 : 1920, 1, 40);
  offs.EndOfTrack();
  TTracceR tracks = ReadTracksR({ons, offs});
  Decide(tracks, 8);
  EXPECT_EQ(Removed(tracks, 1, kTipoNoteOn), 8);
  EXPECT_EQ(Removed(tracks, 1, kTipoNoteOff), 0);
}

namespace {

// A drum part of `hits` notes, ride-heavy with congas and few closed hats.
Part LatinDrums(int hits) {
  const int keys[] = {51, 51, 51, 63, 64, 36, 38, 42, 56, 75};
  Part p;
  // The ten keys repeat, so 100 hits hold 30 rides on key 51, already more than the fifth that is
  // needed.
  for (int k = 0; k < hits; ++k) p.push_back({k * 240, k * 240 + 60, 9, keys[k % 10]});
  return p;
}

}  // namespace

TEST(DecidiCanali, JazzLatinDrumsStayUnderPopBalladAndCountryOnly) {
  for (TStileRiarr style : {srPopVeloce, srBallad, srCountry, srRock, srLatin}) {
    // A hundred hits 240 ticks apart last 24000 ticks, 12.5 bars, hence the 13 bars of the map.
    // The tracks are read again for each style because Decide marks them.
    TTracceR tracks = ReadTracksR(LatinDrums(100));
    const TEsitoCanali out = Decide(tracks, 13, 0, style);
    const bool keep = style == srPopVeloce || style == srBallad || style == srCountry;
    EXPECT_EQ(out.BatteriaMantenuta, keep) << style;
    EXPECT_EQ(Removed(tracks, 9, kTipoNoteOn), keep ? 0 : 100) << style;
    const std::string line =
        "  batteria 10: originale mantenuta (ride/percussioni: carattere jazz-latin)\n";
    // Drums that are replaced leave no line in the report; only keeping them is reported.
    EXPECT_EQ(out.Report, keep ? line : "") << style;
  }
  // The same mix of keys with one hit fewer: now the number of hits, not the share of rides, lets
  // the drums go.
  TTracceR fewer = ReadTracksR(LatinDrums(99));
  EXPECT_FALSE(Decide(fewer, 13, 0, srPopVeloce).BatteriaMantenuta);
  // Rides (51, 53, 59) and percussion must make a fifth of the hits: 100
  // hits with 20 rides keep the drums, with 19 they do not.
  for (int rides : {20, 19}) {
    // What key 59 loses key 36 gains, so the total stays 100: with 20 rides they have 5 and 40
    // hits, with 19 they have 4 and 41. No percussion key is used, so the rides alone decide.
    const std::pair<int, int> counts[] = {{51, 10}, {53, 5}, {59, rides - 15},
                                          {36, 60 - rides}, {38, 30}, {42, 10}};
    Part p;
    for (auto [key, n] : counts)
      for (int k = 0; k < n; ++k) {
        // The number of hits so far gives the position, so the hits run on evenly from one key to
        // the next and none coincide.
        const int64_t t = int64_t(p.size()) * 240;
        p.push_back({t, t + 60, 9, key});
      }
    TTracceR tracks = ReadTracksR(p);
    EXPECT_EQ(Decide(tracks, 13, 0, srPopVeloce).BatteriaMantenuta, rides == 20) << rides;
  }
}

namespace {

// A strummed guitar on channel 3: three-note chords on the beats of the
// given bars; `other` bars play on the off-beats instead.
Part Strums(std::vector<int> bars, std::vector<int> other = {}) {
  Part p;
  for (int b : bars)
    for (int beat = 0; beat < 4; ++beat)
      for (int i : {0, 4, 7}) {
        // A listed bar keeps its chords and its count of notes but sits half a beat later, so it
        // differs from the others only in rhythm.
        const bool off = std::find(other.begin(), other.end(), b) != other.end();
        const int64_t t = b * kBar + beat * 480 + (off ? 240 : 0);
        p.push_back({t, t + 200, 3, 60 + i});
      }
  return p;
}

}  // namespace

// A figure must fill enough bars and also repeat in enough of them. Seven bars are too few even
// when all are alike, and ten bars split evenly between two figures are too mixed, while eight
// equal bars of ten pass.
TEST(DecidiCanali, AGuitarWithARegularFigureStays) {
  struct {
    const char* name;
    Part part;
    bool kept;
  } cases[] = {
      {"same figure in 8 of 10 bars", Strums({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {8, 9}), true},
      {"only 7 bars with a figure", Strums({0, 1, 2, 3, 4, 5, 6}), false},
      {"5 of 10 bars alike", Strums({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 2, 4, 6, 8}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTracceR tracks = ReadTracksR(c.part, {{3, 25}});
    const TEsitoCanali out = Decide(tracks, 10, 0, srBallad);
    EXPECT_EQ(out.FiguraMantenuta, c.kept);
    // The part is first judged as rhythm chords and only then spared for its figure, so a kept
    // guitar shows both lines, in this order.
    const std::string kept =
        "  canale 4: accordi ritmici -> sostituito\n"
        "  canale 4: chitarra con disegno regolare (arpeggio) -> mantenuta\n";
    EXPECT_EQ(out.Report, c.kept ? kept : "  canale 4: accordi ritmici -> sostituito\n");
    // Compares two truth values: no note-on may be removed when the guitar is kept, and at least
    // one must be when it is not.
    EXPECT_EQ(Removed(tracks, 3, kTipoNoteOn) == 0, c.kept);
  }
  // Rock never keeps a figure.
  TTracceR rock = ReadTracksR(Strums({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), {{3, 25}});
  EXPECT_FALSE(Decide(rock, 10, 0, srRock).FiguraMantenuta);
}
