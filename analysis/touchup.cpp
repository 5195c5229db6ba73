/*
 * Adds crashes, drum fills, bass passing notes and answer phrases to a MIDI song. One TRitocco
 * record carries a call: reading fills the bar map and tracks, a scan gathers per-channel and
 * per-bar facts, the lyric times yield sections and pauses, and the generating steps append to
 * Nuova, which is sorted and written as an extra track. The steps depend on their order: the last
 * tick must be known before the texts are scanned, the lyric times cleaned before sections are
 * sought, and the bass scanned before any harmony is asked for.
 */
#include "analysis/touchup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "analysis/midianalysis.h"
#include "analysis/rearrangement/events.h"
#include "common/i18n.h"

namespace vek {

namespace {

// Channels are 0-based here, so 9 is the drum channel that General MIDI calls 10.
constexpr int32_t kCanaleBatteria = 9;

// One drum fill: toms falling from the snare, louder at every hit.
constexpr std::array<int32_t, 6> kNoteRullata = {38, 38, 45, 45, 43, 41};
constexpr std::array<int32_t, 6> kVelRullata = {40, 46, 56, 62, 72, 84};

// An answer phrase, at 480 ticks per quarter; intervals in semitones above
// the phrase's base note; a negative onset ends the phrase.
struct TFraseRisposta {
  // The three arrays run in parallel, one position per note. A phrase with fewer than six notes
  // needs a negative onset after its last one, as the first phrase has at position 5.
  std::array<int32_t, 6> Attacchi, Intervalli, Lunghezze;
};
constexpr std::array<TFraseRisposta, 3> kFrasi = {{
    {{0, 320, 480, 800, 960, -1}, {7, 10, 12, 10, 7, 0}, {320, 160, 320, 160, 480, 0}},
    {{0, 320, 480, 800, 960, 1280}, {12, 10, 7, 5, 3, 0}, {320, 160, 320, 160, 320, 480}},
    {{0, 320, 480, 800, 960, 1280}, {10, 12, 15, 12, 10, 7}, {320, 160, 320, 160, 320, 480}},
}};

// Channels for the answers, in order of preference.
constexpr std::array<int32_t, 8> kCanaliRisposta = {12, 13, 14, 15, 11, 10, 8, 7};

bool IsCrash(int32_t key) { return key == 49 || key == 57; }
bool IsTom(int32_t key) {
  return key == 41 || key == 43 || key == 45 || key == 47 || key == 48 || key == 50;
}

// What the touch-up knows of one bar of the song.
struct TBattutaRitocco {
  bool Crash = false;    // a crash starts in the bar (or was added)
  bool Tom = false;      // a tom starts in the bar (or a fill was added)
  bool Batteria = false; // any drum hit starts in the bar
  bool BassoTardi = false;  // a bass note starts in the bar's last eighth
  // Limited to the first half of the bar, so notes leading into the next chord do not weigh on
  // this bar's harmony.
  std::array<int32_t, 12> Istogramma{};  // bass pitch classes of the first half
  int64_t UltimoTickBasso = -1;
  int32_t UltimaNotaBasso = 0;
  int64_t SommaVelBasso = 0;
  int32_t ConteggioBasso = 0;
};

// The text of a text or lyric meta event, cleaned as the section finder
// reads it: no line breaks or slashes, no blanks or controls at either end.
std::string TestoMeta(const TDatiEvR& dati) {
  // Skips 0xFF and the type, then the variable-length size: bytes with the high bit set continue
  // it and the next one ends it. With FF 05 81 00 the text starts at index 4.
  size_t i = 2;
  while (i < dati.size() && (dati[i] & 0x80)) ++i;
  ++i;
  std::string testo;
  for (; i < dati.size(); ++i) {
    const char c = char(dati[i]);
    if (c != '\n' && c != '\r' && c != '/' && c != '\\') testo.push_back(c);
  }
  // The cast to uint8_t keeps accented bytes from 0x80 up from comparing as negative, and so as
  // blanks, where char is signed.
  size_t a = 0, b = testo.size();
  while (a < b && uint8_t(testo[a]) <= ' ') ++a;
  while (b > a && uint8_t(testo[b - 1]) <= ' ') --b;
  return testo.substr(a, b - a);
}

bool ContieneWww(const std::string& testo) {
  for (size_t i = 0; i + 3 <= testo.size(); ++i) {
    bool w = true;
    // Setting bit 0x20 folds W onto w, so the match ignores case.
    for (size_t k = 0; k < 3 && w; ++k) w = (testo[i + k] | 0x20) == 'w';
    if (w) return true;
  }
  return false;
}

// The data of one touch-up call.
struct TRitocco {
  bool Shuffle = false, Latin = false;
  uint16_t Mask = 0;

