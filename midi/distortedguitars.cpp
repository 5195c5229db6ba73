/*
 * Lowers the velocities of distorted guitar note-ons, channel by channel across the whole file.
 * FixDistortedGuitars loads the tracks, CollectNotes gathers each channel's notes as positions in
 * them, and a TGuitarChannel writes lowered velocities straight back through those positions. No
 * event may be added, removed or moved in between, or the positions would point elsewhere. A file
 * is written only if some velocity was lowered.
 */
#include "midi/distortedguitars.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "midi/midicorrector.h"

namespace vek {

namespace {

bool IsDistortedGuitar(int32_t program) { return program >= 29 && program <= 31; }

// One collected guitar note.
struct TNd {
  size_t Track;
  size_t Index;
  int64_t Tick;
};

// A chord: notes [First, End) of the sorted list.
struct TChord {
  size_t First;
  size_t End;
};

// Scans track by track, not by tick, so a program change in an earlier track wins over one that
// sounds sooner in a later track. A channel without any keeps -1.
std::array<int32_t, 16> FirstPrograms(const TTracceMidi& tracks) {
  std::array<int32_t, 16> first;
  first.fill(-1);
  for (const TArrayEventi& track : tracks)
    for (const TEventoMidi& e : track)
      if (e.Status == 0xC0 && first[e.Channel & 0x0F] < 0) first[e.Channel & 0x0F] = e.Data1 & 0x7F;
  return first;
}

// Every channel's distorted guitar notes (the drum channel's stay empty),
// each list sorted by tick with equal ticks in collection order. Every
// track starts from the channels' first programs.
std::array<std::vector<TNd>, 16> CollectNotes(const TTracceMidi& tracks,
                                              const std::array<int32_t, 16>& firstPrograms) {
  std::array<std::vector<TNd>, 16> notes;
  for (size_t t = 0; t < tracks.size(); ++t) {
    // A fresh copy keeps one track's later program changes out of the next, while a track holding
    // only notes still has a program to go by.
    std::array<int32_t, 16> program = firstPrograms;
    for (size_t k = 0; k < tracks[t].size(); ++k) {
      const TEventoMidi& e = tracks[t][k];
      const size_t ch = e.Channel & 0x0F;
      if (!IsChannelMessage(e) || ch == 9) continue;
      if (e.Status == 0xC0)
        program[ch] = e.Data1 & 0x7F;
      else if (IsNoteOn(e) && IsDistortedGuitar(program[ch]))
        notes[ch].push_back({t, k, e.Tick});
    }
  }
  for (std::vector<TNd>& list : notes)
    std::stable_sort(list.begin(), list.end(),
                     [](const TNd& a, const TNd& b) { return a.Tick < b.Tick; });
  return notes;
}

// The window runs from a chord's first note, so close notes cannot chain: with window 30, ticks 0,
// 20 and 40 give {0, 20} and {40}. The list must be sorted by tick.
std::vector<TChord> SplitChords(const std::vector<TNd>& notes, int64_t window) {
  std::vector<TChord> chords;
  for (size_t first = 0; first < notes.size();) {
    size_t end = first + 1;
    while (end < notes.size() && notes[end].Tick - notes[first].Tick <= window) ++end;
    chords.push_back({first, end});
    first = end;
  }
  return chords;
}

class TGuitarChannel {
 public:
  TGuitarChannel(TTracceMidi& tracks, std::vector<TNd> notes, double headroom)
      : tracks_(tracks), notes_(std::move(notes)), f_(headroom) {}

  uint8_t& Velocity(size_t note) { return tracks_[notes_[note].Track][notes_[note].Index].Data2; }

  // Lowers a velocity above cap to max(cap, 1).
  void Lower(size_t note, int64_t cap) {
    uint8_t& v = Velocity(note);
    if (cap >= v) return;
    // A note-on with velocity 0 would act as a note-off.
    v = uint8_t(std::max<int64_t>(cap, 1));
    lowered_ = true;
  }

