// Key and chord recognition: the song's key from a pitch-class histogram
// matched against the major and minor key profiles, and its harmony bar by
// bar, half bar and, where the bass contradicts the bar's chord on a strong
// beat, beat by beat.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/midianalysis.h"

namespace vek {

// One note of the chord reader: start and end tick (end -1 when the track
// ended without a note-off), channel and pitch. The velocity is not used.
using TNotaAcc = TNotaMidiInt;
using TNoteAcc = TNoteMidiIntArray;

// Weight per pitch class, 0 = C.
using TIst12 = std::array<double, 12>;

struct TTonalitaV2 {
  uint8_t Tonica = 0;        // tonic pitch class
  bool Minore = false;
  double Correlazione = 0;   // of the winning profile, -1..1
  bool Trovata = false;      // a key was estimated
};

// The key profiles, from the tonic upward by semitone.
extern const std::array<double, 12> ProfiloMaggiore;
extern const std::array<double, 12> ProfiloMinore;
// Italian note names by pitch class.
extern const std::array<const char*, 12> NomiNote;

// Every note of every channel (drums included) and the ticks per quarter
// (480 unless the header gives another usable value). False with an empty
// list when the file cannot be read.
bool LeggiNoteAcc(const std::string& fileName, TNoteAcc& notes, uint16_t& ppq);

// Pearson correlation of the histogram with the profile turned to the tonic.
double CorrelazioneProfilo(const TIst12& histogram, const std::array<double, 12>& profile,
                           int32_t tonic);

// The major or minor key whose profile correlates best (ties: lower tonic,
// major first). Always found; a flat histogram gives C major, 0.
void StimaTonalita(const TIst12& histogram, TTonalitaV2& key);

// "Sol maggiore", "Fa# minore", or "(non rilevata)" (never translated).
void NomeTonalita(std::string& text, const TTonalitaV2& key);

enum TQualitaAccordoV2 : uint8_t {
  qaMaggiore,
  qaMinore,
  qaDom7,
  qaMaj7,
  qaMin7,
  qaDim,
  qaMin7b5,
  qaSus4,
  qaSus2,
  qaSesta,
  qaMinSesta,
  qaAum,
};
constexpr int kQualitaAccordo = 12;

// Chord tones in semitones above the root, and the complexity penalties.
extern const std::array<std::vector<int32_t>, kQualitaAccordo> ModelliAccordo;
extern const std::array<int32_t, kQualitaAccordo> PenalitaQualita;
// Scale degrees of a major and a natural minor key.
extern const std::array<int32_t, 7> GradiMaggiore;
extern const std::array<int32_t, 7> GradiMinore;

// Whether the pitch class (0..11, or any integer) is a tone of the chord.
bool NotaDellAccordo(int32_t pitchClass, int32_t root, TQualitaAccordoV2 quality);

struct TAccordoV2 {
  int64_t Inizio = 0;     // start tick
  int64_t Fine = 0;       // end tick, exclusive
  int32_t Battuta = 0;    // bar of the bar map where it starts
  int32_t Parte = 0;      // 0 first half of its bar, 1 second half
  uint8_t Radice = 0;     // root pitch class
  TQualitaAccordoV2 Qualita = qaMaggiore;
  uint8_t Basso = 0;      // bass pitch class: the root unless an inversion
  bool Rivolto = false;   // the bass is a chord tone other than the root
  // Template score: 0..1 for bar and half-bar chords, the raw score (up to
  // 1.12) for beat chords; -1 for a stretch with no recognisable chord.
  double Confidenza = 0;
};
using TAccordiV2 = std::vector<TAccordoV2>;

// The best chord for a pitch histogram and a bass histogram; -1 when the
// histogram is empty (root 0, qaMaggiore, bass -1). diatonic gives the
// key's scale bonus only when it has exactly 12 flags.
double MigliorAccordo(const TIst12& histogram, const TIst12& bassHistogram,
                      const std::vector<bool>& diatonic, int32_t& root,
                      TQualitaAccordoV2& quality, int32_t& bass);

// Adds one note's overlap with the window, in beats, weighted by where its
// onset falls (on the window start, on a beat, off the beat, held).
void AggiungiPeso(TIst12& histogram, int32_t pitchClass, int64_t noteStart, int64_t noteEnd,
                  int64_t windowStart, int64_t windowEnd, int64_t beatLength, int64_t tolerance);

// An index of the notes being analysed, so that the bass at a tick and the
// notes of a window are found without walking the whole song: the notes
// by start, the low ones by start, and a centred interval tree for the
// notes sounding at a tick.
struct TNodoNote {
  int64_t Centro = 0;
  int32_t Sinistra = -1, Destra = -1;  // child nodes, -1 none
  uint32_t Da = 0, A = 0;              // its notes in PerInizioNodo / PerFineNodo
};
struct TIndiceNote {
  std::vector<int32_t> PerInizio;       // every note, by start (stable)
  std::vector<int64_t> Inizi;           // their starts
  std::vector<int32_t> BassiPerInizio;  // notes of the bass range, by start
  std::vector<int64_t> InizioBassi;     // their starts
  std::vector<TNodoNote> Nodi;          // node 0 is the root
  std::vector<int32_t> PerInizioNodo;   // per node: by start ascending
  std::vector<int32_t> PerFineNodo;     // per node: by end descending
};

// The notes being analysed.
struct TNoteAnalisi {
  TNoteAcc Note;           // kept notes in the order read; every end after its start
  uint16_t PPQ = 480;
  int64_t Tolleranza = 1;  // PPQ / 16, at least 1
  int64_t UltimaFine = 0;  // greatest end of the kept notes
  TIndiceNote Indice;
};

// Reads the file and keeps the notes of the listed channels (never channel
// 10); a note without a usable end lasts one quarter. False when the file
// cannot be read or no note is kept.
bool PreparaNoteAnalisi(const std::string& fileName, const std::vector<int32_t>& channels,
                        TNoteAnalisi& notes);

// The bass pitch class at a tick (the latest low note started in the four
// quarters before it, else the lowest sounding note), or -1.
int32_t BassoAlTick(const TNoteAnalisi& notes, int64_t tick);

// Appends a bar-stage chord, joining it to the last one when that ends at
// its start with the same root, quality and bass.
void AggiungiAccordo(TAccordiV2& chords, int64_t start, int64_t end, int32_t bar, int32_t part,
                     int32_t root, double score, TQualitaAccordoV2 quality, int32_t bass);
// Appends a beat chord, joining it to the last one of the same bar under
// the beat rules.
void AggiungiAccordoMovimento(TAccordiV2& chords, int64_t start, int64_t end, int32_t bar,
                              int32_t part, int32_t root, double confidence,
                              TQualitaAccordoV2 quality, int32_t bass);

// The bar stage: the key and one chord per bar or half bar. True when at
// least one chord was found; False (no chords, key not found) for a missing
// file, an empty channel list or no kept note.
bool RilevaAccordiBattute(const std::string& fileName, const std::vector<int32_t>& channels,
                          TAccordiV2& chords, TTonalitaV2& key);

// The entry point: the bar stage, with the chords of the bars whose strong
// beat bass contradicts their chord replaced by beat chords. refinedBars
// counts those bars. False only when the bar stage answers False.
bool RilevaAccordiV2(const std::string& fileName, const std::vector<int32_t>& channels,
                     TAccordiV2& chords, TTonalitaV2& key, int32_t& refinedBars);

}  // namespace vek
