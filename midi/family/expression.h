// Expression shaping of the sustained families (control change 11): slow
// string fades are kept and filled in, momentary dips are removed, falls
// are limited to 25 values per 120 ticks, and the result is mapped into
// the family's range; on strings expression becomes controller 13, which
// the synthesiser set-up turns into a darker tone instead of a lower level.
#pragma once
#include "midi/family/toolkit.h"

namespace vek {

// Works on the channels of mask (never index 9). Dips get edit's delete
// marks; the fill-in of long fades goes to inserts (copies of the fade's
// events, keeping their Order, in the order they must sound: several can
// share a tick); both take effect at the track's rebuild.
void ShapeExpression(TArrayEventi& track, const TChannelMask& mask, TFamilyContext& ctx,
                     TTrackEdit& edit, TArrayEventi& inserts);

}  // namespace vek
