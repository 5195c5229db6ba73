#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "midi/midicorrector.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

// ---- Variable-length quantities ----

TEST(VarLen, WritesFewestGroupsAndReadsBack) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
      {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    std::string out;
    WriteVarLen(out, c.value);
    EXPECT_EQ(Bytes(out.begin(), out.end()), c.bytes) << c.value;
    size_t pos = 0;
    uint32_t v = 1;
    // Five bytes are more than any reader here takes (see below).
    if (c.bytes.size() > 4) continue;
    ASSERT_TRUE(ReadVarLen(c.bytes.data(), c.bytes.size(), pos, v));
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(pos, c.bytes.size());
  }
}

// A number cut by the data's end, or longer than the four bytes
// FluidSynth's reader takes, is no number: the reader stops there.
TEST(VarLen, IncompleteOrLongerThanFourBytesAnswersFalse) {
  const Bytes cases[] = {
      {0x81, 0x80},
      {0x80, 0x80, 0x80, 0x80, 0x05},
      {0x8F, 0xFF, 0xFF, 0xFF, 0x7F},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
  };
  for (const Bytes& bytes : cases) {
    size_t pos = 0;
    uint32_t v = 0;
    EXPECT_FALSE(ReadVarLen(bytes.data(), bytes.size(), pos, v)) << bytes.size();
    EXPECT_LE(pos, size_t(4));
  }
}

// A track read up to a number longer than four bytes keeps what came
// before it, as a cut track does.
TEST(ParseTrack, ANumberLongerThanFourBytesEndsTheTrack) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100).NoteOff(100, 0, 60);
  t.RawBytes({0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 62, 100}).NoteOff(100, 0, 62).EndOfTrack();
  TArrayEventi events;
  ASSERT_TRUE(ParseTrackEvents(t.Body().data(), t.Body().size(), events));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].Tick, 100);
  EXPECT_TRUE(IsNoteOff(events[1]));
}

// ---- Parsing ----

// An end-of-track event ends its track in every reading: it is the last
// event read, and the notes after it are no part of the song, whatever
// reader walks the track.
TEST(ParseTrack, AnEndOfTrackEndsTheTrack) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100).NoteOff(100, 0, 60).EndOfTrack(20);
  t.NoteOn(0, 0, 62, 100).NoteOff(100, 0, 62).EndOfTrack();
  const auto ev = ParseBody(t.Body());
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_TRUE(IsEndOfTrack(ev[2]));
  EXPECT_EQ(ev[2].Tick, 120);

  TempDir dir;
  TrackBuilder b;
  b.NoteOn(0, 1, 64, 1).NoteOff(10, 1, 64).EndOfTrack();
  const std::string path = WriteFixture(dir.File("eot.mid"), BuildSmf({t, b}));
  uint16_t div = 0;
  TArrayEventi all;
  ASSERT_TRUE(ReadMidiFileEvents(path, div, all));
  TTracceMidi tracks;
  int32_t d = 0;
  ASSERT_TRUE(ReadMidiTracks(path, tracks, d));
  ASSERT_EQ(tracks.size(), 2u);
  for (const TArrayEventi* read : {&all, &tracks[0]}) {
    int notes = 0;
    for (const TEventoMidi& e : *read) notes += IsNoteOn(e) && e.Channel == 0 ? 1 : 0;
    EXPECT_EQ(notes, 1);
  }
}

TEST(ParseTrack, TruncatedEventKeepsEverythingBeforeIt) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100).Lyric(10, "la").NoteOff(20, 0, 60);
  const Bytes full = t.Body();
  // Every cut inside the last event, and inside the lyric, keeps what came before.
  for (size_t cut = 1; cut < full.size(); ++cut) {
    Bytes body(full.begin(), full.begin() + ptrdiff_t(cut));
    TArrayEventi ev;
    ASSERT_TRUE(ParseTrackEvents(body.data(), body.size(), ev)) << cut;
    size_t expected = cut < 4 ? 0 : cut < 4 + 6 ? 1 : 2;
    EXPECT_EQ(ev.size(), expected) << "cut at " << cut;
  }
  EXPECT_EQ(ParseBody(full).size(), 3u);
}

