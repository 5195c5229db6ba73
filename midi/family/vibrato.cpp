#include "midi/family/vibrato.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace vek {

namespace {

struct TVibratoChannel {
  int32_t Sounding = 0;
  int64_t LastOn = 0;
  int32_t Bend = 8192;      // the wheel in force
  int32_t BendAtOn = 8192;  // the wheel when the latest note started
  bool PastAttack = false;
  std::vector<int32_t> List;  // bends of the current note after its attack
};

struct TVibratoRun {
  TArrayEventi& Track;
  TFamilyContext& Ctx;
  TTrackEdit& Edit;
};

void QueueBend(TVibratoRun& r, int channel, int64_t tick, int64_t value, int32_t base) {
  const int32_t n = int32_t(r.Edit.Inserts.size()) + 1;
  TEventoMidi e = PitchBendEvent(tick, channel, value, base + n);
  e.Origin = kOriginFamilyStage;
  r.Edit.Inserts.push_back(std::move(e));
}
constexpr int32_t kResetOrder = 5000000;
void QueueBendStep(TVibratoRun& r, int ch, int64_t tick, int64_t v) {
  QueueBend(r, ch, tick, v, 4000000);
}
void QueueBendReset(TVibratoRun& r, int ch, int64_t tick, int64_t v) {
  if (r.Ctx.Budget.Take(1)) QueueBend(r, ch, tick, v, kResetOrder);
}

// Min, max, turns of direction and last value of the listed bends. The
// previous value starts as the first one; turns count from the second.
struct TBendSurvey {
  int32_t Min = 16383, Max = 0, Changes = 0, Last = -1;
};

TBendSurvey Survey(const TArrayEventi& track, const std::vector<int32_t>& list) {
  TBendSurvey s;
  int dir = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    const int32_t v = BendValue(track[size_t(list[k])]);
    s.Min = std::min(s.Min, v);
    s.Max = std::max(s.Max, v);
    if (k > 0 && v > s.Last && dir <= 0) {
      if (dir < 0) ++s.Changes;
      dir = 1;
    } else if (k > 0 && v < s.Last && dir >= 0) {
      if (dir > 0) ++s.Changes;
      dir = -1;
    }
    s.Last = v;
  }
  return s;
}

// The synthetic vibrato from start to the note's end: twelve steps per
// cycle, fading in over two cycles, depth wandering ±25 % over 3.7 cycles
// and rate ±8 % over 2.3 cycles.
void QueueVibrato(TVibratoRun& r, int ch, const TVibratoChannel& c, int64_t start, int64_t end,
                  int64_t period) {
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  const int64_t stepLen = std::max<int64_t>(1, period / 12);
  if (end - stepLen <= start) return;
  int64_t steps = (end - stepLen - start + stepLen - 1) / stepLen;
  steps = std::min({steps, kMaxVibratoStepsPerNote, std::max<int64_t>(0, r.Ctx.Budget.Left - 1)});
  r.Ctx.Budget.Take(steps);
  double phase = 0;
  int64_t t = start;
  for (int64_t k = 0; k < steps; ++k, t += stepLen) {
    const double since = double(t - start);
    const float ramp = float(std::min(1.0, since / (2.0 * double(period))));
    const float ramp490 = ramp * 490.0f;
    const double depth =
        double(ramp490) * (1 + 0.25 * std::sin(kTwoPi * since / (3.7 * double(period))));
    QueueBendStep(r, ch, t, c.BendAtOn + RoundHalfEven(depth * std::sin(phase)));
    phase += (kTwoPi * double(stepLen) / double(period)) *
             (1 + 0.08 * std::sin(kTwoPi * since / (2.3 * double(period))));
  }
}

void ReplaceWheelVibrato(TVibratoRun& r, int ch, TVibratoChannel& c, int64_t end) {
  for (int32_t i : c.List) SetBendValue(r.Track[size_t(i)], c.BendAtOn);
  const int64_t perSecond =
      std::max<int64_t>(1, int64_t(r.Ctx.Ppq) * 1000000 / r.Ctx.TempoAt(c.LastOn));
  const int64_t length = end - c.LastOn;
  if (length > perSecond * 45 / 100) {
    const int64_t start = c.LastOn + std::max(length / 3, r.Ctx.Ticks(120));
    const int64_t period = std::max<int64_t>(8, perSecond * 10 / 55);
    for (int32_t i : c.List)
      if (r.Track[size_t(i)].Tick >= start) r.Edit.Mark(size_t(i));
    QueueVibrato(r, ch, c, start, end, period);
  }
  QueueBendReset(r, ch, end, c.BendAtOn);
  // The wheel now stands where the reset leaves it, so the next note
  // starts from the pitch that really sounds.
  c.Bend = c.BendAtOn;
}

void RegulariseNoteBends(TVibratoRun& r, int ch, TVibratoChannel& c, int64_t end) {
  if (c.List.size() >= 4) {
    const TBendSurvey s = Survey(r.Track, c.List);
    if (s.Changes >= 4 && s.Max - s.Min > 300) {
      ReplaceWheelVibrato(r, ch, c, end);
    } else if (std::max(c.BendAtOn - s.Min, s.Max - c.BendAtOn) > 3000 &&
               std::abs(s.Last - c.BendAtOn) <= 400 && r.Ctx.Budget.Take(1)) {
      // Softened, the gesture ends elsewhere than written: it is softened
      // only when the budget holds the reset that puts the wheel back.
      for (int32_t i : c.List) {
        TEventoMidi& e = r.Track[size_t(i)];
        SetBendValue(e, c.BendAtOn + (BendValue(e) - c.BendAtOn) * 6 / 10);
      }
      QueueBend(r, ch, end, c.Bend, kResetOrder);
    }
  }
  c.List.clear();
}

}  // namespace

void RegulariseBendVibrato(TArrayEventi& track, const TChannelMask& mask, TFamilyContext& ctx,
                           TTrackEdit& edit) {
  TVibratoRun run{track, ctx, edit};
  std::array<TVibratoChannel, 16> channels;
  const int64_t attack = ctx.Ticks(120);
  for (size_t i = 0; i < track.size(); ++i) {
    const TEventoMidi& e = track[i];
    const int ch = e.Channel & 15;
    if (ch == 9 || !mask[size_t(ch)] || !IsChannelMessage(e)) continue;
    TVibratoChannel& c = channels[size_t(ch)];
    if (c.Sounding > 0 && !c.PastAttack && e.Tick > c.LastOn + attack) c.PastAttack = true;
    if (IsPitchBend(e)) {
      if (c.Sounding > 0 && c.PastAttack) c.List.push_back(int32_t(i));
      c.Bend = BendValue(e);
    } else if (IsNoteOn(e)) {
      if (c.Sounding > 0) RegulariseNoteBends(run, ch, c, e.Tick);
      c.LastOn = e.Tick;
      c.BendAtOn = c.Bend;
      c.PastAttack = false;
      c.List.clear();
      ++c.Sounding;
    } else if (IsNoteOff(e) && c.Sounding > 0) {
      if (--c.Sounding == 0) RegulariseNoteBends(run, ch, c, e.Tick);
    }
  }
}

}  // namespace vek
