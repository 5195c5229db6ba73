// How long a song rings out after its last event.
//
// FluidSynth's player plays on past the song's last event for as long as a
// voice of the main synthesiser sounds (it lets the sustain and sostenuto
// pedals go there first), and then for the reverb's tail: the last notes'
// release is heard, and the song ends. A note the song never ends (a held
// organ, a looped sample) would keep it playing for ever. So what still
// sounds kRingOutReleaseSeconds after the last event is released on every
// synthesiser, as a note-off would (its release and the reverb are heard);
// what a release longer than the rest leaves sounding at
// kRingOutSilenceSeconds goes silent. The player then ends the song as at
// any end, at most kRingOutLongestSeconds after its last event.
#pragma once

namespace vek {

struct TAudioContext;

constexpr double kRingOutReleaseSeconds = 6;
constexpr double kRingOutSilenceSeconds = 8;
// FluidSynth's player plays on this long once its last voice has ended.
constexpr double kPlayerTailSeconds = 2;
constexpr double kRingOutLongestSeconds = kRingOutSilenceSeconds + kPlayerTailSeconds;

// FluidSynth's player's tick callback (data: the context), on the thread
// that runs the player (the audio thread; the interface thread while the
// engine primes the player): takes the transport's moves on FluidSynth's
// own driver (TakeMovesAtTheTick), sets the doubling of the tick a seek went
// to on our callback (DoublingAtTheTick), and bounds the ring-out. The
// player's clock runs on the main synthesiser's samples, so the bound is
// counted in the song's own audio time, whatever the load.
int PlayerTick(void* data, int tick);

// Forgets the ring-out of the song before: only while no thread runs the
// player.
void ForgetRingOut(TAudioContext& c);

}  // namespace vek
