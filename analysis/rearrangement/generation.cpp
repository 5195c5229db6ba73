#include "analysis/rearrangement/generation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "analysis/rearrangement/harmony.h"

namespace vek {

// ---- Shared helpers of the run ------------------------------------------------------

int64_t AvanzaGeneratore(TStatoRiarr& s) {
  s.Generatore = (s.Generatore * 1103515245 + 12345) & 0x7FFFFFFF;
  return s.Generatore >> 8;
}

int32_t VariaVelocita(TStatoRiarr& s, int32_t velocity) {
  return std::clamp(velocity + int32_t(AvanzaGeneratore(s) % 7) - 3, 1, 127);
}

namespace {

// The latest tick of a note event of the song as the analyses read it (the
// source, muted guide included). The chords of its last bar reach the
// bar's end, and a pattern note may be held over the bar line: the new
// parts would play on after the song has stopped.
int64_t FineBrano(TStatoRiarr& s) {
  if (s.FineBrano != -2) return s.FineBrano;
  s.FineBrano = -1;
  if (!LeggiSorgente(s) || s.PPQSorgente != s.PPQ) return s.FineBrano;
  int64_t fine = -1;
  for (const TTracciaR& t : s.TracceSorgente)
    for (int32_t i = 0; i < t.Conteggio; ++i)
      if (t.Eventi[size_t(i)].Tipo != kTipoAltro) fine = std::max(fine, t.Eventi[size_t(i)].Tick);
  s.FineBrano = fine;
  return fine;
}

// Whether the bar of the tick is one the song sounds in; the notes of a bar
// come one after another, so the last bar looked up answers most of them.
bool SuonaA(TStatoRiarr& s, int64_t tick) {
  TStatoRiarr::TBattutaViva& last = s.UltimaViva;
  if (last.Battuta < 0 || tick < last.Inizio || tick >= last.Fine) {
    const int32_t b = BattutaRiarr(s, tick);
    const size_t next = size_t(b) + 1;
    last.Battuta = b;
    last.Inizio = b == 0 ? INT64_MIN : s.Mappa.Inizi[size_t(b)];
    last.Fine = next < s.Mappa.Inizi.size() ? s.Mappa.Inizi[next] : INT64_MAX;
    last.Viva = s.BattuteVive[size_t(b)] != 0;
  }
  return last.Viva;
}

}  // namespace

void AggiungiNota(TStatoRiarr& s, int32_t ch, int32_t key, int32_t velocity, int64_t start,
                  int64_t end) {
  if (end <= start) end = start + 1;
  if (s.Stile == srRock && ch == s.CanalePiano && key + 12 <= 108) key += 12;
  const uint8_t k = uint8_t(std::clamp(key, 0, 127)), c = uint8_t(ch & 0x0F);
  // The draw is made whether the note is kept or not, so that the notes
  // after it keep their velocities.
  const uint8_t v = uint8_t(VariaVelocita(s, velocity));
  // A stretch where the song sounds nothing, or only a note held on past
  // the bounds of SegnaBattuteVive, gets no new parts: what is written
  // follows what the song plays, not how far its timeline reaches.
  if (!s.BattuteVive.empty() && !SuonaA(s, start)) return;
  // The new parts end with the song.
  if (const int64_t fine = FineBrano(s); fine >= 0) {
    if (start >= fine) return;
    end = std::min(end, fine);
  }
  AggiungiEvR(s.Nuova, start, kPrioritaNoteOn, {uint8_t(0x90 | c), k, v});
  AggiungiEvR(s.Nuova, end, kPrioritaNoteOff, {uint8_t(0x80 | c), k, 0});
  ++s.NoteAggiunte;
  s.UltimoNoteOff = std::max(s.UltimoNoteOff, end);
}

bool StonaConMelodia(const TStatoRiarr& s, int32_t key, int64_t start, int64_t end) {
  const TGrigliaMelodia& g = s.Griglia;
  if (!g.Costruita || g.Altezza.empty() || g.Cella <= 0) return false;
  const int64_t last = int64_t(g.Altezza.size()) - 1;
  const int64_t to = std::min((end - 1) / g.Cella, last);
  for (int64_t c = std::max<int64_t>(0, start / g.Cella); c <= to; ++c) {
    const int32_t p = g.Altezza[size_t(c)];
    if (p == -1) continue;
    const int32_t d = std::abs(p % 12 - key % 12);
    if (d == 1 || d == 11) return true;
  }
  return false;
}

bool MelodiaSuona(const TStatoRiarr& s, int64_t tick) {
  const TGrigliaMelodia& g = s.Griglia;
  if (!g.Costruita || tick < 0 || g.Cella <= 0) return false;
  const int64_t c = tick / g.Cella;
  return c < int64_t(g.Occupata.size()) && g.Occupata[size_t(c)];
}

bool InRiempitivo(const TStatoRiarr& s, int64_t tick) {
  // The fills are made scanning the melody's gaps from the start, each
  // ending before the melody comes back: the ranges are in order and apart,
  // so only the last one starting at or before the tick can hold it.
  const auto& starts = s.RiempitiviInizi;
  const auto it = std::upper_bound(starts.begin(), starts.end(), tick);
  if (it == starts.begin()) return false;
  return tick < s.RiempitiviFini[size_t(it - starts.begin()) - 1];
}

void NotaPiano(TStatoRiarr& s, int32_t key, int32_t velocity, int64_t start, int64_t end) {
  if (!StonaConMelodia(s, key, start, end)) AggiungiNota(s, s.CanalePiano, key, velocity, start, end);
}

int64_t TickPasso(const TStatoRiarr& s, const TBattutaRiarr& bar, int32_t step) {
  return bar.Inizio + int64_t(s.PPQ) * step / 12;
}

int32_t AccordoA(const TStatoRiarr& s, int64_t tick) {
  return AccordoAlTick(s.Accordi, tick, s.MantieniAccordi, &s.UltimoAccordoSicuro);
}

int32_t BattutaRiarr(const TStatoRiarr& s, int64_t tick) {
  return std::max(0, IndiceBattuta(s.Mappa.Inizi, tick));
}

// ---- Before the bars -------------------------------------------------------------

namespace {

// The bar of a tick, from the bar of an earlier tick of the same track: a
// track's events mostly move on a bar or two at a time, so a step or two
// finds it and only a jump needs the search.
size_t BattutaDa(const TStatoRiarr& s, int64_t tick, size_t b) {
  const std::vector<int64_t>& starts = s.Mappa.Inizi;
  if (tick < starts[b] || (b + 4 < starts.size() && starts[b + 4] <= tick))
    return size_t(BattutaRiarr(s, tick));
  while (b + 1 < starts.size() && starts[b + 1] <= tick) ++b;
  return b;
}

}  // namespace

void SegnaBattuteVive(TStatoRiarr& s) {
  s.BattuteVive.clear();
  s.UltimaViva = {};
  if (!LeggiSorgente(s) || s.NumBattute <= 0) return;
  const size_t bars = size_t(s.NumBattute), bound = size_t(kBattuteNotaTenuta);
  // Each stretch of bars counts one up at its first bar and one down after
  // its last; the running sums then say which bars are struck in and which
  // held through, so a stretch costs two steps however many bars it covers.
  std::vector<int32_t> struck(bars + 1, 0), held(bars + 1, 0);
  const auto mark = [&](std::vector<int32_t>& steps, size_t from, size_t to) {
    to = std::min({std::max(to, from), from + bound - 1, bars - 1});
    ++steps[from];
    --steps[to + 1];
  };
  // Per channel and key of the track being read: the bar of the latest
  // strike while the key sounds (-1 silent), and the track that last
  // touched it, so that a track leaves only the keys it touched to clear.
  std::vector<int32_t> strike(16 * 128, -1);
  std::vector<uint32_t> seenIn(16 * 128, 0);
  std::vector<uint16_t> touched;
  uint32_t track = 0;
  for (const TTracciaR& t : s.TracceSorgente) {
    ++track;
    size_t onBar = 0, offBar = 0;
    int64_t last = t.TickFine;
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      last = std::max(last, e.Tick);
      if (e.Tipo == kTipoAltro || e.Canale < 0 || e.Canale > 15) continue;
      const uint16_t key = uint16_t(e.Canale * 128 + (e.Nota & 0x7F));
      int32_t& from = strike[key];
      if (e.Tipo == kTipoNoteOn) {
        onBar = BattutaDa(s, e.Tick, onBar);
        // The bar of the strike and the next, into which it may ring.
        mark(struck, onBar, onBar + 1);
        // Struck again while it sounds: it sounded up to here.
        if (from >= 0) mark(held, size_t(from), onBar);
        from = int32_t(onBar);
        if (seenIn[key] != track) {
          seenIn[key] = track;
          touched.push_back(key);
        }
      } else if (from >= 0) {
        // It sounds up to the tick before its note-off.
        offBar = BattutaDa(s, std::max<int64_t>(e.Tick - 1, 0), offBar);
        mark(held, size_t(from), offBar);
        from = -1;
      }
    }
    // A key the track never releases sounds to the track's end.
    for (uint16_t key : touched)
      if (strike[key] >= 0) {
        mark(held, size_t(strike[key]), size_t(BattutaRiarr(s, std::max<int64_t>(last - 1, 0))));
        strike[key] = -1;
      }
    touched.clear();
  }
  s.BattuteVive.assign(bars, 0);
  size_t allowance = 0;
  int32_t depth = 0;
  for (size_t b = 0; b < bars; ++b) {
    depth += struck[b];
    s.BattuteVive[b] = depth > 0;
    allowance += depth > 0;
  }
  // Held notes alone keep no more bars live than the strikes do: a song
  // plays in far more bars than it holds a chord alone, while a file of
  // nothing but long notes would otherwise have parts written over the
  // bound's bars for each of its few bytes.
  depth = 0;
  for (size_t b = 0; b < bars && allowance > 0; ++b) {
    depth += held[b];
    if (depth > 0 && !s.BattuteVive[b]) {
      s.BattuteVive[b] = 1;
      --allowance;
    }
  }
}

