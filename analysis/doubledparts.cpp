/*
 * Gathers each channel's note-ons in one scan of the file, then turns likenesses between channels
 * into pan, gain and program proposals. Pairs that match index by index are merged into groups,
 * and each group is spread across the stereo image. After that the lists are put in onset order,
 * and two further passes lower gains: one for parts covered by a fuller channel, one for overly
 * loud pianos. The passes share the gain array, so their order matters: the spreading assigns
 * gains outright, while the later passes only reduce what they find.
 */
#include "analysis/doubledparts.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <vector>

namespace vek {

namespace {

using TListaTick = std::vector<int64_t>;
using TListaPitch = std::vector<uint8_t>;

// Serves both as the gain of a close-entering group member and as the ceiling for a covered part.
constexpr double kGainDuplicate = 0.45;
// Floor of the loudness factor itself, not of the final gain, which may already have been lowered.
constexpr double kMinPianoGain = 0.3;
constexpr int kMinPairNotes = 8;
constexpr int kMinAnalysedNotes = 16;

// The note-ons of one channel, in the order the scan met them.
struct TNoteCanale {
  // The three lists run in parallel: index k is the same note in each, so they must grow and be
  // reordered together.
  TListaTick Onsets;
  TListaPitch Pitches;
  TListaPitch Velocities;
  int64_t Count() const { return int64_t(Onsets.size()); }
};
using TNoteCanali = std::array<TNoteCanale, 16>;

// Tick lengths at the file's resolution.
struct TLimiti {
  int64_t Rhythm;       // least interval tolerance
  int64_t Entry;        // least entry offset of a doubling
  int64_t CloseEntry;   // a duplicate entering sooner is softened
  int64_t CoverWindow;  // onsets this close count as together
};

bool IsPiano(int32_t program) { return program >= 0 && program <= 7; }
// General MIDI brass, reed, pipe and synth lead programs, numbered from 0.
bool IsWindLead(int32_t program) { return program >= 56 && program <= 87; }

// The index-aligned pair test of channels a and b on their lists as read.
bool Raddoppia(const TNoteCanale& a, const TNoteCanale& b, const TLimiti& lim) {
  // m counts intervals, one fewer than the notes compared; the longer list's surplus notes are
  // ignored. At the minimum of 8 notes m is 7, so 5 intervals and 7 pitches must agree.
  const int64_t m = std::min(a.Count(), b.Count()) - 1;
  if (m < kMinPairNotes - 1) return false;
  int64_t rhythm = 0;
  for (int64_t k = 0; k < m; ++k) {
    const int64_t da = a.Onsets[size_t(k + 1)] - a.Onsets[size_t(k)];
    const int64_t db = b.Onsets[size_t(k + 1)] - b.Onsets[size_t(k)];
    // The slack grows with the interval: 480 ticks against 430 differ by 50 and pass, since 480 /
    // 8 allows 60.
    if (std::abs(da - db) <= std::max(lim.Rhythm, std::max(da, db) / 8)) ++rhythm;
  }
  if (rhythm * 10 < m * 7) return false;  // at least 70 %
  int64_t same = 0;
  for (int64_t k = 0; k <= m; ++k) same += a.Pitches[size_t(k)] == b.Pitches[size_t(k)];
  if (same * 5 < (m + 1) * 4) return false;  // at least 80 %
  // Either channel may lead. Parts starting together are not a doubling here: with a mean interval
  // of 240 ticks in a, the entries must lie at least 40 apart, or lim.Entry if that is more.
  const int64_t d0 = std::abs(a.Onsets[0] - b.Onsets[0]);
  const int64_t mean = std::max<int64_t>((a.Onsets[size_t(m)] - a.Onsets[0]) / m, 1);
  return d0 >= std::max(lim.Entry, mean / 6);
}

// Group numbers per channel (-1: none), in the order pairs are found; the
// number of groups ever created.
int32_t Raggruppa(const TCanaliInfoArray& info, const std::array<bool, 16>& eligible,
                  const TNoteCanali& notes, const TLimiti& lim, std::array<int32_t, 16>& group) {
  // Groups are transitive: two channels can share one through a third without matching each other.
  group.fill(-1);
  int32_t created = 0;
  for (size_t a = 0; a < 16; ++a) {
    if (!eligible[a]) continue;
    for (size_t b = a + 1; b < 16; ++b) {
      if (!eligible[b]) continue;
      const int32_t family = FamigliaGM(info[a].FirstProgram);
      if (family < 0 || family != FamigliaGM(info[b].FirstProgram)) continue;
      if (!Raddoppia(notes[a], notes[b], lim)) continue;
      if (group[a] < 0 && group[b] < 0) {
        group[a] = group[b] = created++;
      } else if (group[b] < 0) {
        group[b] = group[a];
      } else if (group[a] < 0) {
        group[a] = group[b];
      } else if (group[a] != group[b]) {
        // The old number is copied first because the loop overwrites group[b] itself. If 0-2 made
        // group 0 and 1-3 group 1, a match of 2 and 3 moves 1 and 3 to group 0; group 1 stays
        // empty but still counts in created.
        const int32_t moved = group[b];
        for (int32_t& g : group)
          if (g == moved) g = group[a];
      }
    }
  }
  return created;
}

// Pan, gain and program of every member of every group of two or more.
void SpargiGruppi(const TCanaliInfoArray& info, const TNoteCanali& notes,
                  const std::array<int32_t, 16>& group, int32_t created, const TLimiti& lim,
                  TPanCanaliArray& pans, TGainCanaliArray& gains,
                  TProgrammiCanaliArray& programs) {
  for (int32_t g = 0; g < created; ++g) {
    std::vector<size_t> members;
    for (size_t ch = 0; ch < 16; ++ch)
      if (group[ch] == g) members.push_back(ch);
    // Skips numbers emptied by a merge.
    if (members.size() < 2) continue;
    // Reading Onsets[0] is valid because a grouped channel passed the pair test, which needs at
    // least 8 notes. Equal entries keep channel order.
    std::stable_sort(members.begin(), members.end(), [&](size_t x, size_t y) {
      return notes[x].Onsets[0] < notes[y].Onsets[0];
    });
    const int64_t n = int64_t(members.size());
    const int32_t firstProgram = info[members[0]].FirstProgram;
    for (int64_t k = 0; k < n; ++k) {
      // Three wind or lead parts get -20, 85 and -85, the first to enter staying near the centre.
      // Other groups of three are spaced evenly at -85, 0 and 85.
      double pan;
      if (IsWindLead(firstProgram))
        pan = k == 0 ? -20.0 : n == 2 ? 75.0 : (k % 2 == 1 ? 85.0 : -85.0);
      else if (n == 2)
        pan = k == 0 ? 75.0 : -75.0;
      else
        pan = 170.0 / double(n - 1) * double(k) - 85.0;
      const size_t ch = members[size_t(k)];
      pans[ch] = int32_t(std::nearbyint(pan));
      gains[ch] = 1.0;
      programs[ch] = -1;
      // The first to enter keeps full gain and its own program.
      if (k == 0) continue;
      // The distance is taken to the member just before, not to the leader, so a chain of close
      // entries softens each follower.
      if (notes[ch].Onsets[0] - notes[members[size_t(k - 1)]].Onsets[0] < lim.CloseEntry)
        gains[ch] = kGainDuplicate;
      // The twin derives from the leader's program, even if this member has a different one; -1
      // leaves the member's program alone.
      programs[ch] = ProgrammaGemello(firstProgram);
    }
  }
}

// Puts a channel's three lists in onset order (stable).
void OrdinaPerAttacco(TNoteCanale& c) {
  std::vector<size_t> order(c.Onsets.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // Sorting indices rather than one list lets the same permutation be applied to all three.
  std::stable_sort(order.begin(), order.end(),
                   [&c](size_t x, size_t y) { return c.Onsets[x] < c.Onsets[y]; });
  TNoteCanale sorted;
  sorted.Onsets.reserve(order.size());
  sorted.Pitches.reserve(order.size());
  sorted.Velocities.reserve(order.size());
  for (size_t k : order) {
    sorted.Onsets.push_back(c.Onsets[k]);
    sorted.Pitches.push_back(c.Pitches[k]);
    sorted.Velocities.push_back(c.Velocities[k]);
  }
  c = std::move(sorted);
}

// Whether at least 80 % of i's notes have a note of j within the window,
// in unison or one or two octaves away. Both lists are in onset order.
bool Copre(const TNoteCanale& j, const TNoteCanale& i, int64_t window) {
  int64_t covered = 0;
  for (size_t k = 0; k < i.Onsets.size(); ++k) {
    const int64_t onset = i.Onsets[k];
    // The binary search relies on j being sorted. Matches are not consumed, so one note of j can
    // cover several notes of i.
    auto it = std::lower_bound(j.Onsets.begin(), j.Onsets.end(), onset - window);
    for (; it != j.Onsets.end() && *it <= onset + window; ++it) {
      const int gap = std::abs(int(j.Pitches[size_t(it - j.Onsets.begin())]) - int(i.Pitches[k]));
      if (gap == 0 || gap == 12 || gap == 24) {
        ++covered;
        break;
      }
    }
  }
  // Whole-number form of 80 %: of 16 notes, 13 must be covered, as 12 * 5 = 60 falls short of 64.
  return covered * 5 >= i.Count() * 4;
}

// Ranks by note count, then piano before non-piano, then lower channel. No two channels can
// outrank each other, so identical parts never soften one another and one stays at its level.
bool Supera(const TCanaliInfoArray& info, const TNoteCanali& notes, size_t j, size_t i) {
  if (notes[j].Count() != notes[i].Count()) return notes[j].Count() > notes[i].Count();
  const bool pianoJ = IsPiano(info[j].FirstProgram), pianoI = IsPiano(info[i].FirstProgram);
  if (pianoJ != pianoI) return pianoJ;
  return j < i;
}

// A part that a fuller channel of its family already plays is softened.
void AmmorbidisciCoperti(const TCanaliInfoArray& info, const std::array<bool, 16>& eligible,
                         const TNoteCanali& notes, int64_t window, TGainCanaliArray& gains) {
  for (size_t i = 0; i < 16; ++i) {
    if (!eligible[i] || notes[i].Count() < kMinAnalysedNotes) continue;
    const int32_t family = FamigliaGM(info[i].FirstProgram);
    if (family < 0) continue;
    for (size_t j = 0; j < 16; ++j) {
      if (j == i || !eligible[j] || notes[j].Count() == 0) continue;
      if (FamigliaGM(info[j].FirstProgram) != family || !Supera(info, notes, j, i)) continue;
      if (!Copre(notes[j], notes[i], window)) continue;
      // Taking the minimum keeps a part already softened as a close duplicate from being reduced
      // twice.
      gains[i] = std::min(gains[i], kGainDuplicate);
      break;
    }
  }
}

// The lower median of the velocities: the smallest v that at least
// (count + 1) div 2 of them do not exceed.
int MedianaInferiore(const TListaPitch& velocities) {
  std::array<int64_t, 256> histogram{};
  for (uint8_t v : velocities) ++histogram[v];
  // Rounds up for odd counts: 5 velocities stop at the third smallest, 4 at the second.
  const int64_t half = (int64_t(velocities.size()) + 1) / 2;
  int64_t seen = 0;
  for (int v = 0; v < 256; ++v) {
    seen += histogram[size_t(v)];
    if (seen >= half) return v;
  }
  return 0;
}

// A second piano much louder than the main one comes down.
void BilanciaPiani(const TCanaliInfoArray& info, const std::array<bool, 16>& eligible,
                   const TNoteCanali& notes, TGainCanaliArray& gains) {
  const auto analysedPiano = [&](size_t ch) {
    return eligible[ch] && IsPiano(info[ch].FirstProgram) && notes[ch].Count() >= kMinAnalysedNotes;
  };
  // The main piano is the one with the most notes; the strict comparison leaves ties to the lower
  // channel.
  int reference = -1;
  for (size_t ch = 0; ch < 16; ++ch)
    if (analysedPiano(ch) && (reference < 0 || notes[ch].Count() > notes[size_t(reference)].Count()))
      reference = int(ch);
  if (reference < 0) return;
  const double refMedian = MedianaInferiore(notes[size_t(reference)].Velocities);
  for (size_t ch = 0; ch < 16; ++ch) {
    if (int(ch) == reference || !analysedPiano(ch)) continue;
    const double median = MedianaInferiore(notes[ch].Velocities);
    // Differences up to 10 are tolerated. Passing this also means median is above 0, so the
    // division below is defined.
    if (median <= refMedian + 10) continue;
    const double ratio = refMedian / median;
    // With medians 60 and 80 the ratio is 0.75 and the factor 0.5625. It multiplies, so a part
    // already at 0.45 drops to about 0.25.
    gains[ch] *= std::max(ratio * ratio, kMinPianoGain);
  }
}

}  // namespace

int32_t ProgrammaGemello(int32_t program) {
  switch (program) {
    case 24: return 25;
    case 25: return 24;
    case 26: return 27;
    case 27: return 26;
    case 28: return 27;
    case 29: return 30;
    case 30: return 29;
    default: return -1;
  }
}

bool RilevaPartiRaddoppiate(const std::string& fileName, const TCanaliInfoArray& info,
                            TPanCanaliArray& pans, TGainCanaliArray& gains,
                            TProgrammiCanaliArray& programs, uint16_t defaultDivision) {
  pans.fill(kPanInvariato);
  gains.fill(1.0);
  programs.fill(-1);
  std::array<bool, 16> eligible{};
  // Channels count from 0, so 9 is the General MIDI drum channel.
  for (size_t ch = 0; ch < 16; ++ch) eligible[ch] = info[ch].HasNotes && ch != 9;
  try {
    TNoteCanali notes;
    size_t total = 0;
    TTrackScanSink sink;
    sink.Message = [&](const TMessaggioCanale& m) {
      // A note-on with velocity 0 is a note-off in MIDI and adds no note.
      if (m.Kind != 0x90 || m.Data2 == 0 || !eligible[m.Channel]) return;
      // The limit applies to the kept notes of all channels together.
      if (++total > kMaxAnalysisNotes) throw std::bad_alloc();  // the scan fails the read
      TNoteCanale& c = notes[m.Channel];
      c.Onsets.push_back(m.Tick);
      c.Pitches.push_back(m.Data1);
      c.Velocities.push_back(m.Data2);
    };
    uint16_t raw = 0;
    if (!ScanMidiTracks(fileName, sink, &raw)) return false;
    // The top bit marks SMPTE timing, which gives no ticks per quarter to scale by.
    const uint16_t division = (raw & 0x8000) ? defaultDivision : raw;  // ScalaTick reads 0 as 480
    const TLimiti lim{ScalaTick(15, division), ScalaTick(20, division), ScalaTick(60, division),
                      ScalaTick(20, division)};

    std::array<int32_t, 16> group;
    // Grouping must see the lists as read, so it runs before the sort below.
    const int32_t created = Raggruppa(info, eligible, notes, lim, group);
    SpargiGruppi(info, notes, group, created, lim, pans, gains, programs);
    // Needed by the coverage test's binary search.
    for (TNoteCanale& c : notes) OrdinaPerAttacco(c);
    AmmorbidisciCoperti(info, eligible, notes, lim.CoverWindow, gains);
    BilanciaPiani(info, eligible, notes, gains);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vek
