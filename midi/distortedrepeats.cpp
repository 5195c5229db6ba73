/*
 * Joins closely repeated notes into held ones, and turns suspended fourths into thirds when
 * another channel plays a third. MergeDistortedRepeats only marks the events to drop and leaves
 * the track alone. FixGuitarSusChords reads such marks and passes over marked events, so it works
 * on the merged notes if it runs after the merge. Marks and track share indices, so nothing may be
 * inserted, removed or moved between the two.
 */
#include "midi/distortedrepeats.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "midi/familytoolkit.h"
#include "midi/windbalance.h"

namespace vek {

namespace {

constexpr int32_t kHeldBend = 100;

bool Marked(const std::vector<char>& marks, size_t k) { return k < marks.size() && marks[k]; }

struct TRepeatNote {
  size_t On, Off;
  int32_t BendOn, BendOff;
  uint8_t Pitch;
};

// Keeps one open note per pitch: a second note-on before the note-off replaces the first, which is
// then not listed, and a note without a note-off is dropped. marks is indexed unchecked, so it
// must cover the track.
void CollectRepeatNotes(const TArrayEventi& track, int ch, const std::vector<char>& marks,
                        std::vector<TRepeatNote>& notes) {
  std::array<int64_t, 128> start;
  std::array<int32_t, 128> bendAtStart{};
  start.fill(-1);
  int32_t bend = 0;
  notes.clear();
  for (size_t k = 0; k < track.size(); ++k) {
    const TEventoMidi& e = track[k];
    if (!IsChannelMessage(e) || (e.Channel & 0x0F) != ch || marks[k]) continue;
    const size_t pitch = e.Data1 & 0x7F;
    if (IsPitchBend(e)) {
      bend = BendOffset(e);
    } else if (IsNoteOn(e)) {
      start[pitch] = int64_t(k);
      bendAtStart[pitch] = bend;
    } else if (IsNoteOff(e) && start[pitch] >= 0) {
      notes.push_back({size_t(start[pitch]), k, bendAtStart[pitch], bend, uint8_t(pitch)});
      start[pitch] = -1;
    }
  }
  // Note-on indices are distinct, so any sort gives the one order.
  std::sort(notes.begin(), notes.end(),
            [](const TRepeatNote& a, const TRepeatNote& b) { return a.On < b.On; });
}

}  // namespace

// Joining a and b marks a's note-off and b's note-on, so a's note-on and b's note-off remain as
// one note. Pairs overlap, so three close repeats become a single note.
void MergeDistortedRepeats(const TArrayEventi& track, const TChannelMask& mask,
                           std::vector<char>& marks, int64_t maxGap, int64_t tieGap,
                           int64_t shortNote) {
  if (marks.size() < track.size()) return;
  std::vector<TRepeatNote> notes;
  ForEachMaskedChannel(mask, [&](int ch) {
    CollectRepeatNotes(track, ch, marks, notes);
    for (size_t k = 0; k + 1 < notes.size(); ++k) {
      const TRepeatNote& a = notes[k];
      const TRepeatNote& b = notes[k + 1];
      // Neighbours are taken in note-on order over all pitches, so a two-note chord struck C E, C
      // E joins nothing.
      if (a.Pitch != b.Pitch) continue;
      const int64_t gap = track[b.On].Tick - track[a.Off].Tick;
      if (gap < 0 || gap > maxGap) continue;
      const bool heldBent = std::abs(a.BendOff) > kHeldBend && std::abs(b.BendOn) > kHeldBend;
      const bool shortFirst = track[a.Off].Tick - track[a.On].Tick < shortNote;
      // One reason is enough. With maxGap 60, tieGap 10 and shortNote 120, a gap of 40 joins after
      // a 100 tick note but not after an unbent 200 tick one.
      if (heldBent || gap <= tieGap || shortFirst) marks[a.Off] = marks[b.On] = 1;
    }
  });
}

namespace {

struct TNoteRef {
  int64_t Tick;
  // Points at the live event, so a search sees pitches of this track that were lowered earlier in
  // the same run.
  const TEventoMidi* Event;
  bool InTrack;  // of the track in hand
};

class TSusChecker {
 public:
  TSusChecker(TArrayEventi& track, const std::vector<char>& marks, const TTracceMidi& all,
              int64_t searchWindow)
      : track_(track), marks_(marks), all_(all), window_(searchWindow) {}

  void Channel(int ch, int64_t chordWindow) {
    ch_ = ch;
    PairNotes();
    group_.clear();
    for (size_t k = 0; k < track_.size(); ++k) {
      const TEventoMidi& e = track_[k];
      if (!IsNoteOn(e) || (e.Channel & 0x0F) != ch || Marked(marks_, k)) continue;
      if (!group_.empty() && e.Tick - track_[group_.front()].Tick > chordWindow) Treat();
      group_.push_back(k);
    }
    Treat();
  }

 private:
  // Every note-on of the channel with the note-off that ends it, first in,
  // first out per pitch, over the events not marked: a note the repeat
  // merge joined ends at the second note's note-off.
  void PairNotes() {
    BuildNoteList(track_, ch_, TNoteMatch::FirstInFirstOut, TNoteListing::EveryNoteOn, notes_,
                  &marks_);
    pairedOff_.assign(track_.size(), -1);
    for (const TNote& n : notes_) pairedOff_[size_t(n.On)] = n.Off;
  }

