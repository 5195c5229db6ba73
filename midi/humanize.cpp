#include "midi/humanize.h"

#include <algorithm>

#include "midi/family/toolkit.h"
#include "midi/midicorrector.h"
#include "midi/songrandom.h"

namespace vek {

namespace {

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Strings, ensembles, brass, reeds, pipes and synth leads keep the shape
// of their velocities; only the jitter reaches them.
bool KeepsVelocityShape(int32_t program) {
  return InRange(program, 40, 44) || InRange(program, 48, 54) || InRange(program, 56, 87);
}

// Brass, reeds and pipes end where they were written.
bool KeepsReleaseTick(int32_t program) { return InRange(program, 56, 80); }

bool IsPiano(int32_t program) { return InRange(program, 0, 7); }

// What the whole file says about one channel. The program is the first
// program change met, 0 when there is none.
struct TChannelFacts {
  int32_t Program = 0;
  bool ProgramSeen = false;
  int32_t Lowest = 127;
  int32_t Highest = 0;
  int32_t PreviousPiano = -1;
};

using TChannelTable = std::array<TChannelFacts, 16>;

void GatherFacts(const TTracceMidi& tracks, TChannelTable& facts, TConfiniPedale& boundaries) {
  for (const TArrayEventi& track : tracks)
    for (const TEventoMidi& e : track) {
      if (!IsChannelMessage(e)) continue;
      TChannelFacts& f = facts[e.Channel & 0x0F];
      if (e.Status == 0xC0 && !f.ProgramSeen) {
        f.Program = e.Data1 & 0x7F;
        f.ProgramSeen = true;
      } else if (IsNoteOn(e)) {
        const int32_t v = e.Data2 & 0x7F;
        f.Lowest = std::min(f.Lowest, v);
        f.Highest = std::max(f.Highest, v);
      } else if (e.Status == 0xB0) {
        AddPedalBoundary(boundaries, e.Channel & 0x0F, e.Data1 & 0x7F, e.Tick);
      }
    }
}

int32_t Jitter() { return Random(7) - 3; }

// One note-on's new velocity. Draws once when the note is humanised.
int32_t ShapeVelocity(int32_t v, int32_t ch, TChannelFacts& f, bool humanise,
                      bool pianoDynamics) {
  const int32_t lo = f.Lowest, hi = f.Highest;
  const double range = double(std::max(hi - lo, 20));
  if (humanise && (ch == 9 || hi > 10)) {
    const int32_t spread = int32_t(double(v - lo) / range * 102.0) + 25;
    if (ch == 9) {
      // (17 × n) div 20 is 0.85 × n truncated, without the rounding error
      // of 0.85 in binary.
      v = ((17 * spread) / 20 + v) / 2;
      v = std::clamp(v + Jitter(), 35, 122);
    } else {
      if (!KeepsVelocityShape(f.Program)) v = (spread + v) / 2;
      v = std::clamp(v + Jitter(), 25, 127);
    }
  }
  if (pianoDynamics && ch != 9 && IsPiano(f.Program)) {
    if (f.PreviousPiano >= 0 && v < f.PreviousPiano - 15) v = f.PreviousPiano - 15;
    v = std::clamp(v, 1, 127);
    f.PreviousPiano = v;
  }
  return v;
}

// Boundaries sorted per channel: the clamp's answer depends only on the
// earliest boundary at or after the release, so a binary search gives
// ClampToPedalBoundary's result without scanning every pedal event for
// every note-off.
int64_t ClampToSortedBoundaries(const std::vector<int64_t>& sorted, int64_t start, int64_t end) {
  end = std::max(end, start);
  auto first = std::lower_bound(sorted.begin(), sorted.end(), start);
  if (first == sorted.end() || *first > end) return end;
  return *first == start ? start : *first - 1;
}

void DelayNoteOffs(TArrayEventi& track, const TChannelTable& facts,
                   const TConfiniPedale& sortedBoundaries, int64_t step) {
  // The next note-on of the channel after each note-off, -1 when none.
  std::vector<int64_t> nextOn(track.size(), -1);
  std::array<int64_t, 16> latestOn;
  latestOn.fill(-1);
  for (size_t k = track.size(); k-- > 0;) {
    const TEventoMidi& e = track[k];
    if (IsNoteOn(e))
      latestOn[e.Channel & 0x0F] = e.Tick;
    else if (IsNoteOff(e))
      nextOn[k] = latestOn[e.Channel & 0x0F];
  }

  // The note-offs that end a note, each note's own, first in, first out:
  // two strikes of one key both ring on.
  std::vector<int32_t> offOf;
  PairNoteOffs(track, offOf);
  std::vector<char> endsANote(track.size(), 0);
  for (int32_t off : offOf)
    if (off >= 0) endsANote[size_t(off)] = 1;
  for (size_t k = 0; k < track.size(); ++k) {
    TEventoMidi& e = track[k];
    const int32_t ch = e.Channel & 0x0F;
    if (!endsANote[k]) continue;
    if (ch == 9 || KeepsReleaseTick(facts[size_t(ch)].Program)) continue;
    const int64_t target = nextOn[k] >= 0 ? nextOn[k] : e.Tick + 4 * step;
    const int64_t gap = std::max<int64_t>(target - e.Tick, 0);
    const int64_t delay = std::min(gap / 2, step);
    if (delay > 0)
      e.Tick = ClampToSortedBoundaries(sortedBoundaries[size_t(ch)], e.Tick, e.Tick + delay);
  }
}

}  // namespace

void AddPedalBoundary(TConfiniPedale& list, int32_t channel, int32_t controller, int64_t tick) {
  if (channel < 0 || channel > 15) return;
  switch (controller) {
    case 64: case 66: case 120: case 121: case 123:
      list[size_t(channel)].push_back(tick);
      break;
    default:
      break;
  }
}

int64_t ClampToPedalBoundary(const TConfiniPedale& list, int32_t channel, int64_t start,
                             int64_t end) {
  end = std::max(end, start);
  if (channel < 0 || channel > 15) return end;
  for (int64_t c : list[size_t(channel)])
    if (start <= c && c <= end) end = c > start ? c - 1 : start;
  return end;
}

bool ApplyHumanization(const std::string& inFile, const std::string& songFile, bool humanise,
                       bool pianoDynamics, std::string& outFile) {
  outFile.clear();
  try {
    TMidiHeader header;
    TTracceMidi tracks;
    if (!ReadTrackFile(inFile, header, tracks)) return false;
    const int64_t division = TicksDivision(header.Division);

    TChannelTable facts;
    TConfiniPedale boundaries;
    GatherFacts(tracks, facts, boundaries);

    SeedSongRandom(songFile, 5);
    const int64_t step = std::max<int64_t>(division / 6, 1);

    for (TArrayEventi& track : tracks)
      for (TEventoMidi& e : track) {
        if (!IsNoteOn(e)) continue;
        const int32_t ch = e.Channel & 0x0F;
        e.Data2 = uint8_t(
            ShapeVelocity(e.Data2 & 0x7F, ch, facts[size_t(ch)], humanise, pianoDynamics));
      }

    if (humanise) {
      for (std::vector<int64_t>& b : boundaries) std::sort(b.begin(), b.end());
      for (TArrayEventi& track : tracks)
        if (!track.empty()) DelayNoteOffs(track, facts, boundaries, step);
    }

    return WriteTempTrackFile("vek_human_", header, tracks, outFile);
  } catch (...) {
    return false;
  }
}

}  // namespace vek
