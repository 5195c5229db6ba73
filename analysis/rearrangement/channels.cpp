/*
 * Sorts a song's channels into replaced and kept parts in stages that build on one another. One
 * pass over the tracks gathers facts per channel, and a decision is drawn from those facts alone.
 * Some styles may then turn a decision back to kept. Only after that are events marked removed,
 * with a count of the notes left per channel, and that count tells which channels have become
 * free. Events are flagged rather than erased, so indices and order in the tracks stay as they
 * were.
 */
#include "analysis/rearrangement/channels.h"

#include <algorithm>

namespace vek {

namespace {

enum TDecisione { dcNessuna, dcMantenuto, dcBasso, dcAccordi };

// Decisione stays dcNessuna for channels that are empty, masked or the drum channel, so Marca has
// to test channel 9 separately.
struct TFattiCanale {
  int32_t Note = 0;
  std::array<int32_t, 128> Altezze{};
  int32_t BattuteSuonate = 0;
  int32_t UltimaBattuta = -1;
  TI64Arr Attacchi;
  int32_t PrimoProgramma = -1;
  TDecisione Decisione = dcNessuna;
};
using TFatti = std::array<TFattiCanale, 16>;

bool InMaschera(uint16_t mask, int32_t ch) { return (mask >> ch) & 1; }
bool Chitarra(int32_t program) { return program >= 24 && program <= 31; }

// Events before the first bar or past the last one count in the nearest bar, so the result can
// index per-bar arrays directly. The map needs at least one bar, otherwise the clamp bounds would
// be reversed.
int32_t BattutaLimitata(const TMappaBattute& map, int64_t tick) {
  const int32_t last = int32_t(map.Inizi.size()) - 1;
  return std::clamp(IndiceBattuta(map.Inizi, tick), 0, last);
}

bool NotaOn(const TEvR& e) { return e.Tipo == kTipoNoteOn && e.Canale >= 0 && e.Canale < 16; }

void PrimiProgrammi(const TTracceR& tracks, TFatti& facts) {
  for (const TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Dati.size() != 2 || (e.Dati[0] & 0xF0) != 0xC0) continue;
      TFattiCanale& f = facts[e.Dati[0] & 0x0F];
      // The first program in track order wins, not the earliest by tick. Without one the value
      // stays -1, which Chitarra answers as no guitar.
      if (f.PrimoProgramma < 0) f.PrimoProgramma = e.Dati[1];
    }
}

// Counts, pitches, played bars, onsets, and the drum note-ons per bar.
void Raccogli(const TTracceR& tracks, const TMappaBattute& map, TFatti& facts,
              std::vector<int32_t>& drumHits) {
  for (const TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (!NotaOn(e)) continue;
      const int32_t bar = BattutaLimitata(map, e.Tick);
      TFattiCanale& f = facts[size_t(e.Canale)];
      ++f.Note;
      ++f.Altezze[e.Nota & 0x7F];
      if (bar != f.UltimaBattuta) {
        ++f.BattuteSuonate;
        f.UltimaBattuta = bar;
      }
      if (f.Attacchi.empty()) f.Attacchi.reserve(64);
      f.Attacchi.push_back(e.Tick);
      if (e.Canale == 9) ++drumHits[size_t(bar)];
    }
}

// Walks up the histogram to the lowest key that covers half the notes. With keys 40, 43, 50 and 52
// the running count reaches 2 of 4 at 43, so 43 is the answer.
int32_t AltezzaMediana(const TFattiCanale& f) {
  int32_t cumulative = 0;
  for (int32_t n = 0; n < 128; ++n) {
    cumulative += f.Altezze[size_t(n)];
    if (2 * int64_t(cumulative) >= f.Note) return n;
  }
  return 127;
}

// Needs at least one note, because the share divides by the count. Bass is tested before chords,
// so a low part that also plays dense chords is taken as bass.
TDecisione Decidi(TFattiCanale& f, int64_t window) {
  const int32_t median = AltezzaMediana(f);
  // Onsets were gathered track by track, so they must be sorted before neighbouring gaps mean
  // anything.
  OrdinaI64(f.Attacchi, int32_t(f.Attacchi.size()));
  int32_t near = 0;
  for (size_t k = 1; k < f.Attacchi.size(); ++k)
    if (f.Attacchi[k] - f.Attacchi[k - 1] <= window) ++near;
  const int32_t share = int32_t(int64_t(near) * 100 / f.Note);
  if (f.Note >= 8 && median <= 51 && !Chitarra(f.PrimoProgramma)) return dcBasso;
  // At least 5.0 notes per played bar, compared exactly.
  if (f.BattuteSuonate > 0 && int64_t(f.Note) >= 5 * int64_t(f.BattuteSuonate) && share >= 40)
    return dcAccordi;
  return dcMantenuto;
}

const char* TestoDecisione(TDecisione d) {
  switch (d) {
    case dcBasso: return ": basso -> sostituito";
    case dcAccordi: return ": accordi ritmici -> sostituito";
    default: return ": mantenuto";
  }
}

// A drum part with ride and Latin percussion and a light closed hi-hat
// stays under the styles that keep such a character.
bool BatteriaDaMantenere(const TFattiCanale& drums) {
  const int64_t d = drums.Note;
  if (d < 100) return false;
  const auto& h = drums.Altezze;
  int64_t ride = h[51] + h[53] + h[59];
  int64_t percussion = h[56];
  for (int n = 60; n <= 70; ++n) percussion += h[size_t(n)];
  for (int n = 73; n <= 82; ++n) percussion += h[size_t(n)];
  int32_t wide = 0;
  for (int n = 0; n < 128; ++n)
    if (int64_t(h[size_t(n)]) * 100 >= d * 3) ++wide;
  const bool character =
      (ride + percussion) * 100 >= d * 20 || (ride + percussion + h[44]) * 100 >= d * 35;
  // With 200 hits, character takes 40 on ride and percussion, or 70 once key 44 is added. Key 42
  // must stay under 30 hits, and at least four keys need 6 hits each.
  return character && int64_t(h[42]) * 100 < d * 15 && wide >= 4;
}

// Whether the channel plays the same 24-slot figure, give or take 3 slots,
// in at least 55 % of the (at least 8) bars where it plays.
bool FiguraRegolare(const TTracceR& tracks, const TMappaBattute& map, int32_t ch) {
  const int32_t bars = int32_t(map.Inizi.size());
  std::vector<uint32_t> figure(size_t(bars), 0);
  for (const TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (!NotaOn(e) || e.Canale != ch) continue;
      const int32_t b = IndiceBattuta(map.Inizi, e.Tick);
      // The bar index is not clamped here: notes outside the map are skipped so they cannot
      // distort the figure of an edge bar.
      if (b < 0 || b >= bars || map.Lunghezze[size_t(b)] <= 0) continue;
      // Slots are fractions of the bar's own length, so bars of different lengths compare. In a
      // bar of 1920 ticks a slot is 80 ticks, and an onset at 250 falls in slot 3.
      const int64_t slot = (e.Tick - map.Inizi[size_t(b)]) * 24 / map.Lunghezze[size_t(b)];
      if (slot >= 0 && slot < 24) figure[size_t(b)] |= 1u << slot;
    }
  std::vector<uint32_t> played;
  for (uint32_t f : figure)
    if (f != 0) played.push_back(f);
  const int64_t j = int64_t(played.size());
  int64_t best = 0;
  // Each played bar serves in turn as the model, and the best model's matches count, itself
  // included. An onset moved to another slot changes two bits. Of 10 played bars, 6 matches pass
  // and 5 do not.
  for (uint32_t a : played) {
    int64_t k = 0;
    for (uint32_t b : played)
      if (ContaBit(int32_t(a ^ b)) < 4) ++k;
    best = std::max(best, k);
  }
  return j >= 8 && best * 100 >= j * 55;
}

void MantieniCaratteri(const TTracceR& tracks, const TMappaBattute& map, uint16_t mask,
                       TFatti& facts, TEsitoCanali& out) {
  if (BatteriaDaMantenere(facts[9])) {
    out.BatteriaMantenuta = true;
    out.Report += "  batteria 10: originale mantenuta (ride/percussioni: carattere jazz-latin)\n";
  }
  for (int32_t ch = 0; ch < 16; ++ch) {
    TFattiCanale& f = facts[size_t(ch)];
    // Only guitars judged as chords can be turned back; a decision for bass is final.
    if (f.Decisione != dcAccordi || InMaschera(mask, ch) || !Chitarra(f.PrimoProgramma)) continue;
    if (!FiguraRegolare(tracks, map, ch)) continue;
    f.Decisione = dcMantenuto;
    out.FiguraMantenuta = true;
    out.Report += "  canale " + std::to_string(ch + 1) +
                  ": chitarra con disegno regolare (arpeggio) -> mantenuta\n";
  }
}

// Marks the replaced note-ons in drum bars and the note-offs that close
// them in the same track; counts what each channel keeps.
void Marca(TTracceR& tracks, const TMappaBattute& map, uint16_t mask, const TFatti& facts,
           TEsitoCanali& out, std::array<int32_t, 16>& kept) {
  std::array<std::array<bool, 128>, 16> open{};
  for (TTracciaR& t : tracks) {
    // Pairing starts afresh per track, so a note-on left open in one track cannot claim a note-off
    // in the next.
    for (auto& row : open) row.fill(false);
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      TEvR& e = t.Eventi[size_t(i)];
      if (e.Canale < 0 || e.Canale > 15 || e.Tipo == kTipoAltro) continue;
      bool& entry = open[size_t(e.Canale)][e.Nota & 0x7F];
      if (e.Tipo == kTipoNoteOn) {
        const TDecisione d = facts[size_t(e.Canale)].Decisione;
        const bool replaced =
            (e.Canale == 9 && !out.BatteriaMantenuta) || d == dcBasso || d == dcAccordi;
        const bool remove = out.BattuteBatteria[size_t(BattutaLimitata(map, e.Tick))] &&
                            replaced && !InMaschera(mask, e.Canale);
        // The latest strike of a key sets what happens to its next note-off, so events must come
        // in time order.
        entry = remove;
        e.Rimosso = remove;
        if (remove)
          ++out.NoteTolte;
        else
          ++kept[size_t(e.Canale)];
      } else {
        // The note-off follows its note-on even when it falls in a bar without drums, so no kept
        // note loses its end. Clearing the entry leaves a further stray note-off in place.
        e.Rimosso = entry;
        entry = false;
      }
    }
  }
}

