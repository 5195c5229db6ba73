#include "midi/family/articulation.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

namespace vek {

namespace {

constexpr int64_t kUnbounded = INT64_MAX / 4;

int64_t OnTick(TChannelNotes& n, size_t k) { return n.On(k).Tick; }
int64_t OffTick(TChannelNotes& n, size_t k) { return n.Off(k).Tick; }

// For each pair, the next pair (in pair order) of the same pitch, −1 when none.
std::vector<int32_t> NextSamePitch(const std::vector<TNote>& pairs) {
  std::vector<int32_t> next(pairs.size(), -1);
  std::array<int32_t, 128> last;
  last.fill(-1);
  for (size_t k = pairs.size(); k-- > 0;) {
    next[k] = last[size_t(pairs[k].Pitch & 127)];
    last[size_t(pairs[k].Pitch & 127)] = int32_t(k);
  }
  return next;
}

// Lengthens pair k's note-off to limit when it ends before it.
void RingUntil(TChannelNotes& n, size_t k, int64_t limit) {
  if (OffTick(n, k) < limit) n.Guard.MoveNoteOff(n.Track, n.Pairs[k].On, n.Pairs[k].Off, limit);
}

// Inside an arpeggio (neighbouring onsets 30-360 ticks apart on both
// sides) whose pitch comes back within six notes and 960 ticks: the note
// rings up to 720 ticks, ending 10 ticks before its pitch returns.
bool RingArpeggioNote(TChannelNotes& n, size_t k, const std::vector<int32_t>& nextSame) {
  const TFamilyContext& c = n.Ctx;
  const size_t count = n.Pairs.size();
  if (k < 1 || k + 1 >= count) return false;
  const int64_t before = OnTick(n, k) - OnTick(n, k - 1), after = OnTick(n, k + 1) - OnTick(n, k);
  if (before <= c.Ticks(30) || before > c.Ticks(360) || after <= c.Ticks(30) ||
      after > c.Ticks(360))
    return false;
  bool repeats = false;
  for (size_t j = k + 1; j <= std::min(k + 6, count - 1) && !repeats; ++j)
    repeats = n.Pitch(j) == n.Pitch(k) && OnTick(n, j) <= OnTick(n, k) + c.Ticks(960);
  if (!repeats) return false;
  int64_t limit = OnTick(n, k) + c.Ticks(720);
  const int32_t j = nextSame[k];
  if (j >= 0 && OnTick(n, size_t(j)) - c.Ticks(10) < limit)
    limit = OnTick(n, size_t(j)) - c.Ticks(10);
  RingUntil(n, k, limit);
  return true;
}

void ToBend(TEventoMidi& e, int64_t tick, int64_t value) {
  e.Status = 0xE0;
  e.MetaType = 0;
  e.Payload.clear();
  SetBendValue(e, value);
  e.Tick = tick;
  e.Order = kGraceEventOrder;
  e.Origin = kOriginFamilyStage;
}

// The channel's pitch bends by tick and track index, for the grace runs:
// built on first need, kept up to date with the bends the runs make.
struct TBendIndex {
  bool Built = false;
  std::map<std::pair<int64_t, int32_t>, int32_t> Values;

  void Build(const TArrayEventi& track, int channel) {
    Built = true;
    for (size_t i = 0; i < track.size(); ++i)
      if (track[i].Channel == channel && IsPitchBend(track[i]))
        Values[{track[i].Tick, int32_t(i)}] = BendValue(track[i]);
  }
  void Add(const TArrayEventi& track, size_t i) {
    Values[{track[i].Tick, int32_t(i)}] = BendValue(track[i]);
  }
  // The bend in force before start (8192 when none), and whether one
  // stands between start and end inclusive.
  int32_t RestBefore(int64_t start) const {
    auto it = Values.lower_bound({start, INT32_MIN});
    return it == Values.begin() ? 8192 : std::prev(it)->second;
  }
  bool AnyWithin(int64_t start, int64_t end) const {
    auto it = Values.lower_bound({start, INT32_MIN});
    return it != Values.end() && it->first.first <= end;
  }
};

// The bends of one glide, appended in the order they must sound: each
// takes the next Order key, so bends that share a tick (a grace note only a
// few ticks before the next) keep that order through every sort.
struct TGlideWriter {
  TChannelNotes& N;
  TBendIndex& Bends;
  int32_t Written = 0;

