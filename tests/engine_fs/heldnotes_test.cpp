// A song started at a tick (a live change) sounds what it holds there:
// FluidSynth's player, sent to a tick, replays all but the notes, so the
// engine strikes the held ones again. Rendered block by block with
// FluidSynth and TimGM6mb, as in engine_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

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
TEventoMidi Program(int64_t tick, int ch, int program) {
  return ChannelEvent(tick, 0xC0, uint8_t(ch), uint8_t(program), 0);
}

THeldNote Held(int ch, int key, int vel, bool pedal = false, bool sostenuto = false) {
  THeldNote n;
  n.Channel = uint8_t(ch);
  n.Key = uint8_t(key);
  n.Velocity = uint8_t(vel);
  n.Pedal = pedal;
  n.Sostenuto = sostenuto;
  return n;
}

TArrayEventi Sorted(TArrayEventi events) {
  for (size_t i = 0; i < events.size(); ++i) events[i].Order = int32_t(i);
  SortEvents(events);
  return events;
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
            (std::vector<THeldNote>{Held(0, 60, 90), Held(0, 64, 80), Held(1, 60, 50, true)}));
  EXPECT_TRUE(HeldNotesAt(events, 0).empty()) << "at the song's first tick the player plays all";
}

// The sostenuto pedal holds the notes whose keys were down when it went
// down, and only those, until it goes up; the sustain pedal holds a
// released note only while it is down itself.
TEST(HeldNotes, WhatTheSostenutoPedalCaught) {
  const TArrayEventi events = Sorted({
      On(0, 0, 48), On(0, 0, 52), Off(0, 0, 52),  // 52 let go before the pedal
      Cc(100, 0, 66, 127), Off(200, 0, 48),        // 48 caught, then let go: held
      On(300, 0, 72), Off(400, 0, 72),             // struck after the pedal: not caught
      On(500, 0, 50), Cc(600, 0, 66, 127),         // the pedal again, still down: catches nothing
      On(0, 1, 60), Cc(100, 1, 66, 127), Cc(500, 1, 66, 0), Off(600, 1, 60),  // up before
      On(0, 2, 60), Cc(100, 2, 66, 127), Cc(150, 2, 64, 127), Off(200, 2, 60),
      Cc(700, 2, 66, 0),                                    // the sustain pedal takes it over
      On(0, 3, 60), Cc(100, 3, 66, 127), Off(200, 3, 60), Cc(700, 3, 121, 0),  // reset
  });
  EXPECT_EQ(HeldNotesAt(events, 960),
            (std::vector<THeldNote>{Held(0, 48, 100, true, true), Held(0, 50, 100),
                                    Held(2, 60, 100, true)}));
}

// A held note comes back with the program and bank it was struck with when
// its channel has changed instrument since; a bank select alone changes
// nothing until the next program change.
TEST(HeldNotes, TheInstrumentANoteWasStruckWith) {
  const TArrayEventi events = Sorted({
      Cc(0, 0, 0, 8), Program(0, 0, 19), On(10, 0, 60), Program(20, 0, 0), On(30, 0, 62),
      Program(0, 1, 40), On(10, 1, 60), Cc(20, 1, 0, 1),
      On(0, 2, 60),
  });
  std::vector<THeldNote> held = HeldNotesAt(events, 960);
  ASSERT_EQ(held.size(), 4u);
  EXPECT_TRUE(held[0].OtherInstrument);
  EXPECT_EQ(held[0].Instrument, (TInstrument{19, 8, 0}));
  EXPECT_FALSE(held[1].OtherInstrument);
  EXPECT_EQ(held[1].Instrument, (TInstrument{0, 8, 0}));
  EXPECT_FALSE(held[2].OtherInstrument);
  EXPECT_FALSE(held[3].OtherInstrument);
  EXPECT_EQ(held[3].Instrument, TInstrument{});
}

