#include "midi/family/expression.h"

#include <algorithm>
#include <deque>

namespace vek {

namespace {

bool IsExpression(const TEventoMidi& e) { return IsControlChange(e, 11); }

// One channel's expression events and note-ons, as indices into the track.
struct TExpressionChannel {
  std::vector<int32_t> Events;
  std::vector<int32_t> NoteOns;
  std::vector<int32_t> Values;  // the events' values as read
};

struct TExpressionRun {
  TArrayEventi& Track;
  TFamilyContext& Ctx;
  TTrackEdit& Edit;
  TArrayEventi& Inserts;
  std::vector<char> Protected;
};

void AddInsert(TExpressionRun& r, int32_t from, int64_t tick, int32_t value) {
  TEventoMidi e = r.Track[size_t(from)];
  e.Tick = tick;
  e.Data2 = uint8_t(value & 127);
  r.Inserts.push_back(std::move(e));
}

// A fade E[i..j]: one event per skipped value between neighbours, and
// expression back to 127 just before the channel's next note-on.
void FillFade(TExpressionRun& r, const TExpressionChannel& c, size_t i, size_t j) {
  int64_t count = 1;
  for (size_t m = i; m < j; ++m) count += std::max(0, c.Values[m] - c.Values[m + 1] - 1);
  const bool room = r.Ctx.Budget.Take(count);
  for (size_t m = i; m <= j; ++m) r.Protected[size_t(c.Events[m])] = 1;
  if (!room) return;
  for (size_t m = i; m < j; ++m) {
    const int32_t a = c.Values[m], b = c.Values[m + 1];
    const int64_t t0 = r.Track[size_t(c.Events[m])].Tick,
                  t1 = r.Track[size_t(c.Events[m + 1])].Tick;
    for (int32_t v = a - 1; v > b; --v) {
      const int64_t t = t0 + (t1 - t0) * (a - v) / (a - b);
      if (t0 < t && t < t1) AddInsert(r, c.Events[m], t, v);
    }
  }
  const int32_t last = c.Events[j];
  auto next = std::upper_bound(c.NoteOns.begin(), c.NoteOns.end(), last);
  if (next == c.NoteOns.end()) return;
  const int64_t lastTick = r.Track[size_t(last)].Tick;
  int64_t t = r.Track[size_t(*next)].Tick - 1;
  if (t <= lastTick) t = lastTick + 1;
  AddInsert(r, last, t, 127);
}

// Slow string fades: a non-rising run of at least 8 events, falling by
// 40 or more to below 40 % of its start over at least two beats.
void ProtectLongFades(TExpressionRun& r, const TExpressionChannel& c) {
  const size_t n = c.Events.size();
  const int64_t twoBeats = 2 * int64_t(r.Ctx.Ppq);
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j + 1 < n && c.Values[j + 1] <= c.Values[j]) ++j;
    const int32_t first = c.Values[i], last = c.Values[j];
    if (j - i + 1 >= 8 && first - last >= 40 && last * 100 < first * 40 &&
        r.Track[size_t(c.Events[j])].Tick - r.Track[size_t(c.Events[i])].Tick >= twoBeats)
      FillFade(r, c, i, j);
    i = j + 1;
  }
}

// For each event, the largest value among the channel's later events no
// more than window ticks after it (−1 when none): a sliding maximum, so
// the dip test stays linear however dense the controller.
std::vector<int32_t> LaterMaxima(const TArrayEventi& track, const TExpressionChannel& c,
                                 int64_t window) {
  const size_t n = c.Events.size();
  std::vector<int32_t> best(n, -1);
  std::deque<size_t> q;  // indices with falling values
  size_t r = 0;
  for (size_t k = 0; k < n; ++k) {
    if (r < k + 1) r = k + 1;
    const int64_t limit = track[size_t(c.Events[k])].Tick + window;
    while (r < n && track[size_t(c.Events[r])].Tick <= limit) {
      while (!q.empty() && c.Values[q.back()] <= c.Values[r]) q.pop_back();
      q.push_back(r++);
    }
    while (!q.empty() && q.front() <= k) q.pop_front();
    if (!q.empty()) best[k] = c.Values[q.front()];
  }
  return best;
}

void MapOutput(TEventoMidi& e, int32_t v, int channel, const TFamilyContext& ctx) {
  if (ctx.ProgramIn(channel, 40, 44) || ctx.ProgramIn(channel, 48, 51)) {
    e.Data1 = 13;
    e.Data2 = uint8_t(v >= 127 ? 0 : std::min(127, (127 - v) * 127 / 100));
    return;
  }
  const int32_t floor = ctx.Profiles[size_t(channel)].ExpressionFloor;
  e.Data2 = uint8_t(std::clamp(floor + (127 - floor) * v / 127, 1, 127));
}

// Dips that recover within 60 ticks are dropped; falls are limited to 25
// values per 120 ticks (at least 1); then the output mapping.
void LimitExpression(TExpressionRun& r, const TExpressionChannel& c, int channel) {
  const std::vector<int32_t> later = LaterMaxima(r.Track, c, r.Ctx.Ticks(60));
  const int64_t fallSpan = r.Ctx.Ticks(120);
  int32_t prev = 127;
  int64_t prevTick = 0;
  for (size_t k = 0; k < c.Events.size(); ++k) {
    const size_t i = size_t(c.Events[k]);
    TEventoMidi& e = r.Track[i];
    int32_t v = c.Values[k];
    if (r.Protected[i]) {
      prev = v;
      prevTick = e.Tick;
      continue;
    }
    if (v < prev - 40 && later[k] >= prev - 10) {
      r.Edit.Mark(i);
      continue;
    }
    if (v < prev) {
      const int64_t fall = std::max<int64_t>(1, (e.Tick - prevTick) * 25 / fallSpan);
      if (prev - v > fall) v = int32_t(prev - fall);
    }
    prev = v;
    prevTick = e.Tick;
    MapOutput(e, v, channel, r.Ctx);
  }
}

}  // namespace

void ShapeExpression(TArrayEventi& track, const TChannelMask& mask, TFamilyContext& ctx,
                     TTrackEdit& edit, TArrayEventi& inserts) {
  std::array<TExpressionChannel, 16> channels;
  for (size_t i = 0; i < track.size(); ++i) {
    const TEventoMidi& e = track[i];
    const size_t ch = e.Channel & 15;
    if (ch == 9 || !mask[ch]) continue;
    if (IsExpression(e)) {
      channels[ch].Events.push_back(int32_t(i));
      channels[ch].Values.push_back(e.Data2 & 127);
    } else if (IsNoteOn(e)) {
      channels[ch].NoteOns.push_back(int32_t(i));
    }
  }
  TExpressionRun run{track, ctx, edit, inserts, std::vector<char>(track.size(), 0)};
  for (int ch = 0; ch < 16; ++ch)
    if (mask[size_t(ch)] && ctx.Profiles[size_t(ch)].ExpressionFloor > 99)
      ProtectLongFades(run, channels[size_t(ch)]);
  for (int ch = 0; ch < 16; ++ch)
    if (mask[size_t(ch)] && ch != 9) LimitExpression(run, channels[size_t(ch)], ch);
}

}  // namespace vek
