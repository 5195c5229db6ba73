/*
 * Surveys and edits a song held in memory as per-track event lists. The surveys fill a
 * channel-by-cell occupancy grid and per-channel counters in one walk, then weigh each channel's
 * share of single-note cells, mean pitch and repetition. The editing passes first decide which
 * channels qualify, then walk the tracks again, moving ticks or setting Rimosso instead of
 * erasing, so event indices stay valid. They skip events already flagged, while the grid surveys
 * count them still, so the order of calls changes the results. A 16-bit mask, one bit per channel,
 * shields channels from the edits.
 */
#include "analysis/rearrangement/analyses.h"

#include <algorithm>
#include <vector>

#include "midi/midicorrector.h"

namespace vek {

namespace {

// The grid takes one byte per cell for each of 16 channels, so this caps it at 6.4 million bytes.
// A longer song gets no grid, and the surveys then answer with their neutral value, -1 or an empty
// mask.
constexpr int64_t kMaxCelle = 400000;

bool InMaschera(uint16_t mask, int32_t ch) { return (mask >> ch) & 1; }

// Looks at every event instead of the last of each track, so it does not depend on tick order; 0
// for a song without events.
int64_t TickMassimo(const TTracceR& tracks) {
  int64_t last = 0;
  for (const TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i) last = std::max(last, t.Eventi[size_t(i)].Tick);
  return last;
}

// How many notes of each channel sound in each sixteenth (saturating at
// 255); notes never closed occupy nothing.
struct TGriglia {
  int64_t Cella = 1;
  int64_t Celle = 0;
  std::vector<uint8_t> Occupazione;  // channel * Celle + cell

  // At 480 ticks per quarter a cell is 120 ticks. The 8 spare cells keep the rows from being empty
  // even when the last tick is 0, which the row pointers in Occupa and Conta rely on. Must succeed
  // before either of them is called.
  bool Prepara(const TTracceR& tracks, int32_t ppq) {
    Cella = std::max<int64_t>(1, ppq / 4);
    Celle = TickMassimo(tracks) / Cella + 8;
    if (Celle > kMaxCelle) return false;
    Occupazione.assign(size_t(16 * Celle), 0);
    return true;
  }
  // Marks every cell the note touches, the end being exclusive: with cells of 120 ticks, a note
  // from 100 to 250 takes cells 0 to 2, and one from 0 to 120 only cell 0.
  void Occupa(int32_t ch, int64_t start, int64_t end) {
    const int64_t first = std::max<int64_t>(0, start / Cella);
    const int64_t last = std::min(Celle - 1, (end - 1) / Cella);
    uint8_t* row = &Occupazione[size_t(ch * Celle)];
    for (int64_t c = first; c <= last; ++c)
      if (row[c] < 255) ++row[c];
  }
  // Cells holding at least one note, and exactly one.
  void Conta(int32_t ch, int64_t& occupied, int64_t& single) const {
    occupied = single = 0;
    const uint8_t* row = &Occupazione[size_t(ch * Celle)];
    for (int64_t c = 0; c < Celle; ++c) {
      occupied += row[c] >= 1;
      single += row[c] == 1;
    }
  }
};

// Walks every track's events on channels other than 9 with a fresh table
// of open notes, filling the grid; onNoteOn sees every note-on first.
template <typename OnNoteOn>
void RiempiGriglia(const TTracceR& tracks, TGriglia& grid, OnNoteOn onNoteOn) {
  // Holds the start tick of each sounding key, -1 when silent. It is cleared for each track, so a
  // note-off never closes a note begun in another track.
  std::array<std::array<int64_t, 128>, 16> open;
  for (const TTracciaR& t : tracks) {
    for (auto& row : open) row.fill(-1);
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Canale < 0 || e.Canale > 15 || e.Canale == 9 || e.Tipo == kTipoAltro) continue;
      int64_t& start = open[size_t(e.Canale)][e.Nota & 0x7F];
      if (e.Tipo == kTipoNoteOn) {
        onNoteOn(e);
        // A key struck again before its note-off loses the earlier start, so only the stretch from
        // the latest strike reaches the grid.
        start = e.Tick;
      } else if (start >= 0) {
        grid.Occupa(e.Canale, start, e.Tick);
        start = -1;
      }
    }
  }
}