  // Acts on a bare suspended chord: exactly three pitch classes, a root with the notes 5 and 7
  // semitones above it. C F G is 0, 5, 7 with root 0; its F drops by 1 to E or by 2 to E flat.
  // Octave doublings add no class. The group is emptied either way, ready for the next chord.
  void Treat() {
    if (group_.empty()) return;
    const int64_t t = track_[group_.front()].Tick;
    std::array<bool, 12> present{};
    int classes = 0;
    for (size_t k : group_) {
      const size_t c = (track_[k].Data1 & 0x7F) % 12;
      classes += !present[c];
      present[c] = true;
    }
    int root = 0;
    while (root < 12 && !(present[size_t(root)] && present[size_t((root + 5) % 12)] &&
                          present[size_t((root + 7) % 12)]))
      ++root;
    if (classes == 3 && !HasThird(present) && root < 12) {
      const int minor = (root + 3) % 12, major = (root + 4) % 12;
      if (ThirdInOtherChannels(t, minor, major))
        Lower((root + 5) % 12, MajorThirdNearby(t, minor, major) ? -1 : -2);
    }
    group_.clear();
  }

  // Ordered pairs: a class 3 or 4 semitones above another, either way round.
  static bool HasThird(const std::array<bool, 12>& present) {
    for (int a = 0; a < 12; ++a)
      for (int b = 0; b < 12; ++b) {
        // Adding 12 keeps the distance within 0..11: from A (9) to C (0) it is 3.
        const int d = (b - a + 12) % 12;
        if (a != b && present[size_t(a)] && present[size_t(b)] && (d == 3 || d == 4)) return true;
      }
    return false;
  }

  // The note-ons of every track ordered by tick, found once per call: no
  // event moves while the check runs, only pitches of this track change,
  // and those are read where they stand.
  void Index() {
    if (indexed_) return;
    indexed_ = true;
    // Lower is reached only after a search has come through here, so the guard is built before the
    // first Repitch.
    guard_.Build(track_);
    if (all_.empty())
      flatLoud_ = FindFlatLoudChannels(ChannelNoteStats(TTracceMidi{track_}));
    else
      flatLoud_ = FindFlatLoudChannels(ChannelNoteStats(all_));
    bool seenOwn = false;
    for (const TArrayEventi& t : all_) {
      // Compared by address: a track that is not an element of all_ has its notes added below, and
      // one that is does not count twice.
      const bool own = &t == &track_;
      seenOwn = seenOwn || own;
      for (const TEventoMidi& e : t)
        if (IsNoteOn(e)) refs_.push_back({e.Tick, &e, own});
    }
    if (!seenOwn)
      for (const TEventoMidi& e : track_)
        if (IsNoteOn(e)) refs_.push_back({e.Tick, &e, true});
    std::stable_sort(refs_.begin(), refs_.end(),
                     [](const TNoteRef& a, const TNoteRef& b) { return a.Tick < b.Tick; });
  }

  template <class Visit>
  void Near(int64_t t, Visit visit) {
    // The binary search below relies on the tick order set up here; both ends of the window count
    // as near.
    Index();
    auto it = std::lower_bound(refs_.begin(), refs_.end(), t - window_,
                               [](const TNoteRef& n, int64_t v) { return n.Tick < v; });
    for (; it != refs_.end() && it->Tick <= t + window_; ++it) visit(*it);
  }

  bool ThirdInOtherChannels(int64_t t, int minor, int major) {
    bool found = false;
    Near(t, [&](const TNoteRef& n) {
      const size_t ch = n.Event->Channel & 0x0F;
      const int c = (n.Event->Data1 & 0x7F) % 12;
      if (ch != 9 && int(ch) != ch_ && !flatLoud_[ch] && (c == minor || c == major)) found = true;
    });
    return found;
  }

  bool MajorThirdNearby(int64_t t, int minor, int major) {
    bool hasMajor = false, hasMinor = false;
    Near(t, [&](const TNoteRef& n) {
      if (!n.InTrack || (n.Event->Channel & 0x0F) == 9) return;
      const int c = (n.Event->Data1 & 0x7F) % 12;
      hasMajor = hasMajor || c == major;
      hasMinor = hasMinor || c == minor;
    });
    // False makes the fourth drop by 2, also when both thirds are found in this track.
    return hasMajor && !hasMinor;
  }

  // The group's fourths, in any octave, with the note-offs that end them,
  // through the same-key guard; a note that would leave the key range
  // stays as it is.
  void Lower(int fourth, int shift) {
    for (size_t k : group_) {
      const int pitch = track_[k].Data1 & 0x7F;
      if (pitch % 12 != fourth || pitch + shift < 0) continue;
      guard_.Repitch(track_, int32_t(k), pairedOff_[k], pitch + shift);
    }
  }

  TArrayEventi& track_;
  const std::vector<char>& marks_;
  const TTracceMidi& all_;
  int64_t window_;
  int ch_ = 0;
  std::vector<size_t> group_;
  std::vector<TNote> notes_;
  std::vector<int32_t> pairedOff_;
  bool indexed_ = false;
  TChannelMask flatLoud_{};
  std::vector<TNoteRef> refs_;
  TSameKeyGuard guard_;
};

}  // namespace

void FixGuitarSusChords(TArrayEventi& track, const TChannelMask& mask,
                        const std::vector<char>& marks, const TTracceMidi& allTracks,
                        int64_t chordWindow, int64_t searchWindow) {
  // One checker serves all the channels, so the note index is built at most once.
  TSusChecker checker(track, marks, allTracks, searchWindow);
  ForEachMaskedChannel(mask, [&](int ch) { checker.Channel(ch, chordWindow); });
}

}  // namespace vek
