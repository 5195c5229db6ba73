#include "engine/fluidsynth_transport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/fluidsynth_aux.h"
#include "engine/fluidsynth_events.h"
#include "engine/fluidsynth_render.h"

namespace vek {

namespace {

constexpr int kAllSoundOff = 120;
// FluidSynth's step: a block at least this long holds the start of one, so
// the player's callback runs in its render.
constexpr int kFluidStep = 64;

bool PlayerPlaying(const TAudioContext& c, TFluidPlayer* player) {
  return player && c.Api->fluid_player_get_status(player) == kFluidPlayerPlaying;
}

// What the player does not silence itself: the notes the engine struck on
// the main synthesiser, and everything on the auxiliary ones (they end what
// they hold as the main synthesiser ends its notes, with the sound off).
// The player ends its notes with a note-off, whose release is heard; that
// is not enough where nothing of the song has been heard yet (the notes of
// its first tick were struck at Play), nor once the player has handed over
// the song's last event (what rings out then is all release): the main
// synthesiser's sound goes too.
void SilenceAll(TAudioContext& c, TFluidPlayer* player) {
  SilenceStruckNotes(c);
  StopAuxSounds(c);
  if (c.BlockStart == 0 || PlayerPastTheEnd(c, player)) SilenceMainSynth(c);
}

// A seek the player still holds refuses another: it is asked again at the
// next block, once the player has taken that one.
void TakeSeek(TAudioContext& c, TTransportOrders& o, TFluidPlayer* player) {
  SilenceAll(c, player);
  const int32_t from = c.Api->fluid_player_get_current_tick(player);
  if (c.Api->fluid_player_seek(player, o.SeekTick) != kFluidOk) return;
  // A seek to where the player stands replays nothing and changes nothing.
  if (o.SeekDoublingKnown && o.SeekTick != from) ArmDoublingAtTheSeek(c, o.SeekDoubling);
  o.SeekHanded = o.SeekNumber;
  o.SeekTick = -1;
}

// A player that has handed over the song's last event and holds no seek
// of ours would start the song anew: the song has ended instead.
void TakeResume(TAudioContext& c, TTransportOrders& o, TFluidPlayer* player) {
  const bool seekHeld = o.SeekHanded != o.SeekTaken.load();
  if (seekHeld || !PlayerPastTheEnd(c, player)) c.Api->fluid_player_play(player);
  o.Resume = false;
  o.ResumeAsked.store(false);
}

// The byte preparation keeps every tempo one at which the player's clock
// counts a minute past the song's last tick within an int. Past that tick
// the clock runs for as long as a voice sounds. The player's tick bounds
// that ring-out (fluidsynth_ringout.h); where the library calls no tick,
// a note never ended would keep it running: once it has used half that
// room the song is ended and its sound goes, long before the clock could
// overflow (a block is far shorter than the other half).
void EndSongBeforeTheClockRunsOut(TAudioContext& c, TFluidPlayer* player) {
  if (!PlayerPlaying(c, player)) return;
  const int64_t total = SongTicks(c, player);
  if (total <= 0) return;
  const int64_t tick = c.Api->fluid_player_get_current_tick(player);
  if (tick - total <= (int64_t(INT32_MAX) - total) / 2) return;
  c.Api->fluid_player_stop(player);
  SilenceAll(c, player);
  c.Orders.Striking.clear();  // an ended song strikes nothing more
}

// The notes go with the move that was taken, and sound only if the player
// plays on from it (a seek while paused leaves them to the resume).
void KeepNotesOfTheMove(TAudioContext& c, TTransportOrders& o, TFluidPlayer* player) {
  o.Striking.clear();
  if (PlayerPlaying(c, player)) o.Striking.swap(o.HeldNotes);
  o.HeldNotes.clear();
}

constexpr int kMaxBuffers = 16;

int ProcessFrom(TAudioContext& c, int offset, int frames, int nfx, float* fx[], int nout,
                float* out[]) {
  float* fxAt[kMaxBuffers];
  float* outAt[kMaxBuffers];
  for (int i = 0; i < nfx; ++i) fxAt[i] = fx[i] ? fx[i] + offset : nullptr;
  for (int i = 0; i < nout; ++i) outAt[i] = out[i] ? out[i] + offset : nullptr;
  return c.Api->fluid_synth_process(c.Synth, frames, nfx, fxAt, nout, outAt);
}

}  // namespace

int32_t SongTicks(TAudioContext& c, TFluidPlayer* player) {
  int32_t total = c.SongTicks.load(std::memory_order_relaxed);
  if (total <= 0 && player) {
    total = c.Api->fluid_player_get_total_ticks(player);
    if (total > 0) c.SongTicks.store(total, std::memory_order_relaxed);
  }
  return total;
}

bool PlayerPastTheEnd(TAudioContext& c, TFluidPlayer* player) {
  const int32_t total = SongTicks(c, player);
  return total > 0 && c.Api->fluid_player_get_current_tick(player) >= total;
}

void SilenceStruckNotes(TAudioContext& c) {
  const uint16_t channels = c.StruckChannels.exchange(0);
  if (!c.Api || !c.Api->fluid_synth_cc || !c.Synth) return;
  for (int ch = 0; ch < 16; ++ch)
    if (channels & (1u << ch)) c.Api->fluid_synth_cc(c.Synth, ch, kAllSoundOff, 0);
}

void SilenceMainSynth(TAudioContext& c) {
  if (!c.Api || !c.Api->fluid_synth_cc || !c.Synth) return;
  for (int ch = 0; ch < 16; ++ch) c.Api->fluid_synth_cc(c.Synth, ch, kAllSoundOff, 0);
}

void TakeTransportOrders(TAudioContext& c, int frames) {
  TTransportOrders& o = c.Orders;
  TFluidPlayer* player = c.Player.load();
  std::unique_lock<std::mutex> lock(o.Lock, std::try_to_lock);
  c.TakingOrders = true;
  if (lock.owns_lock() && player) {
    if (o.Silence) SilenceAll(c, player);
    o.Silence = false;
    bool moved = false;
    if (o.SeekTick >= 0) {
      TakeSeek(c, o, player);
      moved = o.SeekTick < 0;
    }
    if (o.Resume) {
      TakeResume(c, o, player);
      moved = true;
    }
    if (moved) KeepNotesOfTheMove(c, o, player);
  }
  EndSongBeforeTheClockRunsOut(c, player);
  c.TakingOrders = false;
  o.ConfirmAfterRender = frames >= kFluidStep && PlayerPlaying(c, player);
}

int RenderMainSynth(TAudioContext& c, int frames, int nfx, float* fx[], int nout, float* out[]) {
  TTransportOrders& o = c.Orders;
  const TFluidApi& api = *c.Api;
  if (o.Striking.empty() || nfx > kMaxBuffers || nout > kMaxBuffers)
    return api.fluid_synth_process(c.Synth, frames, nfx, fx, nout, out);
  // The first step: the player takes the move and sets the channels.
  const int first = std::min(frames, kFluidStep);
  int r = ProcessFrom(c, 0, first, nfx, fx, nout, out);
  if (r == kFluidOk) c.StruckChannels |= StrikeHeldNotes(c, o.Striking);
  o.Striking.clear();
  if (r == kFluidOk && first < frames) r = ProcessFrom(c, first, frames - first, nfx, fx, nout, out);
  return r;
}

// Playing at the block's start and still at its end, the player has run
// its callback at least once in between with what it was handed.
void ConfirmTakenSeek(TAudioContext& c) {
  TTransportOrders& o = c.Orders;
  if (o.ConfirmAfterRender && PlayerPlaying(c, c.Player.load())) o.SeekTaken.store(o.SeekHanded);
}

namespace {

void UpdateAtTheTick(TTransportOrders& o) { o.AtTheTick.store(o.StrikeArmed || o.SeekTick >= 0); }

// The player has taken the move and played on to `tick`: what it has played
// of a held key since the move's tick stands, the other keys are struck.
void StrikeWhatTheMoveHolds(TAudioContext& c, TTransportOrders& o, int tick) {
  size_t kept = 0;
  for (size_t i = 0; i < o.Striking.size(); ++i)
    if (i >= o.StrikingUntil.size() || o.StrikingUntil[i] > tick) o.Striking[kept++] = o.Striking[i];
  o.Striking.erase(o.Striking.begin() + ptrdiff_t(kept), o.Striking.end());
  c.StruckChannels |= StrikeHeldNotes(c, o.Striking);
}

// The player silences its own notes as it takes the seek, the engine's own
// go here; a seek the player refuses is handed at its next tick.
void HandSeekAtTheTick(TAudioContext& c, TTransportOrders& o, TFluidPlayer* player) {
  SilenceStruckNotes(c);
  if (c.Api->fluid_player_seek(player, o.SeekTick) != kFluidOk) return;
  o.SeekHanded = o.SeekNumber;
  o.SeekTick = -1;
  o.Striking.swap(o.HeldNotes);
  o.StrikingUntil.swap(o.HeldUntil);
  o.HeldNotes.clear();
  o.HeldUntil.clear();
  o.StrikeArmed = true;
}

}  // namespace

int TakeMovesAtTheTick(void* data, int tick) {
  TAudioContext& c = *static_cast<TAudioContext*>(data);
  TTransportOrders& o = c.Orders;
  if (!o.AtTheTick.load()) return kFluidOk;
  std::unique_lock<std::mutex> lock(o.Lock, std::try_to_lock);
  if (!lock.owns_lock()) return kFluidOk;
  if (o.StrikeArmed) {
    o.StrikeArmed = false;
    o.SeekTaken.store(o.SeekHanded);
    // A seek asked since goes on from elsewhere.
    if (o.SeekTick < 0) StrikeWhatTheMoveHolds(c, o, tick);
    o.Striking.clear();
    o.StrikingUntil.clear();
  }
  TFluidPlayer* player = c.Player.load();
  if (o.SeekTick >= 0 && player) HandSeekAtTheTick(c, o, player);
  UpdateAtTheTick(o);
  return kFluidOk;
}

void KeepSeekForTheTick(TTransportOrders& o, int32_t tick, uint32_t number,
                        std::vector<THeldNote> held, std::vector<int32_t> until) {
  o.SeekTick = tick;
  o.SeekNumber = number;
  o.HeldNotes = std::move(held);
  o.HeldUntil = std::move(until);
  UpdateAtTheTick(o);
}

void StrikeAfterTheMove(TTransportOrders& o, std::vector<THeldNote> held,
                        std::vector<int32_t> until) {
  ForgetMovesAtTheTick(o);
  o.Striking = std::move(held);
  o.StrikingUntil = std::move(until);
  o.StrikeArmed = true;
  UpdateAtTheTick(o);
}

void ForgetMovesAtTheTick(TTransportOrders& o) {
  o.SeekTick = -1;
  o.HeldNotes.clear();
  o.HeldUntil.clear();
  o.StrikeArmed = false;
  o.Striking.clear();
  o.StrikingUntil.clear();
  UpdateAtTheTick(o);
}

void ClearTransportOrders(TAudioContext& c) {
  TTransportOrders& o = c.Orders;
  std::lock_guard<std::mutex> lock(o.Lock);
  ForgetMovesAtTheTick(o);
  o.Silence = false;
  o.SeekTick = -1;
  o.SeekNumber = 0;
  o.Resume = false;
  o.HeldNotes.clear();
  o.SeekDoublingKnown = false;
  o.Striking.clear();
  o.ResumeAsked.store(false);
  o.SeekTaken.store(0);
  o.SeekHanded = 0;
  o.ConfirmAfterRender = false;
}

}  // namespace vek