  TMappaBattute Mappa;
  TTracceR Tracce;
  uint16_t Ppq = 480;
  TTracciaR Nuova;
  std::vector<TBattutaRitocco> Battute;

  std::array<bool, 16> Usato{};
  std::array<int64_t, 16> SommaAltezze{}, NoteOn{};
  int64_t SommaVelBatteria = 0, ColpiBatteria = 0;
  bool HaBatteria = false;
  int64_t UltimoTick = 0;
  int64_t TaglioIntro = 0;
  std::vector<int64_t> TempiTesto, TickMascherati;
  int64_t L = 0;
  int32_t CanaleBasso = -1;
  std::vector<int32_t> BattuteSezione;
  int32_t PrimaBattutaTesto = 2;
  int32_t Crash = 0, Rullate = 0, Passaggi = 0, Risposte = 0;
  int64_t FineUltimaNota = 0;

  void AggiungiTempoTesto(int64_t tick) { TempiTesto.push_back(tick); }

  // Answers the pitch class heard most in the bar's first half, or -1 for a bar out of range or
  // without bass there. On equal counts the lower class stays, since only a larger count replaces
  // it.
  int32_t ClasseBassoDominante(int32_t bar) const {
    if (bar < 0 || size_t(bar) >= Battute.size()) return -1;
    const auto& h = Battute[size_t(bar)].Istogramma;
    int32_t best = -1;
    for (int32_t pc = 0; pc < 12; ++pc)
      if (h[size_t(pc)] > 0 && (best < 0 || h[size_t(pc)] > h[size_t(best)])) best = pc;
    return best;
  }

  // Ticks at or past the end of the last bar give -1, so callers must test the result before
  // indexing Battute.
  int32_t BattutaDelTick(int64_t tick) const {
    if (Mappa.Inizi.empty() || tick >= Mappa.Inizi.back() + Mappa.Lunghezze.back()) return -1;
    return IndiceBattuta(Mappa.Inizi, tick);
  }

  // The one way notes enter Nuova. A note lasts at least one tick, a key outside 0..127 is
  // dropped, and velocity stays at 1 or more because a note-on with velocity 0 means note-off. The
  // latest end is kept for the track's end.
  void AggiungiNotaRitocco(int32_t ch, int32_t key, int32_t vel, int64_t start, int64_t end) {
    if (end <= start) end = start + 1;
    if (key < 0 || key > 127) return;
    vel = std::clamp(vel, 1, 127);
    AggiungiEvR(Nuova, start, 2, {uint8_t(0x90 + ch), uint8_t(key), uint8_t(vel)});
    AggiungiEvR(Nuova, end, 0, {uint8_t(0x80 + ch), uint8_t(key), 0});
    FineUltimaNota = std::max(FineUltimaNota, end);
  }

  int64_t FineBattuta(int32_t bar) const {
    return Mappa.Inizi[size_t(bar)] + Mappa.Lunghezze[size_t(bar)];
  }