void FattoreAccordi(TStatoRiarr& s) {
  TPattern drums, bass, comping;
  PatternStile(s.Stile, 48, drums, bass, comping);
  double sum = 0;
  for (const TNotaPat& n : comping) sum += n.Velocita;
  double f = 1.0;
  if (!comping.empty() && sum > 0) f = std::clamp(90.0 / (sum / double(comping.size())), 0.8, 1.9);
  switch (s.Stile) {
    case srDisco: f *= 0.82; break;
    case srRock: f *= 0.72; break;
    case srRnB: f *= 0.7; break;
    case srBossa: f *= 0.71; break;
    default: break;
  }
  s.F = f;
}

namespace {

bool InMaschera(uint16_t mask, int32_t ch) { return (mask >> ch) & 1; }

void Energie(TStatoRiarr& s) {
  s.E1.assign(size_t(s.NumBattute), 0.0);
  s.E2.assign(size_t(s.NumBattute), 0.0);
  for (const TTracciaR& t : s.Tracce)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Tipo != kTipoNoteOn || e.Dati.size() < 3 || e.Dati[2] == 0 || e.Canale < 0 ||
          e.Canale > 15)
        continue;
      const size_t b = size_t(BattutaRiarr(s, e.Tick));
      if (!InMaschera(s.Maschera, e.Canale)) s.E1[b] += e.Dati[2];
      if (!e.Rimosso && e.Canale != 9) s.E2[b] += e.Dati[2];
    }
  double sum = 0;
  int32_t n = 0;
  for (double v : s.E2)
    if (v > 0) {
      sum += v;
      ++n;
    }
  s.MediaE2 = n > 0 ? sum / n : 0;
}

