/*
 * Works out, before playback, when a MIDI song's last sound is released and fades the gain to 0 by
 * then. LoadFinale must fill the record first; SecondsAtTick and FinaleGainAt then only read it.
 * Loading itself calls SecondsAtTick on the tempo map while it grows. ContextualBalance is
 * independent of the fade.
 */
#include "engine/endfade.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "midi/midicorrector.h"

namespace vek {

namespace {

constexpr double kMinSongSeconds = 4.0;
constexpr double kMaxFadeSeconds = 2.0;

// Format 0 or 1 with a metrical division; the tag itself is left to the reader.
bool HeaderAllowsFade(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  unsigned char h[14];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  const int format = h[8] << 8 | h[9];
  return format <= 1 && (h[12] & 0x80) == 0;
}

// Controllers that can end a sound after the last note-off: sustain or sostenuto pedal lifted
// (value below 64), all sound off, all notes off.
bool IsReleaseController(const TEventoMidi& e) {
  if (e.Status != 0xB0) return false;
  const bool pedal = (e.Data1 == 64 || e.Data1 == 66) && e.Data2 < 64;
  return pedal || e.Data1 == 120 || e.Data1 == 123;
}

bool LoadFinaleOrThrow(const std::string& fileName, TFinaleMidi& f) {
  if (!HeaderAllowsFade(fileName)) return false;
  uint16_t division = 0;
  TArrayEventi events;
  if (!ReadMidiFileEvents(fileName, division, events) || division == 0) return false;
  // The tempo map is built in this order, and SecondsAtTick's binary search relies on it.
  SortEvents(events);
  f.Ppq = division;
  f.Tempos.push_back({0, 0.0, 500000});

  int64_t lastOn = -1, lastOff = -1;
  for (const TEventoMidi& e : events) {
    if (IsNoteOn(e)) {
      lastOn = std::max(lastOn, e.Tick);
    } else if (IsNoteOff(e)) {
      lastOff = std::max(lastOff, e.Tick);
    } else if (const int32_t us = TempoOf(e)) {
      // The start time comes from the entries before this one: at 480 ticks per quarter and the
      // default tempo, a change at tick 960 starts at 1.0 s.
      f.Tempos.push_back({e.Tick, SecondsAtTick(f, e.Tick), us});
    }
  }
  // Without notes, or with the last note-on never followed by a note-off, the end is unknown and
  // there is no fade.
  if (lastOn < 0 || lastOff < lastOn) return false;

  int64_t endTick = lastOff;
  for (const TEventoMidi& e : events)
    if (IsReleaseController(e) && e.Tick > endTick) endTick = e.Tick;

  f.FadeEnd = SecondsAtTick(f, endTick);
  if (f.FadeEnd < kMinSongSeconds) return false;
  // A 4-second song fades for 1 second; from 8 seconds on the fade lasts 2.
  const double length = std::min(f.FadeEnd / 4, kMaxFadeSeconds);
  f.FadeStart = f.FadeEnd - length;
  f.Active = true;
  return true;
}

}  // namespace

bool LoadFinale(const std::string& fileName, TFinaleMidi& finale) {
  finale = TFinaleMidi{};
  try {
    if (LoadFinaleOrThrow(fileName, finale)) return true;
  } catch (const std::exception&) {
  }
  // Drops a half-built tempo map, so failure leaves an empty, inactive record.
  finale = TFinaleMidi{};
  return false;
}

double SecondsAtTick(const TFinaleMidi& f, int64_t tick) {
  if (f.Ppq <= 0 || f.Tempos.empty()) return 0;
  // The last entry not after the tick; of equal ticks the later one.
  size_t lo = 0, hi = f.Tempos.size();
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (f.Tempos[mid].Tick <= tick)
      lo = mid;
    else
      hi = mid;
  }
  const TTempoFinale& t = f.Tempos[lo];
  const int64_t delta = tick > t.Tick ? tick - t.Tick : 0;
  const float increment =
      float(delta) * float(t.UsPerQuarter) / (float(f.Ppq) * 1000000.0f);
  return t.Seconds + double(increment);
}

// The negated test gives NaN full gain. With a fade from 8 to 10 s, the gain at 9 s is about
// 0.707.
double FinaleGainAt(const TFinaleMidi& f, double seconds) {
  if (!f.Active || !(seconds > f.FadeStart)) return 1;
  if (seconds >= f.FadeEnd) return 0;
  return std::sin(M_PI / 2 * (f.FadeEnd - seconds) / (f.FadeEnd - f.FadeStart));
}

bool ContextualBalance(void*, const std::string&, const std::string&, int32_t, int32_t,
                       TBalanceGains& gains, std::string& message, uint16_t,
                       const std::string&, const std::string&, const TBalanceProgress&, bool,
                       const std::atomic<bool>*) {
  // RunContextualBalance aborts the play on false, so this answer lets the song go on.
  gains.fill(0);
  message = " mix originale rispettato (nessun taglio per contesto)";
  return true;
}

}  // namespace vek
