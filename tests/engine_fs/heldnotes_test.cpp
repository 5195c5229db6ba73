// A song started at a tick (a live change) sounds what it holds there:
// FluidSynth's player, sent to a tick, replays all but the notes, so the
// engine strikes the held ones again. Rendered block by block with
// FluidSynth and TimGM6mb, as in engine_test.cpp.
#include <gtest/gtest.h>

#include <functional>

#include "engine/heldnotes.h"
#include "tests/engine_fs/enginetestutil.h"

using namespace vek;
using namespace vektest;

namespace vek {

void PrintTo(const THeldNote& n, std::ostream* os) {
  *os << "{ch " << int(n.Channel) << ", key " << int(n.Key) << ", vel " << int(n.Velocity)
      << (n.Pedal ? ", pedal}" : "}");
}

}  // namespace vek

namespace {

TEventoMidi On(int64_t tick, int ch, int key, int vel = 100) {
  return ChannelEvent(tick, 0x90, uint8_t(ch), uint8_t(key), uint8_t(vel));
}
TEventoMidi Off(int64_t tick, int ch, int key) {
  return ChannelEvent(tick, 0x80, uint8_t(ch), uint8_t(key), 0);
}
TEventoMidi Cc(int64_t tick, int ch, int cc, int value) {
  return ChannelEvent(tick, 0xB0, uint8_t(ch), uint8_t(cc), uint8_t(value));
}

// One song, one key or channel per rule; the tick asked for is 960.
TEST(HeldNotes, TheKeysSoundingAtTheTick) {
  TArrayEventi events = {
      On(0, 0, 60, 90), Off(1920, 0, 60),                    // held
      On(0, 0, 62), Off(480, 0, 62),                         // over before
      On(0, 0, 64, 70), On(480, 0, 64, 80), Off(1920, 0, 64),  // struck again: the later strike
      On(0, 0, 65), On(480, 0, 65), Off(720, 0, 65),         // one note-off ends both strikes
      On(960, 0, 67), Off(1200, 0, 67),                      // struck at the tick: the player's
      On(0, 0, 69), Off(960, 0, 69),                         // released at the tick: the player's
      On(0, 0, 71, 0),                                       // a note-on of velocity 0 ends nothing
      Cc(100, 1, 64, 127), On(0, 1, 60, 50), Off(200, 1, 60),  // pedal down through the tick
      On(0, 1, 62), Off(50, 1, 62),                          // released before the pedal
      Cc(0, 2, 64, 127), On(0, 2, 60), Off(100, 2, 60), Cc(500, 2, 64, 0),  // pedal up before
      Cc(0, 4, 64, 127), On(0, 4, 60), Off(100, 4, 60), Cc(960, 4, 64, 0),  // pedal up at the tick
      On(0, 3, 60), Cc(500, 3, 123, 0),                      // all notes off
      On(0, 5, 60), Cc(500, 5, 120, 0),                      // all sound off
      On(0, 9, 49), Off(1920, 9, 49),                        // drum hits are not held
  };
  for (size_t i = 0; i < events.size(); ++i) events[i].Order = int32_t(i);
  SortEvents(events);
  EXPECT_EQ(HeldNotesAt(events, 960),
            (std::vector<THeldNote>{{0, 60, 90, false}, {0, 64, 80, false}, {1, 60, 50, true}}));
  EXPECT_TRUE(HeldNotesAt(events, 0).empty()) << "at the song's first tick the player plays all";
}

// Songs of one part at 120 BPM and 480 ticks per quarter, started at beat
// 4 (2 s in) as a live change starts them: what sounded there sounds in
// the first tenth of a second, what did not stays silent.
TEST(HeldNotes, ARestartSoundsWhatTheSongHoldsAtItsTick) {
  struct Case {
    const char* name;
    std::function<void(TrackBuilder&)> part;
    bool sounds;
  };
  const Case cases[] = {
      {"organ chord held over the tick",
       [](TrackBuilder& t) {
         t.Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOn(0, 0, 64, 100);
         t.NoteOff(480 * 8, 0, 60).NoteOff(0, 0, 64);
       },
       true},
      {"piano released under the sustain pedal",
       [](TrackBuilder& t) {
         t.Control(0, 0, 64, 127).NoteOn(0, 0, 60, 110).NoteOff(240, 0, 60);
         t.Control(480 * 8, 0, 64, 0);
       },
       true},
      {"organ released before the tick",
       [](TrackBuilder& t) {
         t.Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOff(480, 0, 60).NoteOn(480 * 7, 0, 62, 100);
         t.NoteOff(480, 0, 62);
       },
       false},
      {"cymbal struck before the tick",
       [](TrackBuilder& t) { t.NoteOn(0, 9, 49, 127).NoteOff(480 * 8, 9, 49); },
       false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackBuilder conductor, part;
    conductor.Tempo(0, 500000).EndOfTrack(480 * 8);
    c.part(part);
    const std::string song =
        WriteFixture(dir.File("song.mid"), BuildSmf({conductor, part.EndOfTrack(0)}, {1, 480}));
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    e.StartTick = 480 * 4;
    ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
    ASSERT_EQ(e.CurrentTick(), 480 * 4);
    const Level lv = Pump(e, BlocksFor(0.1));
    if (c.sounds)
      EXPECT_GT(lv.rms, 0.005);
    else
      EXPECT_LT(lv.rms, 0.0005);
  }
}

}  // namespace