TEST(ParseTrack, RunningStatusContinuesAcrossMetaAndSysEx) {
  TrackBuilder t;
  t.NoteOn(0, 3, 60, 100)
      .Lyric(0, "x")
      .Raw(5, {62, 90})  // data bytes after a meta: note-on on channel 3
      .SysEx(0, {0x43, 0x10, 0xF7})
      .Raw(5, {62, 0});  // after a SysEx: still note-on channel 3
  auto ev = ParseBody(t.Body());
  ASSERT_EQ(ev.size(), 5u);
  for (int k : {2, 4}) {
    EXPECT_EQ(ev[k].Status, 0x90);
    EXPECT_EQ(ev[k].Channel, 3);
    EXPECT_EQ(ev[k].Data1, 62);
  }
  EXPECT_EQ(ev[2].Data2, 90);
  EXPECT_TRUE(IsNoteOff(ev[4]));
  EXPECT_EQ(ev[4].Tick, 10);
  EXPECT_EQ(ev[3].Status, 0xF0);
  EXPECT_EQ(ev[3].Payload, (Bytes{0x43, 0x10, 0xF7}));
  for (size_t k = 0; k < ev.size(); ++k) EXPECT_EQ(ev[k].Order, int32_t(k));
}

TEST(ParseTrack, ProgramAndPressureTakeOneDataByteAlsoUnderRunningStatus) {
  TrackBuilder t;
  t.Program(0, 1, 33).Raw(1, {40}).Raw(0, {0xD2, 70}).Raw(1, {71});
  auto ev = ParseBody(t.Body());
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[1].Status, 0xC0);
  EXPECT_EQ(ev[1].Data1, 40);
  EXPECT_EQ(ev[1].Data2, 0);
  EXPECT_EQ(ev[3].Status, 0xD0);
  EXPECT_EQ(ev[3].Channel, 2);
  EXPECT_EQ(ev[3].Data1, 71);
}

TEST(ParseTrack, EventsThatCannotBeWrittenBackAreDroppedWithoutLosingAlignment) {
  TrackBuilder t;
  t.Raw(0, {40, 50})             // data before any status: dropped
      .Raw(0, {0x90, 0xC5, 60})  // data byte with its top bit set: dropped
      .NoteOn(7, 1, 64, 80);     // still read at the right place
  auto ev = ParseBody(t.Body());
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Status, 0x90);
  EXPECT_EQ(ev[0].Channel, 1);
  EXPECT_EQ(ev[0].Data1, 64);
  EXPECT_EQ(ev[0].Tick, 7);
}

TEST(ParseTrack, EventLimitAnswersFalse) {
  TrackBuilder t;
  for (int k = 0; k < 10; ++k) t.NoteOn(1, 0, 60, 1);
  TArrayEventi ev;
  EXPECT_FALSE(ParseTrackEvents(t.Body().data(), t.Body().size(), ev, 9));
  EXPECT_TRUE(ParseTrackEvents(t.Body().data(), t.Body().size(), ev, 10));
}

// ---- Writing ----

TEST(WriteTrack, SystemStatusesAndEmptyMetasRoundTripByteForByte) {
  TrackBuilder t;
  t.Meta(0, 0x01, "")                    // empty meta
      .Raw(1, {0xF1, 0x02, 0x11, 0x22})  // other system statuses read like SysEx
      .Raw(1, {0xFE, 0x00})
      .Raw(1, {0xF7, 0x01, 0x05})
      .SysEx(1, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
      .NoteOn(1, 9, 36, 100)
      .EndOfTrack(1);
  auto ev = ParseBody(t.Body());
  ASSERT_EQ(ev.size(), 7u);
  EXPECT_TRUE(ev[0].Payload.empty());
  EXPECT_EQ(ev[1].Status, 0xF1);
  EXPECT_EQ(WriteBody(ev), t.Body());
}

TEST(WriteTrack, EndOfTrackHandling) {
  // An end-of-track before the last event is moved last with delta 0.
  TArrayEventi ev = {Ev(0, 0x90, 0, 60, 100, 0), Meta(100, 0x2F, {}, 1),
                     Ev(500, 0x80, 0, 60, 0, 2)};
  EXPECT_EQ(WriteBody(ev),
            (Bytes{0x00, 0x90, 60, 100, 0x83, 0x74, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}));

  // No end-of-track: none is added.
  TArrayEventi none = {Ev(0, 0xC0, 2, 5, 0)};
  EXPECT_EQ(WriteBody(none), (Bytes{0x00, 0xC2, 5}));

  // Two end-of-track metas: only the later one moves to the end.
  TArrayEventi sorted = {Meta(10, 0x2F, {}, 0), Meta(20, 0x2F, {}, 1),
                         Ev(30, 0xB0, 0, 7, 90, 2)};
  std::string out;
  WriteTrackEvents(out, sorted);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].Tick, 10);
  EXPECT_TRUE(IsEndOfTrack(sorted[0]));
  EXPECT_EQ(sorted[1].Tick, 30);
  EXPECT_TRUE(IsEndOfTrack(sorted[2]));
  EXPECT_EQ(sorted[2].Tick, 20);
}