  bool Leggi(const std::string& source, std::string& report);
  void CalcolaUltimoTick();
  void Scansione();
  void MelodiaDa(const std::string& melodySource);
  void ScansioneNota(const TEvR& e);
  void ScansioneTesto(const TEvR& e);
  bool PreparaTempiTesto(std::string& report);
  void ScegliBasso();
  void ScansioneBasso();
  void TrovaSezioni();
  void CrashERullate();
  void Rullata(int32_t bar);
  void NoteDiPassaggio();
  int32_t CanaleRisposta() const;
  void RisposteAlCanto();
  bool PausaConCanto(int64_t a, int64_t e) const;
  void Risposta(int32_t canale, int64_t a, int64_t e, int32_t base);
  bool Scrivi(const std::string& destination, std::string& report);
};

bool TRitocco::Leggi(const std::string& source, std::string& report) {
  if (!CostruisciMappaBattute(source, Mappa, 0) || Mappa.Inizi.empty()) {
    report = Tr("Ritocco: non riesco a leggere le battute del brano.");
    return false;
  }
  uint16_t formato = 0;
  if (!LeggiTracceR(source, formato, Ppq, Tracce)) {
    report = Tr("Ritocco: non riesco a leggere il MIDI.");
    return false;
  }
  // Bar starts and event ticks are compared directly from here on, which only works when both
  // readings share one resolution.
  if (int32_t(Ppq) != Mappa.PPQ) {
    report = Tr("Ritocco: risoluzione (PPQ) incoerente.");
    return false;
  }
  Battute.assign(Mappa.Inizi.size(), TBattutaRitocco{});
  return true;
}

// Takes the later of track ends and event ticks; ScansioneTesto measures the first fifth of the
// song against it.
void TRitocco::CalcolaUltimoTick() {
  for (const TTracciaR& t : Tracce) {
    UltimoTick = std::max(UltimoTick, t.TickFine);
    for (int32_t i = 0; i < t.Conteggio; ++i) UltimoTick = std::max(UltimoTick, t.Eventi[size_t(i)].Tick);
  }
}

void TRitocco::ScansioneNota(const TEvR& e) {
  const int32_t c = e.Canale;
  Usato[size_t(c)] = true;
  if (c != kCanaleBatteria) {
    SommaAltezze[size_t(c)] += e.Nota;
    ++NoteOn[size_t(c)];
    if (Mask & (1u << c)) TickMascherati.push_back(e.Tick);
    return;
  }
  // The velocity sum and hit count cover the whole song and set the crash level later. A hit
  // beyond the last bar still counts there but marks no bar.
  HaBatteria = true;
  if (e.Dati.size() >= 3) SommaVelBatteria += e.Dati[2];
  ++ColpiBatteria;
  const int32_t bar = BattutaDelTick(e.Tick);
  if (bar < 0) return;
  TBattutaRitocco& b = Battute[size_t(bar)];
  b.Batteria = true;
  if (IsCrash(e.Nota)) b.Crash = true;
  if (IsTom(e.Nota)) b.Tom = true;
}

void TRitocco::ScansioneTesto(const TEvR& e) {
  const TDatiEvR& d = e.Dati;
  // Only text (0x01) and lyric (0x05) events pass. Three bytes are just the marker, type and size,
  // with no text to read.
  if (d.size() <= 3 || d[0] != 0xFF || (d[1] != 0x01 && d[1] != 0x05)) return;
  const std::string testo = TestoMeta(d);
  if (testo.empty() || testo[0] == '@') return;
  AggiungiTempoTesto(e.Tick);
  // A web address in the first fifth of the song moves the cut forward. With a last tick of
  // 100000, one at tick 1920 makes PreparaTempiTesto drop every text up to and including 1920.
  if (ContieneWww(testo) && e.Tick < UltimoTick / 5) TaglioIntro = std::max(TaglioIntro, e.Tick);
}

void TRitocco::Scansione() {
  TempiTesto.reserve(256);
  TickMascherati.reserve(256);
  for (const TTracciaR& t : Tracce)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Tipo == 1 && e.Canale >= 0 && e.Canale <= 15)
        ScansioneNota(e);
      else if (e.Tipo != 1)
        ScansioneTesto(e);
    }
}

// The pipeline mutes the guide before the touch-up runs: the sung melody
// is then read from the song as it came, so that the mute takes nothing
// from where the answers may go.
void TRitocco::MelodiaDa(const std::string& melodySource) {
  std::vector<int64_t> ticks;
  uint16_t ppq = 0;
  const uint16_t canto = uint16_t(Mask & ~(1u << kCanaleBatteria));
  // The ticks go into a local list first, so a failed read or another resolution leaves those
  // gathered by Scansione in place.
  if (!LeggiTickNoteOnR(melodySource, canto, ppq, ticks) || ppq != Ppq) return;
  TickMascherati.swap(ticks);
}

bool TRitocco::PreparaTempiTesto(std::string& report) {
  const int64_t taglio = TaglioIntro;
  // The cut is inclusive: even with no address found, TaglioIntro is 0 and texts at tick 0 are
  // dropped.
  TempiTesto.erase(std::remove_if(TempiTesto.begin(), TempiTesto.end(),
                                  [taglio](int64_t t) { return t <= taglio; }),
                   TempiTesto.end());
  // Times were gathered track by track, so they need sorting before duplicates can be removed and
  // gaps measured. The minimum of eight also guarantees that TrovaSezioni can call front().
  std::sort(TempiTesto.begin(), TempiTesto.end());
  TempiTesto.erase(std::unique(TempiTesto.begin(), TempiTesto.end()), TempiTesto.end());
  if (TempiTesto.size() < 8) {
    report = Tr("Ritocco: nel brano non c'e' un testo sufficiente per capire le sezioni.");
    return false;
  }
  return true;
}

