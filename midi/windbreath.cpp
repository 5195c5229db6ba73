#include "midi/windbreath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "midi/family/toolkit.h"
#include "midi/family/types.h"
#include "midi/midicorrector.h"
#include "midi/songrandom.h"

namespace vek {

namespace {

constexpr double kPi = std::numbers::pi;

// What a wind class does: the lowest point of the breath attack as a share
// of the expression, and the depths of its pitch curves in cents (0: none).
struct TWindShape {
  double AttackFloor;
  double Vibrato;
  double Scoop;
  double Fall;
};

constexpr std::array<TWindShape, 6> kShapes = {{
    {1.0, 0, 0, 0},
    {0.78, 4, 20, 40},
    {0.80, 11, 18, 35},
    {0.85, 8, 0, 0},
    {0.85, 0, 0, 0},
    {0.82, 10, 0, 0},
}};

// Pitch curves are drawn every few milliseconds over the whole note; a note
// held longer than this (a stuck or absurd length) is left without them so
// that the work and the events added stay bounded.
constexpr double kLongestCurveMs = 60000.0;

int64_t Nearest(double x) { return int64_t(std::nearbyint(x)); }

struct TBreathNote {
  size_t OnIndex = 0;
  int64_t OffIndex = -1;
  int32_t Channel = 0;
  int32_t Note = 0;
  int32_t Program = 0;
  int32_t BendRange = 2;
  int32_t Expression = 127;
  int64_t OnTick = 0;
  int64_t OffTick = 0;
  bool Alone = false;
  int64_t GapBefore = -1;
  int64_t GapAfter = -1;
  int64_t Next = -1;
  bool BendPending = false;

  bool HasOff() const { return OffIndex >= 0; }
};

// One channel as a track's scan leaves it.
struct TChannelState {
  int32_t Program = 0;
  int32_t Expression = 127;
  int32_t BendRange = 2;
  int32_t Rpn101 = 127;
  int32_t Rpn100 = 127;
  bool Modulation = false;
  std::vector<int64_t> ExpressionTicks;  // in track order, so ascending
  int64_t Bends = 0;
};

struct TFileFacts {
  int32_t Division = 480;
  TTempoMap Tempo;
  std::array<int32_t, 16> FirstProgram{};
};

class TBreathTrack {
 public:
  // Every event added counts against budget, shared by the file's tracks.
  TBreathTrack(TArrayEventi& track, const TFileFacts& facts, TEventBudget& budget)
      : track_(track), facts_(facts), budget_(budget) {}

  bool Run() {
    for (size_t k = 0; k < track_.size(); ++k) track_[k].Order = int32_t(4 * k);
    Scan();
    Link();
    for (size_t n = 0; n < notes_.size(); ++n) Breathe(n);
    if (added_.empty() && !moved_) return false;
    // Several added events can share a tick and an Order key (steps of a
    // curve that round to one tick, or an attack step and a bend): there
    // the one written later must come later, or a curve could end its
    // tick on an earlier value. The track's own keys are all distinct.
    MergeInWrittenOrder(track_, added_, 1);
    return true;
  }

 private:
  void Scan() {
    for (size_t ch = 0; ch < 16; ++ch) channels_[ch].Program = facts_.FirstProgram[ch];
    // Each note its own note-off, first in, first out: a key struck again
    // while it still sounds ends at its own note-off, rather than counting
    // as a note without an end (which kept the channel's next note from
    // standing alone).
    std::vector<int32_t> offOf;
    PairNoteOffs(track_, offOf);
    for (size_t k = 0; k < track_.size(); ++k) {
      const TEventoMidi& e = track_[k];
      if (!IsChannelMessage(e)) continue;
      const size_t ch = e.Channel & 0x0F;
      const int32_t d1 = e.Data1 & 0x7F, d2 = e.Data2 & 0x7F;
      TChannelState& c = channels_[ch];
      if (IsNoteOn(e)) {
        if (ch == 9) continue;
        TBreathNote n;
        n.OnIndex = k;
        n.Channel = int32_t(ch);
        n.Note = d1;
        n.Program = c.Program;
        n.BendRange = c.BendRange;
        n.Expression = c.Expression;
        n.OnTick = e.Tick;
        if (offOf[k] >= 0) {
          n.OffIndex = offOf[k];
          n.OffTick = track_[size_t(offOf[k])].Tick;
        }
        notes_.push_back(n);
      } else if (e.Status == 0xB0) {
        switch (d1) {
          case 1:
            if (d2 > 0) c.Modulation = true;
            break;
          case 6:
            if (c.Rpn101 == 0 && c.Rpn100 == 0 && d2 > 0) c.BendRange = d2;
            break;
          case 11:
            c.Expression = d2;
            c.ExpressionTicks.push_back(e.Tick);
            break;
          case 100:
            c.Rpn100 = d2;
            break;
          case 101:
            c.Rpn101 = d2;
            break;
          default:
            break;
        }
      } else if (e.Status == 0xC0) {
        c.Program = d1;
      } else if (e.Status == 0xE0) {
        ++c.Bends;
      }
    }
  }

