#include "engine/fluidsynth_events.h"

namespace vek {

namespace {

constexpr int kDrumChannel = 9;
constexpr int kGenAttenuation = 48;
constexpr int kTypeNoteOn = 0x90;
constexpr int kTypeProgram = 0xC0;
constexpr int kTypeSystemReset = 0xFF;

void SetDrumKitProgram(TAudioContext& c, int program) {
  if (TFluidSynth* target = DrumTarget(c))
    c.Api->fluid_synth_program_change(target, kDrumChannel, program);
}

int OnSystemReset(TAudioContext& c, TFluidMidiEvent* event) {
  const TFluidApi& api = *c.Api;
  const int r = api.fluid_synth_handle_midi_event(c.Synth, event);
  ResetDoublingState(c);
  if (c.DrumSynthActive.load() && c.DrumSynth) api.fluid_synth_handle_midi_event(c.DrumSynth, event);
  c.SongDrumKit.store(-1);
  const int kit = c.DrumKit.load();
  if (kit >= 0) SetDrumKitProgram(c, kit);
  return r;
}

// Each note-on re-applies the channel's balance gain as an attenuation offset.
void ApplyBalanceAttenuation(TAudioContext& c, int channel) {
  const TFluidApi& api = *c.Api;
  if (!api.fluid_synth_set_gen) return;
  const float centibels = float(-10.0 * c.BalanceGains[size_t(channel)]);
  api.fluid_synth_set_gen(c.Synth, channel, kGenAttenuation, centibels);
  if (c.ShadowSynth) api.fluid_synth_set_gen(c.ShadowSynth, channel, kGenAttenuation, centibels);
  if (channel == kDrumChannel && c.DrumSynth)
    api.fluid_synth_set_gen(c.DrumSynth, channel, kGenAttenuation, centibels);
}

}  // namespace

TFluidSynth* DrumTarget(TAudioContext& c) {
  return c.DrumSynthActive.load() && c.DrumSynth ? c.DrumSynth : c.Synth;
}

void ResetDoublingState(TAudioContext&) {
  // The per-channel doubling state is kept by the doubling handling; nothing
  // to clear while the doubling synthesiser only renders.
}

int HandlePlaybackEvent(TAudioContext& c, TFluidMidiEvent* event) {
  const TFluidApi& api = *c.Api;
  const int type = api.fluid_midi_event_get_type(event);
  if (type == kTypeSystemReset) return OnSystemReset(c, event);
  const int channel = api.fluid_midi_event_get_channel(event);
  const bool channelMessage = channel >= 0 && channel < 16;

  if (c.Balanced && type == kTypeNoteOn && channelMessage) ApplyBalanceAttenuation(c, channel);

  if (type == kTypeProgram && channel == kDrumChannel) {
    c.SongDrumKit.store(api.fluid_midi_event_get_program(event));
    const int kit = c.DrumKit.load();
    if (kit >= 0) {
      TFluidSynth* target = DrumTarget(c);
      return target ? api.fluid_synth_program_change(target, kDrumChannel, kit) : 0;
    }
  }

  if (channel == kDrumChannel && c.DrumSynthActive.load() && c.DrumSynth)
    return api.fluid_synth_handle_midi_event(c.DrumSynth, event);

  return api.fluid_synth_handle_midi_event(c.Synth, event);
}

int PlaybackCallback(void* data, TFluidMidiEvent* event) {
  if (!data) return 0;
  try {
    return HandlePlaybackEvent(*static_cast<TAudioContext*>(data), event);
  } catch (...) {
    return -1;
  }
}

}  // namespace vek