// Picks the channel with the lowest average pitch, provided it is below 58 and comes from at least
// 20 notes. Drums and masked channels are excluded, and on a tie the lower channel number stays.
// CanaleBasso remains -1 when none qualifies.
void TRitocco::ScegliBasso() {
  int64_t migliore = 0;
  for (int32_t c = 0; c < 16; ++c) {
    if (c == kCanaleBatteria || (Mask & (1u << c)) || NoteOn[size_t(c)] < 20) continue;
    const int64_t media = SommaAltezze[size_t(c)] / NoteOn[size_t(c)];
    if (media < 58 && (CanaleBasso < 0 || media < migliore)) {
      CanaleBasso = c;
      migliore = media;
    }
  }
}

void TRitocco::ScansioneBasso() {
  for (const TTracciaR& t : Tracce)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Tipo != 1 || e.Canale != CanaleBasso) continue;
      const int32_t bar = BattutaDelTick(e.Tick);
      if (bar < 0) continue;
      TBattutaRitocco& b = Battute[size_t(bar)];
      const int64_t offset = e.Tick - Mappa.Inizi[size_t(bar)];
      const int64_t lung = Mappa.Lunghezze[size_t(bar)];
      if (offset < lung / 2) ++b.Istogramma[size_t(e.Nota % 12)];
      // In a 1920-tick bar this means from offset 1680 on; NoteDiPassaggio then leaves the bar
      // alone, as the bass already moves there.
      if (offset >= lung - lung / 8) b.BassoTardi = true;
      // Tracks are read one after another, so ticks may go backwards; the comparison keeps the
      // latest note whatever the reading order.
      if (e.Tick >= b.UltimoTickBasso) {
        b.UltimoTickBasso = e.Tick;
        b.UltimaNotaBasso = e.Nota;
      }
      if (e.Dati.size() >= 3) b.SommaVelBasso += e.Dati[2];
      ++b.ConteggioBasso;
    }
}

// A section begins after a pause of at least a bar and a beat in the
// lyrics; sections closer than 11 bars are one.
void TRitocco::TrovaSezioni() {
  int32_t precedente = -100;
  for (size_t i = 0; i < TempiTesto.size(); ++i) {
    // With L 1920 and 480 ticks per quarter, a gap of 2400 passes and 2399 does not. The first
    // text has no gap to meet.
    if (i > 0 && TempiTesto[i] - TempiTesto[i - 1] - Ppq < L) continue;
    // Looking one quarter ahead places words sung just before a bar line in the bar they lead
    // into. Requiring bar 1 or later leaves a bar before it for the fill and also rejects -1.
    const int32_t bar = BattutaDelTick(TempiTesto[i] + Ppq);
    if (bar >= 1 && bar - precedente >= 11) {
      BattuteSezione.push_back(bar);
      precedente = bar;
    }
  }
  PrimaBattutaTesto = std::max(BattutaDelTick(TempiTesto.front()), 2);
}

void TRitocco::Rullata(int32_t bar) {
  const bool dodiciOttavi =
      Mappa.Numeratori[size_t(bar)] == 12 && Mappa.EspDenominatori[size_t(bar)] == 3;
  // In 12/8 the beat is a dotted quarter. At 480 ticks per quarter a 4/4 fill takes the last 480
  // ticks in steps of 80, each hit lasting 60; in 12/8 it takes 720 in steps of 120.
  const int64_t beat = dodiciOttavi ? Ppq + Ppq / 2 : Ppq;
  const int64_t passo = std::max<int64_t>(beat / 6, 1);
  const int64_t inizio = FineBattuta(bar) - beat;
  for (size_t i = 0; i < kNoteRullata.size(); ++i) {
    const int64_t t = inizio + int64_t(i) * passo;
    AggiungiNotaRitocco(kCanaleBatteria, kNoteRullata[i], kVelRullata[i], t, t + passo * 3 / 4);
  }
}

