#include "midi/family/guitarexpression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

namespace {

constexpr int32_t kNearCentre = 250;
constexpr int32_t kLargeBend = 1000;
constexpr double kRampMs = 300.0;
constexpr double kChordMs = 30.0;
constexpr int32_t kNoRamp = -1;

using TWork = TSubPassTrack;

TEventoMidi CopyAt(const TEventoMidi& bend, const TEventoMidi& note, int32_t below) {
  TEventoMidi e = bend;
  e.Tick = note.Tick;
  e.Order = note.Order - below;
  return e;
}

// First walk. RampStart[k] is where a walk back from bend k would end: the
// first bend of the unmarked run of off-centre bends ending at k when the
// run is preceded by a near-centre bend, else kNoRamp. Kept as the list
// grows, so a chord after a long run does not walk the run once per note.
void ScaleAndCollapse(TWork& w, int ch) {
  std::vector<int32_t> bends, rampStart;
  for (size_t k = 0; k < w.Track.size(); ++k) {
    TEventoMidi& e = w.Track[k];
    if (!IsChannelMessage(e) || (e.Channel & 0x0F) != ch) continue;
    if (IsControlChange(e, 1)) {
      e.Data2 = uint8_t(std::clamp<int64_t>(RoundHalfEven(double(e.Data2 & 0x7F) * 0.35), 0, 127));
    } else if (IsControlChange(e, 64)) {
      e.Data2 = 0;
    } else if (IsPitchBend(e)) {
      int32_t start = kNoRamp;
      if (!bends.empty()) {
        const size_t prev = size_t(bends.back());
        if (w.Edit.Deleted[prev]) start = kNoRamp;
        else if (std::abs(BendOffset(w.Track[prev])) <= kNearCentre) start = int32_t(bends.size());
        else start = rampStart.back();
      }
      bends.push_back(int32_t(k));
      rampStart.push_back(start);
    } else if (IsNoteOn(e) && !bends.empty()) {
      const size_t last = bends.size() - 1;
      const size_t l = size_t(bends[last]);
      if (w.Edit.Deleted[l] || std::abs(BendOffset(w.Track[l])) <= kLargeBend) continue;
      const int32_t s = rampStart[last];
      if (s == kNoRamp || size_t(s) >= last) continue;
      const TEventoMidi& first = w.Track[size_t(bends[size_t(s)])];
      if (w.Ms(first.Tick, e.Tick) > kRampMs) continue;
      for (size_t b = size_t(s); b <= last; ++b) w.Edit.Deleted[size_t(bends[b])] = 1;
      w.Edit.Inserts.push_back(CopyAt(w.Track[l], e, 1));
      ++w.Count;
    }
  }
}

// Second walk: bends in silence move to the next note-on; large bends under
// a chord are centred. Bends left in silence after the channel's last note
// stay where they are, whatever happens elsewhere in the track.
void PlaceBends(TWork& w, int ch) {
  TSoundingNotes sounding;
  int64_t pending = -1;
  std::vector<size_t> silent;
  for (size_t k = 0; k < w.Track.size(); ++k) {
    TEventoMidi& e = w.Track[k];
    if (!IsChannelMessage(e) || (e.Channel & 0x0F) != ch) continue;
    if (IsNoteOn(e)) {
      if (pending >= 0) w.Edit.Inserts.push_back(CopyAt(w.Track[size_t(pending)], e, 2));
      pending = -1;
      silent.clear();
    }
    sounding.Feed(e);
    if (IsPitchBend(e) && !w.Edit.Deleted[k]) {
      if (sounding.Total == 0) {
        w.Edit.Deleted[k] = 1;
        pending = int64_t(k);
        silent.push_back(k);
      } else if (sounding.Total >= 2 && std::abs(BendOffset(e)) > kNearCentre &&
                 sounding.ChordWithin(w.Tempo, w.Ppq, kChordMs)) {
        SetBendValue(e, 8192);
        ++w.Count;
      }
    }
  }
  for (size_t k : silent) w.Edit.Deleted[k] = 0;
}

}  // namespace

void CleanGuitarExpression(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                           int32_t ppq, int32_t& count) {
  SortAndRenumber(track);
  TWork w(track, tempo, ppq, count);
  ForEachMaskedChannel(mask, [&](int ch) {
    ScaleAndCollapse(w, ch);
    PlaceBends(w, ch);
  });
  // Rebuilt only when a bend was added; otherwise every event stays.
  w.Finish();
}

}  // namespace vek