  // Gaps, next notes and whether each note stands alone on its channel.
  void Link() {
    std::array<int64_t, 16> previous, lastEnding;
    previous.fill(-1);
    lastEnding.fill(-1);
    for (size_t i = 0; i < notes_.size(); ++i) {
      TBreathNote& n = notes_[i];
      n.Alone = n.HasOff();
      const size_t ch = size_t(n.Channel);
      if (previous[ch] >= 0) {
        TBreathNote& p = notes_[size_t(previous[ch])];
        if (!p.HasOff()) {
          p.Alone = n.Alone = false;
        } else {
          n.GapBefore = p.GapAfter = n.OnTick - p.OffTick;
        }
        p.Next = int64_t(i);
      }
      if (lastEnding[ch] >= 0) {
        TBreathNote& h = notes_[size_t(lastEnding[ch])];
        if (!h.HasOff() || n.OnTick < h.OffTick) h.Alone = n.Alone = false;
        if (n.HasOff() && (!h.HasOff() || h.OffTick < n.OffTick)) lastEnding[ch] = int64_t(i);
      } else {
        lastEnding[ch] = int64_t(i);
      }
      previous[ch] = int64_t(i);
    }
  }

  void Add(int64_t tick, uint8_t status, const TBreathNote& n, int32_t d1, int32_t d2,
           int32_t order) {
    added_.push_back(
        ChannelEvent(tick, status, uint8_t(n.Channel), uint8_t(d1), uint8_t(d2), order));
  }

  void AddBend(int64_t tick, const TBreathNote& n, double cents, int32_t order) {
    const int32_t v = BendValue(cents, n.BendRange);
    Add(tick, 0xE0, n, v & 0x7F, v >> 7, order);
  }

  bool ExpressionInside(const TChannelState& c, int64_t from, int64_t to) const {
    auto it = std::lower_bound(c.ExpressionTicks.begin(), c.ExpressionTicks.end(), from);
    return it != c.ExpressionTicks.end() && *it <= to;
  }

  void Breathe(size_t index) {
    TBreathNote& n = notes_[index];
    const int32_t base = int32_t(4 * n.OnIndex);
    // Taken from the budget with the curve that left the bend off centre.
    if (n.BendPending) AddBend(n.OnTick, n, 0.0, base - 2);
    const int32_t cls = n.HasOff() ? WindClass(n.Program) : 0;
    if (cls == 0 || !n.Alone) return;
    const TWindShape& shape = kShapes[size_t(cls)];
    const double tpm = double(float(facts_.Division) * 1000.0f) /
                       double(TempoAt(facts_.Tempo, n.OnTick));
    const double length = double(n.OffTick - n.OnTick) / tpm;

    Slur(n, tpm);
    if (length < 200.0) return;
    const TChannelState& c = channels_[size_t(n.Channel)];
    if (n.Expression > 0 && !ExpressionInside(c, n.OnTick + 1, n.OffTick - 1))
      BreathAttack(n, shape, tpm, length, base);
    if (c.Bends == 0 && length <= kLongestCurveMs) PitchCurves(n, shape, tpm, length, base);
  }