void TRitocco::CrashERullate() {
  if (!HaBatteria) return;
  // Crashes follow the song's own drum level: an average velocity of 100 gives 47, held within
  // 20..70. Fewer than eight hits are too few for an average, so 38 is used.
  const int32_t vel =
      ColpiBatteria < 8
          ? 38
          : std::clamp(int32_t(std::nearbyint(double(SommaVelBatteria) * 0.47 / double(ColpiBatteria))),
                       20, 70);
  for (const int32_t b : BattuteSezione) {
    TBattutaRitocco& sez = Battute[size_t(b)];
    if (!sez.Crash) {
      const int64_t inizio = Mappa.Inizi[size_t(b)];
      AggiungiNotaRitocco(kCanaleBatteria, 49, vel, inizio, inizio + Ppq);
      sez.Crash = true;
      ++Crash;
    }
    if (b < 1) continue;
    TBattutaRitocco& prima = Battute[size_t(b - 1)];
    // A fill is added only where drums already play and the bar has neither toms nor a crash of
    // its own.
    if (prima.Batteria && !prima.Tom && !prima.Crash) {
      Rullata(b - 1);
      prima.Tom = true;
      ++Rullate;
    }
  }
}

// The key of pitch class pc in 24..49 nearest to key (the lower on a tie).
int32_t NotaVicina(int32_t pc, int32_t key) {
  // For class 7 and key 37, candidates 31 and 43 are both 6 away; the strict comparison keeps 31.
  int32_t best = -1;
  for (int32_t k = 24 + pc; k <= 49; k += 12)
    if (best < 0 || std::abs(k - key) < std::abs(best - key)) best = k;
  return best;
}

void TRitocco::NoteDiPassaggio() {
  // The last bar is left out because each step also reads the harmony of bar k + 1.
  const int32_t ultima = int32_t(Battute.size()) - 2;
  for (int32_t k = PrimaBattutaTesto; k <= ultima; ++k) {
    const int32_t p = ClasseBassoDominante(k), q = ClasseBassoDominante(k + 1);
    if (p < 0 || q < 0 || p == q) continue;
    const TBattutaRitocco& b = Battute[size_t(k)];
    if (b.BassoTardi || b.ConteggioBasso == 0) continue;
    const int32_t target = NotaVicina(q, b.UltimaNotaBasso);
    // Approaches from a semitone below, or from above when that would fall under 24. With next
    // class 0 and last note 40, the target is 36 and the passing note 35.
    const int32_t key = target - 1 >= 24 ? target - 1 : target + 1;
    const int64_t media = b.SommaVelBasso / b.ConteggioBasso;
    const int32_t vel = int32_t(std::max<int64_t>(media * 85 / 100, 40));
    // In a 1920-tick bar at 480 per quarter the note starts at 1680, or at 1760 in shuffle, and
    // lasts 110 ticks, ending before the bar line either way.
    const int64_t start = FineBattuta(k) - (Shuffle ? Ppq / 3 : Ppq / 2);
    AggiungiNotaRitocco(CanaleBasso, key, vel, start, start + int64_t(Ppq) * 110 / 480);
    ++Passaggi;
  }
}

// The first answer channel the song never plays and the user did not mute.
int32_t TRitocco::CanaleRisposta() const {
  for (const int32_t c : kCanaliRisposta)
    if (!Usato[size_t(c)] && !(Mask & (1u << c))) return c;
  return -1;
}

// Needs TickMascherati sorted, as RisposteAlCanto does first. The range is half open: a sung note
// starting exactly at e does not block the answer.
bool TRitocco::PausaConCanto(int64_t a, int64_t e) const {
  const auto it = std::lower_bound(TickMascherati.begin(), TickMascherati.end(), a);
  return it != TickMascherati.end() && *it < e;
}

void TRitocco::Risposta(int32_t canale, int64_t a, int64_t e, int32_t base) {
  const TFraseRisposta& f = kFrasi[size_t(Risposte % 3)];
  for (size_t m = 0; m < 6; ++m) {
    if (f.Attacchi[m] < 0 || (m == 5 && f.Lunghezze[m] == 0)) break;
    const int64_t start = a + int64_t(f.Attacchi[m]) * Ppq / 480;
    const int64_t lung = int64_t(f.Lunghezze[m]) * Ppq / 480;
    // Stops the phrase at the first note that would run into the half beat before the next words.
    // If e is 1440 ticks after a at 480 per quarter, the limit is 1200, so the first phrase plays
    // four notes and omits the one ending at 1440.
    if (e - Ppq / 2 < start + lung) break;
    int32_t vel = m == 0 ? 116 : 108;
    if (Latin) vel = vel * 72 / 100;
    // Trimming 20 ticks, at 480 per quarter, leaves a small gap between successive notes.
    AggiungiNotaRitocco(canale, base + f.Intervalli[m], vel, start,
                        start + lung - int64_t(Ppq) * 20 / 480);
  }
  ++Risposte;
}