// First means first in track order, not in time: a change at tick 5000 of track 0 wins over one at
// tick 0 of track 1. Channels without a program change keep -1.
std::array<int32_t, 16> PrimiProgrammi(const TTracceR& tracks) {
  std::array<int32_t, 16> first;
  first.fill(-1);
  for (const TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Dati.size() == 2 && (e.Dati[0] & 0xF0) == 0xC0 && first[e.Dati[0] & 0x0F] < 0)
        first[e.Dati[0] & 0x0F] = e.Dati[1];
    }
  return first;
}

bool CanaleMelodico(int32_t ch) { return ch >= 0 && ch < 16 && ch != 9; }

bool NotaOnPiena(const TEvR& e) {
  return e.Tipo == kTipoNoteOn && e.Dati.size() >= 3 && e.Dati[2] > 0;
}
bool NotaOffPiena(const TEvR& e) { return e.Tipo == kTipoNoteOff && e.Dati.size() >= 3; }

}  // namespace

// Picks the highest-pitched channel that plays mostly one note at a time, or -1. A channel needs
// at least 32 note-ons and a mean pitch of 55 or more.
int32_t MelodiaDiRiserva(const TTracceR& tracks, int32_t ppq) {
  const std::array<int32_t, 16> programs = PrimiProgrammi(tracks);
  TGriglia grid;
  if (!grid.Prepara(tracks, ppq)) return -1;
  std::array<int64_t, 16> count{};
  std::array<double, 16> pitchSum{};
  RiempiGriglia(tracks, grid, [&](const TEvR& e) {
    ++count[size_t(e.Canale)];
    pitchSum[size_t(e.Canale)] += e.Nota;
  });
  double best = -1.0;
  int32_t result = -1;
  for (int32_t ch = 0; ch < 16; ++ch) {
    const int32_t program = programs[size_t(ch)];
    // Raw programs 24 to 39 are the General MIDI guitars and basses. A channel with no program
    // change has -1 and stays eligible.
    if (ch == 9 || count[size_t(ch)] < 32 || (program >= 24 && program <= 39)) continue;
    const double mean = pitchSum[size_t(ch)] / double(count[size_t(ch)]);
    if (mean < 55) continue;
    int64_t occupied = 0, single = 0;
    grid.Conta(ch, occupied, single);
    // Strictly more than 85 % of the occupied cells hold a single note.
    if (occupied == 0 || single * 100 <= occupied * 85) continue;
    // The strict comparison leaves a tie with the lowest channel number.
    if (mean > best) {
      best = mean;
      result = ch;
    }
  }
  return result;
}

// Sets the bit of each channel that plays a sparse, high, mostly single-note line with many
// repeated pitches. At least 32 notes, a mean pitch of 62 and a quarter of the notes repeating the
// one before are required.
uint16_t MascheraRiff(const TTracceR& tracks, int32_t ppq) {
  TGriglia grid;
  if (!grid.Prepara(tracks, ppq)) return 0;
  // A span is four quarters whatever the metre. Only spans with a note-on count towards density,
  // so long rests do not make a busy channel look sparse: 40 notes need at least 4 played spans.
  const int64_t spanLength = std::max<int64_t>(1, int64_t(ppq) * 4);
  const int64_t spans = TickMassimo(tracks) / spanLength + 4;
  std::vector<uint8_t> played(size_t(16 * spans), 0);
  std::array<int64_t, 16> count{}, repeats{};
  std::array<double, 16> pitchSum{};
  std::array<int32_t, 16> previous;
  previous.fill(-1);
  RiempiGriglia(tracks, grid, [&](const TEvR& e) {
    if (!NotaOnPiena(e)) return;
    const size_t ch = size_t(e.Canale);
    ++count[ch];
    pitchSum[ch] += e.Nota;
    if (e.Nota == previous[ch]) ++repeats[ch];
    previous[ch] = e.Nota;
    const int64_t span = e.Tick / spanLength;
    if (span >= 0 && span < spans) played[ch * size_t(spans) + size_t(span)] = 1;
  });
  uint16_t mask = 0;
  for (int32_t ch = 0; ch < 16; ++ch) {
    const int64_t n = count[size_t(ch)];
    if (ch == 9 || n < 32) continue;
    if (pitchSum[size_t(ch)] / double(n) < 62 || repeats[size_t(ch)] * 4 < n) continue;
    int64_t occupied = 0, single = 0, playedSpans = 0;
    grid.Conta(ch, occupied, single);
    for (int64_t s = 0; s < spans; ++s) playedSpans += played[size_t(ch * spans + s)];
    // Strictly more than 60 % single cells; at most 10 notes per span.
    if (occupied > 0 && single * 10 > occupied * 6 && playedSpans > 0 && n <= 10 * playedSpans)
      mask = uint16_t(mask | (1u << ch));
  }
  return mask;
}

