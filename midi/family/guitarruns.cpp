#include "midi/family/guitarruns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

namespace {

class TRunThinner {
 public:
  TRunThinner(TArrayEventi& track, const TTempoMap& tempo, int32_t ppq, int32_t& count)
      : s_(track, tempo, ppq, count), track_(track), tempo_(tempo), ppq_(s_.Ppq),
        half_(std::max<int64_t>(1, s_.Ppq / 2)) {
    // A tempo below 1 plays as 500000, as TempoAt reads it: taken as 1 it
    // would widen the reach to the whole song and make the clash search
    // quadratic.
    int64_t fastest = 500000;
    for (int32_t v : tempo.Values) fastest = std::min<int64_t>(fastest, v < 1 ? 500000 : v);
    reach_ = 150 * 1000 * int64_t(ppq_) / fastest + 1;
  }

  void Channel(int ch, bool rewriting) {
    ch_ = ch;
    rewriting_ = rewriting;
    BuildNoteList(track_, ch, TNoteMatch::LatestOpen, TNoteListing::EveryNoteOn, notes_);
    played_.clear();
    for (const TNote& n : notes_)
      if (n.Off >= 0) played_.push_back(n);
    if (played_.size() < 3) return;
    GroupOnsets(played_, tempo_, ppq_, 8.0, groups_);
    for (size_t k = 0; k < groups_.size();) {
      if (!Single(k)) {
        ++k;
        continue;
      }
      size_t end = k + 1;
      while (end < groups_.size() && Single(end) &&
             Ms(Onset(end - 1), Onset(end)) <= 220.0)
        ++end;
      if (end - k >= 3) Run(k, end);
      k = end;
    }
  }

  // Removes the notes marked for deletion and sorts, when anything changed.
  void Finish() { s_.Finish(); }

 private:
  double Ms(int64_t a, int64_t b) const { return s_.Ms(a, b); }
  bool Single(size_t g) const { return groups_[g].First == groups_[g].Last; }
  // The note of single-note group g.
  const TNote& Note(size_t g) const { return played_[size_t(groups_[g].First)]; }
  int64_t Onset(size_t g) const { return Note(g).OnTick; }

  // Runs are groups [k, end), one note each: note index a = group first.
  void Run(size_t k, size_t end) {
    const size_t len = end - k;
    pitch_.resize(len);
    drop_.assign(len, 0);
    for (size_t x = 0; x < len; ++x) pitch_[x] = Note(k + x).Pitch;
    const bool ornament = Ornaments();
    Scales(k);
    const int64_t onset = Onset(k);
    if (!rewriting_) {
      if (ornament) ornaments_[size_t(ch_)].push_back(onset);
      return;
    }
    Soften(k, ornament, ornament && Clash(onset));
    // Dropped notes are marked first, so that legato passes over them.
    for (size_t x = 0; x < len; ++x) {
      if (!drop_[x]) continue;
      s_.Delete(Note(k + x));
      ++s_.Count;
    }
    Legato(k);
  }

  bool Ornaments() {
    bool any = false;
    const size_t len = pitch_.size();
    for (size_t x = 1; x + 1 < len; ++x) {
      if (pitch_[x] - pitch_[x - 1] != 1 || pitch_[x + 1] != pitch_[x - 1] || drop_[x - 1]) continue;
      drop_[x] = 1;
      any = true;
      if (x + 1 < len - 1) drop_[x + 1] = 1;
    }
    return any;
  }

  // Stepwise scales of five or more notes keep every third note, unless
  // they are fast chromatic runs.
  void Scales(size_t k) {
    const size_t len = pitch_.size();
    for (size_t x = 0; x + 1 < len;) {
      const int dir = pitch_[x + 1] > pitch_[x] ? 1 : (pitch_[x + 1] < pitch_[x] ? -1 : 0);
      size_t y = x;
      while (y + 1 < len && pitch_[y + 1] != pitch_[y] && std::abs(pitch_[y + 1] - pitch_[y]) <= 3 &&
             (pitch_[y + 1] > pitch_[y] ? 1 : -1) == dir)
        ++y;
      if (y - x + 1 >= 5 && !FastChromatic(k, x, y))
        for (size_t z = x + 1; z < y; ++z)
          if ((z - x) % 3 != 0) drop_[z] = 1;
      x = std::max(y, x + 1);
    }
  }