// A section is loud when its mean accompaniment energy reaches 1.1 times
// the median of the sections that have any (more than two are needed).
void SezioniForti(TStatoRiarr& s) {
  const int32_t sections = (s.NumBattute + 7) / 8;
  std::vector<double> mean(size_t(sections), 0.0);
  for (int32_t g = 0; g < sections; ++g) {
    const int32_t last = std::min(8 * g + 7, s.NumBattute - 1);
    double sum = 0;
    for (int32_t b = 8 * g; b <= last; ++b) sum += s.E1[size_t(b)];
    mean[size_t(g)] = sum / double(last - 8 * g + 1);
  }
  std::vector<double> positive;
  for (double m : mean)
    if (m > 0) positive.push_back(m);
  s.SezioneForte.assign(size_t(sections), 0);
  if (positive.size() <= 2) return;
  std::sort(positive.begin(), positive.end());
  const double median = positive[positive.size() / 2];
  for (int32_t g = 0; g < sections; ++g) s.SezioneForte[size_t(g)] = mean[size_t(g)] >= median * 1.1;
}

void PrimaBattutaMelodia(TStatoRiarr& s) {
  s.PrimaBattutaMelodia = -1;
  if (!s.Griglia.Costruita) return;
  const auto& cells = s.Griglia.Occupata;
  const auto it = std::find(cells.begin(), cells.end(), uint8_t(1));
  if (it == cells.end()) return;
  s.PrimaBattutaMelodia = BattutaRiarr(s, int64_t(it - cells.begin()) * s.Griglia.Cella);
}

}  // namespace

void AnalizzaSezioni(TStatoRiarr& s) {
  Energie(s);
  SezioniForti(s);
  PrimaBattutaMelodia(s);
}

// ---- One bar -----------------------------------------------------------------------