  void Append(int64_t tick, int64_t value) {
    AddPitchBend(N.Track, N.Channel, tick, value, kGlideBendOrder + Written++);
    Bends.Add(N.Track, N.Track.size() - 1);
  }
};

void ConvertGraceNote(TChannelNotes& n, TBendIndex& bends, size_t m, int64_t value) {
  const int64_t t0 = OnTick(n, m);
  ToBend(n.On(m), t0, value);
  ToBend(n.Off(m), t0, value);
  bends.Add(n.Track, size_t(n.Pairs[m].On));
  bends.Add(n.Track, size_t(n.Pairs[m].Off));
}

// A rising run k..target−1 into target: the target plays each grace pitch
// through the wheel, eight steps per grace note toward the next pitch.
// Then the wheel returns to rest where the target used to start, sorting
// just before the target's place there, so a note struck with the target
// starts at its own pitch.
void GlideRisingRun(TChannelNotes& n, TBendIndex& bends, size_t k, size_t target, int32_t rest) {
  const int64_t q = n.Pitch(target);
  TGlideWriter glide{n, bends};
  for (size_t m = k; m < target; ++m) {
    const int64_t t0 = OnTick(n, m), t1 = OnTick(n, m + 1);
    const int64_t v = ClampBend((n.Pitch(m) - q) * 4096 + rest);
    const int64_t vNext = m + 1 < target ? (n.Pitch(m + 1) - q) * 4096 + rest : rest;
    glide.Append(t0, v);
    for (int64_t s = 1; s <= 7; ++s) glide.Append(t0 + (t1 - t0) * s / 8, v + (vNext - v) * s / 8);
    ConvertGraceNote(n, bends, m, v);
  }
  const TEventoMidi& was = n.On(target);
  AddPitchBend(n.Track, n.Channel, was.Tick, rest, OrderBefore(was.Order));
  bends.Add(n.Track, n.Track.size() - 1);
}

}  // namespace

void AddPitchBend(TArrayEventi& track, int channel, int64_t tick, int64_t value,
                  int32_t order) {
  TEventoMidi e = PitchBendEvent(tick, channel, value, order);
  e.Origin = kOriginFamilyStage;
  track.push_back(std::move(e));
}

void GuitarLetRing(TChannelNotes& n) {
  const TFamilyContext& c = n.Ctx;
  const size_t count = n.Pairs.size();
  const std::vector<int32_t> nextSame = NextSamePitch(n.Pairs);
  size_t next = 0;  // first pair starting more than 30 ticks after pair k
  for (size_t k = 0; k < count; ++k) {
    if (RingArpeggioNote(n, k, nextSame)) continue;
    const int64_t on = OnTick(n, k), off = OffTick(n, k);
    if (off - on < c.Ticks(120)) continue;
    next = std::max(next, k + 1);
    while (next < count && OnTick(n, next) <= on + c.Ticks(30)) ++next;
    const int64_t nextOn = next < count ? OnTick(n, next) : kUnbounded;
    if (nextOn - off < c.Ticks(240)) continue;
    int64_t limit = off + c.Ticks(360);
    int32_t j = nextSame[k];
    while (j >= 0 && OnTick(n, size_t(j)) <= on) j = nextSame[size_t(j)];
    if (j >= 0 && OnTick(n, size_t(j)) - c.Ticks(10) < limit)
      limit = OnTick(n, size_t(j)) - c.Ticks(10);
    RingUntil(n, k, limit);
  }
}

void ClipDistortedLegato(TChannelNotes& n) {
  const TFamilyContext& c = n.Ctx;
  for (size_t k = 0; k + 1 < n.Pairs.size(); ++k) {
    const TEventoMidi& next = n.On(k + 1);
    if (next.Tick < OffTick(n, k) && next.Tick - OnTick(n, k) >= c.Ticks(30) &&
        (k == 0 || OffTick(n, k - 1) <= next.Tick)) {
      TEventoMidi& off = n.Off(k);
      off.Tick = next.Tick;
      off.Order = OrderBefore(next.Order);
    }
  }
}

void WindLegato(TChannelNotes& n) {
  const TFamilyContext& c = n.Ctx;
  for (size_t k = 1; k < n.Pairs.size(); ++k) {
    const int64_t on = OnTick(n, k);
    if (on - OnTick(n, k - 1) > c.Ticks(120)) continue;
    TEventoMidi& e = n.On(k);
    e.Data2 = uint8_t(std::clamp((2 * int32_t(n.On(k - 1).Data2) + int32_t(e.Data2)) / 3, 1, 127));
    const int64_t overlap = on + c.Ticks(12);
    if (n.Pitch(k) != n.Pitch(k - 1) && OffTick(n, k - 1) < overlap && overlap < OffTick(n, k))
      n.Guard.MoveNoteOff(n.Track, n.Pairs[k - 1].On, n.Pairs[k - 1].Off, overlap);
  }
}

void WindGraceRuns(TChannelNotes& n) {
  const TFamilyContext& c = n.Ctx;
  const size_t count = n.Pairs.size();
  TBendIndex bends;
  size_t k = 0;
  while (k + 1 < count) {
    size_t steps = 0;
    int last = 0;
    while (k + steps + 1 < count) {
      const int interval = n.Pitch(k + steps + 1) - n.Pitch(k + steps);
      // A grace note leads its next note by 1 to 60 ticks: notes struck
      // together are a chord (or a doubled line), never a run.
      const int64_t lead = OnTick(n, k + steps + 1) - OnTick(n, k + steps);
      if (std::abs(interval) != 1 || (last != 0 && interval != last) || lead <= 0 ||
          lead > c.Ticks(60))
        break;
      last = interval;
      ++steps;
    }
    if (steps != 1 && steps != 2) {
      k += std::max<size_t>(steps, 1);
      continue;
    }
    const size_t target = k + steps;
    const int64_t start = OnTick(n, k), targetOn = OnTick(n, target);
    if (!bends.Built) bends.Build(n.Track, n.Channel);
    const int32_t rest = bends.RestBefore(start);
    const bool isLong =
        OffTick(n, target) - targetOn > c.Ticks(60) && !bends.AnyWithin(start, targetOn);
    // A glide adds eight bends per grace note and one at the end.
    if (!isLong || (last > 0 && !n.Ctx.Budget.Take(int64_t(steps) * 8 + 1))) {
      k = target;
      continue;
    }
    if (last < 0) {
      for (size_t m = k; m < target; ++m) ConvertGraceNote(n, bends, m, rest);
    } else {
      GlideRisingRun(n, bends, k, target, rest);
    }
    n.Guard.MoveNoteOn(n.Track, n.Pairs[target].On, n.Pairs[target].Off, start, kGlideTargetOrder);
    k = target + 1;
  }
}

}  // namespace vek
