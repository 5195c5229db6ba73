#include "midi/family/distortedrepeats.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

#include "midi/family/toolkit.h"
#include "midi/family/windbalance.h"

namespace vek {

namespace {

constexpr int32_t kHeldBend = 100;

bool Marked(const std::vector<char>& marks, size_t k) { return k < marks.size() && marks[k]; }

struct TRepeatNote {
  size_t On, Off;
  int32_t BendOn, BendOff;
  uint8_t Pitch;
};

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
      if (a.Pitch != b.Pitch) continue;
      const int64_t gap = track[b.On].Tick - track[a.Off].Tick;
      if (gap < 0 || gap > maxGap) continue;
      const bool heldBent = std::abs(a.BendOff) > kHeldBend && std::abs(b.BendOn) > kHeldBend;
      const bool shortFirst = track[a.Off].Tick - track[a.On].Tick < shortNote;
      if (heldBent || gap <= tieGap || shortFirst) marks[a.Off] = marks[b.On] = 1;
    }
  });
}

// ---- Sus-chord check ---------------------------------------------------------

namespace {

// A note-on of some track, filed under its pitch class.
struct TIndexedNoteOn {
  uint32_t Track;
  uint8_t Channel;
  bool Final;  // filed after its track finished its stage
};

// A raw track's note-on, kept to take its velocity back out.
struct TRawNoteOn {
  uint8_t Channel;
  uint8_t Velocity;
};

}  // namespace

// Every track's note-ons by pitch class, and the note-on velocities of each
// channel, as the tracks stand at the check in hand: tracks before it as
// their stage left them, tracks after it as read. Tracks are filed as read
// the first time the check needs the index and filed again once, when they
// have finished their stage, so the checks of a run cost what the file
// holds once over, not once per track.
struct TSusChordIndex {
  const TTracceMidi* Tracks = nullptr;
  bool Built = false;
  size_t Filed = 0;  // tracks before this one are filed as their stage left them
  std::vector<uint8_t> Final;
  std::vector<std::vector<TRawNoteOn>> Raw;
  std::array<std::multimap<int64_t, TIndexedNoteOn>, 12> ByClass;
  std::array<std::array<int64_t, 128>, 16> Velocities{};

  void Reset(const TTracceMidi& tracks) {
    *this = TSusChordIndex{};
    Tracks = &tracks;
    Final.assign(tracks.size(), 0);
    Raw.assign(tracks.size(), {});
  }

  void File(size_t t, bool final) {
    for (const TEventoMidi& e : (*Tracks)[t]) {
      if (!IsNoteOn(e)) continue;
      const uint8_t ch = e.Channel & 0x0F, velocity = e.Data2 & 0x7F;
      ++Velocities[ch][velocity];
      ByClass[size_t((e.Data1 & 0x7F) % 12)].emplace(e.Tick, TIndexedNoteOn{uint32_t(t), ch, final});
      if (!final) Raw[t].push_back({ch, velocity});
    }
    Final[t] = final;
  }

  void Finish(size_t t) {
    for (const TRawNoteOn& n : Raw[t]) --Velocities[n.Channel][n.Velocity];
    std::vector<TRawNoteOn>().swap(Raw[t]);
    File(t, true);
  }

  // Brings the index up to the check of track current (size: none); the
  // tracks run in order, so those to file again follow the last one filed.
  void Prepare(const TTracceMidi& tracks, size_t current) {
    if (Tracks != &tracks || Final.size() != tracks.size()) Reset(tracks);
    if (!Built) {
      for (size_t t = 0; t < tracks.size(); ++t) File(t, t < current);
      Built = true;
      Filed = std::min(current, tracks.size());
    }
    for (; Filed < std::min(current, tracks.size()); ++Filed)
      if (!Final[Filed]) Finish(Filed);
  }

  bool Valid(const TIndexedNoteOn& n) const { return n.Final || !Final[n.Track]; }
};

namespace {

class TSusChecker {
 public:
  TSusChecker(TArrayEventi& track, const std::vector<char>& marks, const TTracceMidi& all,
              TSusChordIndex& index, int64_t searchWindow)
      : track_(track), marks_(marks), all_(all), index_(index), window_(searchWindow) {}

  void Channel(int ch, int64_t chordWindow) {
    ch_ = ch;
    PairNotes();
    group_.clear();
    lowered_ = false;
    for (size_t k = 0; k < track_.size(); ++k) {
      const TEventoMidi& e = track_[k];
      if (!IsNoteOn(e) || (e.Channel & 0x0F) != ch || Marked(marks_, k)) continue;
      if (!group_.empty() && e.Tick - track_[group_.front()].Tick > chordWindow) Treat();
      group_.push_back(k);
    }
    Treat();
    // A lowered fourth that still rings when the channel strikes its new
    // key again ends there.
    if (lowered_) EndRepitchCollisions(track_, notes_);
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
        const int d = (b - a + 12) % 12;
        if (a != b && present[size_t(a)] && present[size_t(b)] && (d == 3 || d == 4)) return true;
      }
    return false;
  }

