// The playback callback on real FluidSynth synthesisers with TimGM6mb,
// read back through FluidSynth's own getters.
#include <gtest/gtest.h>

#include <string>

#include "engine/fluidsynth_events.h"
#include "tests/support/testenv.h"

using namespace vek;

namespace {

// Library functions the engine itself does not need.
struct Getters {
  // Each pointer stays null until Bind fills it, so none may be called before SetUp has run.
  TFluidMidiEvent* (*new_event)() = nullptr;
  void (*delete_event)(TFluidMidiEvent*) = nullptr;
  int (*set_type)(TFluidMidiEvent*, int) = nullptr;
  int (*set_channel)(TFluidMidiEvent*, int) = nullptr;
  int (*set_control)(TFluidMidiEvent*, int) = nullptr;
  int (*set_value)(TFluidMidiEvent*, int) = nullptr;
  int (*set_program)(TFluidMidiEvent*, int) = nullptr;
  int (*set_key)(TFluidMidiEvent*, int) = nullptr;
  int (*set_velocity)(TFluidMidiEvent*, int) = nullptr;
  int (*set_sysex)(TFluidMidiEvent*, void*, int, int) = nullptr;
  int (*get_cc)(TFluidSynth*, int, int, int*) = nullptr;
  float (*get_gen)(TFluidSynth*, int, int) = nullptr;
  int (*get_program)(TFluidSynth*, int, int*, int*, int*) = nullptr;

  template <typename F>
  void Bind(F& f, const char* name) {
    // The cast takes its signature from the field, and nothing checks it against the library, so
    // the declaration and the name must be kept in step by hand.
    f = reinterpret_cast<F>(GetFluidProc(FluidLibHandle(), name));
    // A failed assertion returns only from Bind, but a fatal failure during SetUp still keeps the
    // test body from running.
    ASSERT_NE(f, nullptr) << name;
  }
};

class RealCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(LoadFluidLibrary(error)) << error;
    ASSERT_TRUE(FluidEventInterface());
    g_.Bind(g_.new_event, "new_fluid_midi_event");
    g_.Bind(g_.delete_event, "delete_fluid_midi_event");
    g_.Bind(g_.set_type, "fluid_midi_event_set_type");
    g_.Bind(g_.set_channel, "fluid_midi_event_set_channel");
    g_.Bind(g_.set_control, "fluid_midi_event_set_control");
    g_.Bind(g_.set_value, "fluid_midi_event_set_value");
    g_.Bind(g_.set_program, "fluid_midi_event_set_program");
    g_.Bind(g_.set_key, "fluid_midi_event_set_key");
    g_.Bind(g_.set_velocity, "fluid_midi_event_set_velocity");
    g_.Bind(g_.set_sysex, "fluid_midi_event_set_sysex");
    g_.Bind(g_.get_cc, "fluid_synth_get_cc");
    g_.Bind(g_.get_gen, "fluid_synth_get_gen");
    g_.Bind(g_.get_program, "fluid_synth_get_program");
    c_.Api = &FluidApi();
    c_.Synth = NewSynth(mainSettings_);
    c_.ShadowSynth = NewSynth(shadowSettings_);
    ASSERT_TRUE(c_.Synth && c_.ShadowSynth);
    // Runs once both synthesisers are in the context and before doubling is switched on.
    ResetDoublingState(c_);
    c_.DoublingActive.store(true);
  }
  // Also runs when SetUp stopped half way, hence the null checks. Synthesisers go before their
  // settings, because a FluidSynth synthesiser uses its settings object for as long as it lives.
  void TearDown() override {
    const TFluidApi& api = FluidApi();
    for (TFluidSynth* s : {c_.Synth, c_.ShadowSynth})
      if (s) api.delete_fluid_synth(s);
    for (TFluidSettings* s : {mainSettings_, shadowSettings_})
      if (s) api.delete_fluid_settings(s);
    c_.Synth = c_.ShadowSynth = nullptr;
  }
  // The settings go out through the reference so that TearDown can delete them after the
  // synthesiser.
  TFluidSynth* NewSynth(TFluidSettings*& settings) {
    const TFluidApi& api = FluidApi();
    settings = api.new_fluid_settings();
    TFluidSynth* s = api.new_fluid_synth(settings);
    // A negative result means the font did not load. ADD_FAILURE is used because ASSERT macros
    // cannot return from a function with a result.
    if (s && api.fluid_synth_sfload(s, vektest::TestSoundFont(), 1) < 0) ADD_FAILURE();
    return s;
  }
  // Builds one event, hands it to the callback, frees it.
  template <typename Fill>
  int Send(int type, int channel, Fill fill) {
    TFluidMidiEvent* e = g_.new_event();
    g_.set_type(e, type);
    g_.set_channel(e, channel);
    fill(e);
    // The context is passed as the callback's user data, and the event is freed only after the
    // callback has returned.
    const int r = PlaybackCallback(&c_, e);
    g_.delete_event(e);
    return r;
  }
  void Program(int ch, int p) {
    Send(0xC0, ch, [&](TFluidMidiEvent* e) { g_.set_program(e, p); });
  }
  void Control(int ch, int cc, int v) {
    Send(0xB0, ch, [&](TFluidMidiEvent* e) {
      g_.set_control(e, cc);
      g_.set_value(e, v);
    });
  }
  int Cc(TFluidSynth* s, int ch, int cc) {
    // Starts at -1, which no controller can hold, so a getter that wrote nothing would show up in
    // the comparison.
    int v = -1;
    g_.get_cc(s, ch, cc, &v);
    return v;
  }
  int Preset(TFluidSynth* s, int ch) {
    int font = 0, bank = 0, preset = -1;
    g_.get_program(s, ch, &font, &bank, &preset);
    return preset;
  }

  Getters g_;
  TAudioContext c_;
  TFluidSettings* mainSettings_ = nullptr;
  TFluidSettings* shadowSettings_ = nullptr;
};

