#include "midi/controllersmoothing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace vek {

namespace {

// The ramp between two control changes of one controller: at most one
// point per 1/24 beat and never more points than the value steps allow,
// all strictly between the two events. False, adding nothing, when the
// ramp would take added past maxAdded events.
bool AddRamp(const TEventoMidi& from, const TEventoMidi& to, int32_t division,
             TArrayEventi& added, size_t maxAdded) {
  const int64_t dt = to.Tick - from.Tick;
  const int dv = int(to.Data2) - int(from.Data2);
  if (dt <= 0 || dt > 3 * int64_t(division) || std::abs(dv) < 2) return true;
  const int64_t step = std::max<int64_t>(1, division / 24);
  int64_t n = std::abs(dv) - 1;
  n = std::min(n, dt / step - 1);
  if (n > 0 && uint64_t(n) > maxAdded - std::min(maxAdded, added.size())) return false;
  for (int64_t k = 1; k <= n; ++k) {
    const int value = int(from.Data2) + int(std::nearbyint(double(dv * k) / double(n + 1)));
    TEventoMidi e = ChannelEvent(from.Tick + (k * dt) / (n + 1), 0xB0, from.Channel, from.Data1,
                                 uint8_t(value), -1);
    added.push_back(std::move(e));
  }
  return true;
}

}  // namespace

int64_t SmoothTrackControllers(TArrayEventi& track, int32_t division, size_t maxAdded) {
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
    if (previous >= 0 && !AddRamp(track[size_t(previous)], e, division, added, maxAdded))
      return -1;
  }
  if (added.empty()) return 0;
  const int64_t count = int64_t(added.size());
  track.reserve(track.size() + added.size());
  for (TEventoMidi& e : added) track.push_back(std::move(e));
  SortEvents(track);
  return count;
}

bool SmoothControllers(const std::string& inFile, std::string& outFile) {
  TTrackPassSpec spec;
  spec.Prefix = "smooth_";
  spec.Division = TDivisionRule::Refuse;
  spec.TrueOnlyWhenChanged = true;
  // A ramp can turn one control change into 71 events. The output may hold
  // no more events than a reader accepts (kMaxMidiEvents): ramps that would
  // take it past that fail the pass, rather than exhaust memory or leave a
  // file the next step cannot read. held counts the tracks done so far.
  size_t held = 0;
  return RunTrackPass(inFile, spec, [&held](TArrayEventi& track, size_t, int32_t division) {
    const size_t room = kMaxMidiEvents - std::min(kMaxMidiEvents, held + track.size());
    const int64_t added = SmoothTrackControllers(track, division, room);
    if (added < 0) throw std::length_error("too many ramp points");
    held += track.size();
    return added > 0;
  }, outFile);
}

}  // namespace vek
