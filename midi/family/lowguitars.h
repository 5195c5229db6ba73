// Overdriven and distortion guitars that play almost only in the bass
// register become a clean electric guitar at half velocity with more reverb:
// distortion on low notes turns to mud.
#pragma once
#include <cstdint>

#include "midi/family/types.h"
#include "midi/midicorrector.h"

namespace vek {

// Whole file: a selected channel of at least 20 note-ons, 90 % of them at
// pitch 45 or below, has its program changes to 29 or 30 turned into 27;
// such a channel's note-ons are halved and its reverb sends raised to 100.
// count grows by the number of channels switched.
void CleanLowDistortedGuitars(TTracceMidi& tracks, const TChannelMask& mask, int32_t& count);

}  // namespace vek