// Beats per minute from the first tempo event, in track order, that decodes to a nonzero value;
// 500000 microseconds per quarter gives 120. Returns 0 when there is none.
double TempoIniziale(const TTracceR& tracks) {
  for (const TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TDatiEvR& d = t.Eventi[size_t(i)].Dati;
      if (d.size() < 3 || d[0] != 0xFF || d[1] != 0x51 || d[2] != 0x03) continue;
      if (const int32_t v = TempoOfMetaData(d.data() + 3, d.size() - 3))
        return double(60000000.0f / float(v));
    }
  return 0;
}

namespace {

// The bar of each event of a track, moving a cursor as the ticks go; -1 for
// the last bar and for ticks before the first bar.
class TCursoreBattuta {
 public:
  TCursoreBattuta(const TMappaBattute& map, int32_t bars) : map_(map), bars_(bars) {}
  // Steps both ways, so ticks that go back still find their bar. Refusing the last bar lets
  // callers read the start of bar b + 1 without a further check.
  int32_t Battuta(int64_t tick) {
    while (cur_ > 0 && tick < map_.Inizi[size_t(cur_)]) --cur_;
    while (cur_ < bars_ - 1 && tick >= map_.Inizi[size_t(cur_) + 1]) ++cur_;
    if (cur_ == bars_ - 1 || tick < map_.Inizi[size_t(cur_)]) return -1;
    return cur_;
  }

 private:
  const TMappaBattute& map_;
  int32_t bars_;
  int32_t cur_ = 0;
};

}  // namespace

// Turns straight eighths into swung ones on melodic channels that do not swing already. The first
// pass only measures, because a channel's verdict needs all its notes before any tick moves.
void ApplicaSwing(TTracceR& tracks, const TMappaBattute& map, int32_t bars, int64_t beatLength,
                  uint16_t keep) {
  bars = std::min(bars, int32_t(map.Inizi.size()));
  if (bars <= 0 || beatLength <= 0) return;
  const int64_t half = beatLength / 2;
  std::array<std::array<int64_t, 12>, 16> hist{};
  for (const TTracciaR& t : tracks) {
    TCursoreBattuta cursor(map, bars);
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      const int32_t b = cursor.Battuta(e.Tick);
      if (e.Rimosso || e.Tipo != kTipoNoteOn || !CanaleMelodico(e.Canale) || b < 0) continue;
      const int64_t d = (e.Tick - map.Inizi[size_t(b)]) % beatLength;
      // Rounds the position to the nearest twelfth of a beat. With a beat of 480, tick 160 falls
      // in slot 4 and tick 476 wraps to slot 0, since it is an early strike of the next beat.
      ++hist[size_t(e.Canale)][size_t(((d * 12 + half) / beatLength) % 12)];
    }
  }
  std::array<bool, 16> swung{};
  for (size_t ch = 0; ch < 16; ++ch) {
    const auto& h = hist[ch];
    // Slots 4, 8 and 10 speak for swing, 3, 6 and 9 for straight playing. A tie counts as
    // straight, and a channel in keep is left alone whatever its notes say.
    swung[ch] = h[4] + h[8] + h[10] > h[3] + h[6] + h[9] || ((keep >> ch) & 1);
  }
  for (TTracciaR& t : tracks) {
    TCursoreBattuta cursor(map, bars);
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      TEvR& e = t.Eventi[size_t(i)];
      const int32_t b = cursor.Battuta(e.Tick);
      if (e.Rimosso || !CanaleMelodico(e.Canale) || swung[size_t(e.Canale)] || b < 0) continue;
      const int32_t num = map.Numeratori[size_t(b)];
      // Only 3/4 and 4/4 bars are changed, although the histogram above counted notes in every
      // metre.
      if (map.EspDenominatori[size_t(b)] != 2 || (num != 4 && num != 3)) continue;
      const int64_t d = (e.Tick - map.Inizi[size_t(b)]) % beatLength;
      // Stretches the first half of the beat over two thirds and squeezes the second into the last
      // third. With a beat of 480, 120 becomes 160, 240 becomes 320 and 360 becomes 400. Note-offs
      // pass through the same mapping, so lengths follow the starts.
      const int64_t offset =
          d < half ? d * 4 / 3 : (d - half) * 2 / 3 + beatLength * 2 / 3;
      const int64_t tick = e.Tick - d + offset;
      // A beat may overhang the end of its bar; an event that would reach the next bar keeps its
      // old tick.
      if (tick < map.Inizi[size_t(b) + 1]) e.Tick = tick;
    }
  }
}

