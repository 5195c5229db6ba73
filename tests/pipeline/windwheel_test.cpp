// The whole chain on wind parts that carry no pitch bend of their own:
// whatever the chain bends it brings back, so every note of the line
// sounds in tune and the wheel stands centred when the song ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/playeroptions.h"
#include "midi/family/toolkit.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"

using namespace vek;
using namespace vektest;

namespace {

// The wheel of channel ch when each of its notes starts (events of one
// tick in file order, earlier tracks first), with the tick of the bend
// that set it, and after the song's last event.
struct TWheel {
  struct TAtNote {
    int64_t NoteTick;
    int64_t BendTick;
    int Value;
  };
  std::vector<TAtNote> AtNoteOns;
  int AtEnd = 8192;
};

TWheel WheelOf(const std::string& path, int ch) {
  uint16_t division = 0;
  TArrayEventi events;
  EXPECT_TRUE(ReadMidiFileEvents(path, division, events));
  SortEvents(events);
  TWheel w;
  int64_t bendTick = -1;
  for (const TEventoMidi& e : events) {
    if (!IsChannelMessage(e) || e.Channel != ch) continue;
    if (IsPitchBend(e)) w.AtEnd = BendValue(e), bendTick = e.Tick;
    if (IsNoteOn(e)) w.AtNoteOns.push_back({e.Tick, bendTick, w.AtEnd});
  }
  return w;
}

// Every note starts with the wheel centred, or bent at its own onset (a
// scoop into it), never under a bend an earlier note left; the wheel ends
// centred.
void ExpectInTune(const std::string& path, int ch, const std::string& what) {
  const TWheel w = WheelOf(path, ch);
  for (const TWheel::TAtNote& n : w.AtNoteOns)
    if (n.Value != 8192) {
      EXPECT_EQ(n.BendTick, n.NoteTick) << what << ": channel " << ch << ", note at " << n.NoteTick
                                        << " under " << n.Value << " from " << n.BendTick;
    }
  EXPECT_EQ(w.AtEnd, 8192) << what << ": channel " << ch << " at the end";
}

TMidiFixOptions DefaultOptions() { return BuildMidiFixOptions(DefaultPlayerOptions(), 4, 0); }
TMidiFixOptions CorrectionsAlone() {
  TMidiFixOptions o;
  o.Rearrange = true;
  o.InstrumentCorrections = true;
  return o;
}

}  // namespace

// Two trumpet notes a semitone apart struck together, then a line of
// eighths: the lower note is no grace note of the upper one, and the line
// plays at its written pitch.
TEST(WindWheel, NotesStruckTogetherAreNoGraceRun) {
  TempDir dir;
  TrackBuilder t;
  t.Tempo(0, 500000).Program(0, 0, 56);
  t.NoteOn(426, 0, 32, 90).NoteOn(0, 0, 33, 90).NoteOff(42, 0, 32).NoteOff(52, 0, 33);
  uint32_t delta = 56;  // the line starts at 576
  for (int k = 0; k < 24; ++k) {
    const int key = k % 2 ? 43 : 36;
    t.NoteOn(delta, 0, key, 90).NoteOff(40, 0, key);
    delta = 8;
  }
  t.EndOfTrack(96);
  SmfOptions opt;
  opt.division = 96;
  auto in = WriteFixture(dir.File("line.mid"), BuildSmf({t}, opt));

  struct Case {
    const char* name;
    TMidiFixOptions opts;
  } cases[] = {{"default options", DefaultOptions()}, {"corrections alone", CorrectionsAlone()}};
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(MidiFix(in, in, c.opts, out)) << c.name;
    EXPECT_EQ(WheelOf(out, 0).AtNoteOns.size(), 26u) << c.name;
    ExpectInTune(out, 0, c.name);
    DeleteFileIfExists(out);
  }
}

// Fifteen brass channels of notes long enough for a fall ask more of the
// events the chain may add than it allows: notes late in the song get no
// breath curves, but the attacks of the other channels between two notes
// never take the bend that centres the wheel after a fall, and every
// channel ends centred.
TEST(WindWheel, BreathCurvesPastTheAllowanceLeaveNoBendBehind) {
  struct TAt {
    uint32_t Tick;
    std::vector<uint8_t> Bytes;
  };
  std::vector<TAt> events;
  std::vector<int> channels;
  for (int ch = 0; ch < 16; ++ch)
    if (ch != 9) channels.push_back(ch);
  // One track: notes of 667 ms (a fall, no vibrato) 400 ms apart, the
  // channels' onsets 10 ticks apart, so that each channel's curves and
  // attacks draw on the allowance in turn.
  for (size_t i = 0; i < channels.size(); ++i) {
    const uint8_t ch = uint8_t(channels[i]);
    events.push_back({0, {uint8_t(0xC0 | ch), uint8_t(56 + i % 5)}});
    for (uint32_t k = 0; k < 120; ++k) {
      const uint32_t on = k * 1024 + uint32_t(i) * 10;
      const uint8_t key = uint8_t(60 + i + (k % 3) * 2);
      events.push_back({on, {uint8_t(0x90 | ch), key, 90}});
      events.push_back({on + 640, {uint8_t(0x80 | ch), key, 0}});
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const TAt& a, const TAt& b) { return a.Tick < b.Tick; });
  TrackBuilder t;
  t.Tempo(0, 500000);
  uint32_t at = 0;
  for (const TAt& e : events) t.Raw(e.Tick - std::exchange(at, e.Tick), e.Bytes);
  t.EndOfTrack(480);
  TempDir dir;
  auto in = WriteFixture(dir.File("brass.mid"), BuildSmf({t}));

  TMidiFixOptions breathAlone;
  breathAlone.Rearrange = true;
  breathAlone.WindBreath = true;
  struct Case {
    const char* name;
    TMidiFixOptions opts;
  } cases[] = {{"wind breath alone", breathAlone}, {"default options", DefaultOptions()}};
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(MidiFix(in, in, c.opts, out)) << c.name;
    for (int ch : channels) ExpectInTune(out, ch, c.name);
    DeleteFileIfExists(out);
  }
}
