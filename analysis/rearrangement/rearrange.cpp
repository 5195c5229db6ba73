/*
 * Turns a MIDI song into a rearranged one, passing a single TStatoRiarr through analysis, channel
 * choice, setup events, bar generation and writing. Each step reads what earlier steps left in
 * that state, so their order matters. The bars and chords come from the source file, while the
 * tracks that are kept or transformed come from the working copy. The first step to fail ends the
 * run, and its code becomes the message the caller gets as the report.
 */
#include "analysis/rearrangement/rearrange.h"

#include <algorithm>

#include "analysis/rearrangement/analyses.h"
#include "analysis/rearrangement/generation.h"
#include "analysis/rearrangement/harmony.h"
#include "analysis/rearrangement/state.h"
#include "common/i18n.h"

namespace vek {

namespace {

// The failures of a run, in the order they are tested.
enum TFallimento {
  fxNessuno,
  fxMelodia,
  fxBattute,
  fxMetro,
  fxAccompagnamento,
  fxAccordi,
  fxCopia,
  fxPPQ,
  fxCanali,
  fxNessunaNota,
  fxScrittura,
};

std::string TestoFallimento(TFallimento f) {
  switch (f) {
    case fxMelodia:
      return Tr("Non riesco a capire quale canale porta la melodia: impostalo con il cursore "
                "del canale da silenziare.");
    case fxBattute: return Tr("Non riesco a leggere le battute del brano.");
    case fxMetro: return Tr("Il riarrangiamento funziona sui brani in 4/4, 3/4 e 12/8.");
    case fxAccompagnamento:
      return Tr("Non riesco a riconoscere gli accordi: nessuna nota di accompagnamento.");
    case fxAccordi: return Tr("Non riesco a riconoscere gli accordi del brano.");
    case fxCopia: return Tr("Non riesco a leggere il MIDI da riarrangiare.");
    case fxPPQ: return Tr("La risoluzione del MIDI (PPQ) non coincide con quella dell'originale.");
    case fxCanali:
      return Tr("Servono due canali MIDI liberi per basso e pianoforte: il brano li usa tutti.");
    case fxNessunaNota: return Tr("Nessuna battuta riarrangiata: gli accordi non coprono il brano.");
    case fxScrittura: return Tr("Non riesco a scrivere il MIDI riarrangiato.");
    case fxNessuno: break;
  }
  return {};
}

// Bit n stands for channel n counted from 0, so mask 0x0008 holds channel 3 only.
bool InMaschera(uint16_t mask, int32_t ch) { return (mask >> ch) & 1; }

// Channel 9 is the GM drum channel and cannot carry a melody. The range test also keeps a negative
// result out of the shift in TrovaMelodia.
bool CanaleValido(int32_t c) { return c >= 0 && c <= 15 && c != 9; }

// The first program of each channel in the source file (-1 when none, or
// when the file does not read).
std::array<int32_t, 16> ProgrammiSorgente(TStatoRiarr& s) {
  // First means track order, then event order within the track; ticks are not compared.
  std::array<int32_t, 16> first;
  first.fill(-1);
  if (!LeggiSorgente(s)) return first;
  for (const TTracciaR& t : s.TracceSorgente)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TDatiEvR& d = t.Eventi[size_t(i)].Dati;
      if (d.size() == 2 && (d[0] & 0xF0) == 0xC0 && first[d[0] & 0x0F] < 0)
        first[d[0] & 0x0F] = d[1];
    }
  return first;
}

// The melody channel, when the caller gave none: the melody detector over
// the channels that are neither guitars nor basses, else the fallback.
bool TrovaMelodia(TStatoRiarr& s) {
  // A mask from the caller is kept as it is and may name several channels; detection sets exactly
  // one bit.
  if (s.Maschera != 0) return true;
  const std::array<int32_t, 16> programs = ProgrammiSorgente(s);
  std::vector<int32_t> candidates;
  // GM programs 24 to 39 are the guitars and basses. A channel without a program holds -1, which
  // is below 24, so it stays a candidate.
  for (int32_t ch = 0; ch < 16; ++ch)
    if (ch != 9 && (programs[size_t(ch)] < 24 || programs[size_t(ch)] > 39))
      candidates.push_back(ch);
  int32_t c = RilevaCanaleMelodia(s.Sorgente, candidates);
  if (!CanaleValido(c) && LeggiSorgente(s)) c = MelodiaDiRiserva(s.TracceSorgente, s.PPQSorgente);
  if (CanaleValido(c)) s.Maschera = uint16_t(1u << c);
  return s.Maschera != 0;
}

// More bars in other metres than 4/4, 3/4 and 12/8 than a few.
bool MetroAccettabile(const TStatoRiarr& s) {
  int32_t usable = 0;
  for (int32_t b = 0; b < s.NumBattute; ++b)
    if (PassiBattuta(s.Mappa.Numeratori[size_t(b)], s.Mappa.EspDenominatori[size_t(b)]) > 0)
      ++usable;
  // Up to a tenth of the bars, and at least 2, may be in other metres: a 50 bar song tolerates 5,
  // a 12 bar song 2.
  return s.NumBattute - usable <= std::max(2, s.NumBattute / 10);
}

// The chord channels: every channel but the drums and the melody, less the
// riff channels unless they are all there is.
void ElencoAccompagnamento(TStatoRiarr& s) {
  for (int32_t ch = 0; ch < 16; ++ch)
    if (ch != 9 && !InMaschera(s.Maschera, ch)) s.Accompagnamento.push_back(ch);
  // When the source does not read, the full list stands and no riff channel is dropped.
  if (!LeggiSorgente(s)) return;
  s.MascheraRiff = MascheraRiff(s.TracceSorgente, s.PPQSorgente);
  if (s.MascheraRiff == 0) return;
  std::vector<int32_t> kept;
  for (int32_t ch : s.Accompagnamento)
    if (!InMaschera(s.MascheraRiff, ch)) kept.push_back(ch);
  if (!kept.empty()) s.Accompagnamento = std::move(kept);
}

// True when the style takes a string part and no channel outside drums and melody already plays
// one: 20 or more notes on a GM string or ensemble program (40 to 51) or a synth pad (88 to 95).
// Needs the counts from RaccogliFattiCanali.
bool ArchiVoluti(const TStatoRiarr& s) {
  const TStileRiarr st = s.Stile;
  if (st != srPopVeloce && st != srBallad && st != srLatin && st != srCountry && st != srRnB &&
      st != srBossa)
    return false;
  for (int32_t ch = 0; ch < 16; ++ch) {
    const int32_t p = s.PrimoProgramma[size_t(ch)];
    if (ch == 9 || InMaschera(s.Maschera, ch) || s.NoteCanale[size_t(ch)] <= 19) continue;
    if ((p >= 40 && p <= 51) || (p >= 88 && p <= 95)) return false;
  }
  return true;
}

// Bass, piano and, by style, guitar, strings and brass on the free
// channels in order.
bool AssegnaCanali(TStatoRiarr& s) {
  const TStileRiarr st = s.Stile;
  const bool disco = st == srDisco, latin = st == srLatin || st == srBossa;
  const bool strings = ArchiVoluti(s);
  // Each free channel takes the first role still open, so scarce channels drop the later roles.
  // Disco with 3, 5 and 6 free gets bass 3, piano 5, guitar 6 and no strings or brass. Latin and
  // Bossa fill strings before guitar.
  for (int32_t ch = 0; ch < 16; ++ch) {
    if (ch == 9 || InMaschera(s.Maschera, ch) || !s.Canali.Liberi[size_t(ch)]) continue;
    if (s.CanaleBasso < 0)
      s.CanaleBasso = ch;
    else if (s.CanalePiano < 0)
      s.CanalePiano = ch;
    else if ((disco || st == srRock) && s.CanaleChitarra < 0)
      s.CanaleChitarra = ch;
    else if ((disco || strings) && s.CanaleArchi < 0)
      s.CanaleArchi = ch;
    else if (disco && s.CanaleFiati < 0)
      s.CanaleFiati = ch;
    else if (latin && s.CanaleChitarra < 0)
      s.CanaleChitarra = ch;
  }
  if (s.CanaleBasso >= 0 && s.CanalePiano >= 0) return true;
  // Bass and piano are needed together, so a lone bass channel is withdrawn.
  s.CanaleBasso = s.CanalePiano = -1;
  return false;
}

// Sends program, volume (controller 7) and pan (controller 10); a negative pan sends none. The
// channel must be 0 to 15, as it is merged into the low half of the status byte.
void Impostazione(TStatoRiarr& s, int32_t ch, int32_t program, int32_t volume, int32_t pan) {
  const uint8_t c = uint8_t(ch);
  AggiungiEvR(s.Nuova, 0, kPrioritaImpostazione, {uint8_t(0xC0 | c), uint8_t(program)});
  AggiungiEvR(s.Nuova, 0, kPrioritaImpostazione, {uint8_t(0xB0 | c), 7, uint8_t(volume)});
  if (pan >= 0)
    AggiungiEvR(s.Nuova, 0, kPrioritaImpostazione, {uint8_t(0xB0 | c), 10, uint8_t(pan)});
}

// Programs, volumes and pans of the new parts at tick 0.
void ImpostaTickZero(TStatoRiarr& s) {
  const TStileRiarr st = s.Stile;
  const bool latin = st == srLatin || st == srBossa;
  Impostazione(s, s.CanaleBasso, ProgrammaBasso(st), latin ? 48 : 118, st == srJazz ? 46 : 64);
  Impostazione(s, s.CanalePiano, ProgrammaAccordi(st), st == srBossa ? 100 : 127,
               st == srJazz ? 72 : 58);
  // Program numbers count from 0: 29 is overdriven, 24 nylon and 27 clean electric guitar.
  if (s.CanaleChitarra >= 0)
    Impostazione(s, s.CanaleChitarra, st == srRock ? 29 : latin ? 24 : 27, latin ? 96 : 100, 82);
  if (s.CanaleArchi >= 0) {
    const int32_t volume = st == srDisco ? 95 : st == srBallad ? 88 : st == srBossa ? 110 : 96;
    Impostazione(s, s.CanaleArchi, st == srDisco ? 48 : 49, volume, 46);
  }
  if (s.CanaleFiati >= 0) Impostazione(s, s.CanaleFiati, 61, 105, 72);
  // Kept drums keep their own setup; otherwise channel 9 gets a kit and a volume but no pan.
  if (!s.Canali.BatteriaMantenuta) Impostazione(s, 9, st == srBossa ? 40 : 0, 112, -1);
}

// The melody is settled first because ElencoAccompagnamento excludes it, and the chord detection
// works on the resulting list.
TFallimento Analizza(TStatoRiarr& s) {
  if (!TrovaMelodia(s)) return fxMelodia;
  if (!CostruisciMappaBattute(s.Sorgente, s.Mappa, 0) || s.Mappa.Inizi.empty()) return fxBattute;
  s.NumBattute = int32_t(s.Mappa.Inizi.size());
  if (!MetroAccettabile(s)) return fxMetro;
  ElencoAccompagnamento(s);
  if (!RilevaAccordiV2(s.Sorgente, s.Accompagnamento, s.Accordi, s.Tonalita,
                       s.BattuteRicalcolate))
    return fxAccompagnamento;
  s.MantieniAccordi = s.Stile == srLatin || s.Stile == srBossa;
  if (s.Accordi.empty()) return fxAccordi;
  if (s.MantieniAccordi) s.UltimoAccordoSicuro = UltimiAccordiSicuri(s.Accordi);
  uint16_t format = 0;
  if (!LeggiTracceR(s.Copia, format, s.PPQ, s.Tracce)) return fxCopia;
  // Bar ticks come from the source and event ticks from the copy, so they line up only at the same
  // resolution.
  if (int32_t(s.PPQ) != s.Mappa.PPQ) return fxPPQ;
  if (s.Stile == srLatin) {
    const double bpm = TempoIniziale(s.Tracce);
    // Latin at 128 bpm or slower becomes Bossa: 120 switches, 132 does not, nor does a tempo of 0
    // or less. It happens before channels and programs are chosen, since those depend on the
    // style. MantieniAccordi is true for both.
    if (bpm > 0 && bpm <= 128) s.Stile = srBossa;
  }
  return fxNessuno;
}

TFallimento Esegui(TStatoRiarr& s) {
  if (const TFallimento f = Analizza(s); f != fxNessuno) return f;
  DecidiCanali(s.Tracce, s.Mappa, s.PPQ, s.Maschera, s.Stile, s.Canali);
  // Must precede AssegnaCanali, whose string choice reads these programs and note counts.
  RaccogliFattiCanali(s);
  PreparaPartiMantenute(s);
  if (!AssegnaCanali(s)) return fxCanali;
  ImpostaTickZero(s);
  SegnaBattuteVive(s);
  FattoreAccordi(s);
  RiempitiviMelodia(s);
  TrasformaPartiMantenute(s);
  AnalizzaSezioni(s);
  AnalizzaMotivo(s);
  // Halved before the copy to FBase, so the base value carries the reduction too.
  if (s.Canali.FiguraMantenuta) s.F *= 0.5;
  s.FBase = s.F;
  GeneraBattute(s);
  // The setup events alone do not count as a result; with no notes added, nothing is written.
  if (s.NoteAggiunte == 0) return fxNessunaNota;
  if (!ScriviRiarrangiato(s)) return fxScrittura;
  return fxNessuno;
}

}  // namespace

