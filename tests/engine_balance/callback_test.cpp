// The playback callback's exact calls, through a function table whose
// entries record what they are asked (the synthesisers are tags, the events
// plain records): doubling, balance attenuation, drum kit, resets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/i18n.h"
#include "engine/fluidsynth_events.h"

using namespace vek;

namespace {

// Each test hands records to the playback callback as the player would, or calls the block
// renderers directly, and compares the ordered list of strings that the table's entries leave in
// g_calls. Synthesisers and player write into one list, so a wrong order or target fails as surely
// as a wrong number. Taking the list empties it, so a comparison covers what happened since the
// previous take; set-up calls are dropped by taking them and ignoring the result.
struct FakeEvent {
  // The fixture fills these by position in brace lists, so a new field belongs at the end, or the
  // existing lists shift.
  int type = 0, channel = 0, key = 0, velocity = 0, control = 0, value = 0, program = 0, pitch = 0;
};

// Undoes the cast made in Send. It holds as long as events are read through the table's getters,
// since no real FluidSynth event lies behind the pointer.
const FakeEvent& Ev(const TFluidMidiEvent* e) { return *reinterpret_cast<const FakeEvent*>(e); }

// Global because the table's lambdas capture nothing and have nowhere else to write.
std::vector<std::string> g_calls;
// Only the addresses count: each is distinct and stands for one handle.
char g_main, g_shadow, g_drum, g_sequencer, g_player;
// Keeps its value between tests, so a test that depends on frames sets it before each event.
unsigned int g_clockMs = 0;  // what the main synthesiser's sample clock reads

// A handle that is none of the three synthesisers, null included, gives "?", so a call on the
// wrong one shows up in the comparison.
std::string Name(const void* synth) {
  return synth == &g_main ? "main" : synth == &g_shadow ? "shadow" : synth == &g_drum ? "drum" : "?";
}
void Record(const void* synth, const std::string& what) { g_calls.push_back(Name(synth) + " " + what); }
std::string Nums(std::initializer_list<int> v) {
  std::string s;
  for (int n : v) s += (s.empty() ? "" : " ") + std::to_string(n);
  return s;
}

// Covers the calls these tests lead to. A new path in the callback that uses another entry needs
// that entry set here too.
TFluidApi RecordingApi() {
  TFluidApi a;
  a.fluid_midi_event_get_type = [](const TFluidMidiEvent* e) { return Ev(e).type; };
  a.fluid_midi_event_get_channel = [](const TFluidMidiEvent* e) { return Ev(e).channel; };
  a.fluid_midi_event_get_key = [](const TFluidMidiEvent* e) { return Ev(e).key; };
  a.fluid_midi_event_get_velocity = [](const TFluidMidiEvent* e) { return Ev(e).velocity; };
  a.fluid_midi_event_get_control = [](const TFluidMidiEvent* e) { return Ev(e).control; };
  a.fluid_midi_event_get_value = [](const TFluidMidiEvent* e) { return Ev(e).value; };
  a.fluid_midi_event_get_program = [](const TFluidMidiEvent* e) { return Ev(e).program; };
  a.fluid_midi_event_get_pitch = [](const TFluidMidiEvent* e) { return Ev(e).pitch; };
  // Records the type in decimal and the channel, not the data: 0xC0 on channel 1 reads "event 192
  // 1". A test cannot see a forwarded event's key or value here.
  a.fluid_synth_handle_midi_event = [](void* s, TFluidMidiEvent* e) {
    Record(s, "event " + Nums({Ev(e).type, Ev(e).channel}));
    return 0;
  };
  a.fluid_synth_cc = [](TFluidSynth* s, int ch, int cc, int v) {
    Record(s, "cc " + Nums({ch, cc, v}));
    return 0;
  };
  a.fluid_synth_program_change = [](TFluidSynth* s, int ch, int p) {
    Record(s, "program " + Nums({ch, p}));
    return 0;
  };
  a.fluid_synth_noteon = [](TFluidSynth* s, int ch, int k, int v) {
    Record(s, "noteon " + Nums({ch, k, v}));
    return 0;
  };
  a.fluid_synth_noteoff = [](TFluidSynth* s, int ch, int k) {
    Record(s, "noteoff " + Nums({ch, k}));
    return 0;
  };
  a.fluid_synth_all_notes_off = [](TFluidSynth* s, int ch) {
    Record(s, "allnotesoff " + Nums({ch}));
    return 0;
  };
  a.fluid_synth_pitch_bend = [](TFluidSynth* s, int ch, int v) {
    Record(s, "bend " + Nums({ch, v}));
    return 0;
  };
  // std::to_string prints a float with six decimals, hence "30.000000" in the expectations.
  a.fluid_synth_set_gen = [](TFluidSynth* s, int ch, int gen, float v) {
    Record(s, "gen " + Nums({ch, gen}) + " " + std::to_string(v));
    return 0;
  };
  // Notes the length and leaves the buffers as they are, so tests can check how a block is cut up
  // but not its sound.
  a.fluid_synth_process = [](TFluidSynth* s, int len, int, float**, int, float**) {
    Record(s, "render " + Nums({len}));
    return 0;
  };
  a.new_fluid_sequencer2 = [](int) { return reinterpret_cast<TFluidSequencer*>(&g_sequencer); };
  a.delete_fluid_sequencer = [](TFluidSequencer*) {};
  a.fluid_sequencer_register_fluidsynth = [](TFluidSequencer*, TFluidSynth*) -> short { return 0; };
  a.fluid_sequencer_get_tick = [](TFluidSequencer*) { return g_clockMs; };
  // Player calls carry no synthesiser name but share the list, which lets a test check that a
  // silence comes before the seek.
  a.fluid_player_seek = [](TFluidPlayer*, int tick) {
    g_calls.push_back("player seek " + Nums({tick}));
    return 0;
  };
  a.fluid_player_play = [](TFluidPlayer*) {
    g_calls.push_back("player play");
    return 0;
  };
  a.fluid_player_get_status = [](TFluidPlayer*) { return kFluidPlayerPlaying; };
  // A song of 7680 ticks, in its middle.
  a.fluid_player_get_current_tick = [](TFluidPlayer*) { return 960; };
  a.fluid_player_get_total_ticks = [](TFluidPlayer*) { return 7680; };
  return a;
}

const TFluidApi kApi = RecordingApi();

class Callback : public ::testing::Test {
 protected:
  // The context is new for each test, but the call list is global and has to be emptied. Doubling
  // and dry drums stay off until a test asks for them.
  void SetUp() override {
    g_calls.clear();
    c_.Api = &kApi;
    c_.Synth = reinterpret_cast<TFluidSynth*>(&g_main);
  }
  // The flag is raised last, once the synthesiser and the doubling state it relies on are in
  // place.
  void WithDoubling() {
    c_.ShadowSynth = reinterpret_cast<TFluidSynth*>(&g_shadow);
    ResetDoublingState(c_);
    c_.DoublingActive.store(true);
  }
  void WithDryDrums() {
    c_.DrumSynth = reinterpret_cast<TFluidSynth*>(&g_drum);
    c_.DrumSynthActive.store(true);
  }
  // The record lives only for this call, so an event kept for a later block must have its values
  // copied out before the callback returns.
  int Send(FakeEvent e) { return PlaybackCallback(&c_, reinterpret_cast<TFluidMidiEvent*>(&e)); }
  int Program(int ch, int program) { return Send({0xC0, ch, 0, 0, 0, 0, program, 0}); }
  int Control(int ch, int cc, int v) { return Send({0xB0, ch, 0, 0, cc, v, 0, 0}); }
  int NoteOn(int ch, int key, int vel) { return Send({0x90, ch, key, vel, 0, 0, 0, 0}); }
  std::vector<std::string> Take() { return std::exchange(g_calls, {}); }

