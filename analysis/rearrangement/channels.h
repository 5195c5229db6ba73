// Which parts of a song the rearrangement replaces: bass lines, rhythmic
// chord parts and drums are marked removed in the song's tracks, melody,
// riffs, counter-melodies and regular guitar figures stay.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/midianalysis.h"
#include "analysis/rearrangement/events.h"
#include "analysis/rearrangement/styles.h"

namespace vek {

struct TEsitoCanali {
  // One entry per bar: the bar has drums (at least 4 drum note-ons), or
  // every bar when no bar has. Replaced parts are removed only there.
  std::vector<uint8_t> BattuteBatteria;
  int32_t NoteTolte = 0;       // note-ons marked removed
  std::string Report;          // one line per examined channel (Italian)
  std::array<bool, 16> Liberi{};  // the channel can take a new part
  bool BatteriaMantenuta = false;  // the song's own drums stay
  bool FiguraMantenuta = false;    // a rhythm guitar kept for its regular figure
};

// Decides channel by channel and marks the replaced events of tracks
// removed. map must hold at least one bar; melodyMask bit n leaves channel
// n alone (neither examined nor touched).
void DecidiCanali(TTracceR& tracks, const TMappaBattute& map, int32_t ppq, uint16_t melodyMask,
                  TStileRiarr style, TEsitoCanali& out);

}  // namespace vek