namespace {

bool Stile(const TStatoRiarr& s, std::initializer_list<TStileRiarr> styles) {
  return std::find(styles.begin(), styles.end(), s.Stile) != styles.end();
}

bool SezioneForte(const TStatoRiarr& s, int32_t section) {
  return section >= 0 && section < int32_t(s.SezioneForte.size()) &&
         s.SezioneForte[size_t(section)];
}

// Chords changing more than twice, or by a semitone, crowd the bar: the
// piano rests and the bass keeps to the first beat, here and in the next
// drum bar.
void TestAffollata(TStatoRiarr& s, TBattutaRiarr& bar) {
  int32_t prev = bar.Indice > 0 ? AccordoA(s, bar.Inizio - 1) : -1;
  int32_t changes = 0;
  bool busy = false;
  for (int32_t k = 0; k < bar.Passi / 6; ++k) {
    const int32_t c = AccordoA(s, TickPasso(s, bar, 6 * k));
    if (c >= 0 && prev >= 0 && c != prev) {
      ++changes;
      const int32_t d = (int32_t(s.Accordi[size_t(c)].Radice) -
                         int32_t(s.Accordi[size_t(prev)].Radice) + 12) % 12;
      if (d == 1 || d == 11) busy = true;
    }
    if (c >= 0) prev = c;
  }
  busy = busy || changes > 2;
  bar.Affollata = busy || s.AffollataPrec;
  s.AffollataPrec = busy;
}

void TogliNote(TPattern& pat, int32_t note) {
  pat.erase(std::remove_if(pat.begin(), pat.end(), [note](const TNotaPat& n) { return n.Nota == note; }),
            pat.end());
}

void Pattern(const TStatoRiarr& s, TBattutaRiarr& bar) {
  PatternStile(s.Stile, bar.Passi, bar.Batteria, bar.Basso, bar.Accordi);
  const bool odd = bar.Indice % 2 == 1;
  if (s.Stile == srBossa && bar.Passi == 48) {
    // The side stick's two-bar figure.
    if (!odd) {
      TogliNote(bar.Batteria, kSideStickDispari);
    } else {
      TogliNote(bar.Batteria, 37);
      for (TNotaPat& n : bar.Batteria)
        if (n.Nota == kSideStickDispari) n.Nota = 37;
    }
  }
  if (s.Stile == srLatin && bar.Passi == 48 && odd) {
    TogliNote(bar.Batteria, 75);
    AggiungiNotaPat(bar.Batteria, 12, 3, 85, 75);
    AggiungiNotaPat(bar.Batteria, 24, 3, 85, 75);
  }
}

void Bandiere(const TStatoRiarr& s, TBattutaRiarr& bar) {
  const int32_t b = bar.Indice, first = s.PrimaBattutaMelodia;
  bar.Introduzione = first > 1 && b < first;
  bar.Forte = !bar.Introduzione && SezioneForte(s, b / 8);
  bar.F = s.Stile == srBossa && bar.Introduzione ? s.FBase * 0.7 : s.FBase;
  bar.Crash = (bar.Forte && b >= 8 && b % 8 == 0 && !SezioneForte(s, b / 8 - 1)) ||
              (first > 1 && b == first);
  bar.Riempimento =
      !bar.Introduzione && (b % 8 == 7 || (s.Stile == srDisco && b % 4 == 3)) &&
      b + 1 < s.NumBattute && bar.Passi > 35 &&
      Stile(s, {srPopVeloce, srDisco, srHouse, srRock, srFunk, srElettronica, srLatin, srCountry,
                srHipHop});
}

void ScalaVelocita(TPattern& pat, int32_t percent, bool cap) {
  for (TNotaPat& n : pat) {
    n.Velocita = n.Velocita * percent / 100;
    if (cap) n.Velocita = std::min(n.Velocita, 127);
  }
}

void Riempimento(const TStatoRiarr& s, TBattutaRiarr& bar) {
  const int32_t steps = bar.Passi, q = steps / 4, n = q / 3;
  bar.Batteria.erase(std::remove_if(bar.Batteria.begin(), bar.Batteria.end(),
                                    [&](const TNotaPat& p) { return p.Passo >= steps - q; }),
                     bar.Batteria.end());
  static constexpr int32_t kToms[4] = {50, 48, 47, 45}, kTimbales[4] = {65, 66, 65, 66};
  const bool latin = s.Stile == srLatin;
  for (int32_t k = 0; k < n; ++k) {
    int32_t note = latin ? kTimbales[k % 4] : kToms[k % 4];
    if (k == n - 1 && !latin) note = 38;
    AggiungiNotaPat(bar.Batteria, steps - q + 3 * k, 3, std::min(127, 78 + 7 * k), note);
  }
}

void Modella(const TStatoRiarr& s, TBattutaRiarr& bar) {
  if (bar.Introduzione) {
    TPattern kept;
    for (const TNotaPat& n : bar.Batteria)
      if (n.Nota == 42 || n.Nota == 46 || n.Nota == 37 || (n.Nota == 36 && n.Passo == 0))
        kept.push_back({n.Passo, n.Durata, n.Velocita * 80 / 100, n.Nota});
    bar.Batteria = std::move(kept);
    ScalaVelocita(bar.Basso, 85, false);
    ScalaVelocita(bar.Accordi, 85, false);
  } else if (bar.Forte) {
    ScalaVelocita(bar.Batteria, 110, true);
    ScalaVelocita(bar.Basso, 106, true);
    ScalaVelocita(bar.Accordi, 112, true);
  } else {
    ScalaVelocita(bar.Batteria, 90, false);
    if (s.Stile == srDisco && bar.Passi == 48) {
      TogliNote(bar.Batteria, 42);
      TogliNote(bar.Batteria, 38);
    }
  }
  if (s.Stile == srReggae && bar.Passi == 48 && !bar.Introduzione && !bar.Riempimento &&
      bar.Indice % 4 == 3)
    for (TNotaPat& n : bar.Batteria)
      if (n.Nota == 42 && n.Passo == 42) n = {42, 5, 84, 46};
  if (bar.Crash) AggiungiNotaPat(bar.Batteria, 0, 6, 100, 49);
  if (bar.Riempimento) Riempimento(s, bar);
  // The Bossa's opening bar belongs to the guitar.
  if (s.Stile == srBossa && bar.Introduzione && bar.Indice == 0 && s.CanaleChitarra >= 0 &&
      bar.Passi == 48) {
    bar.Batteria.clear();
    bar.Basso.clear();
    bar.Accordi.clear();
  }
}

int32_t PercentoBatteria(TStileRiarr style, int32_t note) {
  const bool kickSnare = note == 36 || note == 38;
  switch (style) {
    case srLatin: return 135;
    case srHipHop:
    case srRnB: return kickSnare ? 160 : 140;
    case srBluesShuffle: return note == 42 ? 70 : 118;
    case srJazz: return kickSnare ? 150 : note == 51 ? 125 : 118;
    default: return 118;
  }
}

void Batteria(TStatoRiarr& s, TBattutaRiarr& bar) {
  if (s.Canali.BatteriaMantenuta) return;
  const bool latin = s.Stile == srLatin || s.Stile == srBossa;
  for (const TNotaPat& n : bar.Batteria) {
    const int64_t t = TickPasso(s, bar, n.Passo);
    if (AccordoA(s, t) < 0) continue;  // drums play only where a chord is recognised
    bar.Prodotta = true;
    int32_t v = n.Velocita * PercentoBatteria(s.Stile, n.Nota) / 100;
    if (s.Stile == srBossa) v = v * 80 / 100;
    if (s.Stile == srRock && bar.Forte) v = v * 108 / 100;
    if (latin && (n.Nota == 49 || n.Nota == 57)) v = v * 60 / 100;
    AggiungiNota(s, 9, n.Nota, std::min(v, 127), t, TickPasso(s, bar, n.Passo + n.Durata));
  }
}

void Basso(TStatoRiarr& s, TBattutaRiarr& bar) {
  const int32_t beatUnit = bar.Passi == 72 ? 18 : 12;
  for (const TNotaPat& n : bar.Basso) {
    if (bar.Affollata && n.Passo >= beatUnit) continue;
    const int64_t t0 = TickPasso(s, bar, n.Passo), t1 = TickPasso(s, bar, n.Passo + n.Durata);
    const int32_t c = AccordoA(s, t0);
    if (c < 0) continue;
    bar.Prodotta = true;
    const TAccordoV2& chord = s.Accordi[size_t(c)];
    int32_t selector = n.Nota;
    if (s.Stile == srBossa && selector == selQuinta && (bar.Indice / 2) % 2 == 1)
      selector = selOttava;
    int32_t pitch = AltezzaBasso(chord, selector);
    if (StonaConMelodia(s, pitch, t0, t1))
      for (int32_t alt : {selQuinta, selRadice, selTerza, selSesta}) {
        const int32_t p = AltezzaBasso(chord, alt);
        if (!StonaConMelodia(s, p, t0, t1)) {
          pitch = p;
          break;
        }
      }
    int32_t v = n.Velocita;
    if (s.Stile == srDisco) v = std::min(127, v * 114 / 100);
    if (s.Stile == srJazz) v = std::min(127, v * 112 / 100);
    if (s.Stile == srBossa) v = v * 80 / 100;
    AggiungiNota(s, s.CanaleBasso, pitch, v, t0, t1);
    if (s.Stile == srJazz && pitch > 39)
      AggiungiNota(s, s.CanaleBasso, pitch - 12, std::min(127, n.Velocita * 60 / 100), t0, t1);
  }
}

bool ModoFigura(const TStatoRiarr& s, const TBattutaRiarr& bar) {
  return Stile(s, {srPopVeloce, srBallad, srBossa}) || bar.Introduzione ||
         s.Canali.FiguraMantenuta;
}

// The figure a draw r (0..9) gives, from the first row that applies.
int32_t FiguraEstratta(const TStatoRiarr& s, const TBattutaRiarr& bar, int32_t r) {
  const bool grid = s.Griglia.Costruita;
  if (s.Canali.FiguraMantenuta && bar.Passi == 72) {
    static constexpr int32_t kRow[5] = {1, 2, 4, 5, 4};
    const int32_t f = kRow[r % 5];
    return f == 5 && !grid ? 1 : f;
  }
  if (s.Canali.FiguraMantenuta) {
    static constexpr int32_t kRow[4] = {1, 2, 5, 1};
    const int32_t f = kRow[r % 4];
    return f == 5 && !grid ? 1 : f;
  }
  if (bar.Introduzione && s.Stile == srBossa) return r <= 5 ? 2 : 3;
  if (bar.Introduzione) return r <= 4 ? 2 : r <= 7 ? 1 : 4;
  if (s.Stile == srBossa) {
    static constexpr int32_t kRow[10] = {0, 0, 6, 6, 1, 2, 2, 3, 4, 5};
    return r == 9 && !grid ? 1 : kRow[r];
  }
  if (bar.Forte) {
    static constexpr int32_t kRow[10] = {0, 0, 0, 0, 3, 3, 3, 1, 1, 2};
    return kRow[r];
  }
  static constexpr int32_t kRow[10] = {1, 1, 2, 2, 3, 3, 0, 4, 4, 5};
  return r == 9 && !grid ? 4 : kRow[r];
}

void Figura(TStatoRiarr& s, TBattutaRiarr& bar) {
  if (!ModoFigura(s, bar)) {
    bar.Figura = (bar.Indice / 16) % 3;
    return;
  }
  if (bar.Indice % 2 == 0 || s.FiguraPrec < 0) {
    const bool twoBack = s.Canali.FiguraMantenuta && bar.Passi == 72;
    int32_t f = -1;
    for (int32_t draw = 0; draw < 4; ++draw) {
      f = FiguraEstratta(s, bar, int32_t(AvanzaGeneratore(s) % 10));
      if (f != s.FiguraPrec && (!twoBack || f != s.FiguraPrec2)) break;
    }
    s.FiguraPrec2 = s.FiguraPrec;
    s.FiguraPrec = f;
  }
  bar.Figura = s.FiguraPrec;
}

int32_t R(double x) { return int32_t(std::nearbyint(x)); }

double Occ(const TStatoRiarr& s, const TBattutaRiarr& bar, int32_t step) {
  return MelodiaSuona(s, TickPasso(s, bar, step)) ? 0.93 : 1.0;
}

// The voicing of the chord at a step of the bar, when there is one and no
// fill plays there.
bool VoceA(const TStatoRiarr& s, const TBattutaRiarr& bar, int32_t step, TIntArr& voicing) {
  const int64_t t = TickPasso(s, bar, step);
  const int32_t c = AccordoA(s, t);
  if (c < 0 || InRiempitivo(s, t)) return false;
  voicing = DisposizioneAccordo(s.Accordi[size_t(c)]);
  return true;
}

void Rivolta(TIntArr& v) {
  size_t low = 0;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] < v[low]) low = i;
  v[low] += 12;
  for (size_t i = 0; i < v.size(); ++i)
    for (size_t j = 0; j < v.size(); ++j)
      if (v[i] - v[j] == 1) v[j] -= 12;
}