  // On the first question: the run's index brought up to this track, the
  // flat-loud channels with this track as it stands, and this track's
  // note-ons in tick order (read live: only their pitches change here).
  void Ready() {
    if (ready_) return;
    ready_ = true;
    const bool inAll = !all_.empty() && &track_ >= all_.data() && &track_ < all_.data() + all_.size();
    current_ = inAll ? size_t(&track_ - all_.data()) : all_.size();
    index_.Prepare(all_, current_);
    auto velocities = index_.Velocities;
    if (current_ < all_.size())
      for (const TRawNoteOn& n : index_.Raw[current_]) --velocities[n.Channel][n.Velocity];
    for (size_t k = 0; k < track_.size(); ++k)
      if (IsNoteOn(track_[k])) {
        ++velocities[track_[k].Channel & 0x0F][track_[k].Data2 & 0x7F];
        own_.push_back(int32_t(k));
      }
    TChannelStatsArray stats{};
    for (size_t ch = 0; ch < 16; ++ch)
      for (int32_t v = 0; v < 128; ++v) {
        const int64_t n = velocities[ch][size_t(v)];
        if (n == 0) continue;
        TChannelNoteStats& s = stats[ch];
        s.Count += n, s.Sum += n * v;
        s.Lowest = std::min(s.Lowest, v), s.Highest = std::max(s.Highest, v);
      }
    flatLoud_ = FindFlatLoudChannels(stats);
    std::stable_sort(own_.begin(), own_.end(),
                     [&](int32_t a, int32_t b) { return track_[size_t(a)].Tick < track_[size_t(b)].Tick; });
  }

  // The note-ons of this track within the search window of t.
  template <class Visit>
  void OwnNear(int64_t t, Visit visit) {
    auto it = std::lower_bound(own_.begin(), own_.end(), t - window_,
                               [&](int32_t k, int64_t v) { return track_[size_t(k)].Tick < v; });
    for (; it != own_.end() && track_[size_t(*it)].Tick <= t + window_; ++it) visit(track_[size_t(*it)]);
  }

  bool Reference(int ch) const { return ch != 9 && ch != ch_ && !flatLoud_[size_t(ch)]; }

  bool ThirdInOtherChannels(int64_t t, int minor, int major) {
    Ready();
    bool found = false;
    OwnNear(t, [&](const TEventoMidi& e) {
      const int c = (e.Data1 & 0x7F) % 12;
      found = found || (Reference(e.Channel & 0x0F) && (c == minor || c == major));
    });
    for (int c : {minor, major}) {
      const auto& notes = index_.ByClass[size_t(c)];
      for (auto it = notes.lower_bound(t - window_); !found && it != notes.end() && it->first <= t + window_; ++it)
        found = it->second.Track != current_ && index_.Valid(it->second) && Reference(it->second.Channel);
    }
    return found;
  }

  bool MajorThirdNearby(int64_t t, int minor, int major) {
    bool hasMajor = false, hasMinor = false;
    OwnNear(t, [&](const TEventoMidi& e) {
      if ((e.Channel & 0x0F) == 9) return;
      const int c = (e.Data1 & 0x7F) % 12;
      hasMajor = hasMajor || c == major;
      hasMinor = hasMinor || c == minor;
    });
    return hasMajor && !hasMinor;
  }

  // The group's fourths, in any octave, with the note-offs that end them,
  // through the same-key guard; a note that would leave the key range
  // stays as it is.
  void Lower(int fourth, int shift) {
    if (!guardBuilt_) guard_.Build(track_), guardBuilt_ = true;
    for (size_t k : group_) {
      const int pitch = track_[k].Data1 & 0x7F;
      if (pitch % 12 != fourth || pitch + shift < 0) continue;
      guard_.Repitch(track_, int32_t(k), pairedOff_[k], pitch + shift);
      lowered_ = true;
    }
  }

  TArrayEventi& track_;
  const std::vector<char>& marks_;
  const TTracceMidi& all_;
  TSusChordIndex& index_;
  int64_t window_;
  int ch_ = 0;
  std::vector<size_t> group_;
  std::vector<TNote> notes_;
  std::vector<int32_t> pairedOff_;
  bool ready_ = false, guardBuilt_ = false, lowered_ = false;
  size_t current_ = 0;
  TChannelMask flatLoud_{};
  std::vector<int32_t> own_;
  TSameKeyGuard guard_;
};

}  // namespace

void FixGuitarSusChords(TArrayEventi& track, const TChannelMask& mask,
                        const std::vector<char>& marks, const TTracceMidi& allTracks,
                        int64_t chordWindow, int64_t searchWindow,
                        std::shared_ptr<TSusChordIndex>& index) {
  if (!index) index = std::make_shared<TSusChordIndex>();
  TSusChecker checker(track, marks, allTracks, *index, searchWindow);
  ForEachMaskedChannel(mask, [&](int ch) { checker.Channel(ch, chordWindow); });
}

void FixGuitarSusChords(TArrayEventi& track, const TChannelMask& mask,
                        const std::vector<char>& marks, const TTracceMidi& allTracks,
                        int64_t chordWindow, int64_t searchWindow) {
  std::shared_ptr<TSusChordIndex> index;
  FixGuitarSusChords(track, mask, marks, allTracks, chordWindow, searchWindow, index);
}

}  // namespace vek
