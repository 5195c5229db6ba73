#include "midi/stylepass.h"

#include <algorithm>
#include <cmath>

#include "common/files.h"
#include "midi/family/toolkit.h"
#include "midi/midicleanup.h"

namespace vek {

const std::array<TStyleEntry, 14> StyleTable = {{
    // bass, percussive chords, sustained chords, kit, bass x, chords x, drums x,
    // quantise, drums too
    {34, 30, 16, 16, 1.05, 0.5, 1.3, false, false},  // stRock
    {36, 28, 17, 8, 1.1, 0.8, 1.1, true, true},      // stFunk
    {33, 0, 50, 0, 1.0, 1.0, 1.0, false, false},     // stPop
    {32, 0, 11, 32, 0.95, 0.9, 0.8, false, false},   // stJazz
    {33, 0, 48, 0, 0.9, 1.05, 0.7, false, false},    // stBallad
    {38, 89, 89, 25, 1.0, 1.0, 1.0, true, true},     // stElettronica
    {32, 4, 16, 40, 0.9, 0.85, 0.9, false, false},   // stBlues
    {33, 28, 50, 0, 1.0, 0.95, 1.1, true, true},     // stDisco
    {32, 24, 4, 0, 0.95, 0.9, 0.85, false, false},   // stLatin
    {32, 25, 21, 0, 0.95, 0.9, 0.8, false, false},   // stCountry
    {33, 28, 16, 0, 1.2, 0.9, 0.85, false, false},   // stReggae
    {39, 5, 88, 25, 1.1, 0.9, 1.35, true, true},     // stHouse
    {38, 4, 89, 8, 1.2, 0.85, 1.4, true, true},      // stHipHop
    {39, 4, 5, 0, 1.1, 0.85, 1.25, false, true},     // stRnB
}};

TStileMidi StyleFromIndex(int32_t index) {
  return index >= 0 && index < StyleCount() ? TStileMidi(index) : stPop;
}

void DetectChannelRoles(const TArrayEventi& events, TRuoliCanali& roles) {
  std::array<int64_t, 16> noteSum{}, noteOns{};
  std::array<int32_t, 16> sounding{}, maxSounding{};
  for (const TEventoMidi& e : events) {
    const uint8_t ch = e.Channel & 0x0F;
    if (IsNoteOn(e)) {
      ++sounding[ch];
      maxSounding[ch] = std::max(maxSounding[ch], sounding[ch]);
      noteSum[ch] += e.Data1 & 0x7F;
      ++noteOns[ch];
    } else if (IsNoteOff(e) && sounding[ch] > 0) {
      --sounding[ch];
    }
  }
  for (int ch = 0; ch < 16; ++ch) {
    if (ch == 9)
      roles[ch] = rcBatteria;
    else if (noteOns[ch] == 0)
      roles[ch] = rcNessuno;
    else if (noteSum[ch] / noteOns[ch] < 49)
      roles[ch] = rcBasso;
    else if (maxSounding[ch] >= 3)
      roles[ch] = rcAccordi;
    else
      roles[ch] = rcMelodia;
  }
}

int ProgramClass(int32_t program) {
  if ((program >= 0 && program <= 7) || (program >= 16 && program <= 19) ||
      (program >= 24 && program <= 31))
    return 0;
  if ((program >= 40 && program <= 55) || (program >= 88 && program <= 95)) return 1;
  if (program >= 56 && program <= 79) return 2;
  return 3;
}

void ChannelNoteStats(const TArrayEventi& events, uint16_t division,
                      std::array<int32_t, 16>& firstProgram, std::array<double, 16>& legatoRatio) {
  const int64_t threshold = std::max<int64_t>(1, 3 * int64_t(division) / 4);
  firstProgram.fill(-1);
  std::array<int64_t, 16> longNotes{}, completed{};
  std::array<std::array<int64_t, 128>, 16> start{};
  std::array<std::array<bool, 128>, 16> sounding{};
  for (const TEventoMidi& e : events) {
    const uint8_t ch = e.Channel & 0x0F;
    const uint8_t note = e.Data1 & 0x7F;
    if (e.Status == 0xC0) {
      if (firstProgram[ch] < 0) firstProgram[ch] = e.Data1 & 0x7F;
    } else if (IsNoteOn(e)) {
      start[ch][note] = e.Tick;
      sounding[ch][note] = true;
    } else if (IsNoteOff(e) && sounding[ch][note]) {
      ++completed[ch];
      if (e.Tick - start[ch][note] >= threshold) ++longNotes[ch];
      sounding[ch][note] = false;
    }
  }
  for (int ch = 0; ch < 16; ++ch)
    legatoRatio[ch] = completed[ch] > 0 ? double(longNotes[ch]) / double(completed[ch]) : 0.0;
}

namespace {

// What one track's events are measured by before they change.
struct TTrackPlan {
  TRuoliCanali Roles{};
  std::array<int32_t, 16> FirstProgram{};
  std::array<double, 16> LegatoRatio{};
  std::array<int32_t, 16> ChordProgram{};  // -1: keep
  std::array<double, 16> ChordFactor{};
  std::array<double, 16> MeanVelocity{};  // 0: fewer than 8 note-ons
  double ReferenceMean = 0;
};

TTrackPlan PlanTrack(const TArrayEventi& track, const TStyleEntry& entry, uint16_t division) {
  TTrackPlan p;
  DetectChannelRoles(track, p.Roles);
  ChannelNoteStats(track, division, p.FirstProgram, p.LegatoRatio);

  for (int ch = 0; ch < 16; ++ch) {
    p.ChordProgram[ch] = -1;
    p.ChordFactor[ch] = 1.0;
    if (p.Roles[ch] != rcAccordi) continue;
    const int32_t first = p.FirstProgram[ch];
    switch (ProgramClass(first)) {
      case 0:
        if (p.LegatoRatio[ch] < 0.5) {
          p.ChordProgram[ch] = entry.PercussiveChordProgram;
          p.ChordFactor[ch] = entry.ChordVelocityScale;
        } else if (first != 4 && first != 5) {  // electric pianos stay
          p.ChordProgram[ch] = entry.SustainedChordProgram;
          p.ChordFactor[ch] = entry.ChordVelocityScale;
        }
        break;
      case 1:
        if (first < 52 || first > 54) {  // voices stay
          p.ChordProgram[ch] = entry.SustainedChordProgram;
          p.ChordFactor[ch] = entry.ChordVelocityScale;
        }
        break;
      default:
        break;
    }
  }

  std::array<int64_t, 16> sum{}, count{};
  for (const TEventoMidi& e : track)
    if (IsNoteOn(e)) {
      sum[e.Channel & 0x0F] += e.Data2;
      ++count[e.Channel & 0x0F];
    }
  double meanSum = 0;
  int means = 0;
  for (int ch = 0; ch < 16; ++ch) {
    p.MeanVelocity[ch] = count[ch] >= 8 ? double(sum[ch]) / double(count[ch]) : 0.0;
    if (ch != 9 && count[ch] >= 8) {
      meanSum += p.MeanVelocity[ch];
      ++means;
    }
  }
  p.ReferenceMean = means > 0 ? meanSum / means : 0.0;
  return p;
}

// The velocity factor of a note-on on channel ch.
double NoteFactor(const TTrackPlan& p, const TStyleEntry& entry, uint8_t ch) {
  if (ch == 9) return entry.DrumVelocityScale;
  switch (p.Roles[ch]) {
    case rcBasso: {
      // A softening bass is not made softer than the rest of the band.
      const double scale = entry.BassVelocityScale;
      const double mean = p.MeanVelocity[ch];
      if (scale < 1 && p.ReferenceMean > 0 && mean > 0)
        return mean <= p.ReferenceMean ? 1.0 : std::max(scale, p.ReferenceMean / mean);
      return scale;
    }
    case rcAccordi:
      return p.ChordFactor[ch];
    default:
      return 1.0;
  }
}

// The new program of a program change, -1 for none.
int32_t NewProgram(const TTrackPlan& p, const TStyleEntry& entry, bool keep,
                   const TEventoMidi& e) {
  const uint8_t ch = e.Channel & 0x0F;
  if (keep) {
    if (ch != 9 && p.Roles[ch] == rcBasso && (e.Data1 == 38 || e.Data1 == 39)) return 33;
    return -1;
  }
  if (ch == 9) return entry.KitProgram;
  if (p.Roles[ch] == rcBasso) return entry.BassProgram;
  if (p.Roles[ch] == rcAccordi) return p.ChordProgram[ch];
  return -1;
}

// Strikes of one key that land on one grid tick: the later joins the one
// already there, which takes the larger velocity and sounds until the later
// of their two endings (no note-off counting as the latest); the later
// strike and the other note-off go. Left as two strikes at one tick, the
// second would sound as a flam or a zero-length note, depending on which
// note-off a later pass or the synthesiser pairs with which strike.
struct TGridStrikes {
  std::vector<int32_t>& OffOf;
  std::vector<char>& Drop;
  std::array<std::array<int64_t, 128>, 16> Tick;    // where the key last landed
  std::array<std::array<int32_t, 128>, 16> Strike;  // the strike standing there