// A song started paused has played its tick's events but not let their
// notes sound: they are held with the rest.
TEST(HeldNotes, WithTheTicksOwnEventsPlayed) {
  const TArrayEventi events = Sorted({On(0, 0, 55), On(0, 0, 60), On(960, 0, 64), Off(960, 0, 60),
                                      On(960, 0, 67), Off(960, 0, 67)});
  EXPECT_EQ(HeldNotesAt(events, 960), (std::vector<THeldNote>{Held(0, 55, 100)}));
  EXPECT_EQ(HeldNotesAt(events, 960, true),
            (std::vector<THeldNote>{Held(0, 55, 100), Held(0, 64, 100)}));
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

namespace {

// What a test does with a restarted song, rendered block by block: listen
// for a while (expecting sound, silence or either), pause, resume, seek.
struct Step {
  enum Kind { Listen, Pause, Resume, Seek } kind;
  double value = 0;  // seconds to listen, or the tick to seek to
  int expect = -1;   // Listen: 1 sound, 0 silence, -1 either
};
Step Sound(double s) { return {Step::Listen, s, 1}; }
Step Silence(double s) { return {Step::Listen, s, 0}; }
Step Tail(double s) { return {Step::Listen, s, -1}; }

constexpr int kBeat = 480;

void OrganChord(TrackBuilder& t) {
  t.Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOn(0, 0, 64, 100);
  t.NoteOff(kBeat * 8, 0, 60).NoteOff(0, 0, 64).NoteOn(kBeat * 4, 0, 67, 100).NoteOff(kBeat, 0, 67);
}

// A song of the part given at 120 BPM and 480 ticks per quarter, 16 beats
// long.
std::string SongOfOnePart(const TempDir& dir, const std::function<void(TrackBuilder&)>& part) {
  TrackBuilder conductor, t;
  conductor.Tempo(0, 500000).EndOfTrack(kBeat * 16);
  part(t);
  return WriteFixture(dir.File("song.mid"), BuildSmf({conductor, t.EndOfTrack(0)}, {1, 480}));
}

// Strings on channel 1 and an organ chord on channel 2, both doubled, held
// from the song's start to beat 12.
void StringsAndOrgan(TrackBuilder& t) {
  t.Program(0, 1, 48).Program(0, 2, 19).NoteOn(0, 1, 55, 100).NoteOn(0, 2, 60, 100);
  t.NoteOn(0, 2, 64, 100).NoteOff(kBeat * 12, 1, 55).NoteOff(0, 2, 60).NoteOff(0, 2, 64);
}

}  // namespace

// After a live change the player goes on from a tick with notes the engine
// struck itself: a pause, a seek and the notes' own ends silence them as
// they silence the notes the player played, and Resume brings back what
// the song holds where it goes on, as after any pause. A change made while
// paused sounds nothing until Resume, which brings back what the song
// holds there, and nothing of it after a seek to where the song holds
// nothing. A note caught by the sostenuto pedal comes
// back caught, and a note comes back with the instrument it was struck
// with. Songs of one part at 120 BPM and 480 ticks per quarter, restarted
// at beat 4 (2 s in); the steps listen from there.
TEST(HeldNotes, AfterAChangeTheTransportSilencesWhatItWouldWithoutOne) {
  struct Case {
    const char* name;
    std::function<void(TrackBuilder&)> part;
    bool startPaused;
    bool doubling;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"pause after a change", OrganChord, false, false,
       {Sound(0.2), {Step::Pause}, Tail(0.1), Silence(0.5), {Step::Resume}, Sound(0.2),
        {Step::Pause}, Tail(0.1), Silence(0.5)}},
      {"pause after a change, doubled", OrganChord, false, true,
       {Sound(0.2), {Step::Pause}, Tail(0.1), Silence(0.5)}},
      {"seek after a change", OrganChord, false, false,
       {Sound(0.2), {Step::Seek, kBeat * 9}, Tail(0.1), Silence(0.5)}},
      {"pause of a note the sustain pedal holds",
       [](TrackBuilder& t) {
         t.Program(0, 0, 19).Control(0, 0, 64, 127).NoteOn(0, 0, 60, 100).NoteOff(240, 0, 60);
         t.Control(kBeat * 8, 0, 64, 0);
       },
       false, false, {Sound(0.2), {Step::Pause}, Tail(0.1), Silence(0.5)}},
      {"a change while paused", OrganChord, true, false,
       {Silence(0.5), {Step::Resume}, Sound(0.2), {Step::Pause}, Tail(0.1), Silence(0.5)}},
      {"a change while paused, doubled", OrganChord, true, true,
       {Silence(0.5), {Step::Resume}, Sound(0.2)}},
      {"pause soon after a change, doubled strings and organ", StringsAndOrgan, false, true,
       {Sound(0.07), {Step::Pause}, Tail(0.3), Silence(0.9)}},
      {"seek past the last notes soon after a change, doubled", StringsAndOrgan, false, true,
       {Sound(0.07), {Step::Seek, kBeat * 14}, Tail(0.3), Silence(0.9)}},
      {"pause after the resume of a change made while paused, doubled", StringsAndOrgan, true,
       true, {Silence(0.3), {Step::Resume}, Sound(0.2), {Step::Pause}, Tail(0.3), Silence(0.9)}},
      {"a change while paused on a chord's first tick",
       [](TrackBuilder& t) {
         t.Program(0, 0, 19).NoteOn(kBeat * 4, 0, 60, 100).NoteOn(0, 0, 64, 100);
         t.NoteOff(kBeat * 4, 0, 60).NoteOff(0, 0, 64);
       },
       true, false, {Silence(0.5), {Step::Resume}, Sound(0.2)}},
      {"a change while paused, then a seek", OrganChord, true, false,
       {{Step::Seek, kBeat * 9}, Silence(0.3), {Step::Resume}, Tail(0.1), Silence(0.5)}},
      {"a note the sostenuto pedal caught, until the pedal goes up",
       [](TrackBuilder& t) {
         t.Program(0, 0, 19).NoteOn(0, 0, 48, 100).Control(240, 0, 66, 127).NoteOff(240, 0, 48);
         t.NoteOn(120, 0, 72, 100).NoteOff(200, 0, 72).Control(kBeat * 6 - 800, 0, 66, 0);
       },
       false, false, {Sound(0.5), Tail(0.8), Silence(0.5)}},
      {"an organ note the channel left for a woodblock, and the woodblock after it",
       [](TrackBuilder& t) {
         t.Program(0, 0, 19).NoteOn(0, 0, 60, 100).Program(240, 0, 115);
         t.NoteOff(kBeat * 8 - 240, 0, 60).NoteOn(kBeat, 0, 72, 100).NoteOff(kBeat * 5, 0, 72);
       },
       false, false, {Tail(0.2), Sound(1.0), Tail(1.7), Silence(1.0)}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string song = SongOfOnePart(dir, c.part);
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    e.DoubleMelodic = c.doubling;
    e.StartTick = kBeat * 4;
    e.StartPaused = c.startPaused;
    ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
    EXPECT_EQ(e.DoublingActive(), c.doubling);
    EXPECT_EQ(e.IsPaused(), c.startPaused);
    EXPECT_EQ(e.CurrentTick(), kBeat * 4);
    double at = 2.0;  // seconds into the song, for the messages
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::Pause: ASSERT_TRUE(e.Pause()) << e.LastError(); break;
        case Step::Resume: ASSERT_TRUE(e.Resume()) << e.LastError(); break;
        case Step::Seek: ASSERT_TRUE(e.Seek(int32_t(s.value))) << e.LastError(); break;
        case Step::Listen: {
          const Level lv = Pump(e, BlocksFor(s.value));
          if (s.expect == 1) {
            EXPECT_GT(lv.rms, 0.005) << "silent from " << at << " s";
          } else if (s.expect == 0) {
            EXPECT_LT(lv.rms, 0.0005) << "sound from " << at << " s";
          }
          at += s.value;
          break;
        }
      }
    }
  }
}