void TRitocco::RisposteAlCanto() {
  const int32_t canale = CanaleRisposta();
  if (canale < 0) return;
  std::sort(TickMascherati.begin(), TickMascherati.end());
  const uint8_t programma = Shuffle ? 27 : 0;
  int32_t pause = 0;
  for (size_t i = 0; i + 1 < TempiTesto.size(); ++i) {
    const int64_t s = TempiTesto[i] + Ppq, e = TempiTesto[i + 1];
    // Measured from the text itself, the gap must reach a bar and two quarters: 2880 ticks in 4/4
    // at 480. Texts within the first two bar lengths get no answer.
    if (e - s < L + Ppq || TempiTesto[i] < 2 * L) continue;
    // Takes the first, third, fifth long pause and so on. The count moves before the later tests,
    // so a pause rejected below still uses its turn.
    if (++pause % 2 == 0) continue;
    // Rounds up to a whole quarter counted from tick 0: 5000 becomes 5280 at 480 per quarter.
    const int64_t a = (s + Ppq - 1) / Ppq * Ppq;
    if (PausaConCanto(a, e)) continue;
    const int32_t bar = BattutaDelTick(a);
    if (bar < 0) continue;
    int32_t armonia = ClasseBassoDominante(bar);
    if (armonia < 0) armonia = ClasseBassoDominante(bar - 1);
    if (armonia < 0) continue;
    // Places the bass class in 59..70 without changing it: class 0 gives 72, then 60; class 4
    // gives 64.
    int32_t base = (armonia + 8) % 12 + 64;
    if (base > 70) base -= 12;
    // Program, volume and pan go in once, at tick 0, just before the first answer, so a song
    // without answers gets no setup events.
    if (Risposte == 0) {
      const uint8_t c = uint8_t(canale);
      AggiungiEvR(Nuova, 0, 1, {uint8_t(0xC0 + c), programma});
      AggiungiEvR(Nuova, 0, 1, {uint8_t(0xB0 + c), 7, uint8_t(Latin ? 92 : 127)});
      AggiungiEvR(Nuova, 0, 1, {uint8_t(0xB0 + c), 10, 40});
    }
    Risposta(canale, a, e, base);
  }
}

bool TRitocco::Scrivi(const std::string& destination, std::string& report) {
  if (Crash + Rullate + Passaggi + Risposte == 0) {
    report = Tr("Ritocco: nessun punto adatto trovato in questo brano.");
    return false;
  }
  // The notes were added kind by kind, not in time order, so they must be sorted before writing.
  OrdinaEvR(Nuova.Eventi, Nuova.Conteggio);
  Nuova.TickFine = FineUltimaNota;
  if (!ScriviMidiR(destination, Ppq, Tracce, Nuova)) {
    report = Tr("Ritocco: non riesco a scrivere il MIDI.");
    return false;
  }
  report = Tr("Ritocco: ") + std::to_string(Crash) + Tr(" crash, ") + std::to_string(Rullate) +
           Tr(" rullate, ") + std::to_string(Passaggi) + Tr(" note di passaggio del basso, ") +
           std::to_string(Risposte) + Tr(" risposte al canto.");
  return true;
}

}  // namespace

bool RitoccoMidi(const std::string& source, const std::string& destination, bool shuffle,
                 bool latin, uint16_t mask, std::string& report,
                 const std::string& melodySource) {
  report.clear();
  TRitocco r;
  r.Shuffle = shuffle;
  r.Latin = latin;
  r.Mask = mask;
  if (!r.Leggi(source, report)) return false;
  r.CalcolaUltimoTick();
  r.Scansione();
  if (mask != 0 && !melodySource.empty() && melodySource != source) r.MelodiaDa(melodySource);
  if (!r.PreparaTempiTesto(report)) return false;
  const auto& lung = r.Mappa.Lunghezze;
  // The bar length comes from the middle of the song, so a short opening bar does not set it; a
  // length of zero or less falls back to four quarters.
  r.L = lung[lung.size() / 2] > 0 ? lung[lung.size() / 2] : int64_t(r.Ppq) * 4;
  r.ScegliBasso();
  if (r.CanaleBasso >= 0) r.ScansioneBasso();
  r.TrovaSezioni();
  r.CrashERullate();
  // Passing notes and answers both take their harmony from the bass. Without one, only crashes and
  // fills can be added.
  if (r.CanaleBasso >= 0) {
    r.NoteDiPassaggio();
    r.RisposteAlCanto();
  }
  return r.Scrivi(destination, report);
}

}  // namespace vek