  TAudioContext c_;
};

using Calls = std::vector<std::string>;

// No volume or pan was sent, so levels start from 100 and the centre, 64. Main gets 84 and the
// shadow 50; the pans lie 28 to either side, 92 and 36. Channel 0 in the next test has the sides
// the other way round. Each RPN ends with 101 and 100 at 127, which deselects it, so that a stray
// data entry cannot alter the tuning.
TEST_F(Callback, EnsembleDoublingOnAnOddChannelIsDetunedDownAndSpread) {
  WithDoubling();
  Program(1, 16);  // organ: detune 6 cents, shadow at 50 %
  EXPECT_EQ(Take(), (Calls{
                        "main event 192 1",
                        "shadow cc 1 0 0", "shadow cc 1 32 0", "shadow program 1 16",
                        // fine tuning: round(-6 * 81.92) + 8192 = 7700 = 60 * 128 + 20
                        "shadow cc 1 101 0", "shadow cc 1 100 1", "shadow cc 1 6 60",
                        "shadow cc 1 38 20", "shadow cc 1 101 127", "shadow cc 1 100 127",
                        // bend range 2 semitones
                        "shadow cc 1 101 0", "shadow cc 1 100 0", "shadow cc 1 6 2",
                        "shadow cc 1 38 0", "shadow cc 1 101 127", "shadow cc 1 100 127",
                        "shadow cc 1 11 127",
                        "main cc 1 7 84", "shadow cc 1 7 50",
                        "main cc 1 10 92", "shadow cc 1 10 36",
                    }));
}

TEST_F(Callback, VolumeOfADoubledEnsembleChannelIsSplitAndNotPassedOn) {
  WithDoubling();
  Program(0, 48);
  Take();
  // The original event must not reach main as well, or its 80 would overwrite the reduced 67.
  // Shares are cut, not rounded: 56 % of 80 is 44.8 and gives 44.
  EXPECT_EQ(Control(0, 7, 80), 0);
  EXPECT_EQ(Take(), (Calls{"main cc 0 7 67", "shadow cc 0 7 44",  // 80 * 84 / 100, 56 % of 80
                           "main cc 0 10 36", "shadow cc 0 10 92"}));
  // Away from the centre main keeps the song's pan and the shadow gets 127 - 100 = 27. Both
  // volumes are sent again with it.
  Control(0, 10, 100);  // off centre: the copy goes to the mirrored side
  EXPECT_EQ(Take(), (Calls{"main cc 0 7 67", "shadow cc 0 7 44", "main cc 0 10 100",
                           "shadow cc 0 10 27"}));
}

TEST_F(Callback, ComplementKeepsTheOriginalLevelAndPan) {
  WithDoubling();
  // Sent before the program, so the pan has to be remembered until doubling starts and then given
  // to both synthesisers.
  Control(3, 10, 70);
  Take();
  Program(3, 25);  // steel guitar under nylon at 45 %
  const Calls calls = Take();
  // Guards both the index 3 and the end() - 4 below. The first three calls are the forwarded event
  // and the two bank selects.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[3], "shadow program 3 24");
  EXPECT_EQ(Calls(calls.end() - 4, calls.end()),
            (Calls{"main cc 3 7 100", "shadow cc 3 7 45", "main cc 3 10 70", "shadow cc 3 10 70"}));
}

TEST_F(Callback, TheSeventhReinforcementIsRefused) {
  WithDoubling();
  // Programs 24, 25, 26, 24, 25, 26: six guitars, which take up all the reinforcement places.
  for (int ch = 0; ch < 6; ++ch) Program(ch, 24 + ch % 3);
  Take();
  Program(6, 56);  // trumpet would reinforce with a horn
  EXPECT_EQ(Take(), (Calls{"main event 192 6"}));
  NoteOn(6, 60, 100);
  EXPECT_EQ(Take(), (Calls{"main event 144 6"}));
  // A reinforced channel that changes to an undoubled program frees a place.
  Program(0, 0);
  // Giving up a place silences the shadow's channel and puts main's volume and pan back to the
  // song's own values.
  EXPECT_EQ(Take(), (Calls{"main event 192 0", "shadow allnotesoff 0", "main cc 0 7 100",
                           "main cc 0 10 64"}));
  Program(6, 56);
  // A single call would be the bare forwarded event, as in the refusal above; more than one means
  // the channel is now reinforced.
  EXPECT_NE(Take().size(), 1u);
}

TEST_F(Callback, DoubledNotesAndControllersAreMirrored) {
  WithDoubling();
  Program(2, 50);
  // Selects RPN 0, the bend range. The data entry alone would not do for the shadow, whose last
  // RPN was closed with 127, so the selection is sent again around the value.
  Control(2, 101, 0);
  Control(2, 100, 0);
  Take();
  Control(2, 6, 12);  // bend range, replayed as a whole RPN
  NoteOn(2, 64, 90);
  Control(2, 1, 33);
  EXPECT_EQ(Take(), (Calls{"main event 176 2", "shadow cc 2 101 0", "shadow cc 2 100 0",
                           "shadow cc 2 6 12", "shadow cc 2 38 0", "shadow cc 2 101 127",
                           "shadow cc 2 100 127", "main event 144 2", "shadow noteon 2 64 90",
                           "main event 176 2", "shadow cc 2 1 33"}));
}

TEST_F(Callback, ChoirBecomesStringsOnMain) {
  WithDoubling();
  Program(0, 49);
  Take();
  // The program change is replaced, not followed: forwarding the original as well would bring the
  // choir back.
  Program(2, 53);
  // Strings are playing already: no ensemble for the second strings part.
  EXPECT_EQ(Take(), (Calls{"main program 2 48"}));
}

TEST_F(Callback, ChosenKitReplacesTheSongsProgram) {
  c_.DrumKit.store(25);
  Program(9, 0);
  EXPECT_EQ(Take(), (Calls{"main program 9 25"}));
  // The song's own kit is remembered although it was not sent.
  EXPECT_EQ(c_.SongDrumKit.load(), 0);
  WithDryDrums();
  Program(9, 8);
  NoteOn(9, 36, 100);
  EXPECT_EQ(Take(), (Calls{"drum program 9 25", "drum noteon 9 36 100"}));
  EXPECT_EQ(c_.SongDrumKit.load(), 8);
  // -1 means no chosen kit, so the song's program goes through again.
  c_.DrumKit.store(-1);
  Program(9, 16);
  EXPECT_EQ(Take(), (Calls{"drum program 9 16"}));
}

// Attenuation is in tenths of a decibel with the sign turned round: -3 becomes 30 and -1.5 becomes
// 15. It goes to each active synthesiser, even to the shadow, which plays neither note here. The
// note-off sets none.
TEST_F(Callback, BalanceGainBecomesAttenuationOnEveryNoteOn) {
  WithDoubling();
  WithDryDrums();
  c_.Balanced = true;
  c_.BalanceGains[2] = -3;
  c_.BalanceGains[9] = -1.5;
  NoteOn(2, 60, 100);
  NoteOn(9, 36, 100);
  Send({0x80, 2, 60, 0, 0, 0, 0, 0});
  EXPECT_EQ(Take(), (Calls{"main gen 2 48 30.000000", "shadow gen 2 48 30.000000",
                           "main event 144 2", "main gen 9 48 15.000000",
                           "shadow gen 9 48 15.000000", "drum gen 9 48 15.000000",
                           "drum noteon 9 36 100", "main event 128 2"}));
}

// While the main synthesiser renders a block, the dry drums keep what the
// player hands over with the frame where the main synthesiser starts its
// own: one step after the step its sample clock is in (the clock reads
// whole milliseconds, 64 frames are 1.45 ms). The drums then render up to
// each frame and take the event there; a later block's events wait.
TEST_F(Callback, DryDrumsTakeEachEventAtTheMainSynthesisersStep) {
  WithDryDrums();
  c_.Balanced = true;
  c_.BalanceGains[9] = -1.5;
  c_.DrumBufL.assign(kMaxAuxFrames, 0);
  c_.DrumBufR.assign(kMaxAuxFrames, 0);
  c_.DrumEvents.Allocate(8);
  ASSERT_TRUE(c_.Clock.Start(kApi, c_.Synth));
  c_.Keeping = true;
  c_.BlockStart = 1024;
  g_clockMs = 29;  // step 20: the main synthesiser starts it at 21 * 64 = 1344
  EXPECT_EQ(NoteOn(9, 36, 100), 0);
  g_clockMs = 43;  // step 30: 1984
  Send({0x80, 9, 36, 0, 0, 0, 0, 0});
  g_clockMs = 44;  // step 31: 2048, the next block's first frame
  Control(9, 7, 90);
  g_clockMs = 58;  // step 40: 2624, in the next block
  NoteOn(9, 38, 100);
  c_.Keeping = false;
  // Main gets its attenuation at once for both note-ons, while the drum synthesiser has heard
  // nothing yet.
  EXPECT_EQ(Take(), (Calls{"main gen 9 48 15.000000", "main gen 9 48 15.000000"}));
  std::vector<float> l(1024), r(1024);
  // The pieces are 1344 - 1024 = 320, 1984 - 1344 = 640 and 2048 - 1984 = 64, together the whole
  // block. The controller due exactly at the block's end is still taken here, after the last
  // frame.
  EXPECT_EQ(RenderAuxBlock(c_, TAuxSynth::Drums, 1024, 1024, l.data(), r.data()), 0);
  EXPECT_EQ(Take(), (Calls{"drum render 320", "drum gen 9 48 15.000000", "drum noteon 9 36 100",
                           "drum render 640", "drum noteoff 9 36", "drum render 64",
                           "drum cc 9 7 90"}));
  // 2624 - 2048 = 576 frames come before the note and the remaining 448 after it.
  EXPECT_EQ(RenderAuxBlock(c_, TAuxSynth::Drums, 2048, 1024, l.data(), r.data()), 0);
  EXPECT_EQ(Take(), (Calls{"drum render 576", "drum gen 9 48 15.000000", "drum noteon 9 38 100",
                           "drum render 448"}));
  c_.Clock.Stop(kApi);
}

// The transport's moves, taken at a block's start before the main
// synthesiser renders it: a pause's silence, then a seek (which silences
// again before the player takes the tick), then a resume; what the song
// holds where the player goes on is struck once the player has taken the
// moves, after the main synthesiser's first step of the block. The main
// synthesiser hears of them at once; the doubling and dry-drum
// synthesisers keep them in the same order, before anything the player
// hands over later.
TEST_F(Callback, TheTransportsMovesComeAtTheBlocksStartInTheirOrder) {
  WithDoubling();
  WithDryDrums();
  c_.Balanced = true;
  c_.BalanceGains[0] = -2;
  for (auto* buf : {&c_.ShadowBufL, &c_.ShadowBufR, &c_.DrumBufL, &c_.DrumBufR})
    buf->assign(kMaxAuxFrames, 0);
  c_.ShadowEvents.Allocate(64);
  c_.DrumEvents.Allocate(64);
  Program(0, 16);  // an organ: doubled
  Take();
  c_.Player.store(reinterpret_cast<TFluidPlayer*>(&g_player));
  // One bit per channel; channel 2 is marked as having sounded on main.
  c_.StruckChannels = 1 << 2;
  THeldNote organ;
  organ.Key = 60;
  organ.Velocity = 90;
  TTransportOrders& o = c_.Orders;
  o.Silence = true;
  o.SeekTick = 960;
  o.SeekNumber = 7;
  o.Resume = true;
  o.HeldNotes = {organ};
  o.ResumeAsked.store(true);
  c_.BlockStart = 2048;
  c_.Keeping = true;
  TakeTransportOrders(c_, 1024);
  // Pause and seek both silence, yet main gets one call: only channel 2 was marked, and the mask
  // is empty after the first.
  EXPECT_EQ(Take(), (Calls{"main cc 2 120 0", "player seek 960", "player play"}));
  EXPECT_EQ(o.SeekTick, -1);
  EXPECT_FALSE(o.Resume || o.ResumeAsked.load());
  EXPECT_EQ(c_.StruckChannels, 0);
  std::vector<float> outL(1024), outR(1024);
  float* out[2] = {outL.data(), outR.data()};
  EXPECT_EQ(RenderMainSynth(c_, 1024, 2, out, 2, out), 0);
  c_.Keeping = false;
  // The held note falls between 64 and 960 frames, which make up the 1024, and sets its channel's
  // bit again.
  EXPECT_EQ(Take(), (Calls{"main render 64", "main gen 0 48 20.000000", "main noteon 0 60 90",
                           "main render 960"}));
  EXPECT_EQ(c_.StruckChannels, 1);
  // Reports the seek as done by its number, the 7 given in the orders.
  ConfirmTakenSeek(c_);
  EXPECT_EQ(o.SeekTaken.load(), 7u);

  // Controller 120, all sound off, on all 16 channels: the shadow is silenced whole, without
  // regard to the mask, once for the pause and once for the seek.
  auto soundOff = [](const std::string& synth) {
    Calls calls;
    for (int ch = 0; ch < 16; ++ch) calls.push_back(synth + " cc " + Nums({ch, 120, 0}));
    return calls;
  };
  std::vector<float> l(1024), r(1024);
  RenderAuxBlock(c_, TAuxSynth::Doubling, 2048, 1024, l.data(), r.data());
  Calls doubling = soundOff("shadow"), again = soundOff("shadow");
  doubling.insert(doubling.end(), again.begin(), again.end());
  doubling.insert(doubling.end(),
                  {"shadow gen 0 48 20.000000", "shadow noteon 0 60 90", "shadow render 1024"});
  EXPECT_EQ(Take(), doubling);
  RenderAuxBlock(c_, TAuxSynth::Drums, 2048, 1024, l.data(), r.data());
  // The drum synthesiser is silenced on channel 9 alone, and the organ's held note does not reach
  // it.
  EXPECT_EQ(Take(), (Calls{"drum cc 9 120 0", "drum cc 9 120 0", "drum render 1024"}));
}

// The kit has to follow the reset, which would otherwise undo it. With dry drums both synthesisers
// get the reset, but only the drum one gets the kit.
TEST_F(Callback, ResetSysExFromTheSongIsFollowedByTheChosenKit) {
  c_.DrumKit.store(25);
  Send({0xF0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Take(), (Calls{"main event 240 0", "main program 9 25"}));
  WithDryDrums();
  Send({0xF0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Take(), (Calls{"main event 240 0", "drum event 240 0", "drum program 9 25"}));
  c_.DrumKit.store(-1);
  Send({0xF0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Take(), (Calls{"main event 240 0", "drum event 240 0"}));
}

TEST_F(Callback, SystemResetClearsTheDoublingAndSendsTheKit) {
  WithDoubling();
  c_.DrumKit.store(40);
  c_.SongDrumKit.store(8);
  Program(0, 48);
  Take();
  Send({0xFF, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Take(), (Calls{"main event 255 0", "main program 9 40"}));
  // The song's kit is forgotten, while the chosen 40 survives and is sent again.
  EXPECT_EQ(c_.SongDrumKit.load(), -1);
  EXPECT_EQ(DoublingReportText(c_), "");
  NoteOn(0, 60, 100);
  EXPECT_EQ(Take(), (Calls{"main event 144 0"}));  // no longer doubled
}

TEST_F(Callback, WithoutDoublingEverythingGoesToMain) {
  Program(0, 48);
  Control(0, 7, 80);
  NoteOn(0, 60, 100);
  EXPECT_EQ(Take(), (Calls{"main event 192 0", "main event 176 0", "main event 144 0"}));
  // A null context is answered with 0 before anything is read through it.
  EXPECT_EQ(PlaybackCallback(nullptr, nullptr), 0);
}

// Channel 5 is set first but listed last, because reinforcements form the first group. The report
// counts channels from 1, so 3 reads as 4 and 5 as 6.
TEST_F(Callback, ReportListsReinforcementsBeforeEnsembles) {
  WithDoubling();
  Program(5, 16);
  Program(3, 65);
  const std::string report = DoublingReportText(c_);
  const std::string reinforced = "  Canale 4: " + Tr("sax contralto") + " + " + Tr("sax tenore");
  const std::string ensemble = "  Canale 6: " + Tr("organo");
  EXPECT_EQ(report,
            Tr("Rinforzo timbrico (chitarre, fiati e cori): sotto lo strumento") + "\n" +
                Tr("originale suona, piu' piano e al centro, uno strumento complementare per") +
                "\n" + Tr("dare corpo al suono. Il volume dell'originale non cambia.") + "\n" +
                reinforced + "\n\n" +
                Tr("Raddoppio d'insieme (archi, organi, pad...): lo stesso") + "\n" +
                Tr("strumento, leggermente scordato e sull'altro lato stereo.") + "\n" +
                ensemble + "\n\n" + Tr("Si disattiva con l'opzione Raddoppio nelle Opzioni MIDI."));
}

}  // namespace