namespace {

// Chords held from the song's start to beat 8 (4 s), nothing after, the
// song ending at beat 16 (8 s): an organ on channel 1 and a choir on
// channel 2 (muted in one case), or strings on channel 1 (doubled, the
// doubling on the right, the strings on the left).
void OrganAndChoir(TrackBuilder& t) {
  t.Program(0, 0, 19).Program(0, 1, 52);
  for (int k : {60, 64, 67}) t.NoteOn(0, 0, k, 100).NoteOn(0, 1, k + 12, 100);
  t.NoteOff(kBeat * 8, 0, 60).NoteOff(0, 0, 64).NoteOff(0, 0, 67);
  t.NoteOff(0, 1, 72).NoteOff(0, 1, 76).NoteOff(0, 1, 79);
}
void Strings(TrackBuilder& t) {
  t.Program(0, 0, 48).NoteOn(0, 0, 55, 100).NoteOn(0, 0, 59, 100).NoteOn(0, 0, 62, 100);
  t.NoteOff(kBeat * 8, 0, 55).NoteOff(0, 0, 59).NoteOff(0, 0, 62);
}
// Organs held on three channels from the start to beat 8, the doubling
// alone on the right.
void ThreeOrgans(TrackBuilder& t) { OrgansHardLeft(t, false); }
// A chord held to the song's end (beat 16, 8 s): the end fade runs from
// 6 s to 8 s.
void ChordToTheEnd(TrackBuilder& t) {
  t.Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOn(0, 0, 64, 100);
  t.NoteOff(kBeat * 16, 0, 60).NoteOff(0, 0, 64);
}
// An organ chord held from the song's start to beat 8 (4 s) on a channel
// that turns piano at beat 4: the chord goes on as an organ, and comes
// back as one wherever it is heard.
void OrganTurningPiano(TrackBuilder& t) {
  t.Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOn(0, 0, 64, 100).NoteOn(0, 0, 67, 100);
  t.Program(kBeat * 4, 0, 0);
  t.NoteOff(kBeat * 4, 0, 60).NoteOff(0, 0, 64).NoteOff(0, 0, 67);
}

}  // namespace

