#include "midi/family/legatochains.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

namespace {

class TChainBender {
 public:
  TChainBender(TArrayEventi& track, const TTempoMap& tempo, int32_t ppq, int32_t& count)
      : s_(track, tempo, ppq, count), track_(track) {}

  void Channel(int ch) {
    ch_ = ch;
    BuildNoteList(track_, ch, TNoteMatch::LatestOpen, TNoteListing::EveryNoteOn, notes_);
    range_ = BuildBendList(track_, ch, false, bends_);
    bendTicks_.clear();
    bigBefore_.assign(1, 0);
    for (const TBendEntry& b : bends_) {
      bendTicks_.push_back(b.Tick);
      bigBefore_.push_back(bigBefore_.back() + (std::abs(b.Offset) > 250 ? 1 : 0));
    }
    const size_t n = notes_.size();
    Chains();
    for (size_t k = 0; k + 1 < n;) {
      if (notes_[k].Off < 0) {
        ++k;
        continue;
      }
      const size_t m = chainEnd_[k];
      if (m == k) {
        ++k;
      } else if (ChordAt(k, m)) {
        Collapse(k, m);
        k = m + 1;
      } else if (Convert(k, m)) {
        k = m + 1;
      } else {
        ++k;
      }
    }
  }

  void Finish() { s_.Finish(); }

 private:
  double Ms(int64_t a, int64_t b) const { return s_.Ms(a, b); }

  // Links depend on the two notes only, so each chain is found once from
  // its end: chainEnd_[i] is the last note of the chain that note i starts,
  // and farFrom_[i] tells whether a note from i to that end lies further
  // than the bend range from the end's pitch.
  void Chains() {
    const size_t n = notes_.size();
    chainEnd_.resize(n);
    farFrom_.resize(n);
    for (size_t i = n; i-- > 0;) {
      const bool linked = i + 1 < n && notes_[i].Off >= 0 && notes_[i + 1].Off >= 0 && Linked(i, i + 1);
      chainEnd_[i] = linked ? chainEnd_[i + 1] : i;
      const size_t end = chainEnd_[i];
      farFrom_[i] = i < end && (std::abs(notes_[i].Pitch - notes_[end].Pitch) > range_ ||
                                (i + 1 < end && farFrom_[i + 1]));
    }
  }

  bool Linked(size_t a, size_t b) const {
    const TNote& na = notes_[a];
    const TNote& nb = notes_[b];
    if (na.OnTick >= nb.OnTick || Ms(na.OnTick, na.OffTick) > 160.0) return false;
    const double join =
        nb.OnTick < na.OffTick ? Ms(nb.OnTick, na.OffTick) : Ms(na.OffTick, nb.OnTick);
    const int step = std::abs(nb.Pitch - na.Pitch);
    if (join > 30.0 || step < 1 || step > 2) return false;
    const size_t from = a >= 8 ? a - 8 : 0, to = std::min(notes_.size() - 1, b + 8);
    for (size_t c = from; c <= to; ++c) {
      if (c == a || c == b) continue;
      const int64_t s = std::max(notes_[c].OnTick, na.OnTick);
      const int64_t e = std::min(notes_[c].OffTick, nb.OnTick);
      if (s < e && Ms(s, e) > 30.0) return false;
    }
    return true;
  }

  // Notes outside the chain k..m, with a note-off, that start within
  // 30 ms of note m; gathered into chord_. True when there is one.
  bool ChordAt(size_t k, size_t m) {
    chord_.clear();
    const size_t from = m >= 6 ? m - 6 : 0, to = std::min(notes_.size() - 1, m + 6);
    for (size_t j = from; j <= to; ++j) {
      if ((j >= k && j <= m) || notes_[j].Off < 0) continue;
      const int64_t a = std::min(notes_[j].OnTick, notes_[m].OnTick);
      const int64_t b = std::max(notes_[j].OnTick, notes_[m].OnTick);
      if (std::fabs(Ms(a, b)) <= 30.0) chord_.push_back(j);
    }
    return !chord_.empty();
  }