TEST_F(RealCallback, SynthesisersHoldWhatTheCallbackSet) {
  Program(0, 48);
  Control(0, 7, 80);
  EXPECT_EQ(Preset(c_.Synth, 0), 48);
  EXPECT_EQ(Preset(c_.ShadowSynth, 0), 48);
  // The song's volume of 80 reaches neither synthesiser unchanged: main gets 67 and the shadow 44.
  EXPECT_EQ(Cc(c_.Synth, 0, 7), 67);
  EXPECT_EQ(Cc(c_.ShadowSynth, 0, 7), 44);
  // The song sent no pan. The two sides lie 28 to the left and right of the centre, 64.
  EXPECT_EQ(Cc(c_.Synth, 0, 10), 36);
  EXPECT_EQ(Cc(c_.ShadowSynth, 0, 10), 92);

  Program(3, 25);  // reinforced by a nylon guitar
  EXPECT_EQ(Preset(c_.Synth, 3), 25);
  EXPECT_EQ(Preset(c_.ShadowSynth, 3), 24);
  EXPECT_EQ(Cc(c_.ShadowSynth, 3, 7), 45);

  Program(4, 53);  // choir: strings on main, not doubled (strings play already)
  EXPECT_EQ(Preset(c_.Synth, 4), 48);

  c_.Balanced = true;
  // A gain of -3 dB must arrive as 30, since FluidSynth's generator 48 is an attenuation counted
  // in tenths of a decibel. The note-on below makes the callback apply it, on both synthesisers.
  c_.BalanceGains[2] = -3;
  Send(0x90, 2, [&](TFluidMidiEvent* e) {
    g_.set_key(e, 60);
    g_.set_velocity(e, 100);
  });
  EXPECT_FLOAT_EQ(g_.get_gen(c_.Synth, 2, 48), 30.0f);
  EXPECT_FLOAT_EQ(g_.get_gen(c_.ShadowSynth, 2, 48), 30.0f);
}

TEST_F(RealCallback, GeneralMidiResetKeepsTheChosenKit) {
  c_.DrumKit.store(25);
  // The song asks for kit 0 on the drum channel. The chosen kit 25 is what sounds, while the
  // song's own request is remembered in SongDrumKit.
  Program(9, 0);
  EXPECT_EQ(Preset(c_.Synth, 9), 25);
  EXPECT_EQ(c_.SongDrumKit.load(), 0);
  // Moves the volume away from its default of 100, so that the reset can be seen.
  Control(9, 7, 50);
  static uint8_t gmOn[] = {0x7E, 0x7F, 0x09, 0x01};
  // The final 0 tells FluidSynth that the data is not dynamic, so deleting the event does not free
  // the static array.
  Send(0xF0, 0, [&](TFluidMidiEvent* e) { g_.set_sysex(e, gmOn, sizeof gmOn, 0); });
  EXPECT_EQ(Cc(c_.Synth, 9, 7), 100);  // the reset reached the synthesiser
  // The reset would otherwise put the channel back on its default kit, so the callback has to
  // select 25 again.
  EXPECT_EQ(Preset(c_.Synth, 9), 25);
}

}  // namespace