// Figures 4 and 1: the voicing held for half a bar, then (the first
// secondCount pitches of) the chord of the second half.
void PianoTieni(TStatoRiarr& s, const TBattutaRiarr& bar, const TIntArr& v, const TNotaPat& e,
                double first, double second, bool secondOcc, size_t secondCount) {
  const int32_t st = e.Passo, steps = bar.Passi;
  const double base = e.Velocita * bar.F;
  for (int32_t p : v)
    NotaPiano(s, p, R(Occ(s, bar, st) * (base * first)), TickPasso(s, bar, st),
              TickPasso(s, bar, st + steps / 2 - 2));
  const int32_t h = st + steps / 2;
  TIntArr u;
  if (!VoceA(s, bar, h, u)) return;
  const size_t n = std::min(u.size(), secondCount);
  for (size_t i = 0; i < n; ++i)
    NotaPiano(s, u[i], R((secondOcc ? Occ(s, bar, h) : 1.0) * (base * second)),
              TickPasso(s, bar, h), TickPasso(s, bar, st + steps - 2));
}

void PianoFigura(TStatoRiarr& s, const TBattutaRiarr& bar, const TIntArr& v, const TNotaPat& e,
                 int32_t figure) {
  const int32_t st = e.Passo, steps = bar.Passi;
  const double vf = e.Velocita * bar.F;
  TIntArr u;
  switch (figure) {
    case 6:
      for (int32_t k = 0; k < 4; ++k) {
        static constexpr int32_t kSteps[4] = {0, 18, 30, 42};
        const int32_t x = kSteps[k];
        if (!VoceA(s, bar, x, u)) continue;
        for (int32_t p : u)
          NotaPiano(s, p, R(Occ(s, bar, x) * ((k == 0 ? 0.95 : 0.82) * vf)), TickPasso(s, bar, x),
                    TickPasso(s, bar, x + 5));
      }
      break;
    case 4: PianoTieni(s, bar, v, e, 0.85, 0.55, false, 2); break;
    case 1: PianoTieni(s, bar, v, e, 0.9, 0.8, true, SIZE_MAX); break;
    case 3:
      for (int32_t k = 0; k < steps / 6; ++k) {
        const int32_t x = st + 6 * k;
        if (!VoceA(s, bar, x, u)) continue;
        const size_t n = u.size();
        const int32_t pitch = k % 4 == 0   ? u[0]
                              : k % 4 == 2 ? u[std::min<size_t>(1, n - 1)] + 12
                                           : u[std::min<size_t>(2, n - 1)];
        NotaPiano(s, pitch, R(Occ(s, bar, x) * ((k % 4 == 0 ? 0.92 : 0.7) * vf)),
                  TickPasso(s, bar, x), TickPasso(s, bar, x + 5));
      }
      break;
    case 2: {
      const int32_t q = steps / 4;
      const int32_t last = std::min<int32_t>(3, int32_t(v.size()) - 1);
      for (int32_t k = 0; k <= last; ++k) {
        const int32_t x = st + q * k;
        if (!VoceA(s, bar, x, u)) continue;
        NotaPiano(s, u[size_t(k) % u.size()], R(Occ(s, bar, st) * (vf * 0.9)), TickPasso(s, bar, x),
                  TickPasso(s, bar, std::min(st + q * (k + 2) - 2, st + steps - 2)));
      }
      break;
    }
    default: break;
  }
}