  // A close following note of another pitch: this note rings 18 ms into it.
  void Slur(TBreathNote& n, double tpm) {
    if (n.Next < 0 || n.GapAfter < 0 || double(n.GapAfter) / tpm > 90.0) return;
    const TBreathNote& m = notes_[size_t(n.Next)];
    const int64_t overlap = Nearest(18.0 * tpm);
    if (m.Note == n.Note || !m.HasOff() || 3 * overlap >= m.OffTick - m.OnTick) return;
    const int64_t tick = m.OnTick + overlap;
    if (tick == n.OffTick) return;
    track_[size_t(n.OffIndex)].Tick = tick;
    n.OffTick = tick;
    moved_ = true;
  }

  void BreathAttack(const TBreathNote& n, const TWindShape& shape, double tpm, double length,
                    int32_t base) {
    const double r = std::min(length / 600.0, 1.0);
    const double floor = 1.0 - r * (1.0 - shape.AttackFloor);
    const double attack = std::min(0.4 * length, 450.0);
    if (!budget_.Take(6)) return;
    const size_t before = added_.size();
    int32_t previous = -1;
    for (int s = 0; s <= 5; ++s) {
      const int32_t value =
          s == 5 ? std::clamp(n.Expression, 1, 127)
                 : int32_t(std::clamp<int64_t>(
                       Nearest(double(n.Expression) *
                               (floor + (1.0 - floor) * std::sin(double(s) * kPi / 10.0))),
                       1, 127));
      const int64_t tick =
          std::min(n.OnTick + Nearest(double(s) * attack / 5.0 * tpm), n.OffTick - 1);
      if (value == previous) continue;
      previous = value;
      Add(tick, 0xB0, n, 11, value, s == 0 ? base - 1 : base + 1);
    }
    budget_.Left += 6 - int64_t(added_.size() - before);
  }

  void PitchCurves(const TBreathNote& n, const TWindShape& shape, double tpm, double length,
                   int32_t base) {
    const bool scoop = shape.Scoop > 0 && length >= 350.0 &&
                       (n.GapBefore < 0 || double(n.GapBefore) / tpm >= 120.0);
    const bool fall = shape.Fall > 0 && length >= 600.0 &&
                      (n.GapAfter < 0 || double(n.GapAfter) / tpm >= 200.0);
    const bool vibrato =
        shape.Vibrato > 0 && length >= 700.0 && !channels_[size_t(n.Channel)].Modulation;
    if (!scoop && !fall && !vibrato) return;
    // Seven draws in this order whatever applies; a curve that does not
    // apply keeps a depth of 0.
    const double r1 = RandomReal(), r2 = RandomReal(), r3 = RandomReal(), r4 = RandomReal();
    const double r5 = RandomReal(), r6 = RandomReal(), r7 = RandomReal();
    const double scoopDepth = scoop ? shape.Scoop * (0.7 + 0.6 * r1) : 0.0;
    const double fallDepth = fall ? shape.Fall * (0.7 + 0.6 * r2) : 0.0;
    const double depth = vibrato ? shape.Vibrato * (0.8 + 0.4 * r3) : 0.0;
    const double rate = 4.9 + 0.7 * r4;
    const double p1 = 1500.0 + 900.0 * r5, p2 = 2700.0 + 1300.0 * r6, p3 = 900.0 + 700.0 * r7;
    const double vibratoStart = std::max(0.38 * length, 300.0);
    const double step = vibrato ? 14.0 : 8.0;
    // The curve is drawn only when the budget holds a bend for every step
    // of it and one more that centres the bend after it; what it leaves
    // unused goes back.
    const int64_t steps = int64_t((length - 8.0) / step) + 2;
    if (!budget_.Take(steps + 1)) return;
    const size_t before = added_.size();
    double phase = 0.0, last = 0.0;
    for (int64_t k = 0;; ++k) {
      const double t = double(k) * step;
      if (t > length - 8.0) break;
      double dev = 0.0;
      if (t < 85.0) dev = -std::pow(1.0 - t / 85.0, 2) * scoopDepth;
      const double u = t - (length - 110.0);
      if (u > 0) dev = dev - std::pow(u / 110.0, 2) * fallDepth;
      const double rateNow =
          rate * (1.0 + 0.07 * std::sin(2.0 * kPi * t / p1) + 0.04 * std::sin(2.0 * kPi * t / p2));
      phase = phase + step * rateNow * 2.0 * kPi / 1000.0;
      double fadeIn = std::clamp((t - vibratoStart) / 450.0, 0.0, 1.0);
      fadeIn = (3.0 - 2.0 * fadeIn) * fadeIn * fadeIn;
      const double fadeOut = std::clamp((length - 40.0 - t) / 160.0, 0.0, 1.0);
      dev = dev + std::sin(phase) * depth * fadeIn * fadeOut *
                      (1.0 + 0.18 * std::sin(2.0 * kPi * t / p3));
      if (std::fabs(dev - last) < 1.2) continue;
      const int64_t tick = std::min(n.OnTick + Nearest(t * tpm), n.OffTick - 1);
      AddBend(tick, n, dev, tick > n.OnTick ? base + 1 : base - 1);
      last = dev;
    }
    budget_.Left += steps - int64_t(added_.size() - before);
    if (std::fabs(last) <= 0.01)
      ++budget_.Left;
    else if (n.Next >= 0)
      notes_[size_t(n.Next)].BendPending = true;
    else  // the channel's last note here: centred as it ends
      AddBend(n.OffTick, n, 0.0, int32_t(4 * n.OffIndex + 1));
  }