  // Each note may reach the headroom times the average of the others: at 1.10, velocities 120, 80,
  // 80 bring the first down to 88, while the other two have a cap of 110 and stay.
  void CapChord(const TChord& c) {
    const size_t m = c.End - c.First;
    if (m < 2) return;
    // The sum keeps the original velocities and each note is read before its own lowering, so the
    // order of the notes does not matter.
    int64_t sum = 0;
    for (size_t k = c.First; k < c.End; ++k) sum += Velocity(k);
    for (size_t k = c.First; k < c.End; ++k) {
      const int64_t v = Velocity(k);
      Lower(k, int64_t(std::nearbyint(double(sum - v) / double(m - 1) * f_)));
    }
  }

  // A chord entering after a rest: capped at the headroom over the median
  // of the next three chords' notes.
  void CapReentry(const std::vector<TChord>& chords, size_t c) {
    std::vector<int32_t> next;
    for (size_t d = c + 1; d < chords.size() && d <= c + 3; ++d)
      for (size_t k = chords[d].First; k < chords[d].End && next.size() < 64; ++k)
        next.push_back(Velocity(k));
    if (next.size() <= 2) return;
    std::sort(next.begin(), next.end());
    const int64_t cap = int64_t(std::nearbyint(double(next[next.size() / 2]) * f_));
    for (size_t k = chords[c].First; k < chords[c].End; ++k) Lower(k, cap);
  }

  void Level(int64_t window, int64_t rest) {
    const std::vector<TChord> chords = SplitChords(notes_, window);
    // All chords are levelled first, so the medians below come from velocities already capped.
    for (const TChord& c : chords) CapChord(c);
    // Far enough back that the first chord counts as a re-entry, and halved so that the
    // subtraction below does not overflow.
    int64_t previousEnd = std::numeric_limits<int64_t>::min() / 2;
    for (size_t c = 0; c < chords.size(); ++c) {
      if (notes_[chords[c].First].Tick - previousEnd > rest) CapReentry(chords, c);
      // The rest is measured from the last onset, not from a note-off, so a long held chord counts
      // as one too.
      previousEnd = notes_[chords[c].End - 1].Tick;
    }
  }

  bool Lowered() const { return lowered_; }

 private:
  TTracceMidi& tracks_;
  std::vector<TNd> notes_;
  double f_;
  bool lowered_ = false;
};

}  // namespace

double GuitarHeadroom(int32_t guitarLevel) {
  const int32_t l = std::clamp(guitarLevel, 1, 10);
  // The two slopes meet at 1.10 for level 5; level 3 gives 1.275 and level 8 gives 1.04.
  return l <= 5 ? 1.45 - double(l - 1) * 0.0875 : 1.10 - double(l - 5) * 0.02;
}

bool FixDistortedGuitars(const std::string& inFile, int32_t guitarLevel, std::string& outFile) {
  outFile.clear();
  try {
    TMidiHeader header;
    TTracceMidi tracks;
    if (!ReadTrackFile(inFile, header, tracks) || header.Division == 0 ||
        (header.Division & 0x8000))
      return false;
    const int64_t division = header.Division;
    const double f = GuitarHeadroom(guitarLevel);
    const int64_t window = std::max<int64_t>(division * 30 / 480, 1);
    std::array<std::vector<TNd>, 16> notes = CollectNotes(tracks, FirstPrograms(tracks));

    bool lowered = false;
    for (std::vector<TNd>& list : notes) {
      if (list.empty()) continue;
      TGuitarChannel guitar(tracks, std::move(list), f);
      guitar.Level(window, 4 * division);
      lowered = lowered || guitar.Lowered();
    }
    if (!lowered) return false;

    return WriteTempTrackFile("vek_distorta_", header, tracks, outFile);
  } catch (...) {
    return false;
  }
}

}  // namespace vek