// Programma keeps the first program met across the tracks, -1 if none, and Volume defaults to 100.
// Note and Somma count the notes and add up their velocities, leaving out drums and note-ons of
// velocity 0, which are note-offs.
TFattiCanali FattiCanali(const TTracceR& tracks) {
  TFattiCanali f;
  f.Programma.fill(-1);
  f.Volume.fill(100);
  for (const TTracciaR& t : tracks) {
    std::array<bool, 16> volumeSeen{};
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Rimosso) continue;
      const TDatiEvR& d = e.Dati;
      // Empty data falls to channel 0 without effect, since the tests below require 2 or 3 bytes.
      const size_t ch = d.empty() ? 0 : d[0] & 0x0F;
      if (d.size() == 2 && (d[0] & 0xF0) == 0xC0 && f.Programma[ch] < 0) f.Programma[ch] = d[1];
      if (d.size() != 3) continue;
      if ((d[0] & 0xF0) == 0x90 && d[2] > 0 && ch != 9) {
        ++f.Note[ch];
        f.Somma[ch] += d[2];
      } else if ((d[0] & 0xF0) == 0xB0 && d[1] == 7 && !volumeSeen[ch]) {
        // The earliest volume of the last track that sets one.
        volumeSeen[ch] = true;
        // If one track sets 90 then 70 and a later one 110 then 60, the result is 110.
        f.Volume[ch] = d[2];
      }
    }
  }
  return f;
}

