// Pitch-bend vibrato regularisation of the family corrections: a wheel
// vibrato on a sustained note becomes a regular synthetic vibrato of about
// 5.5 Hz that fades in; a single large bend gesture that comes back is
// softened to 60 % of its depth.
#pragma once
#include "midi/family/toolkit.h"

namespace vek {

// Generated vibrato steps of one note are capped here: a long note at a
// tiny tempo value would otherwise ask for millions of steps.
constexpr int64_t kMaxVibratoStepsPerNote = 4096;

// Works on the channels of mask (never index 9) in track order. New bends
// go to edit.Inserts (steps with Order 4000000 + n, resets 5000000 + n,
// n counting the queue), bends to drop get edit's delete marks; both
// take effect at the track's rebuild. Generated events count against
// ctx.Budget.
// Listed bends change their values in place.
void RegulariseBendVibrato(TArrayEventi& track, const TChannelMask& mask, TFamilyContext& ctx,
                           TTrackEdit& edit);

}  // namespace vek
