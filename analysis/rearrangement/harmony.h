// The rearrangement's harmony helpers: the chord sounding at a tick, the
// pitch of a bass note and the voicing of a chord, and the programs of the
// new bass and comping parts.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/chords.h"
#include "analysis/rearrangement/styles.h"

namespace vek {

using TIntArr = std::vector<int32_t>;

// The index of the chord sounding at tick, or -1. A chord of negative
// confidence marks a stretch without a reliable chord: it gives -1, unless
// holdChords is set (the run's MantieniAccordi), when the nearest earlier
// reliable chord is answered even though it has ended. lastReliable, when
// given, is UltimiAccordiSicuri(chords): the held chord is then looked up
// instead of searched for backwards, which a long unreliable stretch would
// make quadratic over a song's steps.
int32_t AccordoAlTick(const TAccordiV2& chords, int64_t tick, bool holdChords,
                      const TIntArr* lastReliable = nullptr);
// For each chord, the index of the last reliable chord at or before it, or -1.
TIntArr UltimiAccordiSicuri(const TAccordiV2& chords);

// Semitones from the root to the third (3, 4, or the suspended 2 or 5) and
// to the fifth (6, 7 or 8) of a quality.
int32_t TerzaAccordo(TQualitaAccordoV2 quality);
int32_t QuintaAccordo(TQualitaAccordoV2 quality);

// GM programs (0-based) of the new bass and comping parts.
int32_t ProgrammaBasso(TStileRiarr style);
int32_t ProgrammaAccordi(TStileRiarr style);

// The bass pitch of a selector (0 root, 1 third, 2 fifth, 3 sixth, 4
// octave; any other value is the root): roots to sixths in 36..52, the
// octave in 48..59; selector 0 of an inverted chord plays its bass.
int32_t AltezzaBasso(const TAccordoV2& chord, int32_t selector);

// The chord's three or four pitches, each in 55..66 before any pitch a
// semitone below another is taken an octave down.
TIntArr DisposizioneAccordo(const TAccordoV2& chord);

}  // namespace vek