void RaccogliFattiCanali(TStatoRiarr& s) {
  const TFattiCanali f = FattiCanali(s.Tracce);
  s.PrimoProgramma = f.Programma;
  s.NoteCanale = f.Note;
  s.SommaVelocita = f.Somma;
  s.PrimoVolume = f.Volume;
}

// StatoSorgente is 0 before the first attempt, then 1 or -1. A failure is remembered too, so the
// source is parsed at most once per run however many steps ask.
bool LeggiSorgente(TStatoRiarr& s) {
  if (s.StatoSorgente == 0) {
    uint16_t format = 0;
    s.StatoSorgente = LeggiTracceR(s.Sorgente, format, s.PPQSorgente, s.TracceSorgente) ? 1 : -1;
  }
  return s.StatoSorgente > 0;
}

// On success the report is the run's own; on failure it is the reason. A failure after
// AssegnaCanali can return false with both channels set, so callers should go by the return value.
bool RiarrangiaMidi(const std::string& source, const std::string& working, TStileRiarr style,
                    uint16_t melodyMask, int32_t& bassChannel, int32_t& pianoChannel,
                    std::string& report) {
  bassChannel = pianoChannel = -1;
  report.clear();
  TFallimento failure = fxScrittura;
  try {
    TStatoRiarr s;
    s.Sorgente = source;
    s.Copia = working;
    s.Stile = style;
    // Clears bit 9, the drums. A mask naming only that channel becomes 0, which makes TrovaMelodia
    // detect the melody.
    s.Maschera = uint16_t(melodyMask & ~0x0200u);
    failure = Esegui(s);
    bassChannel = s.CanaleBasso;
    pianoChannel = s.CanalePiano;
    if (failure == fxNessuno) {
      report = s.Report;
      return true;
    }
  } catch (...) {
    // Out of memory or any other surprise: the working copy was not
    // replaced (the writer builds a temporary first), so the chain goes on.
    failure = fxScrittura;
    bassChannel = pianoChannel = -1;
  }
  report = TestoFallimento(failure);
  return false;
}

}  // namespace vek
