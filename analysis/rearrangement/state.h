// The state of one rearrangement run, shared by its steps: the analyses
// of the source file, the working copy's tracks, the new parts' channels,
// the new track and the generator, the melody grid and the bar being
// generated. One run, one record: nothing of it outlives RiarrangiaMidi.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/chords.h"
#include "analysis/midianalysis.h"
#include "analysis/rearrangement/channels.h"
#include "analysis/rearrangement/events.h"
#include "analysis/rearrangement/patterns.h"
#include "analysis/rearrangement/styles.h"

namespace vek {

// Where the melody sounds, one cell per sixteenth of the source file.
struct TGrigliaMelodia {
  int64_t Cella = 1;                // ticks per cell
  std::vector<uint8_t> Occupata;    // per cell
  std::vector<int32_t> Altezza;     // highest melody pitch per cell, -1 none
  bool Costruita = false;           // the helpers answer False until it is
};

// One note of the introduction motif, by its offset from its bar's start.
struct TNotaMotivo {
  int64_t Scarto = 0;
  int32_t Nota = 0, Velocita = 0;
};

// Per-channel facts of tracks, over the events not marked removed.
struct TFattiCanali {
  std::array<int32_t, 16> Programma{};  // first program change, -1 none
  std::array<int32_t, 16> Note{};       // note-ons with velocity > 0, not channel 9
  std::array<int64_t, 16> Somma{};      // their velocities
  std::array<int32_t, 16> Volume{};     // earliest volume of the last track setting one, 100 none
};
TFattiCanali FattiCanali(const TTracceR& tracks);

// The bar being generated.
struct TBattutaRiarr {
  int32_t Indice = 0;
  int64_t Inizio = 0;
  int32_t Passi = 0;                // 48, 36 or 72
  TPattern Batteria, Basso, Accordi;
  bool Introduzione = false, Forte = false, Crash = false, Riempimento = false,
       Affollata = false;
  double F = 1.0;                   // the bar's comping factor
  int32_t Figura = 0;               // comping figure
  bool Prodotta = false;            // a part found a chord in it
};

struct TStatoRiarr {
  // Inputs.
  std::string Sorgente;             // analysed: chords, bars, melody
  std::string Copia;                // working copy, rewritten on success
  TStileRiarr Stile = srPopVeloce;  // may turn into srBossa once
  uint16_t Maschera = 0;            // melody channels; bit 9 always clear

  // Outputs.
  int32_t CanaleBasso = -1, CanalePiano = -1;
  std::string Report;

  // From the source file. Its tracks are read once, when first needed,
  // and serve every later look at it.
  TTracceR TracceSorgente;
  uint16_t PPQSorgente = 480;
  int32_t StatoSorgente = 0;  // 0 not read yet, 1 read, -1 unreadable
  TMappaBattute Mappa;
  int32_t NumBattute = 0;
  std::vector<int32_t> Accompagnamento;  // chord channels, ascending
  uint16_t MascheraRiff = 0;
  TAccordiV2 Accordi;
  TTonalitaV2 Tonalita;
  int32_t BattuteRicalcolate = 0;
  // Latin and Bossa hold the last reliable chord through unreliable ones.
  bool MantieniAccordi = false;
  std::vector<int32_t> UltimoAccordoSicuro;  // UltimiAccordiSicuri(Accordi), when held

  // The working copy and the channel decisions.
  TTracceR Tracce;
  uint16_t PPQ = 480;
  TEsitoCanali Canali;

  // Per-channel facts of the working copy (events not marked removed).
  std::array<int32_t, 16> PrimoProgramma{};  // -1 none
  std::array<int32_t, 16> NoteCanale{};      // note-ons with velocity > 0, not channel 9
  std::array<int64_t, 16> SommaVelocita{};
  std::array<int32_t, 16> PrimoVolume{};     // 100 when none

  // The new parts.
  int32_t CanaleChitarra = -1, CanaleArchi = -1, CanaleFiati = -1;
  TTracciaR Nuova;
  int32_t NoteAggiunte = 0;
  int64_t UltimoNoteOff = 0;
  // Where the song's last note ends (the new parts end there too): -1 when
  // the source gives no bound, -2 until first asked for.
  int64_t FineBrano = -2;
  int32_t BattuteProdotte = 0;
  int64_t Generatore = 12345;