  void Join(TArrayEventi& track, int32_t kept, int32_t later) {
    TEventoMidi& on = track[size_t(kept)];
    on.Data2 = std::max(on.Data2, track[size_t(later)].Data2);
    if (Drop.empty()) Drop.assign(track.size(), 0);
    Drop[size_t(later)] = 1;
    int32_t& keptOff = OffOf[size_t(kept)];
    const int32_t laterOff = OffOf[size_t(later)];
    // A kept strike without note-off already sounds to the end.
    if (keptOff < 0 ||
        (laterOff >= 0 && track[size_t(laterOff)].Tick <= track[size_t(keptOff)].Tick)) {
      if (laterOff >= 0) Drop[size_t(laterOff)] = 1;
      return;
    }
    Drop[size_t(keptOff)] = 1;
    keptOff = laterOff;
  }
};

// Note-ons of the channels the style quantises move to the nearest grid
// tick, halves upwards, each with its own note-off (first in, first out per
// key), so every note keeps its length also when strikes of one key
// overlap. The strikes of a key that land on one tick are neighbours in
// track order: the track is in time order and the grid keeps that order.
void QuantiseTrack(TArrayEventi& track, const TStyleEntry& entry, int64_t grid) {
  std::vector<int32_t> offOf;
  std::vector<char> drop;
  PairNoteOffs(track, offOf);
  TGridStrikes strikes{offOf, drop, {}, {}};
  for (auto& row : strikes.Tick) row.fill(-1);
  for (size_t k = 0; k < track.size(); ++k) {
    TEventoMidi& e = track[k];
    const uint8_t ch = e.Channel & 0x0F;
    if (!IsNoteOn(e) || (ch == 9 && !entry.QuantizeDrums)) continue;
    const int64_t tick = (e.Tick + grid / 2) / grid * grid;
    if (offOf[k] >= 0) track[size_t(offOf[k])].Tick += tick - e.Tick;
    e.Tick = tick;
    const uint8_t note = e.Data1 & 0x7F;
    if (strikes.Tick[ch][note] == tick) {
      strikes.Join(track, strikes.Strike[ch][note], int32_t(k));
    } else {
      strikes.Tick[ch][note] = tick;
      strikes.Strike[ch][note] = int32_t(k);
    }
  }
  if (!drop.empty()) RemoveMarkedEvents(track, drop);
}

void StyleTrack(TArrayEventi& track, const TStyleEntry& entry, bool keep, uint16_t division,
                std::array<int32_t, 16>& currentProgram) {
  const int64_t grid = std::max<int64_t>(1, division / 4);
  const TTrackPlan p = PlanTrack(track, entry, division);
  if (entry.Quantize) QuantiseTrack(track, entry, grid);

  for (TEventoMidi& e : track) {
    if (!IsChannelMessage(e)) continue;
    const uint8_t ch = e.Channel & 0x0F;

    if (e.Status == 0xC0) {
      const int32_t program = NewProgram(p, entry, keep, e);
      if (program >= 0) e.Data1 = uint8_t(program);
      currentProgram[ch] = e.Data1;
    } else if (IsNoteOn(e)) {
      const double factor = NoteFactor(p, entry, ch);
      if (factor != 1.0) {
        const double v = std::nearbyint(double(e.Data2) * factor);
        e.Data2 = uint8_t(std::clamp(v, 1.0, 127.0));
      }
    } else if (e.Status == 0xE0 && ch != 9) {
      // Bends stay only on an instrument that can bend and that is the
      // one the track itself chose for the channel.
      const int32_t program = currentProgram[ch];
      const bool keepBend =
          CanBend(program) && (p.FirstProgram[ch] < 0 || program == p.FirstProgram[ch]);
      if (!keepBend) {
        e.Data1 = 0;
        e.Data2 = 64;
      }
    }
  }
}

}  // namespace

bool ApplyMidiStyle(const std::string& inFile, TStileMidi style, std::string& outFile,
                    bool keepInstruments) {
  outFile.clear();
  const std::string name = MakeTempMidiName("styled_", ".mid");
  try {
    TMidiHeader header;
    TTracceMidi tracks;
    if (!ReadTrackFile(inFile, false, header, tracks)) return false;
    // Only a missing resolution is replaced; an SMPTE value is taken as ticks.
    const uint16_t division = header.Division == 0 ? 480 : header.Division;

    TStyleEntry entry = StyleTable[size_t(StyleFromIndex(style))];
    if (keepInstruments) {
      entry.Quantize = entry.QuantizeDrums = false;
      entry.BassVelocityScale = entry.ChordVelocityScale = entry.DrumVelocityScale = 1.0;
    }
    std::array<int32_t, 16> currentProgram{};  // carried from track to track
    for (TArrayEventi& track : tracks)
      StyleTrack(track, entry, keepInstruments, division, currentProgram);

    if (!WriteTrackFile(name, header, tracks)) return false;
    outFile = name;
    return true;
  } catch (...) {
    DeleteFileIfExists(name);
    return false;
  }
}

}  // namespace vek