// Resume and a seek go on from a tick where the song holds notes struck
// before it: those notes sound again, on the synthesisers that play them,
// as after a live change, and a pause after them is silent as any other.
// The level heard after the move is compared with the level the same song
// gave before it (a muted channel stays muted, the doubling keeps its side
// of the stereo field, the end fade its gain): "after / before" in the
// messages. A move is taken whenever it is asked, one right after another
// too: the song then stands where the last one put it. Songs at 120 BPM and
// 480 ticks per quarter, from their first tick, with our own callback and
// with FluidSynth's own driver.
TEST(HeldNotes, ResumeAndASeekSoundWhatTheSongHoldsThere) {
  struct Op {
    enum Kind { Listen, Pause, Resume, Seek, Compare, At } kind;
    // seconds to listen, the tick to seek to, Compare's lowest ratio, or the
    // tick the song has gone on from (At: it stands less than a beat past it)
    double value = 0;
    int expect = -1;   // Listen: 1 sound, 0 silence, -1 either; Compare: the stretch before
    double highest = 0;  // Compare's highest ratio
  };
  auto sound = [](double s) { return Op{Op::Listen, s, 1}; };
  auto silence = [](double s) { return Op{Op::Listen, s, 0}; };
  auto tail = [](double s) { return Op{Op::Listen, s, -1}; };
  auto seek = [](int beat) { return Op{Op::Seek, double(kBeat * beat)}; };
  auto at = [](int beat) { return Op{Op::At, double(kBeat * beat)}; };
  // The last stretch heard against the one `back` stretches before it: each
  // side's level over the other's between the two ratios (by default, the
  // same level give or take 40 %).
  auto compare = [](int back, double lowest = 1 / 1.4, double highest = 1.4) {
    return Op{Op::Compare, lowest, back, highest};
  };
  struct Case {
    const char* name;
    std::function<void(TrackBuilder&)> part;
    std::vector<Op> ops;
    bool doubling = false;
    uint16_t muteMask = 0;
    bool ownCallbackOnly = false;
  };
  // Each stretch compared starts a while after the notes' attack.
  const Case cases[] = {
      {"resume 1 s into a chord held 4 s", OrganAndChoir,
       {tail(0.7), sound(0.3), {Op::Pause}, tail(0.1), silence(0.4), {Op::Resume}, tail(0.3),
        sound(0.3), compare(4), {Op::Pause}, tail(0.1), silence(0.5)}},
      {"a seek 1.5 s into a chord held 4 s", OrganAndChoir,
       {tail(0.7), sound(0.3), seek(12), tail(0.1), silence(0.4), seek(3), tail(0.3), sound(0.3),
        compare(4), {Op::Pause}, tail(0.1), silence(0.5)}},
      {"a seek inside the chord", OrganAndChoir,
       {tail(0.7), sound(0.3), seek(5), tail(0.3), sound(0.3), compare(2)}},
      {"a seek while paused, then resume", OrganAndChoir,
       {tail(0.7), sound(0.3), {Op::Pause}, seek(4), tail(0.1), silence(0.4), {Op::Resume},
        tail(0.3), sound(0.3), compare(4)}},
      // Paused at 3 s, where the channel plays a piano: the chord comes back
      // as the organ it is at beat 2, and sounds a second on as it did when
      // played there.
      {"a seek while paused back into an organ the channel leaves, then resume",
       OrganTurningPiano,
       {tail(1.3), sound(0.3), tail(1.4), {Op::Pause}, seek(2), {Op::Resume}, tail(1.0),
        sound(0.3), compare(3)}},
      {"pause and resume with no block between", OrganAndChoir,
       {tail(0.7), sound(0.3), {Op::Pause}, {Op::Resume}, tail(0.3), sound(0.3), compare(2)}},
      {"two seeks in a row", OrganAndChoir,
       {tail(0.7), sound(0.3), seek(12), seek(3), tail(0.3), at(3), sound(0.3), compare(2)}},
      {"a seek right after resume", OrganAndChoir,
       {tail(0.7), sound(0.3), {Op::Pause}, tail(0.2), {Op::Resume}, seek(3), tail(0.3), at(3),
        sound(0.3), compare(3)}},
      {"a seek right after a seek and a resume with no block between", OrganAndChoir,
       {tail(0.7), sound(0.3), {Op::Pause}, {Op::Resume}, seek(12), seek(2), tail(0.3), at(2),
        sound(0.3), compare(2)}},
      {"resume with a muted channel", OrganAndChoir,
       {tail(0.7), sound(0.3), {Op::Pause}, tail(0.1), silence(0.4), {Op::Resume}, tail(0.3),
        sound(0.3), compare(4)},
       false, 0x0002},
      {"resume with the doubling", Strings,
       {tail(0.7), sound(0.3), {Op::Pause}, tail(0.1), silence(0.4), {Op::Resume}, tail(0.3),
        sound(0.3), compare(4)},
       true, 0, true},
      {"a seek with the doubling", Strings,
       {tail(0.7), sound(0.3), seek(12), tail(0.1), silence(0.4), seek(3), tail(0.3), sound(0.3),
        compare(4)},
       true, 0, true},
      {"a seek forward, then back into organs on three channels, with the doubling", ThreeOrgans,
       {tail(0.7), sound(0.3), seek(14), tail(0.1), silence(0.4), seek(3), tail(0.3), sound(0.3),
        compare(4)},
       true, 0, true},
      // Struck at 3 s (no fade) and at 7 s, where the fade has brought the
      // song to about 0.4 of its level in the stretch heard.
      {"a seek into the end fade", ChordToTheEnd,
       {tail(0.2), seek(6), tail(0.3), sound(0.3), seek(14), tail(0.3), sound(0.3),
        compare(2, 0.25, 0.65)},
       false, 0, true},
  };
  TempDir dir;
  for (const bool nodsp : {false, true}) {
    for (const Case& c : cases) {
      if (nodsp && c.ownCallbackOnly) continue;
      SCOPED_TRACE(std::string(c.name) + (nodsp ? ", FluidSynth's own driver" : ""));
      ScopedEnv env("VEK_NODSP", nodsp ? "1" : nullptr);
      const std::string song = SongOfOnePart(dir, c.part);
      TFluidSynthEngine e;
      e.SetTestHooks(ManualHooks());
      e.DoubleMelodic = c.doubling;
      e.MidiFixOptions.MuteMask = c.muteMask;
      ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
      ASSERT_EQ(e.DoublingActive(), c.doubling);
      std::vector<Heard> heard;
      for (const Op& op : c.ops) {
        switch (op.kind) {
          case Op::Pause: ASSERT_TRUE(e.Pause()) << e.LastError(); break;
          case Op::Resume: ASSERT_TRUE(e.Resume()) << e.LastError(); break;
          case Op::Seek: ASSERT_TRUE(e.Seek(int32_t(op.value))) << e.LastError(); break;
          case Op::Listen: {
            heard.push_back(Hear(e, op.value));
            const Heard& h = heard.back();
            const std::string at = "stretch " + std::to_string(heard.size()) + ", peak " +
                                   std::to_string(h.peak);
            if (op.expect == 1) {
              EXPECT_GT(h.left + h.right, 0.01) << at;
            } else if (op.expect == 0) {
              EXPECT_LT(h.left + h.right, 0.001) << at;
            }
            break;
          }
          case Op::At: {
            const int32_t tick = e.CurrentTick();
            EXPECT_GE(tick, int32_t(op.value));
            EXPECT_LT(tick, int32_t(op.value) + kBeat);
            break;
          }
          case Op::Compare: {
            ASSERT_GT(heard.size(), size_t(op.expect));
            const Heard& after = heard.back();
            const Heard& before = heard[heard.size() - 1 - size_t(op.expect)];
            SCOPED_TRACE("after / before: peak " + std::to_string(after.peak) + " / " +
                         std::to_string(before.peak) + ", left " + std::to_string(after.left) +
                         " / " + std::to_string(before.left) + ", right " +
                         std::to_string(after.right) + " / " + std::to_string(before.right));
            for (auto [a, b] : {std::pair{after.left, before.left}, {after.right, before.right}}) {
              EXPECT_GT(a, b * op.value);
              EXPECT_LT(a, b * op.highest);
            }
            break;
          }
        }
      }
    }
  }
}