TEST(WriteTrack, NegativeTickDoesNotDelayTheRestOfTheTrack) {
  TArrayEventi ev = {Ev(-100, 0xB0, 0, 7, 100, 0), Ev(0, 0x90, 0, 60, 100, 1),
                     Ev(10, 0x80, 0, 60, 0, 2)};
  auto back = ParseBody(WriteBody(ev));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].Tick, 0);
  EXPECT_EQ(back[1].Tick, 0);
  EXPECT_EQ(back[2].Tick, 10);
}

TEST(WriteTrack, OversizedDeltaStaysAValidQuantity) {
  TArrayEventi ev = {Ev(0, 0x90, 0, 60, 1, 0), Ev(int64_t(1) << 40, 0x80, 0, 60, 0, 1)};
  auto body = WriteBody(ev);
  EXPECT_EQ(body, (Bytes{0x00, 0x90, 60, 1, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0}));
}

// A tempo event that states no tempo (a zero, or any length but three) is
// not written: a pass that read one from a damaged song would hand it to
// FluidSynth's player, which plays everything after a zero at once. The
// time passes to the next event; the slowest tempo there is stays.
TEST(WriteTrack, ATempoThatStatesNoTempoIsNotWritten) {
  TArrayEventi ev = {Meta(0, 0x51, {0x07, 0xA1, 0x20}, 0), Meta(1920, 0x51, {0, 0, 0}, 1),
                     Meta(1920, 0x51, {0x07, 0xA1}, 2),    Ev(1920, 0x90, 0, 60, 100, 3),
                     Meta(2400, 0x51, {0, 0, 1}, 4)};
  EXPECT_EQ(WriteBody(ev), (Bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x8F, 0x00, 0x90,
                                  60, 100, 0x83, 0x60, 0xFF, 0x51, 0x03, 0, 0, 1}));
}

// A track read on past an end-of-track (a damaged length) holds two: only
// the last is written, at the end, so no reader stops before the events
// between them.
TEST(WriteTrack, OneEndOfTrackEndsTheTrack) {
  TArrayEventi ev = {Ev(0, 0x90, 0, 60, 100, 0), Meta(480, 0x2F, {}, 1),
                     Ev(960, 0x80, 0, 60, 0, 2), Meta(960, 0x2F, {}, 3)};
  EXPECT_EQ(WriteBody(ev), (Bytes{0x00, 0x90, 60, 100, 0x87, 0x40, 0x80, 60, 0, 0x00, 0xFF,
                                  0x2F, 0x00}));
}

// ---- Sort ----