void Piano(TStatoRiarr& s, TBattutaRiarr& bar) {
  if (bar.Affollata) return;
  const int32_t b = bar.Indice, steps = bar.Passi;
  TPattern entries = bar.Accordi;
  if (b % 16 == 15) AggiungiNotaPat(entries, steps - 6, 5, 72, 0);
  const int32_t group = s.Stile == srBossa ? 2 : ModoFigura(s, bar) ? 4 : 8;
  const int32_t figure = bar.Figura == 6 && steps != 48 ? 0 : bar.Figura;
  TIntArr v;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TNotaPat& e = entries[i];
    if (b % 16 == 14 && e.Passo >= steps - 12) continue;
    if (!VoceA(s, bar, e.Passo, v)) continue;
    bar.Prodotta = true;
    if ((b / group) % 2 == 1) Rivolta(v);
    if (s.Stile == srBossa && bar.Introduzione && steps == 48 &&
        (bar.Figura == 2 || bar.Figura == 3)) {
      if (i == 0) PianoIntroduzioneBossa(s, bar);
      continue;
    }
    if (figure == 0) {
      const int64_t t = TickPasso(s, bar, e.Passo);
      const double vf = e.Velocita * bar.F;
      for (int32_t p : v)
        NotaPiano(s, p, MelodiaSuona(s, t) ? R(vf * 0.93) : R(vf), t,
                  TickPasso(s, bar, e.Passo + e.Durata));
    } else if (i == 0) {
      PianoFigura(s, bar, v, e, figure);
    }
  }
}