  TArrayEventi& track_;
  const TFileFacts& facts_;
  TEventBudget& budget_;
  std::array<TChannelState, 16> channels_;
  std::vector<TBreathNote> notes_;
  TArrayEventi added_;
  bool moved_ = false;
};

TFileFacts GatherFacts(const TTracceMidi& tracks, int32_t division) {
  TFileFacts f;
  f.Division = division;
  std::array<bool, 16> seen{};
  for (const TArrayEventi& track : tracks)
    for (const TEventoMidi& e : track)
      if (e.Status == 0xC0 && !seen[e.Channel & 0x0F]) {
        seen[e.Channel & 0x0F] = true;
        f.FirstProgram[e.Channel & 0x0F] = e.Data1 & 0x7F;
      }
  ReadTempoMap(tracks, f.Tempo);
  return f;
}

}  // namespace

int32_t WindClass(int32_t program) {
  if (program >= 56 && program <= 60) return 1;
  if (program >= 64 && program <= 67) return 2;
  if (program >= 68 && program <= 70) return 3;
  if (program == 71) return 4;
  if ((program >= 72 && program <= 75) || (program >= 77 && program <= 79)) return 5;
  return 0;
}

int32_t BendValue(double cents, int32_t rangeSemitones) {
  const int32_t range = rangeSemitones <= 0 ? 2 : rangeSemitones;
  const int64_t v = Nearest(cents * 8192.0 / (double(range) * 100.0)) + 8192;
  return int32_t(std::clamp<int64_t>(v, 0, 16383));
}

bool ApplyWindBreath(const std::string& inFile, const std::string& songFile,
                     std::string& outFile) {
  return ApplyWindBreath(inFile, songFile, outFile, -1);
}

bool ApplyWindBreath(const std::string& inFile, const std::string& songFile,
                     std::string& outFile, int64_t maxAdded) {
  outFile.clear();
  try {
    TMidiHeader header;
    TTracceMidi tracks;
    if (!ReadTrackFile(inFile, header, tracks)) return false;
    const TFileFacts facts = GatherFacts(tracks, TicksDivision(header.Division));
    SeedSongRandom(songFile, 31);
    size_t held = 0;
    for (const TArrayEventi& track : tracks) held += track.size();
    TEventBudget budget{maxAdded >= 0 ? maxAdded : GeneratedEventAllowance(held)};
    bool changed = false;
    for (TArrayEventi& track : tracks)
      if (TBreathTrack(track, facts, budget).Run()) changed = true;
    if (!changed) return false;
    return WriteTempTrackFile("vek_breath_", header, tracks, outFile);
  } catch (...) {
    return false;
  }
}

}  // namespace vek