namespace {

// The quicksort in its plain recursive form, to check that the iterative
// sort places equal keys exactly where it would.
void ReferenceSort(TArrayEventi& a, ptrdiff_t L, ptrdiff_t R) {
  ptrdiff_t i;
  do {
    i = L;
    ptrdiff_t j = R;
    TEventoMidi p = a[size_t((L + R) / 2)];
    do {
      while (CompareEvents(a[size_t(i)], p) < 0) ++i;
      while (CompareEvents(a[size_t(j)], p) > 0) --j;
      if (i <= j) {
        std::swap(a[size_t(i)], a[size_t(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (L < j) ReferenceSort(a, L, j);
    L = i;
  } while (i < R);
}

std::vector<int> Tags(const TArrayEventi& a) {
  std::vector<int> t;
  for (auto& e : a) t.push_back(e.Data1);
  return t;
}

}  // namespace

TEST(SortEvents, HandWorkedTiePlacement) {
  // Keys (tick, order) tagged x a b y: (1,0) (0,0) (0,0) (1,0).
  // First pass, pivot a: x and b swap, then a meets itself -> b a x y.
  // Second pass on [2,3], pivot x: x and y swap -> b a y x.
  TArrayEventi a = {Ev(1, 0x90, 0, 'x', 1), Ev(0, 0x90, 0, 'a', 1), Ev(0, 0x90, 0, 'b', 1),
                    Ev(1, 0x90, 0, 'y', 1)};
  SortEvents(a);
  EXPECT_EQ(Tags(a), (std::vector<int>{'b', 'a', 'y', 'x'}));

  TArrayEventi three = {Ev(0, 0x90, 0, 1, 1), Ev(0, 0x90, 0, 2, 1), Ev(0, 0x90, 0, 3, 1)};
  SortEvents(three);
  EXPECT_EQ(Tags(three), (std::vector<int>{3, 2, 1}));
}

TEST(SortEvents, SortedPermutationPlacedLikeTheRecursiveForm) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    size_t n = 1 + rng() % 300;
    int ticks = 1 + int(rng() % 8), orders = 1 + int(rng() % 4);
    TArrayEventi a;
    for (size_t k = 0; k < n; ++k) {
      auto e = Ev(int64_t(rng() % unsigned(ticks)) - 2, 0x90, 0, uint8_t(k & 0x7F), 1,
                  int32_t(rng() % unsigned(orders)) - 1);
      e.Payload = {uint8_t(k >> 7), uint8_t(k)};  // identity of the event
      a.push_back(e);
    }
    TArrayEventi ref = a;
    ReferenceSort(ref, 0, ptrdiff_t(ref.size()) - 1);
    TArrayEventi got = a;
    SortEvents(got);
    ASSERT_TRUE(std::is_sorted(got.begin(), got.end(), [](auto& x, auto& y) {
      return CompareEvents(x, y) < 0;
    }));
    ASSERT_EQ(got.size(), a.size());
    for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k].Payload, ref[k].Payload) << round;
  }
}

TEST(SortEvents, DegenerateShapesStillPlacedLikeTheRecursiveForm) {
  // Shapes that make the middle pivot split off a few events at a time, so
  // their deep ranges are finished by the replay of the quicksort (with
  // equal keys) or by the unique order (without).
  struct Shape {
    const char* name;
    int32_t (*order)(int track, int k);  // key Order of event k of track 0 or 1
  } shapes[] = {
      {"two tracks, distinct keys", [](int t, int k) { return t * 1000000 + k; }},
      {"two tracks, every key twice", [](int, int) { return 0; }},
      {"two tracks, one key twice", [](int t, int k) { return k == 5 ? 0 : t * 1000000 + k; }},
      // A track with controller ramps appended: the added points share
      // Order -1 and, on two channels, their ticks.
      {"ramps appended", [](int t, int k) { return t ? -1 : k; }},
      {"every fifth key twice", [](int t, int k) { return k % 5 ? t * 1000000 + k : 7; }},
  };
  for (const auto& shape : shapes) {
    const int n = 6000;
    TArrayEventi a;
    for (int t = 0; t < 2; ++t)
      for (int k = 0; k < n; ++k) {
        auto e = Ev(k, 0x90, 0, uint8_t(t), 1, shape.order(t, k));
        e.Payload = {uint8_t(t), uint8_t(k >> 8), uint8_t(k)};
        a.push_back(e);
      }
    TArrayEventi ref = a;
    ReferenceSort(ref, 0, ptrdiff_t(ref.size()) - 1);
    SortEvents(a);
    for (size_t k = 0; k < a.size(); ++k)
      ASSERT_EQ(a[k].Payload, ref[k].Payload) << shape.name << " " << k;
  }

  // Random keys with many ties below a pathological prefix: deep ranges
  // that hold ties in some parts only.
  std::mt19937 rng(5);
  for (int round = 0; round < 4; ++round) {
    TArrayEventi a;
    for (int k = 0; k < 3000; ++k) a.push_back(Ev(k, 0x90, 0, 0, 1, 0));
    for (int k = 0; k < 3000; ++k) a.push_back(Ev(k, 0x90, 0, 0, 1, int32_t(rng() % 3)));
    for (int k = 0; k < 2000; ++k)
      a.push_back(Ev(int64_t(rng() % 3000), 0x90, 0, 0, 1, int32_t(rng() % 2)));
    for (size_t k = 0; k < a.size(); ++k) a[k].Payload = {uint8_t(k >> 8), uint8_t(k)};
    TArrayEventi ref = a;
    ReferenceSort(ref, 0, ptrdiff_t(ref.size()) - 1);
    SortEvents(a);
    for (size_t k = 0; k < a.size(); ++k)
      ASSERT_EQ(a[k].Payload, ref[k].Payload) << round << " " << k;
  }
}

TEST(SortEvents, OrderedAndMergedShapesPlacedLikeTheRecursiveForm) {
  // The shapes the passes hand over most: keys already in order with runs
  // of equal ones (a track sorted once, sorted again when written), and
  // ascending runs with distinct keys (tracks merged), with and without one
  // key shared between two runs.
  struct Shape {
    const char* name;
    size_t runs;       // ascending runs, one after the other
    int maxEqual;      // up to this many equal keys in a row within a run
    bool sharedKey;    // one key of the last run repeats one of the first
  } shapes[] = {
      {"in order, runs of equal keys", 1, 6, false},
      {"in order, long runs of equal keys", 1, 40, false},
      {"sixteen tracks merged, distinct keys", 16, 1, false},
      {"two tracks merged, distinct keys", 2, 1, false},
      {"sixteen tracks merged, one key shared", 16, 1, true},
      {"three runs with equal keys", 3, 4, false},
  };
  std::mt19937 rng(11);
  for (const auto& shape : shapes) {
    for (int round = 0; round < 20; ++round) {
      TArrayEventi a;
      for (size_t r = 0; r < shape.runs; ++r) {
        int64_t tick = int64_t(rng() % 7);
        const size_t length = 50 + rng() % 400;
        while (a.size() < (r + 1) * length) {
          const int equal = 1 + int(rng() % unsigned(shape.maxEqual));
          for (int k = 0; k < equal; ++k)
            a.push_back(Ev(tick, 0x90, 0, 0, 1, int32_t(r * 1000000)));
          tick += 1 + int64_t(rng() % 5);
        }
      }
      if (shape.sharedKey) {
        a.back().Tick = a.front().Tick;
        a.back().Order = a.front().Order;
      }
      for (size_t k = 0; k < a.size(); ++k) a[k].Payload = {uint8_t(k >> 8), uint8_t(k)};
      TArrayEventi ref = a;
      ReferenceSort(ref, 0, ptrdiff_t(ref.size()) - 1);
      SortEvents(a);
      for (size_t k = 0; k < a.size(); ++k)
        ASSERT_EQ(a[k].Payload, ref[k].Payload) << shape.name << " " << round << " " << k;
      // Sorted again, as the writer does after a pass has sorted.
      ReferenceSort(ref, 0, ptrdiff_t(ref.size()) - 1);
      SortEvents(a);
      for (size_t k = 0; k < a.size(); ++k)
        ASSERT_EQ(a[k].Payload, ref[k].Payload) << shape.name << " again " << round << " " << k;
    }
  }
}

TEST(SortEvents, LargeInputsOfEveryShapeFinish) {
  const size_t n = 300000;
  TArrayEventi up, down, same, saw, twoTracks, twoTracksTied;
  for (size_t k = 0; k < n; ++k) {
    up.push_back(Ev(int64_t(k), 0x90, 0, 0, 0));
    down.push_back(Ev(int64_t(n - k), 0x90, 0, 0, 0));
    same.push_back(Ev(5, 0x90, 0, 0, 0));
    saw.push_back(Ev(int64_t(k % 17), 0x90, 0, 0, 0, int32_t(k % 3)));
    twoTracks.push_back(Ev(int64_t(k % (n / 2)), 0x90, 0, 0, 0, int32_t(k)));
    twoTracksTied.push_back(Ev(int64_t(k % (n / 2)), 0x90, 0, 0, 0, -1));
  }
  for (auto* a : {&up, &down, &same, &saw, &twoTracks, &twoTracksTied}) {
    SortEvents(*a);
    EXPECT_TRUE(std::is_sorted(a->begin(), a->end(),
                               [](auto& x, auto& y) { return CompareEvents(x, y) < 0; }));
  }
}

// ---- Round trip ----

TEST(RoundTrip, ParseWriteParseKeepsEveryEvent) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    TrackBuilder t;
    for (int k = 0; k < 200; ++k) {
      uint32_t d = rng() % 3 == 0 ? 0 : rng() % 2000;
      switch (rng() % 7) {
        case 0: t.NoteOn(d, int(rng() % 16), int(rng() % 128), int(rng() % 128)); break;
        case 1: t.NoteOff(d, int(rng() % 16), int(rng() % 128)); break;
        case 2: t.Control(d, int(rng() % 16), int(rng() % 128), int(rng() % 128)); break;
        case 3: t.PitchBend(d, int(rng() % 16), int(rng() % 16384)); break;
        case 4: t.Program(d, int(rng() % 16), int(rng() % 128)); break;
        case 5: t.Lyric(d, std::string(rng() % 5, 'a')); break;
        default: t.SysEx(d, {0x41, uint8_t(rng() % 128), 0xF7}); break;
      }
    }
    t.EndOfTrack(10);
    auto first = ParseBody(t.Body());
    auto written = WriteBody(first);
    EXPECT_EQ(written, t.Body());
    auto second = ParseBody(written);
    ASSERT_EQ(second.size(), first.size());
    for (size_t k = 0; k < first.size(); ++k) {
      EXPECT_EQ(second[k].Tick, first[k].Tick);
      EXPECT_EQ(second[k].Status, first[k].Status);
      EXPECT_EQ(second[k].Channel, first[k].Channel);
      EXPECT_EQ(second[k].Data1, first[k].Data1);
      EXPECT_EQ(second[k].Data2, first[k].Data2);
      EXPECT_EQ(second[k].Payload, first[k].Payload);
    }
  }
}