  // The chain's earlier notes go; the chord moves back to the chain's
  // first onset, at least as loud as the chain's loudest note.
  void Collapse(size_t k, size_t m) {
    const int64_t t = notes_[k].OnTick;
    uint8_t v = 0;
    for (size_t x = k; x < m; ++x) {
      v = std::max<uint8_t>(v, track_[size_t(notes_[x].On)].Data2);
      s_.Delete(notes_[x]);
    }
    chord_.push_back(m);
    for (size_t j : chord_) s_.StartAt(notes_[j], t, v);
    s_.Count += int32_t(m - k);
  }

  // The bend in force at tick t (0 before the first).
  int32_t BendAt(int64_t t) const {
    const size_t after = size_t(std::upper_bound(bendTicks_.begin(), bendTicks_.end(), t) -
                                bendTicks_.begin());
    return after == 0 ? 0 : bends_[after - 1].Offset;
  }

  bool Refused(size_t k, size_t m, int32_t bend) const {
    const int64_t start = notes_[k].OnTick;
    for (size_t x = k >= 8 ? k - 8 : 0; x < k; ++x)
      if (notes_[x].OffTick > start && Ms(start, notes_[x].OffTick) > 30.0) return true;
    if (std::abs(bend) > 250) return true;
    const auto first = std::lower_bound(bendTicks_.begin(), bendTicks_.end(), start);
    const auto last = std::lower_bound(bendTicks_.begin(), bendTicks_.end(), notes_[m].OnTick);
    if (bigBefore_[size_t(last - bendTicks_.begin())] > bigBefore_[size_t(first - bendTicks_.begin())])
      return true;
    return farFrom_[k];
  }

  void AddBend(int64_t tick, int64_t value, int32_t order) {
    TEventoMidi e = PitchBendEvent(tick, ch_, value, order);
    e.Origin = kOriginLegatoChain;
    s_.Edit.Inserts.push_back(std::move(e));
  }

  // One note at the chain's last pitch from its first onset; bends make it
  // sound each written pitch in turn and return to the previous bend.
  bool Convert(size_t k, size_t m) {
    const int32_t base = notes_[m].Pitch;
    const int32_t bend = BendAt(notes_[k].OnTick);
    if (Refused(k, m, bend)) return false;
    for (size_t x = k; x < m; ++x) {
      const TNote& n = notes_[x];
      const float value = float(bend) + 8192.0f +
                          float(n.Pitch - base) * 8192.0f / float(range_);
      const int32_t order = track_[size_t(n.On)].Order;
      AddBend(n.OnTick, RoundHalfEven(value), x == k ? order - 1 : order);
      if (x != k) s_.Edit.Mark(size_t(n.On));
      s_.Edit.Mark(size_t(n.Off));
    }
    const TNote& last = notes_[m];
    AddBend(last.OnTick, int64_t(bend) + 8192, track_[size_t(last.On)].Order);
    s_.Edit.Mark(size_t(last.On));
    s_.Guard().Repitch(track_, notes_[k].On, -1, base);
    s_.Count += int32_t(m - k);
    return true;
  }

  TSubPassTrack s_;
  TArrayEventi& track_;
  int ch_ = 0;
  int32_t range_ = 2;
  std::vector<TNote> notes_;
  std::vector<size_t> chainEnd_;
  std::vector<char> farFrom_;
  std::vector<size_t> chord_;
  std::vector<TBendEntry> bends_;
  std::vector<int64_t> bendTicks_;
  std::vector<int32_t> bigBefore_;  // bends above 250 among the first i
};

}  // namespace

void BendLegatoChains(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                      int32_t ppq, int32_t& count) {
  SortAndRenumber(track);
  TChainBender bender(track, tempo, ppq, count);
  ForEachMaskedChannel(mask, [&](int ch) { bender.Channel(ch); });
  bender.Finish();
}

}  // namespace vek
