#include "midi/family/chordslides.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

namespace {

class TSlideCollapser {
 public:
  TSlideCollapser(TArrayEventi& track, const TTempoMap& tempo, int32_t ppq, int32_t& count)
      : s_(track, tempo, ppq, count) {}

  void Channel(int ch) {
    BuildNoteList(s_.Track, ch, TNoteMatch::LatestOpen, TNoteListing::EveryNoteOn, notes_);
    FlagFastRuns();
    Group();
    Chains();
    for (size_t g = 0; g + 1 < groups_.size();) {
      const size_t h = chainEnd_[g];
      if (h > g && Slide(g, h)) {
        Collapse(g, h);
        g = h + 1;
      } else {
        ++g;
      }
    }
  }

  void Finish() { s_.Finish(); }

 private:
  double Ms(int64_t a, int64_t b) const { return s_.Ms(a, b); }
  double Length(const TNote& n) const { return Ms(n.OnTick, n.OffTick); }
  size_t Size(size_t g) const { return size_t(groups_[g].Last - groups_[g].First + 1); }
  const TNote& First(size_t g) const { return notes_[size_t(groups_[g].First)]; }

  // Five or more notes a semitone apart, moving one way, at most 70 ms apart.
  void FlagFastRuns() {
    const size_t n = notes_.size();
    run_.assign(n, 0);
    for (size_t i = 0; i + 1 < n;) {
      size_t j = i;
      while (j + 1 < n && std::abs(notes_[j + 1].Pitch - notes_[j].Pitch) == 1 &&
             Ms(notes_[j].OnTick, notes_[j + 1].OnTick) <= 70.0 &&
             (j == i || notes_[j + 1].Pitch - notes_[j].Pitch == notes_[j].Pitch - notes_[j - 1].Pitch))
        ++j;
      if (j - i + 1 >= 5) std::fill(run_.begin() + ptrdiff_t(i), run_.begin() + ptrdiff_t(j) + 1, 1);
      i = std::max(j, i + 1);
    }
  }

  // Consecutive notes with a note-off whose onsets lie within 30 ms of the
  // group's first; a flagged note never shares a group.
  void Group() {
    groups_.clear();
    for (size_t i = 0; i < notes_.size(); ++i) {
      if (notes_[i].Off < 0) continue;
      const bool joins = !groups_.empty() && size_t(groups_.back().Last) + 1 == i &&
                         !run_[i] && !run_[i - 1] &&
                         Ms(First(groups_.size() - 1).OnTick, notes_[i].OnTick) <= 30.0;
      if (joins)
        groups_.back().Last = int32_t(i);
      else
        groups_.push_back({int32_t(i), int32_t(i)});
    }
  }

  // Links depend on the two groups only, so each chain is found once from
  // its end: chainEnd_[g] is the last group of the chain group g starts,
  // chordFrom_[g] whether a group from g to that end holds two notes.
  void Chains() {
    const size_t n = groups_.size();
    chainEnd_.resize(n);
    chordFrom_.resize(n);
    for (size_t g = n; g-- > 0;) {
      const bool linked = g + 1 < n && Linked(g, g + 1);
      chainEnd_[g] = linked ? chainEnd_[g + 1] : g;
      chordFrom_[g] = Size(g) >= 2 || (linked && chordFrom_[g + 1]);
    }
  }

  bool Linked(size_t h, size_t next) const {
    if (Size(h) > 3 || Size(next) > 3) return false;
    int64_t end = 0;
    for (int32_t i = groups_[h].First; i <= groups_[h].Last; ++i) {
      const TNote& n = notes_[size_t(i)];
      if (run_[size_t(i)] || Length(n) > 160.0) return false;
      end = std::max(end, n.OffTick);
    }
    for (int32_t i = groups_[next].First; i <= groups_[next].Last; ++i)
      if (run_[size_t(i)]) return false;
    const int64_t start = First(next).OnTick;
    if (std::fabs(Ms(std::min(end, start), std::max(end, start))) > 30.0) return false;
    for (int32_t i = groups_[next].First; i <= groups_[next].Last; ++i) {
      bool near = false;
      for (int32_t j = groups_[h].First; j <= groups_[h].Last && !near; ++j) {
        const int step = std::abs(notes_[size_t(i)].Pitch - notes_[size_t(j)].Pitch);
        near = step == 1 || step == 2;
      }
      if (!near) return false;
    }
    return true;
  }

  // A held target, a chord somewhere in the chain, and a quick one.
  bool Slide(size_t g, size_t h) const {
    bool held = false;
    for (int32_t i = groups_[h].First; i <= groups_[h].Last; ++i)
      held = held || Length(notes_[size_t(i)]) >= 250.0;
    return held && chordFrom_[g] && Ms(First(g).OnTick, First(h).OnTick) <= 450.0;
  }

  void Collapse(size_t g, size_t h) {
    const int64_t t = First(g).OnTick;
    uint8_t v = 0;
    for (int32_t i = groups_[g].First; i <= groups_[g].Last; ++i)
      v = std::max(v, s_.Track[size_t(notes_[size_t(i)].On)].Data2);
    // Only the leading groups' own notes go: a note-on without a note-off
    // that lies between two groups belongs to none of them and stays.
    for (size_t k = g; k < h; ++k)
      for (int32_t i = groups_[k].First; i <= groups_[k].Last; ++i) {
        s_.Delete(notes_[size_t(i)]);
        ++s_.Count;
      }
    for (int32_t i = groups_[h].First; i <= groups_[h].Last; ++i) s_.StartAt(notes_[size_t(i)], t, v);
  }

  TSubPassTrack s_;
  std::vector<TNote> notes_;
  std::vector<char> run_;  // per note: part of a fast chromatic run
  std::vector<TNoteGroup> groups_;
  std::vector<size_t> chainEnd_;
  std::vector<char> chordFrom_;
};

}  // namespace

void CollapseChordSlides(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                         int32_t ppq, int32_t& count) {
  SortEvents(track);
  TSlideCollapser collapser(track, tempo, ppq, count);
  ForEachMaskedChannel(mask, [&](int ch) { collapser.Channel(ch); });
  collapser.Finish();
}

}  // namespace vek