// ---- Whole files ----

TEST(ReadMidiFile, MergedOrderKeysCountEveryChunk) {
  TempDir dir;
  TrackBuilder a, empty, b;
  a.NoteOn(0, 0, 60, 1).EndOfTrack(10);
  b.NoteOn(0, 1, 62, 1).NoteOff(5, 1, 62).EndOfTrack(0);
  auto path = WriteFixture(dir.File("m.mid"), BuildSmf({a, empty, b}));
  uint16_t div = 0;
  TArrayEventi ev;
  ASSERT_TRUE(ReadMidiFileEvents(path, div, ev));
  EXPECT_EQ(div, 480);
  std::vector<int32_t> orders;
  for (auto& e : ev) orders.push_back(e.Order);
  EXPECT_EQ(orders, (std::vector<int32_t>{0, 1, 2000000, 2000001, 2000002}));
}

TEST(ReadMidiFile, HeaderAndChunkCases) {
  TempDir dir;
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 1).EndOfTrack(10);
  struct Case {
    const char* name;
    Bytes file;
    bool merged;
    size_t mergedEvents;
    uint16_t mergedDivision;
    bool perTrack;
  };
  Bytes twoOfThree = BuildSmf({t, t}, {1, 480, 3});
  Bytes longHeader = BuildSmf({t});
  longHeader[7] = 8;  // header length field 8: still read as 14 bytes
  Bytes badChunk = BuildSmf({t, t});
  std::copy_n("XTrk", 4, badChunk.begin() + 14 + 8 + ptrdiff_t(t.Body().size()));
  Bytes empty = BuildSmf({});
  Bytes notMidi = {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 1, 0xE0};
  std::vector<Case> cases = {
      {"declared 3, present 2", twoOfThree, true, 4, 480, false},
      {"length beyond end", BuildSmf({t}, {0, 96, -1, 1000}), true, 2, 96, true},
      {"division 0", BuildSmf({t}, {0, 0}), true, 2, 480, false},
      {"SMPTE division", BuildSmf({t}, {0, 0xE728}), true, 2, 480, false},
      {"header length 8", longHeader, true, 2, 480, true},
      {"no tracks", BuildSmf({}), true, 0, 480, true},
      {"second chunk not MTrk", badChunk, true, 2, 480, false},
      {"not MThd", notMidi, false, 0, 480, false},
      {"13 bytes", Bytes(empty.begin(), empty.begin() + 13), false, 0, 480, false},
  };
  for (const auto& c : cases) {
    auto path = WriteFixture(dir.File("c.mid"), c.file);
    uint16_t div = 0;
    TArrayEventi ev;
    EXPECT_EQ(ReadMidiFileEvents(path, div, ev), c.merged) << c.name;
    EXPECT_EQ(ev.size(), c.mergedEvents) << c.name;
    EXPECT_EQ(div, c.mergedDivision) << c.name;
    TTracceMidi tracks;
    int32_t d = 0;
    EXPECT_EQ(ReadMidiTracks(path, tracks, d), c.perTrack) << c.name;
  }
  uint16_t div = 0;
  TArrayEventi ev;
  EXPECT_FALSE(ReadMidiFileEvents(dir.File("missing.mid"), div, ev));
  EXPECT_FALSE(ReadMidiFileEvents("", div, ev));
}