// A channel left without notes is free, its other events removed too.
void Libera(TTracceR& tracks, uint16_t mask, const TFatti& facts,
            const std::array<int32_t, 16>& kept, TEsitoCanali& out) {
  // One note kept in a bar without drums is enough to hold the channel, since its program and
  // controllers are still needed there.
  std::array<bool, 16> emptied{};
  for (int32_t ch = 0; ch < 16; ++ch)
    emptied[size_t(ch)] = ch != 9 && facts[size_t(ch)].Note > 0 && !InMaschera(mask, ch) &&
                          kept[size_t(ch)] == 0;
  for (int32_t ch = 0; ch < 16; ++ch)
    if (emptied[size_t(ch)]) out.Liberi[size_t(ch)] = true;
  for (TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      TEvR& e = t.Eventi[size_t(i)];
      // Events that belong to no channel carry -1 and stay, tempo and other meta events among
      // them.
      if (e.Canale >= 0 && e.Canale < 16 && e.Tipo == kTipoAltro && emptied[size_t(e.Canale)])
        e.Rimosso = true;
    }
}

}  // namespace

void DecidiCanali(TTracceR& tracks, const TMappaBattute& map, int32_t ppq, uint16_t melodyMask,
                  TStileRiarr style, TEsitoCanali& out) {
  out = TEsitoCanali{};
  const size_t bars = map.Inizi.size();
  TFatti facts;
  std::vector<int32_t> drumHits(bars, 0);
  PrimiProgrammi(tracks, facts);
  Raccogli(tracks, map, facts, drumHits);

  out.BattuteBatteria.assign(bars, 0);
  bool anyDrums = false;
  for (size_t b = 0; b < bars; ++b) {
    out.BattuteBatteria[b] = drumHits[b] >= 4;
    anyDrums = anyDrums || out.BattuteBatteria[b];
  }
  if (!anyDrums) out.BattuteBatteria.assign(bars, 1);

  // At 480 ticks per beat the window is 10 ticks. Below 48 the division gives 0, and the minimum
  // of 1 still lets onsets one tick apart count as together.
  const int64_t window = std::max<int64_t>(1, ppq / 48);
  for (int32_t ch = 0; ch < 16; ++ch) {
    TFattiCanale& f = facts[size_t(ch)];
    // Set before the skip below, so channels without notes are offered as free even if they are
    // masked or are the drum channel.
    out.Liberi[size_t(ch)] = f.Note == 0;
    if (f.Note == 0 || ch == 9 || InMaschera(melodyMask, ch)) continue;
    f.Decisione = Decidi(f, window);
    out.Report += "  canale " + std::to_string(ch + 1) + TestoDecisione(f.Decisione) + "\n";
  }
  // Must come after the decisions it may reverse and before Marca, which acts on them and on
  // BatteriaMantenuta.
  if (style == srPopVeloce || style == srBallad || style == srCountry)
    MantieniCaratteri(tracks, map, melodyMask, facts, out);

  std::array<int32_t, 16> kept{};
  Marca(tracks, map, melodyMask, facts, out, kept);
  Libera(tracks, melodyMask, facts, kept, out);
}

}  // namespace vek