  bool FastChromatic(size_t k, size_t x, size_t y) const {
    for (size_t z = x; z < y; ++z)
      if (std::abs(pitch_[z + 1] - pitch_[z]) != 1 ||
          Ms(Onset(k + z), Onset(k + z + 1)) > 70.0)
        return false;
    return true;
  }

  // Another guitar channel of a higher index ornaments within 150 ms.
  bool Clash(int64_t onset) const {
    for (int other = ch_ + 1; other < 16; ++other) {
      const std::vector<int64_t>& ticks = ornaments_[size_t(other)];
      // The ticks ascend. After the onset the nearest is the closest in
      // time; before it each takes its own tempo, so every tick that could
      // lie within 150 ms at the fastest tempo of the song is tried.
      auto at = std::lower_bound(ticks.begin(), ticks.end(), onset);
      if (at != ticks.end() && Ms(onset, *at) <= 150.0) return true;
      while (at != ticks.begin() && onset - *(at - 1) <= reach_) {
        --at;
        if (Ms(*at, onset) <= 150.0) return true;
      }
    }
    return false;
  }

  void Soften(size_t k, bool ornament, bool clash) {
    bool havePitch = false, haveOnset = false;
    int32_t lastPitch = 0;
    int64_t lastOnset = 0;
    for (size_t x = 0; x < pitch_.size(); ++x) {
      if (drop_[x]) continue;
      const TNote& n = Note(k + x);
      const bool close = haveOnset && Ms(lastOnset, n.OnTick) <= 130.0;
      lastOnset = n.OnTick;
      haveOnset = true;
      const int64_t off = n.OnTick % half_;
      const bool nearGrid =
          std::min(off, half_ - off) <= TicksForMs(tempo_, ppq_, 50.0, n.OnTick);
      const bool leap = havePitch && std::abs(n.Pitch - lastPitch) >= 3;
      if (ornament && x != 0 && !nearGrid && !leap) {
        if (clash) {
          drop_[x] = 1;
          continue;
        }
        if (close) {
          uint8_t& v = track_[size_t(n.On)].Data2;
          const int soft = std::max(28, int(v) * 6 / 10);
          if (soft < v) v = uint8_t(soft);
        }
      }
      lastPitch = n.Pitch;
      havePitch = true;
    }
  }

  // Each kept note is held into the next kept one; never shortened, and
  // never past the next note of its own key that stays.
  void Legato(size_t k) {
    size_t prev = pitch_.size();
    for (size_t x = 0; x < pitch_.size(); ++x) {
      if (drop_[x]) continue;
      if (prev < pitch_.size()) Hold(k, prev, x);
      prev = x;
    }
  }

  void Hold(size_t k, size_t xa, size_t xb) {
    const TNote& a = Note(k + xa);
    const TNote& b = Note(k + xb);
    const int64_t wanted = a.Pitch == b.Pitch ? b.OnTick - 1
                                              : b.OnTick + TicksForMs(tempo_, ppq_, 15.0, b.OnTick);
    const int64_t before = track_[size_t(a.Off)].Tick;
    if (before >= wanted) return;
    s_.Guard().MoveNoteOff(track_, a.On, a.Off, wanted, &s_.Edit.Deleted);
    if (track_[size_t(a.Off)].Tick != before) s_.Changed = true;
  }

  TSubPassTrack s_;
  TArrayEventi& track_;
  const TTempoMap& tempo_;
  const int32_t ppq_;
  const int64_t half_;
  int64_t reach_ = 0;  // ticks beyond which no earlier tick is within 150 ms
  std::array<std::vector<int64_t>, 16> ornaments_;
  int ch_ = 0;
  bool rewriting_ = false;
  std::vector<TNote> notes_;
  std::vector<TNote> played_;  // the notes with a note-off
  std::vector<TNoteGroup> groups_;
  std::vector<int32_t> pitch_;
  std::vector<char> drop_;
};

}  // namespace

void ThinGuitarRuns(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                    int32_t ppq, int32_t& count) {
  SortEvents(track);
  TRunThinner thinner(track, tempo, ppq, count);
  for (bool rewriting : {false, true})
    ForEachMaskedChannel(mask, [&](int ch) { thinner.Channel(ch, rewriting); });
  thinner.Finish();
}

}  // namespace vek