// Chunks of other kinds are not tracks: every reader steps over them. A
// length with its top bit set is no length: such a track runs to its
// end-of-track event (or up to the next track's header), and after another
// chunk stated so no track can be found.
TEST(ReadMidiFile, OtherChunksAreSteppedOverAndATopBitLengthIsNoLength) {
  TempDir dir;
  TrackBuilder a, b;
  a.NoteOn(0, 0, 60, 1).NoteOff(10, 0, 60).EndOfTrack();
  b.NoteOn(0, 1, 64, 1).NoteOff(10, 1, 64).EndOfTrack();
  const Bytes song = BuildSmf({a, b});
  const size_t second = 14 + 8 + a.Body().size();
  auto withLength = [&](size_t at, uint32_t v) {
    Bytes f = song;
    for (int k = 0; k < 4; ++k) f[at + 4 + size_t(k)] = uint8_t(v >> (24 - 8 * k));
    return f;
  };
  auto withChunk = [&](size_t at, uint32_t v) {
    Bytes f = song;
    const Bytes chunk = {'X', 'F', 'I', 'H', uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8),
                         uint8_t(v), 1, 2, 3, 4};
    f.insert(f.begin() + ptrdiff_t(at), chunk.begin(), chunk.end());
    return f;
  };
  Bytes noEnd = BuildSmf({TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(10, 0, 60), b});
  for (int k = 0; k < 4; ++k) noEnd[14 + 4 + size_t(k)] = 0xFF;
  struct Case {
    const char* name;
    Bytes file;
    size_t tracks;  // tracks read, of the two declared
  } cases[] = {
      {"another chunk before the first track", withChunk(14, 4), 2},
      {"another chunk between the tracks", withChunk(second, 4), 2},
      {"the first track's length 80 00 00 00", withLength(14, 0x80000000), 2},
      {"the second track's length FF FF FF FF", withLength(second, 0xFFFFFFFF), 2},
      {"a track of length FF FF FF FF without its end", noEnd, 2},
      {"another chunk of length -4 before the first track", withChunk(14, 0xFFFFFFFC), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFixture(dir.File("c.mid"), c.file);
    uint16_t div = 0;
    TArrayEventi ev;
    ASSERT_TRUE(ReadMidiFileEvents(path, div, ev));
    size_t notes = 0;
    for (const TEventoMidi& e : ev) notes += IsNoteOn(e) ? 1 : 0;
    EXPECT_EQ(notes, c.tracks);
    TTracceMidi tracks;
    int32_t d = 0;
    EXPECT_EQ(ReadMidiTracks(path, tracks, d), c.tracks == 2);
    if (c.tracks == 2) {
      ASSERT_EQ(tracks.size(), 2u);
      EXPECT_EQ(tracks[0].front().Data1, 60);
      EXPECT_EQ(tracks[1].front().Data1, 64);
    }
  }
}