  // Generation.
  double F = 1.0, FBase = 1.0;       // comping velocity factor
  std::vector<double> E1, E2;        // accompaniment energy per bar
  double MediaE2 = 0;
  std::vector<uint8_t> SezioneForte; // per eight-bar section
  int32_t PrimaBattutaMelodia = -1;
  int32_t FiguraPrec = -1, FiguraPrec2 = -1;
  bool AffollataPrec = false;

  // Bars the song sounds in: a note of the source starts in the bar or in
  // the one before, or is held through it within the bounds of
  // SegnaBattuteVive. Empty when every bar counts (the source did not read).
  std::vector<uint8_t> BattuteVive;
  struct TBattutaViva {
    int32_t Battuta = -1;  // -1: none looked up yet
    int64_t Inizio = 0, Fine = 0;
    bool Viva = false;
  } UltimaViva;  // the last bar AggiungiNota looked up

  TGrigliaMelodia Griglia;
  std::vector<int64_t> RiempitiviInizi, RiempitiviFini;  // fill ranges [start, end)

  // The added parts: the two programs of the melody-gap fills, the bars
  // holding high notes, and the introduction motif (Latin and Bossa).
  int32_t ProgrammaRiempitivoA = 0, ProgrammaRiempitivoB = 0;
  std::vector<uint8_t> BattuteAlte;
  int32_t BattutaMotivo = -1;
  std::vector<TNotaMotivo> Motivo;
};

// The per-channel facts of the working copy into the run's fields.
void RaccogliFattiCanali(TStatoRiarr& s);

// The source file's tracks (read at the first call); False when it does
// not read.
bool LeggiSorgente(TStatoRiarr& s);

// Note emission and the tests the parts share (defined with the bar loop).
// AvanzaGeneratore moves the run's generator on by one draw and answers the
// value the run reads from it (the state shifted right by 8).
int64_t AvanzaGeneratore(TStatoRiarr& s);
int32_t VariaVelocita(TStatoRiarr& s, int32_t velocity);
void AggiungiNota(TStatoRiarr& s, int32_t ch, int32_t key, int32_t velocity, int64_t start,
                  int64_t end);
bool StonaConMelodia(const TStatoRiarr& s, int32_t key, int64_t start, int64_t end);
bool MelodiaSuona(const TStatoRiarr& s, int64_t tick);
bool InRiempitivo(const TStatoRiarr& s, int64_t tick);
void NotaPiano(TStatoRiarr& s, int32_t key, int32_t velocity, int64_t start, int64_t end);
int64_t TickPasso(const TStatoRiarr& s, const TBattutaRiarr& bar, int32_t step);
int32_t AccordoA(const TStatoRiarr& s, int64_t tick);  // AccordoAlTick over the run's chords
// The last bar starting at or before the tick; bar 0 for earlier ticks.
int32_t BattutaRiarr(const TStatoRiarr& s, int64_t tick);

// ---- The places where the kept parts are prepared and the added parts
// written. Each runs at its fixed point of the run; the bodies live in
// analysis/rearrangement/parts.cpp.

// Right after the channel decisions and the per-channel facts: levels,
// Latin adjustments, introduction channels, octave separation, ringing
// notes, the melody grid and the velocity shaping around it.
void PreparaPartiMantenute(TStatoRiarr& s);
// After the comping factor: the fill programs and the melody-gap fills.
void RiempitiviMelodia(TStatoRiarr& s);
// After the fills: guitar pans and the style transforms of the kept parts.
void TrasformaPartiMantenute(TStatoRiarr& s);
// After the section analysis and the first melody bar: high bars and the
// introduction motif.
void AnalizzaMotivo(TStatoRiarr& s);
// A bar that is not a drum bar: the introduction additions.
void IntroduzioneSenzaBatteria(TStatoRiarr& s, const TBattutaRiarr& bar);
// The Bossa introduction piano, in place of the comping's first entry.
void PianoIntroduzioneBossa(TStatoRiarr& s, const TBattutaRiarr& bar);
// After the comping of a drum bar: the added parts of the bar.
void AggiunteBattuta(TStatoRiarr& s, const TBattutaRiarr& bar);

}  // namespace vek
