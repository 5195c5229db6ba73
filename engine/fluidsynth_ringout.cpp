#include "engine/fluidsynth_ringout.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/fluidsynth_aux.h"
#include "engine/fluidsynth_events.h"
#include "engine/fluidsynth_render.h"
#include "engine/fluidsynth_transport.h"

namespace vek {

namespace {

constexpr int32_t kDefaultTempo = 500000;

// The tick the player's clock reaches `seconds` after the song's last
// event: past that event the tempo no longer changes.
int64_t TickAfterTheEnd(const TAudioContext& c, TFluidPlayer* player, int64_t total,
                        double seconds) {
  const TFluidApi& api = *c.Api;
  int32_t tempo = api.fluid_player_get_midi_tempo ? api.fluid_player_get_midi_tempo(player) : 0;
  if (tempo <= 0) {
    const int bpm = api.fluid_player_get_bpm(player);
    tempo = bpm > 0 ? int32_t(60000000 / bpm) : kDefaultTempo;
  }
  const int32_t division =
      api.fluid_player_get_division ? api.fluid_player_get_division(player) : c.SongDivision;
  return total + int64_t(seconds * 1e6 * std::max(division, 1) / tempo);
}

void ReleaseMainNotes(TAudioContext& c) {
  const TFluidApi& api = *c.Api;
  if (!api.fluid_synth_cc || !c.Synth) return;
  for (int ch = 0; ch < 16; ++ch)
    for (const int control : kNoteReleasingControls) api.fluid_synth_cc(c.Synth, ch, control, 0);
}

}  // namespace

int PlayerTick(void* data, int tick) {
  TAudioContext& c = *static_cast<TAudioContext*>(data);
  TakeMovesAtTheTick(data, tick);
  DoublingAtTheTick(data, tick);
  // The crossings of the two moments are taken as the clock moves forward:
  // a seek back into the song counts its ring-out anew from its end.
  const int32_t before = std::exchange(c.RingOutTick, tick);
  TFluidPlayer* player = c.Player.load();
  if (!player || tick <= before) return kFluidOk;
  const int64_t total = SongTicks(c, player);
  if (total <= 0 || tick <= total) return kFluidOk;
  const int64_t release = TickAfterTheEnd(c, player, total, kRingOutReleaseSeconds);
  const int64_t silence = TickAfterTheEnd(c, player, total, kRingOutSilenceSeconds);
  if (before < release && tick >= release) {
    ReleaseMainNotes(c);
    ReleaseAuxNotes(c);
  }
  if (before < silence && tick >= silence) {
    SilenceMainSynth(c);
    StopAuxSounds(c);
    // A library that cannot silence the synthesiser: the song ends here.
    if (!c.Api->fluid_synth_cc) c.Api->fluid_player_stop(player);
  }
  return kFluidOk;
}

void ForgetRingOut(TAudioContext& c) { c.RingOutTick = 0; }

}  // namespace vek