TEST(ReadMidiFile, PerTrackReaderKeepsTrackIndexOrders) {
  TempDir dir;
  auto path = WriteFixture(dir.File("k.mid"), BuildKaraokeSong(2));
  TTracceMidi tracks;
  int32_t div = 0;
  ASSERT_TRUE(ReadMidiTracks(path, tracks, div));
  EXPECT_EQ(div, 480);
  ASSERT_EQ(tracks.size(), 4u);
  for (auto& t : tracks)
    for (size_t k = 0; k < t.size(); ++k) EXPECT_EQ(t[k].Order, int32_t(k));
}

TEST(ReadMidiFile, PastAMillionEventsPerTrackFileOrderStillHolds) {
  TempDir dir;
  TrackBuilder big, small;
  big.NoteOn(0, 0, 60, 1);
  for (int k = 0; k < 1000001; ++k) big.Raw(0, {60, 1});
  big.Raw(1, {61, 1});
  small.NoteOn(0, 1, 62, 1).NoteOn(1, 1, 63, 1);
  auto path = WriteFixture(dir.File("big.mid"), BuildSmf({big, small}));
  uint16_t div = 0;
  TArrayEventi ev;
  ASSERT_TRUE(ReadMidiFileEvents(path, div, ev));
  ASSERT_EQ(ev.size(), 1000003u + 2u);
  SortEvents(ev);
  // At tick 0 every event of the big track, then the small track's first.
  EXPECT_EQ(ev[1000002].Channel, 1);
  EXPECT_EQ(ev[1000002].Data1, 62);
  EXPECT_EQ(ev[1000003].Data1, 61);
  EXPECT_EQ(ev[1000004].Data1, 63);
  for (size_t k = 1; k < ev.size(); ++k) ASSERT_LT(CompareEvents(ev[k - 1], ev[k]), 0);
}

TEST(ReadMidiFile, KeysBeyond32BitsFallBackToPositions) {
  TempDir dir;
  std::vector<TrackBuilder> tracks(2200);
  for (size_t k = 0; k < tracks.size(); ++k) tracks[k].NoteOn(0, 0, int(k % 128), 1);
  auto path = WriteFixture(dir.File("many.mid"), BuildSmf(tracks));
  uint16_t div = 0;
  TArrayEventi ev;
  ASSERT_TRUE(ReadMidiFileEvents(path, div, ev));
  ASSERT_EQ(ev.size(), 2200u);
  for (size_t k = 0; k < ev.size(); ++k) ASSERT_EQ(ev[k].Order, int32_t(k));
}