// The notes a Resume brings back are struck once the player plays on, at
// its first tick after the pause's own with FluidSynth's driver: a held key
// the song ends in between is left to the song, and does not sound on past
// the end of the chord. Pause and Resume come with no block between, where
// the player takes the pause only as it plays on. An organ chord from the
// song's start to beat 6 (3 s), its lowest key ended a tick after where
// the song is paused (1 s in, found by a first run).
TEST(HeldNotes, AKeyTheSongEndsRightAfterAResumeIsLeftToIt) {
  TempDir dir;
  auto song = [&dir](int32_t lowEnds) {
    return SongOfOnePart(dir, [lowEnds](TrackBuilder& t) {
      t.Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOn(0, 0, 64, 100).NoteOn(0, 0, 67, 100);
      t.NoteOff(lowEnds, 0, 60).NoteOff(kBeat * 6 - lowEnds, 0, 64).NoteOff(0, 0, 67);
    });
  };
  for (const bool nodsp : {false, true}) {
    SCOPED_TRACE(nodsp ? "FluidSynth's own driver" : "our own callback");
    ScopedEnv env("VEK_NODSP", nodsp ? "1" : nullptr);
    int32_t pausedAt = 0;
    {
      TFluidSynthEngine e;
      e.SetTestHooks(ManualHooks());
      ASSERT_TRUE(e.Play(song(kBeat * 6), TestSoundFont(), 0, false, false)) << e.LastError();
      Pump(e, BlocksFor(1.0));
      ASSERT_TRUE(e.Pause());
      pausedAt = e.CurrentTick();
    }
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    ASSERT_TRUE(e.Play(song(pausedAt + 1), TestSoundFont(), 0, false, false)) << e.LastError();
    Pump(e, BlocksFor(1.0));
    ASSERT_TRUE(e.Pause());
    ASSERT_EQ(e.CurrentTick(), pausedAt);
    ASSERT_TRUE(e.Resume());
    EXPECT_GT(Pump(e, BlocksFor(0.5)).rms, 0.005) << "the chord is silent";
    Pump(e, BlocksFor(1.7));  // to 3.2 s, the chord's end and its release
    EXPECT_LT(Pump(e, BlocksFor(0.5)).rms, 0.0005) << "a key sounds on past the chord";
  }
}
