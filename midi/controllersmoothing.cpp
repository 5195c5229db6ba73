#include "midi/controllersmoothing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace vek {

namespace {

// The ramp between two control changes of one controller: at most one
// point per 1/24 beat and never more points than the value steps allow,
// all strictly between the two events.
void AddRamp(const TEventoMidi& from, const TEventoMidi& to, int32_t division,
             TArrayEventi& added) {
  const int64_t dt = to.Tick - from.Tick;
  const int dv = int(to.Data2) - int(from.Data2);
  if (dt <= 0 || dt > 3 * int64_t(division) || std::abs(dv) < 2) return;
  const int64_t step = std::max<int64_t>(1, division / 24);
  int64_t n = std::abs(dv) - 1;
  n = std::min(n, dt / step - 1);
  for (int64_t k = 1; k <= n; ++k) {
    const int value = int(from.Data2) + int(std::nearbyint(double(dv * k) / double(n + 1)));
    TEventoMidi e = ChannelEvent(from.Tick + (k * dt) / (n + 1), 0xB0, from.Channel, from.Data1,
                                 uint8_t(value), -1);
    added.push_back(std::move(e));
  }
}

}  // namespace

int SmoothTrackControllers(TArrayEventi& track, int32_t division) {
  // Last position of controller 7 ([0]) and 11 ([1]) per channel.
  std::array<std::array<ptrdiff_t, 2>, 16> last;
  for (auto& l : last) l = {-1, -1};
  TArrayEventi added;
  for (size_t k = 0; k < track.size(); ++k) {
    const TEventoMidi& e = track[k];
    if (e.Status != 0xB0 || e.Channel == 9 || (e.Data1 != 7 && e.Data1 != 11)) continue;
    ptrdiff_t& slot = last[e.Channel & 0x0F][e.Data1 == 7 ? 0 : 1];
    const ptrdiff_t previous = slot;
    slot = ptrdiff_t(k);
    if (previous >= 0) AddRamp(track[size_t(previous)], e, division, added);
  }
  if (added.empty()) return 0;
  const int count = int(added.size());
  for (TEventoMidi& e : added) track.push_back(std::move(e));
  SortEvents(track);
  return count;
}

bool SmoothControllers(const std::string& inFile, std::string& outFile) {
  TTrackPassSpec spec;
  spec.Prefix = "smooth_";
  spec.CheckChunkType = false;
  spec.Division = TDivisionRule::Refuse;
  spec.TrueOnlyWhenChanged = true;
  return RunTrackPass(inFile, spec, [](TArrayEventi& track, size_t, int32_t division) {
    return SmoothTrackControllers(track, division) > 0;
  }, outFile);
}

}  // namespace vek