TEST(ConcatEvents, DropsOnlyTheSecondArraysEndOfTrack) {
  TArrayEventi a = {Ev(0, 0x90, 0, 60, 1, 7), Meta(10, 0x2F)};
  TArrayEventi b = {Ev(5, 0x90, 1, 61, 1, 3), Meta(9, 0x2F), Meta(9, 0x51, {1, 2, 3})};
  TArrayEventi r;
  ConcatEvents(r, a, b);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(IsEndOfTrack(r[1]));
  EXPECT_EQ(r[0].Order, 7);
  EXPECT_EQ(r[2].Data1, 61);
  EXPECT_EQ(r[3].MetaType, 0x51);
  // The result may be one of the inputs.
  ConcatEvents(a, a, b);
  EXPECT_EQ(a.size(), 4u);
}

TEST(TempNames, UniqueInAPrivateFolder) {
  std::string a = MakeTempMidiName("x_", ".mid");
  std::string b = MakeTempMidiName("x_", ".mid");
  EXPECT_NE(a, b);
  std::string folder = PrivateTempFolder();
  EXPECT_EQ(a.rfind(folder, 0), 0u);
  EXPECT_NE(folder, TempFolder());
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // prefix, pid, "_", millis, "_", counter, ext; the counter rises by one.
  std::string pid = std::to_string(getpid());
  EXPECT_EQ(a.substr(folder.size(), 2 + pid.size() + 1), "x_" + pid + "_");
  auto counter = [](const std::string& s) {
    auto us = s.rfind('_');
    return std::stoul(s.substr(us + 1, s.size() - us - 1 - 4));
  };
  EXPECT_EQ(counter(b), counter(a) + 1);
}

// ---- The per-track pass frame ----

TEST(TrackPassFrame, WritesHeaderUnchangedAndEveryTrack) {
  TempDir dir;
  TrackBuilder a, b;
  a.NoteOn(0, 0, 60, 1).EndOfTrack(10);
  b.Control(0, 2, 7, 100).EndOfTrack(0);
  Bytes src = BuildSmf({a, b}, {1, 96});
  src[7] = 9;  // an odd header length field is copied as it stands
  auto in = WriteFixture(dir.File("in.mid"), src);
  std::vector<std::pair<size_t, int32_t>> seen;
  TTrackPassSpec spec{"frame_"};
  std::string out;
  ASSERT_TRUE(RunTrackPass(in, spec, [&](TArrayEventi& t, size_t i, int32_t div) {
    seen.push_back({i, div});
    EXPECT_FALSE(t.empty());
    return false;
  }, out));
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, int32_t>>{{0, 96}, {1, 96}}));
  EXPECT_EQ(ReadBytes(out), src);
  EXPECT_EQ(ExtractFileName(out).rfind("frame_", 0), 0u);

  spec.TrueOnlyWhenChanged = true;
  DeleteFileIfExists(out);
  EXPECT_FALSE(RunTrackPass(in, spec, [](TArrayEventi&, size_t, int32_t) { return false; }, out));
}

TEST(TrackPassFrame, FailuresLeaveNoFile) {
  TempDir dir;
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 1).EndOfTrack(10);
  Bytes badChunk = BuildSmf({t});
  std::copy_n("XTrk", 4, badChunk.begin() + 14);
  struct Case {
    const char* name;
    Bytes file;
    TTrackPassSpec spec;
    bool ok;
    size_t tracks;
  } cases[] = {
      {"declared 3, present 2", BuildSmf({t, t}, {1, 480, 3}), {"f_"}, false, 0},
      {"no tracks", BuildSmf({}), {"f_"}, true, 0},
      {"a chunk of another kind is not the track", badChunk, {"f_"}, false, 0},
      {"SMPTE refused", BuildSmf({t}, {0, 0xE250}), {"f_", TDivisionRule::Refuse}, false, 0},
      {"SMPTE as 480", BuildSmf({t}, {0, 0xE250}), {"f_"}, true, 1},
  };
  const auto before = PrivateFiles();
  for (const auto& c : cases) {
    auto in = WriteFixture(dir.File("in.mid"), c.file);
    size_t calls = 0;
    std::string out;
    EXPECT_EQ(RunTrackPass(in, c.spec, [&](TArrayEventi&, size_t, int32_t div) {
      ++calls;
      EXPECT_EQ(div, 480);
      return true;
    }, out), c.ok) << c.name;
    EXPECT_EQ(calls, c.tracks) << c.name;
    if (c.ok) {
      EXPECT_EQ(ReadBytes(out).size(), c.file.size()) << c.name;
      DeleteFileIfExists(out);
    }
    EXPECT_EQ(PrivateFiles(), before) << c.name;
  }
}