void Battuta(TStatoRiarr& s, TBattutaRiarr& bar) {
  TestAffollata(s, bar);
  Pattern(s, bar);
  Bandiere(s, bar);
  Modella(s, bar);
  Batteria(s, bar);
  Basso(s, bar);
  Figura(s, bar);
  Piano(s, bar);
  AggiunteBattuta(s, bar);
}

}  // namespace

void GeneraBattute(TStatoRiarr& s) {
  // Past the last bar the song sounds in nothing is written and no note
  // follows whose velocity a draw could move: those bars are not made, so
  // a timeline running on after the song costs nothing. Before it every
  // bar is made, at most the bar map's kMaxBattute.
  int32_t end = s.NumBattute;
  if (!s.BattuteVive.empty())
    while (end > 0 && !s.BattuteVive[size_t(end - 1)]) --end;
  TBattutaRiarr bar;
  for (int32_t b = 0; b < end; ++b) {
    bar.Indice = b;
    bar.Inizio = s.Mappa.Inizi[size_t(b)];
    bar.Passi = PassiBattuta(s.Mappa.Numeratori[size_t(b)], s.Mappa.EspDenominatori[size_t(b)]);
    bar.Introduzione = bar.Forte = bar.Crash = bar.Riempimento = bar.Affollata = false;
    bar.Prodotta = false;
    bar.F = s.FBase;
    bar.Figura = 0;
    if (bar.Passi == 0) continue;
    // A bar the song does not sound in is made like any other, so that it
    // draws what it would draw and hands on what it would hand on, but
    // AggiungiNota writes none of its notes.
    if (!s.Canali.BattuteBatteria[size_t(b)]) {
      IntroduzioneSenzaBatteria(s, bar);
      continue;
    }
    Battuta(s, bar);
    if (bar.Prodotta && (s.BattuteVive.empty() || s.BattuteVive[size_t(b)])) ++s.BattuteProdotte;
  }
}