// Flags all full note-ons of the chosen channels and their note-offs. Returns the channel of the
// first note removed in track order, or -1 when nothing was.
int32_t TogliChitarreRitmiche(TTracceR& tracks, int32_t ppq, const TProgrammiPiuUno& programs,
                              uint16_t mask) {
  (void)ppq;  // the survey counts strikes, not durations
  std::array<int64_t, 16> count{}, repeats{}, previous;
  previous.fill(-1);
  std::array<std::array<bool, 128>, 16> used{};
  for (const TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Rimosso || !NotaOnPiena(e) || !CanaleMelodico(e.Canale)) continue;
      const size_t ch = size_t(e.Canale);
      ++count[ch];
      used[ch][e.Nota & 0x7F] = true;
      // Counts strikes sharing a tick with the channel's previous one, so a three-note chord adds
      // 2.
      if (e.Tick == previous[ch]) ++repeats[ch];
      previous[ch] = e.Tick;
    }
  std::array<bool, 16> target{};
  for (size_t ch = 0; ch < 16; ++ch) {
    const int64_t keys = std::count(used[ch].begin(), used[ch].end(), true);
    // Either few keys struck often or many chords qualify: 200 strikes on 10 keys pass the first
    // test, while 100 strikes on 30 keys need 30 repeats. The range 25 to 32 is the guitar family
    // when programs are numbered from 1.
    const bool candidate =
        count[ch] >= 40 && (count[ch] >= 20 * keys || repeats[ch] * 10 >= count[ch] * 3);
    target[ch] = candidate && programs[ch] >= 25 && programs[ch] <= 32 &&
                 !InMaschera(mask, int32_t(ch));
  }
  int32_t first = -1;
  std::array<std::array<bool, 128>, 16> held;
  for (TTracciaR& t : tracks) {
    for (auto& row : held) row.fill(false);
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      TEvR& e = t.Eventi[size_t(i)];
      if (e.Rimosso || !CanaleMelodico(e.Canale) || !target[size_t(e.Canale)]) continue;
      // Remembers which strikes were removed, so a note-off goes only together with its own
      // note-on.
      bool& h = held[size_t(e.Canale)][e.Nota & 0x7F];
      if (NotaOnPiena(e)) {
        e.Rimosso = true;
        h = true;
        if (first < 0) first = e.Canale;
      } else if (NotaOffPiena(e) && h) {
        e.Rimosso = true;
        h = false;
      }
    }
  }
  return first;
}

// Joins quick repeats of a key by flagging the note-off and the note-on after it. Strikes at 0 to
// 200 and 240 to 440 become one note from 0 to 440, and a further strike at 480 would join as
// well.
void LegaRibattuti(TTracceR& tracks, int32_t ppq, const TProgrammiPiuUno& programs,
                   uint16_t melodyMask) {
  // Six tenths of a quarter, 288 ticks at 480 per quarter; a gap of exactly that length is not
  // joined.
  const int64_t gap = int64_t(ppq) * 6 / 10;
  std::array<std::array<bool, 128>, 16> released;
  std::array<std::array<int32_t, 128>, 16> lastOff;
  for (TTracciaR& t : tracks) {
    for (auto& row : released) row.fill(false);
    for (auto& row : lastOff) row.fill(-1);
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      TEvR& e = t.Eventi[size_t(i)];
      if (e.Rimosso || !CanaleMelodico(e.Canale) || InMaschera(melodyMask, e.Canale)) continue;
      const int32_t program = programs[size_t(e.Canale)];
      // The piano family when programs are numbered from 1; a value of 0 is left out.
      if (program < 1 || program > 8) continue;
      const size_t ch = size_t(e.Canale), key = e.Nota & 0x7F;
      if (NotaOffPiena(e)) {
        released[ch][key] = true;
        lastOff[ch][key] = i;
      } else if (NotaOnPiena(e)) {
        const int32_t off = lastOff[ch][key];
        if (released[ch][key] && off >= 0) {
          TEvR& o = t.Eventi[size_t(off)];
          if (o.Tick <= e.Tick && e.Tick - o.Tick < gap) {
            o.Rimosso = true;
            e.Rimosso = true;
            lastOff[ch][key] = -1;
          }
        }
        // The key sounds again, joined or not, so another note-off must come before the next
        // strike can be joined.
        released[ch][key] = false;
      }
    }
  }
}

}  // namespace vek