// ---- Output --------------------------------------------------------------------------

namespace {

void ImpostaReport(TStatoRiarr& s) {
  std::string key;
  NomeTonalita(key, s.Tonalita);
  std::string r = "Riarrangiamento \"" + NomeStileRiarr(s.Stile) + "\": ";
  r += std::to_string(s.BattuteProdotte) + " battute, " + std::to_string(s.NoteAggiunte) +
       " note nuove su accordi riconosciuti (tonalita' " + key + ").\n";
  r += "Nuovi canali: batteria 10, basso " + std::to_string(s.CanaleBasso + 1) + ", pianoforte " +
       std::to_string(s.CanalePiano + 1);
  if (s.CanaleArchi >= 0 && s.Stile != srDisco) r += ", archi " + std::to_string(s.CanaleArchi + 1);
  if (s.BattuteRicalcolate > 0)
    r += " (accordi ricalcolati su " + std::to_string(s.BattuteRicalcolate) + " battute)";
  r += ". Melodia (canali con maschera " + std::to_string(s.Maschera) +
       "), testo, struttura, introduzione, riff e controcanti invariati; sostituita solo la "
       "sezione ritmica (" +
       std::to_string(s.Canali.NoteTolte) + " note tolte):\n";
  r += s.Canali.Report;
  s.Report = std::move(r);
}

}  // namespace

bool ScriviRiarrangiato(TStatoRiarr& s) {
  OrdinaEvR(s.Nuova.Eventi, s.Nuova.Conteggio);
  // A pattern note held over a bar line, or a chord struck twice, strikes
  // a key that still sounds: the earlier note ends there.
  if (ChiudiNoteRibattute(s.Nuova)) {
    OrdinaEvR(s.Nuova.Eventi, s.Nuova.Conteggio);
    s.UltimoNoteOff = 0;
    for (int32_t i = 0; i < s.Nuova.Conteggio; ++i) {
      const TEvR& e = s.Nuova.Eventi[size_t(i)];
      if (e.Dati.size() == 3 && (e.Dati[0] & 0xF0) == 0x80)
        s.UltimoNoteOff = std::max(s.UltimoNoteOff, e.Tick);
    }
  }
  s.Nuova.TickFine = s.UltimoNoteOff;
  // The style transforms may have moved events of the song's tracks out of
  // order; the sort keeps every other event where it was.
  for (TTracciaR& t : s.Tracce) OrdinaEvR(t.Eventi, t.Conteggio);
  if (!ScriviMidiR(s.Copia, s.PPQ, s.Tracce, s.Nuova)) return false;
  ImpostaReport(s);
  return true;
}

}  // namespace vek
