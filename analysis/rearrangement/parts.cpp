// The rearrangement's kept parts and added parts: the kept parts are
// balanced against the new rhythm section and kept under the melody, the
// melody grid is built, and the style's extra parts (melody-gap fills,
// introduction motif, nylon guitar, scale runs, strings, Disco chops and
// brass, Rock power chords) are written beside drums, bass and piano.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "analysis/rearrangement/analyses.h"
#include "analysis/rearrangement/harmony.h"
#include "analysis/rearrangement/state.h"

namespace vek {

namespace {

// Grids above this many cells are not built (about 2 MB of flags and
// pitches): the melody-aware steps then do nothing, as for a song whose
// source does not read.
constexpr int64_t kMaxCelleGriglia = 400000;

// Rounds by the current floating-point mode, by default halves to the even neighbour: 2.5 gives 2
// and 3.5 gives 4.
int32_t R(double x) { return int32_t(std::nearbyint(x)); }
// The floor is 1 because a note-on of velocity 0 means a note-off in MIDI.
int32_t Vel(double x) { return std::clamp(R(x), 1, 127); }

// The range test comes before the shift, so the -1 that the channel helpers answer for "not this
// message" is simply not in the mask.
bool InMaschera(uint16_t mask, int32_t ch) { return ch >= 0 && ch <= 15 && ((mask >> ch) & 1); }

bool Latino(TStileRiarr st) { return st == srLatin || st == srBossa; }

// Tests the channel's first program, not the one in force at an event. The channel must be in
// 0..15, as it indexes without a check; a negative program falls outside the ranges asked for
// here.
bool Programma(const TStatoRiarr& s, int32_t ch, int32_t lo, int32_t hi) {
  const int32_t p = s.PrimoProgramma[size_t(ch)];
  return p >= lo && p <= hi;
}

// A channel message of exactly n bytes of the given kind ($80..$E0), or
// -1; its channel otherwise.
int32_t Canale(const TEvR& e, size_t n, uint8_t kind) {
  const TDatiEvR& d = e.Dati;
  if (e.Rimosso || d.size() != n || (d[0] & 0xF0) != kind) return -1;
  return d[0] & 0x0F;
}
// A note-on with velocity 0 is a release in MIDI, so it does not count as a strike.
int32_t CanaleNoteOn(const TEvR& e) {
  const int32_t ch = Canale(e, 3, 0x90);
  return ch >= 0 && e.Dati[2] > 0 ? ch : -1;
}
int32_t CanaleController(const TEvR& e, uint8_t cc) {
  const int32_t ch = Canale(e, 3, 0xB0);
  return ch >= 0 && e.Dati[1] == cc ? ch : -1;
}

template <class Fn>
void PerOgniEvento(TTracceR& tracks, Fn fn) {
  // Conteggio, not the vector's size, bounds the walk. Removed events are handed over too, so fn
  // must test Rimosso itself or go through Canale, which turns them away.
  for (TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i) fn(t.Eventi[size_t(i)]);
}

// Expects a three-byte note-on. The floor in Vel keeps a strongly reduced note from turning into a
// release.
void ScalaVelocita(TEvR& e, double f) { e.Dati[2] = uint8_t(Vel(e.Dati[2] * f)); }

// A channel's loudness: its first volume times its mean velocity; 0
// without notes.
double Volume(const TFattiCanali& f, int32_t ch) {
  const size_t c = size_t(ch);
  return f.Note[c] > 0 ? f.Volume[c] * (double(f.Somma[c]) / f.Note[c]) : 0.0;
}

// The facts of step 1, as the run keeps them.
TFattiCanali Fatti(const TStatoRiarr& s) {
  TFattiCanali f;
  f.Programma = s.PrimoProgramma;
  f.Note = s.NoteCanale;
  f.Somma = s.SommaVelocita;
  f.Volume = s.PrimoVolume;
  return f;
}

// ---- Kept parts ----

// Pianos balanced against the main guitar; guitars narrowed in the field.
void BilanciaPianoChitarre(TStatoRiarr& s) {
  // The reference is the guitar channel with the most notes outside melody and drums, the lower
  // channel on a tie. Without one the gains stay at 1.0 and the piano velocities do not change.
  const TFattiCanali f = Fatti(s);
  int32_t ref = -1;
  for (int32_t ch = 0; ch < 16; ++ch)
    if (ch != 9 && !InMaschera(s.Maschera, ch) && f.Note[size_t(ch)] > 0 &&
        Programma(s, ch, 24, 31) && (ref < 0 || f.Note[size_t(ch)] > f.Note[size_t(ref)]))
      ref = ch;
  std::array<double, 16> gain;
  gain.fill(1.0);
  // A gain is the ratio of guitar to piano loudness, held between a half and double: guitar 8000
  // against piano 5000 gives 1.6, and 8000 against 2000 is cut from 4.0 to 2.0.
  for (int32_t ch = 0; ref >= 0 && ch < 16; ++ch) {
    if (ch == 9 || f.Note[size_t(ch)] == 0 || !Programma(s, ch, 0, 7)) continue;
    const double lr = Volume(f, ref), lc = Volume(f, ch);
    // A silent reference or piano gives no ratio: the piano stays.
    if (lr > 0 && lc > 0) gain[size_t(ch)] = std::clamp(lr / lc, 0.5, 2.0);
  }
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    // The two helpers exclude each other, as an event is either a controller or a note-on. Pan
    // moves towards the centre 64 and keeps 40 percent of its distance: 100 becomes 78.
    const int32_t pan = CanaleController(e, 10), on = CanaleNoteOn(e);
    if (pan >= 0 && !InMaschera(s.Maschera, pan) && Programma(s, pan, 24, 31))
      e.Dati[2] = uint8_t(std::clamp(R((e.Dati[2] - 64) * 0.4) + 64, 0, 127));
    else if (on >= 0 && !InMaschera(s.Maschera, on) && Programma(s, on, 0, 7))
      ScalaVelocita(e, gain[size_t(on)]);
  });
}

// Latin and Bossa: softer pianos, kicks, snares and basses, louder organs.
void AmmorbidisciLatino(TStatoRiarr& s) {
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    // The length test must come first, because the reference v below points at the third data
    // byte.
    if (e.Rimosso || e.Dati.size() != 3) return;
    const int32_t ch = e.Dati[0] & 0x0F;
    if (InMaschera(s.Maschera, ch)) return;
    uint8_t& v = e.Dati[2];
    if (CanaleController(e, 7) >= 0 && Programma(s, ch, 0, 7)) {
      v = uint8_t(std::min(127, v * 72 / 100));
    } else if (CanaleController(e, 7) >= 0 && Programma(s, ch, 16, 23)) {
      v = uint8_t(std::min(127, v * 115 / 100));
    } else if (CanaleNoteOn(e) >= 0) {
      // These are ceilings, not factors: quieter notes keep their velocity. Keys 35 and 36 on the
      // drum channel stop at 78, its other keys at 95, and notes of programs 32 to 39 at 85.
      const uint8_t key = e.Dati[1];
      if (ch == 9 && (key == 35 || key == 36) && v > 78)
        v = 78;
      else if (ch == 9 && v > 95)
        v = 95;
      else if (Programma(s, ch, 32, 39) && v > 85)
        v = 85;
    }
  });
}

// Pop, Ballad and Country: quiet accompaniment volumes raised.
void AlzaVolumiPop(TStatoRiarr& s) {
  std::array<bool, 16> scelti{};
  int32_t n = 0, somma = 0;
  for (int32_t ch = 0; ch < 16; ++ch)
    if (ch != 9 && !InMaschera(s.Maschera, ch) && s.NoteCanale[size_t(ch)] > 19) {
      // Only channels marked here enter the mean below and have their volume messages raised.
      scelti[size_t(ch)] = true;
      ++n;
      somma += s.PrimoVolume[size_t(ch)];
    }
  // The mean of the first volumes decides for the song as a whole; above 85 the mix is loud enough
  // and nothing moves. Testing n first avoids a division by zero.
  if (n == 0 || somma / n > 85) return;
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    const int32_t ch = CanaleController(e, 7);
    if (ch < 0 || !scelti[size_t(ch)]) return;
    const int32_t v = e.Dati[2];
    // Raises by 40 percent up to 105 without lowering what is already louder: 60 becomes 84, 80
    // stops at 105, and 110 stays 110.
    e.Dati[2] = uint8_t(std::min(127, std::max(v, std::min(105, v * 140 / 100))));
  });
}

// Latin and Bossa: flute softer, steel guitars turned nylon, light guitar
// parts a little louder.
void ChitarreLatine(TStatoRiarr& s) {
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    // PrimoProgramma is not rewritten when a program change becomes 24 below, so the later range
    // test still sees the channel's first program, whatever the order of the events.
    const int32_t vol = CanaleController(e, 7), pc = Canale(e, 2, 0xC0);
    if (vol >= 0 && vol != 9 && Programma(s, vol, 73, 73))
      e.Dati[2] = uint8_t(e.Dati[2] * 86 / 100);
    if (pc >= 0 && !InMaschera(s.Maschera, pc) && e.Dati[1] >= 25 && e.Dati[1] <= 27)
      e.Dati[1] = 24;
    // The gain is small and cut to a whole number: 100 becomes 102, while a volume below 50 does
    // not change.
    if (vol >= 0 && !InMaschera(s.Maschera, vol) && Programma(s, vol, 24, 26) &&
        s.NoteCanale[size_t(vol)] <= 59)
      e.Dati[2] = uint8_t(std::min(127, e.Dati[2] * 102 / 100));
  });
}

// Everything the kept parts' preparation shares between its steps.
struct TPreparazione {
  TFattiCanali Seconda;  // facts after the level changes
  // Velocity times volume, as Volume gives it. It stays 0 when no melody channel sounds, and the
  // three steps that balance against the melody then do nothing.
  double M = 0;    // loudest melody channel
  // Filled in by CanaliIntroduzione; -1 also when that step leaves before looking, so readers must
  // test for a positive value.
  int64_t PrimaMelodia = -1;  // first melody note-on of the source
  // Channels found to play mainly before the melody. CanaliIntroduzione sets them and
  // NoteCheSuonano lets their notes ring on.
  std::array<bool, 16> Intro{};
};

void RiffControMelodia(TStatoRiarr& s, TPreparazione& p) {
  // Measured again here because the steps before this one changed velocities and volumes. The
  // later steps read these same facts, so this method must run before them.
  p.Seconda = FattiCanali(s.Tracce);
  for (int32_t ch = 0; ch < 16; ++ch)
    if (ch != 9 && InMaschera(s.Maschera, ch)) p.M = std::max(p.M, Volume(p.Seconda, ch));
  if (p.M <= 0) return;
  // A factor of 0 means that the channel is left alone. Riffs aim at 88 percent of the melody:
  // with M 8000, a riff at 5000 is scaled by 1.408, one at 10000 by 0.8 instead of 0.704.
  std::array<double, 16> f{};
  for (int32_t ch = 0; ch < 16; ++ch) {
    const double L = Volume(p.Seconda, ch);
    if (ch != 9 && !InMaschera(s.Maschera, ch) && InMaschera(s.MascheraRiff, ch) && L > 0)
      f[size_t(ch)] = std::clamp(p.M * 0.88 / L, 0.8, 2.0);
  }
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    const int32_t on = CanaleNoteOn(e);
    if (on >= 0 && f[size_t(on)] > 0) ScalaVelocita(e, f[size_t(on)]);
  });
}

int64_t PrimaNotaMelodia(const TStatoRiarr& s) {
  // Every track is read to its end, as the tracks are not in time order against one another; -1
  // stands for no melody note.
  int64_t first = -1;
  for (const TTracciaR& t : s.TracceSorgente)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Tipo == kTipoNoteOn && InMaschera(s.Maschera, e.Canale) && (first < 0 || e.Tick < first))
        first = e.Tick;
    }
  return first;
}

// One introduction channel's chords evened out: each group of note-ons at
// one tick moves at most 8 from the level of the group before.
void LivellaGruppi(TTracciaR& t, int32_t ch) {
  // A group never holds more than this many notes, nor is looked for
  // further: a chord has fewer, and a crafted pile-up of events at one tick
  // stays linear.
  constexpr int32_t kMaxGruppo = 128, kMaxCerca = 2048;
  // A negative level marks that no group has been seen, so the first group sets the level and
  // keeps its velocities.
  double prev = -1;
  for (int32_t i = 0; i < t.Conteggio; ++i) {
    if (CanaleNoteOn(t.Eventi[size_t(i)]) != ch) continue;
    const int64_t tick = t.Eventi[size_t(i)].Tick;
    std::vector<TEvR*> gruppo;
    double somma = 0;
    // The sum is made in 64 bits, so that adding the search limit to a large index cannot
    // overflow. The scan also stops at the first other tick, which needs the track sorted by time.
    const int32_t fine = int32_t(std::min<int64_t>(t.Conteggio, int64_t(i) + kMaxCerca));
    for (int32_t k = i; k < fine && t.Eventi[size_t(k)].Tick == tick &&
                        int32_t(gruppo.size()) < kMaxGruppo;
         ++k)
      if (CanaleNoteOn(t.Eventi[size_t(k)]) == ch) {
        gruppo.push_back(&t.Eventi[size_t(k)]);
        somma += t.Eventi[size_t(k)].Dati[2];
      }
    // The group holds at least the event at i, so the division has a count of one or more.
    const double m = somma / double(gruppo.size());
    // With the level before at 80, a mean of 95 is aimed at 88 and the notes are scaled by 88/95;
    // a mean of 84 is within reach and stays.
    const double target = prev < 0 ? m : std::max(prev - 8, std::min(m, prev + 8));
    if (std::abs(target - m) > 0.5)
      for (TEvR* e : gruppo) ScalaVelocita(*e, target / m);
    // The level carried on is the target, not the mean as played, so a sudden jump is spread over
    // several groups.
    prev = target;
  }
}

void CanaliIntroduzione(TStatoRiarr& s, TPreparazione& p) {
  // The source must be read before PrimaNotaMelodia walks its tracks.
  if (p.M <= 0 || !LeggiSorgente(s)) return;
  p.PrimaMelodia = PrimaNotaMelodia(s);
  // Covers both cases without an introduction: no melody note at all, and one struck at tick 0.
  if (p.PrimaMelodia <= 0) return;
  std::array<int32_t, 16> tot{}, prima{};
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    const int32_t on = CanaleNoteOn(e);
    if (on < 0) return;
    ++tot[size_t(on)];
    if (e.Tick < p.PrimaMelodia) ++prima[size_t(on)];
  });
  std::array<double, 16> f{}, target{};
  for (int32_t ch = 0; ch < 16; ++ch) {
    const size_t c = size_t(ch);
    const double L = Volume(p.Seconda, ch);
    // A channel belongs to the introduction with at least 8 notes, four fifths of them before the
    // melody: 8 of 10 passes as 80 >= 80. The products are whole numbers, so no rounding shifts
    // the limit.
    if (ch == 9 || InMaschera(s.Maschera, ch) || InMaschera(s.MascheraRiff, ch) || tot[c] <= 7 ||
        int64_t(prima[c]) * 10 < int64_t(tot[c]) * 8 || L <= 0)
      continue;
    p.Intro[c] = true;
    // Aims at 80 percent of the melody's loudness within a factor of 0.8 to 1.8.
    f[c] = std::clamp(p.M * 0.8 / L, 0.8, 1.8);
    // The channel's mean velocity after scaling, the centre that its notes are drawn towards.
    target[c] = double(p.Seconda.Somma[c]) / p.Seconda.Note[c] * f[c];
  }
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    const int32_t on = CanaleNoteOn(e);
    if (on < 0 || !p.Intro[size_t(on)]) return;
    ScalaVelocita(e, f[size_t(on)]);
    const double t = target[size_t(on)];
    // Halves the distance from the centre after the scaling above: a note at 100 with centre 80
    // becomes 90.
    e.Dati[2] = uint8_t(Vel((e.Dati[2] - t) * 0.5 + t));
  });
  // The levelling has to follow the scaling, since it compares the velocities as they will be
  // played.
  for (int32_t ch = 0; ch < 16; ++ch)
    if (p.Intro[size_t(ch)])
      for (TTracciaR& t : s.Tracce) LivellaGruppi(t, ch);
}

// Parts that play louder than the melody before the riffs start are
// brought down to it.
void AttaccoPrimaDeiRiff(TStatoRiarr& s, const TPreparazione& p) {
  if (p.M <= 0) return;
  // The tick that ends the opening: the first riff note or, without riffs, the first melody note.
  // At 0 or less there is nothing before it to balance.
  int64_t r0 = -1;
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    const int32_t on = CanaleNoteOn(e);
    if (e.Tipo == kTipoNoteOn && on >= 0 && InMaschera(s.MascheraRiff, on) && (r0 < 0 || e.Tick < r0))
      r0 = e.Tick;
  });
  if (r0 < 0 && p.PrimaMelodia > 0) r0 = p.PrimaMelodia;
  if (r0 <= 0) return;
  std::array<int64_t, 16> somma{}, conta{};
  // Starts from the channel's first volume and takes the highest one set before r0, so the part is
  // judged at its loudest.
  std::array<int32_t, 16> picco = p.Seconda.Volume;
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    if (e.Tick >= r0) return;
    const int32_t on = CanaleNoteOn(e), vol = CanaleController(e, 7);
    if (on >= 0) somma[size_t(on)] += e.Dati[2], ++conta[size_t(on)];
    if (vol >= 0) picco[size_t(vol)] = std::max<int32_t>(picco[size_t(vol)], e.Dati[2]);
  });
  std::array<double, 16> f{};
  for (int32_t ch = 0; ch < 16; ++ch) {
    const size_t c = size_t(ch);
    // Two notes or fewer say too little about a part's level and are not judged.
    if (ch == 9 || InMaschera(s.Maschera, ch) || InMaschera(s.MascheraRiff, ch) || conta[c] <= 2)
      continue;
    const double L = picco[c] * double(somma[c]) / double(conta[c]);
    // Only ever lowers, and by no more than half. With M 8000 the limit is 6400: a part at 10000
    // is scaled by 0.64, one at 6000 keeps its factor of 0 and is skipped below.
    if (L > p.M * 0.8) f[c] = std::max(0.5, p.M * 0.8 / L);
  }
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    const int32_t on = CanaleNoteOn(e);
    // Only notes before r0 change; the same channel plays at its own level afterwards.
    if (on >= 0 && e.Tick < r0 && f[size_t(on)] > 0) ScalaVelocita(e, f[size_t(on)]);
  });
}

// Two parts on one program in one register: the lower goes an octave down.
void SeparaRaddoppi(TStatoRiarr& s) {
  std::array<int64_t, 16> somma{}, conta{};
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    const int32_t on = CanaleNoteOn(e);
    if (e.Tipo == kTipoNoteOn && on >= 0 && on != 9) somma[size_t(on)] += e.Nota, ++conta[size_t(on)];
  });
  std::array<double, 16> media{};
  // The mean key stands for the channel's register; a channel without notes gets 0, and adatto
  // then refuses it by its count.
  for (size_t c = 0; c < 16; ++c) media[c] = conta[c] > 0 ? double(somma[c]) / double(conta[c]) : 0;
  auto adatto = [&](int32_t ch) {
    // Melody and riff channels stay at their pitch. The program must be known, or two channels
    // without a program would count as doubling each other.
    return ch != 9 && conta[size_t(ch)] > 19 && !InMaschera(s.Maschera, ch) &&
           !InMaschera(s.MascheraRiff, ch) && s.PrimoProgramma[size_t(ch)] >= 0;
  };
  // How many octaves each channel goes down, pair after pair; the notes
  // then move in one pass, each octave only while the key is above 35.
  std::array<int32_t, 16> ottave{};
  for (int32_t i = 0; i < 15; ++i)
    for (int32_t j = i + 1; j < 16; ++j) {
      if (!adatto(i) || !adatto(j) || s.PrimoProgramma[size_t(i)] != s.PrimoProgramma[size_t(j)] ||
          std::abs(media[size_t(i)] - media[size_t(j)]) >= 6)
        continue;
      // On equal means the higher channel number goes down.
      const int32_t low = media[size_t(i)] < media[size_t(j)] ? i : j;
      // A mean below 52 would land under 40 and turn muddy, so that pair stays as it is.
      if (media[size_t(low)] < 52) continue;
      ++ottave[size_t(low)];
      // The new mean is used for the pairs still to come. Three channels at 60: the second and
      // third both move to 48, and their own pair then stops at the limit of 52.
      media[size_t(low)] -= 12;
    }
  if (std::all_of(ottave.begin(), ottave.end(), [](int32_t n) { return n == 0; })) return;
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    // Note-offs move by the same rule as note-ons. The rule depends only on channel and key, so
    // both ends of a note land on the same key and no note is left hanging.
    if ((e.Tipo != kTipoNoteOn && e.Tipo != kTipoNoteOff) || e.Dati.size() != 3) return;
    for (int32_t n = ottave[size_t(e.Dati[0] & 0x0F)]; n > 0 && e.Dati[1] > 35; --n) {
      e.Dati[1] = uint8_t(e.Dati[1] - 12);
      // Nota repeats the key byte and must follow it, as later steps read it instead of the data.
      e.Nota = e.Dati[1];
    }
  });
}

// Guitar and introduction notes before a rest ring on, fading out before
// long rests.
void NoteCheSuonano(TStatoRiarr& s, const TPreparazione& p) {
  // Gathered over the whole song before any release moves, because a channel's notes may be spread
  // over several tracks.
  std::array<TI64Arr, 16> attacchi;
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    const int32_t on = CanaleNoteOn(e);
    if (e.Tipo == kTipoNoteOn && on >= 0 && on != 9) attacchi[size_t(on)].push_back(e.Tick);
  });
  // The binary search for the next strike below needs ascending ticks.
  for (TI64Arr& a : attacchi) OrdinaI64(a, int32_t(a.size()));
  const int64_t ppq = s.PPQ;
  std::array<int64_t, 16> ultimaSfumatura;
  ultimaSfumatura.fill(-1);
  for (TTracciaR& t : s.Tracce) {
    // Taken before the loop because the fades are appended to this same track; they must not be
    // visited as if they were its own events.
    const int32_t count = t.Conteggio;
    for (int32_t i = 0; i < count; ++i) {
      TEvR& e = t.Eventi[size_t(i)];
      const int32_t ch = e.Canale;
      if (e.Rimosso || e.Tipo != kTipoNoteOff || ch < 0 || ch > 15 || ch == 9 ||
          InMaschera(s.Maschera, ch) || !(Programma(s, ch, 24, 31) || p.Intro[size_t(ch)]))
        continue;
      // Copied out of the event: its Tick is overwritten below, and appending fades may move the
      // storage that e refers to.
      const int64_t tick = e.Tick;
      const TI64Arr& a = attacchi[size_t(ch)];
      // Looks for a strike strictly later than the release; one at the release tick itself is not
      // the end of a rest.
      const auto next = std::upper_bound(a.begin(), a.end(), tick);
      const bool nessuna = next == a.end();
      const int64_t gap = nessuna ? 0 : *next - tick;
      // A rest under a beat and a half is left alone.
      if (!nessuna && gap < ppq / 2 + ppq) continue;
      // Rings on for two beats at most and stops at least half a beat before the next strike. At
      // 480 ticks a beat, a rest of 960 gives 720 and a rest of 1920 gives 960. After the
      // channel's last strike it is the full two beats.
      const int64_t ext = nessuna ? 2 * ppq : std::min(2 * ppq, gap - ppq / 2);
      if (ext < ppq / 4) continue;
      t.Eventi[size_t(i)].Tick = tick + ext;
      int64_t& fade = ultimaSfumatura[size_t(ch)];
      // Fades only before rests of four beats or more, or at the end. The notes of a chord are
      // released together, so a fade within a beat of the last one is not written again.
      if (!(nessuna || gap >= 4 * ppq) || !(fade < 0 || fade + ppq < tick)) continue;
      fade = tick;
      const uint8_t status = uint8_t(0xB0 | ch);
      // Expression (controller 11) falls from 127 to 61 in four steps and returns to 127 one tick
      // after the release; without that return the channel's next notes would stay quiet.
      const std::array<std::pair<int64_t, uint8_t>, 5> curva = {{{tick, 127},
                                                                 {tick + ext / 4, 105},
                                                                 {tick + 2 * ext / 4, 83},
                                                                 {tick + 3 * ext / 4, 61},
                                                                 {tick + ext + 1, 127}}};
      for (const auto& [at, value] : curva) {
        AggiungiEvR(t, at, kPrioritaImpostazione, {status, 11, value});
        // The event just appended is the last one counted; its channel field is filled in by hand.
        t.Eventi[size_t(t.Conteggio - 1)].Canale = ch;
      }
    }
    // Releases have moved later and fades stand at the end, so the track is put back in order.
    OrdinaEvR(t.Eventi, t.Conteggio);
  }
}

// The cells of [from, to] that exist.
template <class Fn>
void PerCelle(const TGrigliaMelodia& g, int64_t from, int64_t to, Fn fn) {
  // An empty grid has last -1 and gives no cells. Both ends count: with cells of 120 ticks, a note
  // from 0 to 120 covers cells 0 and 1.
  const int64_t last = int64_t(g.Occupata.size()) - 1;
  for (int64_t c = std::max<int64_t>(0, from / g.Cella); c <= std::min(to / g.Cella, last); ++c)
    fn(size_t(c));
}

void SegnaMelodia(TStatoRiarr& s) {
  TGrigliaMelodia& g = s.Griglia;
  // One start tick for each channel and key, -1 while the key is up. It is cleared for each track,
  // so a release closes only a note of its own track.
  std::vector<int64_t> aperte(16 * 128);
  for (const TTracciaR& t : s.TracceSorgente) {
    std::fill(aperte.begin(), aperte.end(), -1);
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (!InMaschera(s.Maschera, e.Canale) || e.Nota > 127) continue;
      int64_t& start = aperte[size_t(e.Canale) * 128 + e.Nota];
      if (e.Tipo == kTipoNoteOn) {
        // A key struck again while down restarts here. A note without a release marks no cell.
        start = e.Tick;
      } else if (e.Tipo == kTipoNoteOff && start >= 0) {
        PerCelle(g, start, e.Tick, [&](size_t c) {
          g.Occupata[c] = 1;
          // Where melody notes overlap, the highest pitch stands for the line.
          g.Altezza[c] = std::max<int32_t>(g.Altezza[c], e.Nota);
        });
        start = -1;
      }
    }
  }
  // Rests shorter than a beat do not break the line.
  const size_t n = g.Occupata.size();
  // Starts at 1 because a rest is filled only when the cell before it is occupied; silence before
  // the first note therefore stays a rest.
  for (size_t i = 1; i < n;) {
    if (g.Occupata[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && !g.Occupata[j]) ++j;
    // Fills rests of one to three cells, a cell being a quarter of a beat. Only the flags are set:
    // these cells keep the pitch -1. A rest that reaches the end of the grid stays open.
    if (j < n && j - i < 4 && g.Occupata[i - 1])
      std::fill(g.Occupata.begin() + int64_t(i), g.Occupata.begin() + int64_t(j), 1);
    i = j;
  }
}

bool CellaOccupata(const TGrigliaMelodia& g, int64_t tick, bool& inside) {
  const int64_t c = tick / g.Cella;
  // Lets the caller tell a rest of the melody from a tick off the grid. The sign is tested on the
  // tick, since a small negative tick divides to cell 0.
  inside = tick >= 0 && c < int64_t(g.Occupata.size());
  return inside && g.Occupata[size_t(c)];
}

// Accompaniment under the melody a little softer, high piano notes in its
// rests a little louder; the kept pianos' top line joins the melody pitches.
void AdattaAllaGriglia(TStatoRiarr& s) {
  TGrigliaMelodia& g = s.Griglia;
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    if (e.Rimosso || e.Tipo != kTipoNoteOn || e.Dati.size() != 3) return;
    const int32_t ch = e.Dati[0] & 0x0F;
    if (ch == 9 || InMaschera(s.Maschera, ch)) return;
    // Where the tick is off the grid neither branch applies and the note keeps its velocity.
    bool inside = false;
    // Under the melody a velocity of 100 becomes 93; in a rest a piano note above key 65 goes from
    // 80 to 100.
    if (CellaOccupata(g, e.Tick, inside))
      e.Dati[2] = uint8_t(std::max(1, e.Dati[2] * 93 / 100));
    else if (inside && e.Dati[1] > 65 && Programma(s, ch, 0, 7))
      e.Dati[2] = uint8_t(std::min(127, e.Dati[2] * 125 / 100));
  });
  if (g.Occupata.empty()) return;
  std::vector<int64_t> aperte(16 * 128);
  for (TTracciaR& t : s.Tracce) {
    std::fill(aperte.begin(), aperte.end(), -1);
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      const int32_t ch = e.Canale;
      // Only the upper range of the pianos counts as a line of its own. It raises Altezza but
      // leaves Occupata alone, so the melody's rests remain open to fills.
      if (e.Rimosso || ch < 0 || ch > 15 || ch == 9 || e.Nota < 66 || !Programma(s, ch, 0, 7))
        continue;
      int64_t& start = aperte[size_t(ch) * 128 + e.Nota];
      if (e.Tipo == kTipoNoteOn)
        start = e.Tick;
      else if (e.Tipo == kTipoNoteOff && start >= 0)
        PerCelle(g, start, e.Tick,
                 [&](size_t c) { g.Altezza[c] = std::max<int32_t>(g.Altezza[c], e.Nota); });
    }
  }
}

void GrigliaMelodia(TStatoRiarr& s) {
  // The grid's cells come from source ticks but are looked up with the run's ticks, so both must
  // have the same resolution.
  if (!LeggiSorgente(s) || int32_t(s.PPQSorgente) != s.Mappa.PPQ) return;
  TGrigliaMelodia& g = s.Griglia;
  // A quarter of a beat, 120 ticks at 480 a beat; at least 1, so that the divisions by it hold for
  // a tiny resolution.
  g.Cella = std::max<int64_t>(1, s.Mappa.PPQ / 4);
  int64_t ultimo = 0;
  for (const TTracciaR& t : s.TracceSorgente)
    for (int32_t i = 0; i < t.Conteggio; ++i) ultimo = std::max(ultimo, t.Eventi[size_t(i)].Tick);
  // Eight cells more than the last event needs, which leaves a margin of rest at the end.
  const int64_t celle = ultimo / g.Cella + 8;
  if (celle > kMaxCelleGriglia) return;
  g.Occupata.assign(size_t(celle), 0);
  g.Altezza.assign(size_t(celle), -1);
  SegnaMelodia(s);
  // RiempitiviMelodia relies on this flag, so it is set only once the cells are marked.
  g.Costruita = true;
  AdattaAllaGriglia(s);
}

// ---- Added parts ----

int32_t Dentro(int32_t p, int32_t lo, int32_t hi) {
  while (p < lo) p += 12;
  while (p > hi) p -= 12;
  // The upper limit wins. In a window narrower than an octave the result can lie below lo: 70 in
  // 72..79 rises to 82 and comes back to 70.
  return p;
}

const std::array<int32_t, 7>& Scala(const TStatoRiarr& s) {
  return s.Tonalita.Minore ? GradiMinore : GradiMaggiore;
}

bool GradoDellaScala(const TStatoRiarr& s, int32_t p) {
  // The second remainder brings a negative difference into 0..11, as C++ keeps the sign of the
  // dividend.
  const int32_t d = ((p - s.Tonalita.Tonica) % 12 + 12) % 12;
  const auto& scala = Scala(s);
  return std::find(scala.begin(), scala.end(), d) != scala.end();
}

// The voicing of the chord at tick, empty when none.
TIntArr Voce(const TStatoRiarr& s, int64_t tick, int32_t* chord = nullptr) {
  const int32_t c = AccordoA(s, tick);
  if (chord) *chord = c;
  return c < 0 ? TIntArr{} : DisposizioneAccordo(s.Accordi[size_t(c)]);
}

// A voice number past the end gives the last voice, so 3 on a triad is its third voice. The
// voicing must not be empty.
int32_t Sel(const TIntArr& v, int32_t k) { return v[size_t(std::min<int32_t>(k, int32_t(v.size()) - 1))]; }

bool Introduzione(const TStatoRiarr& s, int32_t b, int32_t passi) {
  return b > 0 && s.PrimaBattutaMelodia > 2 && b < s.PrimaBattutaMelodia && Latino(s.Stile) &&
         passi == 48;
}

// The silent Bossa opening: the guitar alone in bar 0.
bool AperturaBossa(const TStatoRiarr& s, const TBattutaRiarr& bar) {
  return s.Stile == srBossa && bar.Introduzione && bar.Indice == 0 && s.CanaleChitarra >= 0 &&
         bar.Passi == 48;
}

// A piano line from a chord tone through the key's scale, a note every
// half beat, each overlapping the next by a sixth of a beat.
void ScalaPianoforte(TStatoRiarr& s, const TBattutaRiarr& bar, int32_t start, int32_t count,
                     int32_t degree, bool descending, int32_t velocity) {
  const TIntArr v = Voce(s, TickPasso(s, bar, start));
  if (v.empty()) return;
  // A falling line starts high and a rising one low, which gives both room to move before leaving
  // the piano's middle range.
  int32_t p = descending ? Dentro(Sel(v, degree), 72, 79) : Dentro(Sel(v, degree), 60, 67);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t vel = i == 0 ? velocity : velocity - 10;
    AggiungiNota(s, s.CanalePiano, p, R(vel * bar.F), TickPasso(s, bar, start + 6 * i),
                 TickPasso(s, bar, start + 6 * i + 8));
    // Steps by semitones until the next note of the key: in C major, 67 rising goes on to 69, 71
    // and 72. A chord tone outside the key may start the line, but the notes after it are in the
    // key.
    do p += descending ? -1 : 1;
    while (!GradoDellaScala(s, p));
  }
}

void ProgrammiRiempitivi(TStatoRiarr& s) {
  std::vector<int32_t> list;
  if (s.Stile == srBluesShuffle)
    list = {0, 25, 26, 27};
  else if (s.Stile >= srFunk && s.Stile <= srBossa)
    list = {ProgrammaAccordi(s.Stile), ProgrammaAccordi(s.Stile)};
  else
    list = {0, 24, 25, 27, 46};
  const int64_t n = int64_t(list.size());
  const int64_t k = AvanzaGeneratore(s) % n;
  s.ProgrammaRiempitivoA = list[size_t(k)];
  // Draws from one place fewer and steps over the first choice, so the two places in the list
  // differ without drawing again. With five entries and k = 2, draws 0 to 3 give 0, 1, 3, 4.
  int64_t k2 = AvanzaGeneratore(s) % (n - 1);
  if (k2 >= k) ++k2;
  s.ProgrammaRiempitivoB = list[size_t(k2)];
}

// A short piano fill in a qualifying gap [i, j) of the melody (cells).
void RiempiPausa(TStatoRiarr& s, int64_t i, int64_t j, int32_t& conteggio) {
  // i is the first silent cell; the fill waits one cell more so that the melody note can end.
  const int64_t cella = s.Griglia.Cella, gs = (i + 1) * cella;
  // Two beats of fill need a gap of at least ten cells: (10 - 2) / 4 = 2, while nine give 1 and
  // are left silent.
  const int64_t len = std::min<int64_t>(2, (j - i - 2) / 4);
  if (len < 2) return;
  const int32_t b = BattutaRiarr(s, gs);
  // Needs a bar with drums in 4/4; the denominator is kept as a power of two, so 2 means 4.
  if (!s.Canali.BattuteBatteria[size_t(b)] || s.Mappa.Numeratori[size_t(b)] != 4 ||
      s.Mappa.EspDenominatori[size_t(b)] != 2)
    return;
  const int32_t c = AccordoA(s, gs);
  // The count goes up before the chord is tested, so a gap without a chord still uses its turn.
  // The odd turns are filled: first, third, fifth.
  if (++conteggio % 2 == 0 || c < 0) return;
  const TAccordoV2& ch = s.Accordi[size_t(c)];
  const std::array<int32_t, 4> P =
      s.Stile == srBluesShuffle
          ? std::array<int32_t, 4>{QuintaAccordo(ch.Qualita) + 60, 63, 60, 58}
          : std::array<int32_t, 4>{60, TerzaAccordo(ch.Qualita) + 60, QuintaAccordo(ch.Qualita) + 60, 72};
  // Both draws advance the run's generator, so their order decides what later draws give.
  const int32_t program = (AvanzaGeneratore(s) & 1) == 0 ? s.ProgrammaRiempitivoA : s.ProgrammaRiempitivoB;
  const int32_t ottava = int32_t(AvanzaGeneratore(s) & 1) * 12;
  // Lets the last note ring until one cell before the melody returns, for eight cells at most: a
  // gap of 10 gives 4 and a gap of 14 or more gives 8.
  const int64_t last = std::clamp<int64_t>(j - 4 * len - i + 2, 3, 8);
  const uint8_t piano = uint8_t(0xC0 | s.CanalePiano);
  // The program changes one tick ahead of the first note and is set back to the style's comping
  // program where the fill ends, so the comping does not go on with the fill's sound.
  if (program != 0) AggiungiEvR(s.Nuova, gs - 1, kPrioritaImpostazione, {piano, uint8_t(program)});
  const int64_t fine = gs + (len - 1) * 4 * cella + last * cella;
  s.RiempitiviInizi.push_back(gs - 1);
  s.RiempitiviFini.push_back(fine);
  for (int64_t k = 0; k < len; ++k) {
    const int64_t start = gs + 4 * k * cella;
    AggiungiNota(s, s.CanalePiano, P[size_t(k)] + ottava + ch.Radice % 12, 105, start,
                 start + cella * (k == len - 1 ? last : 3));
  }
  if (program != 0)
    AggiungiEvR(s.Nuova, fine, kPrioritaImpostazione, {piano, uint8_t(ProgrammaAccordi(s.Stile))});
}

// The first note-on at or after (or, after the first, later than) a tick
// in the motif bar: the earliest, the first met on a tie.
const TEvR* NotaMotivo(const TStatoRiarr& s, int64_t from, int64_t to, int64_t after) {
  const TEvR* best = nullptr;
  for (const TTracciaR& t : s.Tracce)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Rimosso || e.Tipo != kTipoNoteOn || e.Dati.size() < 3 || e.Dati[2] == 0 ||
          e.Canale < 0 || e.Canale > 15 || e.Canale == 9 || InMaschera(s.Maschera, e.Canale) ||
          e.Nota <= 71 || e.Tick < from || e.Tick >= to || e.Tick <= after)
        continue;
      // The strict comparison keeps the first note met when several share a tick.
      if (!best || e.Tick < best->Tick) best = &e;
    }
  return best;
}

int32_t Velocita(const TEvR& e) { return e.Dati[2]; }

// The nylon guitar's eight strums of the introduction.
void StrimpellataIntroduzione(TStatoRiarr& s, const TBattutaRiarr& bar, bool soloIntro) {
  const TIntArr v = Voce(s, bar.Inizio);
  if (v.empty()) return;
  // Voice numbers that rise and fall like a picked pattern; on a triad, Sel turns the 3 into the
  // third voice.
  constexpr std::array<int32_t, 8> sel = {0, 1, 2, 3, 2, 1, 2, 1};
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t p = Dentro(Sel(v, sel[size_t(k)]), 52, 74);
    const int64_t a = TickPasso(s, bar, 6 * k), z = TickPasso(s, bar, 6 * k + 8);
    // Without drums the guitar plays its full pattern. With the other parts, the first strum is
    // stressed at 62 and strums that clash with the melody are left out.
    if (soloIntro) {
      AggiungiNota(s, s.CanaleChitarra, p, k % 2 ? 46 : 52, a, z);
    } else if (!StonaConMelodia(s, p, a, z)) {
      AggiungiNota(s, s.CanaleChitarra, p, k == 0 ? 62 : k % 2 ? 46 : 52, a, z);
    }
  }
}

// The motif at velocity x 0.8 x mul / div.
void Motivo(TStatoRiarr& s, const TBattutaRiarr& bar, double mul, double div) {
  // Offsets are ticks from the start of the bar and each note lasts 90 ticks. Velocity 100 with
  // mul 0.7 and div 1 is played at 56.
  for (const TNotaMotivo& n : s.Motivo)
    AggiungiNota(s, s.CanalePiano, n.Nota, std::max(1, R(n.Velocita * 0.8 * mul / div)),
                 bar.Inizio + n.Scarto, bar.Inizio + n.Scarto + 90);
}

void CorsaScala(TStatoRiarr& s, const TBattutaRiarr& bar) {
  const int32_t c0 = AccordoA(s, bar.Inizio);
  if (c0 < 0) return;
  // Looks one step into the next bar to find where the run should lead; without a chord there, the
  // current one is the goal.
  const int32_t c1 = AccordoA(s, TickPasso(s, bar, bar.Passi + 1));
  const int32_t root = s.Accordi[size_t(c1 >= 0 ? c1 : c0)].Radice;
  const int32_t tonic = s.Tonalita.Tonica;
  // The goal's distance above the tonic; the loop below takes the highest scale degree not above
  // it.
  const int32_t d = ((root - tonic) % 12 + 12) % 12;
  const auto& scala = Scala(s);
  int32_t idx = 0;
  for (int32_t k = 0; k < 7; ++k)
    if (scala[size_t(k)] <= d) idx = k;
  for (int32_t j = 0; j < 6; ++j) {
    // The six degrees right below the goal, so the next scale step is the goal itself. In C major
    // with a G to come, idx is 4 and the notes are 69, 71, 72, 74, 76, 77, leading to 79.
    const int32_t deg = idx + j - 6;
    const int32_t pc = ((deg % 7) + 7) % 7;
    // deg - pc is a multiple of 7, so the division gives whole octaves even for negative degrees.
    int32_t pitch = tonic + scala[size_t(pc)] + 12 * ((deg - pc) / 7) + 72;
    while (pitch > 79) pitch -= 12;
    while (pitch < 55) pitch += 12;
    // Starts on step 36, the fourth beat, with notes two steps apart and three long; the last one
    // reaches a step past the bar and joins the run to the chord.
    AggiungiNota(s, s.CanalePiano, pitch, R(52 * bar.F), TickPasso(s, bar, 36 + 2 * j),
                 TickPasso(s, bar, 39 + 2 * j));
  }
}

int32_t VelocitaArchi(const TStatoRiarr& s, const TBattutaRiarr& bar) {
  if (s.Stile == srDisco) return bar.Forte ? 66 : 48;
  if (s.Stile == srBallad) return bar.Forte ? 60 : 42;
  if (bar.Introduzione) return 34;
  const int32_t w = bar.Forte ? 62 : 48;
  // A bar below 60 percent of the mean energy leaves room for louder strings: 48 becomes 60 and 62
  // becomes 77.
  const bool quiet = size_t(bar.Indice) < s.E2.size() && s.E2[size_t(bar.Indice)] < 0.6 * s.MediaE2;
  return quiet ? w * 125 / 100 : w;
}

void Archi(TStatoRiarr& s, const TBattutaRiarr& bar) {
  const int32_t half = bar.Passi / 2;
  int32_t c0 = -1, c1 = -1;
  const TIntArr v0 = Voce(s, bar.Inizio, &c0), v1 = Voce(s, TickPasso(s, bar, half), &c1);
  const int32_t w = VelocitaArchi(s, bar);
  // Two half-bar chords when the chord changes, otherwise one held through the bar. In 48 steps
  // that is 0 to 22 and 24 to 46, or 0 to 46, with two steps free for the change.
  for (int32_t h = 0; h < (c1 != c0 ? 2 : 1); ++h) {
    const TIntArr& v = h == 0 ? v0 : v1;
    const int32_t end = c1 != c0 ? half * (h + 1) - 2 : bar.Passi - 2;
    const int64_t a = TickPasso(s, bar, half * h), z = TickPasso(s, bar, end);
    for (int32_t p : v) {
      p = Dentro(p, 60, 76);
      if (!StonaConMelodia(s, p, a, z)) AggiungiNota(s, s.CanaleArchi, p, w, a, z);
    }
  }
}

// A chord's pitches at step x, each where it does not clash with the melody.
template <class Fn>
void SenzaStonature(TStatoRiarr& s, const TBattutaRiarr& bar, const TIntArr& pitches, int32_t x,
                    int32_t length, Fn add) {
  const int64_t a = TickPasso(s, bar, x), z = TickPasso(s, bar, x + length);
  for (int32_t p : pitches)
    if (!StonaConMelodia(s, p, a, z)) add(p, a, z);
}

void DiscoChitarraFiati(TStatoRiarr& s, const TBattutaRiarr& bar) {
  if (s.CanaleChitarra >= 0 && bar.Forte)
    for (int32_t x : {18, 42}) {
      // Steps 18 and 42 fall half a beat after beats two and four. Two voices are enough for a
      // short chop.
      TIntArr v = Voce(s, TickPasso(s, bar, x));
      if (v.size() > 2) v.resize(2);
      SenzaStonature(s, bar, v, x, 2, [&](int32_t p, int64_t a, int64_t z) {
        AggiungiNota(s, s.CanaleChitarra, p, 90, a, z);
      });
    }
  // Brass answers at the end of every fourth loud bar, or strikes on the first beat with a crash,
  // and plays softer while the melody sounds.
  if (s.CanaleFiati < 0 || !bar.Forte || !(bar.Indice % 4 == 3 || bar.Crash)) return;
  const int32_t x = bar.Crash ? 0 : 42;
  const int32_t vel = MelodiaSuona(s, TickPasso(s, bar, x)) ? 84 : 100;
  SenzaStonature(s, bar, Voce(s, TickPasso(s, bar, x)), x, 4, [&](int32_t p, int64_t a, int64_t z) {
    AggiungiNota(s, s.CanaleFiati, p, vel, a, z);
  });
}

void PowerChord(TStatoRiarr& s, const TBattutaRiarr& bar) {
  for (int32_t k = 0; k < 8; ++k) {
    // Loud bars have eight short strokes; the others keep the two on beats one and three and hold
    // them for nearly half a bar.
    if (!bar.Forte && k != 0 && k != 4) continue;
    const int32_t x = 6 * k;
    const int32_t c = AccordoA(s, TickPasso(s, bar, x));
    if (c < 0) continue;
    // Places the root in 43..54 without changing its pitch class: root 0 gives 48, root 7 gives
    // 43. Root, fifth and octave leave out the third, so the chord's quality does not matter.
    const int32_t r = (s.Accordi[size_t(c)].Radice + 5) % 12 + 43;
    const int32_t vel = bar.Forte ? (k == 0 || k == 4 ? 112 : 98) : 92;
    const int32_t length = bar.Forte ? 5 : 23;
    SenzaStonature(s, bar, {r, r + 7, r + 12}, x, length, [&](int32_t p, int64_t a, int64_t z) {
      AggiungiNota(s, s.CanaleChitarra, p, vel, a, z);
    });
  }
}

}  // namespace

// The order matters. Levels by program and style come first, then RiffControMelodia measures the
// result, and the introduction, opening and ringing steps use what was stored in p. The grid comes
// last, because it takes the pianos' upper line from pitches and note ends that earlier steps
// move.
void PreparaPartiMantenute(TStatoRiarr& s) {
  BilanciaPianoChitarre(s);
  if (Latino(s.Stile)) AmmorbidisciLatino(s);
  if (s.Stile == srPopVeloce || s.Stile == srBallad || s.Stile == srCountry) AlzaVolumiPop(s);
  if (Latino(s.Stile)) ChitarreLatine(s);
  TPreparazione p;
  RiffControMelodia(s, p);
  CanaliIntroduzione(s, p);
  AttaccoPrimaDeiRiff(s, p);
  SeparaRaddoppi(s);
  NoteCheSuonano(s, p);
  GrigliaMelodia(s);
}

void TrasformaPartiMantenute(TStatoRiarr& s) {
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    const int32_t pan = CanaleController(e, 10);
    // Halves the distance from the centre: 100 becomes 82.
    if (pan >= 0 && pan != 9 && Programma(s, pan, 24, 31))
      e.Dati[2] = uint8_t((e.Dati[2] - 64) / 2 + 64);
  });
  TProgrammiPiuUno programs{};
  // Moved up by one, so that a first program of -1 becomes 0 and program 0 becomes 1.
  for (size_t ch = 0; ch < 16; ++ch) programs[ch] = s.PrimoProgramma[ch] + 1;
  const bool swing = s.Stile == srJazz || s.Stile == srBluesShuffle;
  if (swing) {
    // The melody keeps its timing: swung against words that stay where
    // they are, the karaoke would sing off the notes.
    ApplicaSwing(s.Tracce, s.Mappa, s.NumBattute, s.PPQ, s.Maschera);
    // The swing moves ticks, so the tracks are sorted again before the steps that follow.
    for (TTracciaR& t : s.Tracce) OrdinaEvR(t.Eventi, t.Conteggio);
  }
  if (s.Stile == srRock || s.Stile == srBluesShuffle)
    TogliChitarreRitmiche(s.Tracce, s.PPQ, programs, uint16_t(s.Maschera | s.MascheraRiff));
  if (s.Stile != srBluesShuffle) return;
  LegaRibattuti(s.Tracce, s.PPQ, programs, s.Maschera);
  PerOgniEvento(s.Tracce, [&](TEvR& e) {
    const int32_t pc = Canale(e, 2, 0xC0);
    if (pc >= 0 && pc != 9 && !InMaschera(s.Maschera, pc) && e.Dati[1] >= 2 && e.Dati[1] <= 7)
      e.Dati[1] = 0;
  });
}

}  // namespace vek

namespace vek {

void RiempitiviMelodia(TStatoRiarr& s) {
  // Runs before the test of the grid, so the generator advances by the same two draws whether or
  // not there is a grid.
  ProgrammiRiempitivi(s);
  const TGrigliaMelodia& g = s.Griglia;
  if (!g.Costruita) return;
  const int64_t n = int64_t(g.Occupata.size());
  int32_t conteggio = 0;
  for (int64_t c = 0; c < n;) {
    if (!g.Occupata[size_t(c)]) {
      ++c;
      continue;
    }
    const int64_t a = c;
    int64_t i = a;
    while (i < n && g.Occupata[size_t(i)]) ++i;
    int64_t j = i;
    while (j < n && !g.Occupata[size_t(j)]) ++j;
    // Needs a phrase of two beats and a rest of two beats with melody after it; the silence at the
    // end of the song gets no fill. RiempiPausa then applies its own, stricter length.
    if (i - a >= 8 && j - i >= 8 && j < n) RiempiPausa(s, i, j, conteggio);
    // The next phrase starts at j, or the grid ends there; j is past a, so the loop moves on.
    c = j;
  }
}

void AnalizzaMotivo(TStatoRiarr& s) {
  // Marks the bars where a kept part already plays above key 83; the motif is not laid over them.
  s.BattuteAlte.assign(size_t(s.NumBattute), 0);
  for (const TTracciaR& t : s.Tracce)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (!e.Rimosso && e.Tipo == kTipoNoteOn && e.Dati.size() >= 3 && e.Dati[2] > 0 &&
          e.Canale >= 0 && e.Canale <= 15 && e.Canale != 9 && !InMaschera(s.Maschera, e.Canale) &&
          e.Nota > 83)
        s.BattuteAlte[size_t(BattutaRiarr(s, e.Tick))] = 1;
    }
  s.BattutaMotivo = -1;
  // Takes the first such bar after bar 0 and before the melody. PrimaBattutaMelodia must already
  // be known here.
  if (s.PrimaBattutaMelodia > 2 && Latino(s.Stile))
    for (int32_t b = 1; b < s.PrimaBattutaMelodia && s.BattutaMotivo < 0; ++b)
      if (s.BattuteAlte[size_t(b)]) s.BattutaMotivo = b;
  if (s.BattutaMotivo < 0) return;
  const int64_t inizio = s.Mappa.Inizi[size_t(s.BattutaMotivo)];
  const int64_t lung = s.Mappa.Lunghezze[size_t(s.BattutaMotivo)];
  // One tick before the bar, so that a note on its first tick is found too.
  int64_t after = inizio - 1;
  while (s.Motivo.size() < 8) {
    const TEvR* e = NotaMotivo(s, inizio, inizio + lung, after);
    if (!e) break;
    const int64_t scarto = e->Tick - inizio;
    // A silence longer than a quarter of the bar ends the motif: more than 480 ticks between
    // strikes in a bar of 1920.
    if (!s.Motivo.empty() && scarto - s.Motivo.back().Scarto > lung / 4) break;
    s.Motivo.push_back({scarto, e->Nota, Velocita(*e)});
    // Searching strictly after this tick takes a single note from a chord and makes the loop
    // advance.
    after = e->Tick;
  }
}

void IntroduzioneSenzaBatteria(TStatoRiarr& s, const TBattutaRiarr& bar) {
  if (!Introduzione(s, bar.Indice, bar.Passi)) return;
  if (!s.Motivo.empty() && !s.BattuteAlte[size_t(bar.Indice)]) Motivo(s, bar, 0.7, 1.0);
  if (s.CanaleChitarra >= 0) StrimpellataIntroduzione(s, bar, true);
}

void AggiunteBattuta(TStatoRiarr& s, const TBattutaRiarr& bar) {
  const int32_t b = bar.Indice;
  const bool intro = bar.Introduzione, latin = Latino(s.Stile), full = bar.Passi == 48;
  // The motif follows the bar's dynamics relative to the base factor, with 0.1 as the smallest
  // divisor. It skips the bar it was taken from, where it would double itself.
  if (!s.Motivo.empty() && intro && b > 0 && !s.BattuteAlte[size_t(b)] && b != s.BattutaMotivo)
    Motivo(s, bar, bar.F, std::max(s.FBase, 0.1));
  // Plays two bars and rests two: 0, 1, 4, 5, 8, 9.
  if (s.CanaleChitarra >= 0 && latin && intro && full && (b == 0 || (b / 2) % 2 == 0))
    StrimpellataIntroduzione(s, bar, false);
  // The last bar of each group of four in the introduction leads into the next with a run.
  if (intro && latin && full && b % 4 == 3 && !AperturaBossa(s, bar)) CorsaScala(s, bar);
  if (s.CanaleArchi >= 0 && !AperturaBossa(s, bar) &&
      !(intro && (s.Stile == srBallad || s.Stile == srDisco)))
    Archi(s, bar);
  if (s.Stile == srDisco && full && !intro) DiscoChitarraFiati(s, bar);
  if (s.Stile == srRock && full && !intro && s.CanaleChitarra >= 0) PowerChord(s, bar);
}

void PianoIntroduzioneBossa(TStatoRiarr& s, const TBattutaRiarr& bar) {
  // Chooses the figure from the bar number alone, so a run repeats itself. Bars 0 to 7 give 0, 3,
  // 6, 1, 5, 0, 3, 6; r changes every two bars and shifts the starting voice.
  const int32_t b = bar.Indice, m = (3 * b + b / 4) % 8, r = (b / 2) % 3;
  const double F = bar.F;
  switch (m) {
    case 0:
      ScalaPianoforte(s, bar, 0, 4, r + 2, true, 66);
      ScalaPianoforte(s, bar, 24, 4, r, false, 62);
      return;
    case 1:
      ScalaPianoforte(s, bar, 0, 4, r, false, 62);
      ScalaPianoforte(s, bar, 24, 4, r + 2, true, 66);
      return;
    case 4: ScalaPianoforte(s, bar, 0, 8, r + 2, true, 64); return;
    case 6: {
      const TIntArr v = Voce(s, bar.Inizio);
      if (v.empty()) return;
      // A sparse bar: a low note with its fifth for the first half, then two high notes near the
      // end.
      const int32_t p = Dentro(v[0], 55, 62), p2 = Dentro(Sel(v, 1), 72, 79);
      const int32_t pc = s.CanalePiano;
      AggiungiNota(s, pc, p, R(56 * F), TickPasso(s, bar, 0), TickPasso(s, bar, 22));
      AggiungiNota(s, pc, p + 7, R(50 * F), TickPasso(s, bar, 0), TickPasso(s, bar, 22));
      AggiungiNota(s, pc, p2, R(46 * F), TickPasso(s, bar, 30), TickPasso(s, bar, 44));
      AggiungiNota(s, pc, p2 + 3, R(40 * F), TickPasso(s, bar, 42), TickPasso(s, bar, 47));
      return;
    }
    default: break;
  }
  // Voice numbers for the eight half beats. The empty rows belong to the figures that return from
  // the switch above, so they are not read.
  static constexpr std::array<std::array<int32_t, 8>, 8> kRighe = {{
      {}, {}, {0, 1, 2, 3, 4, 3, 2, 1}, {0, 2, 4, 2, 1, 3, 5, 3},
      {}, {0, 1, 2, 1, 3, 2, 4, 3}, {}, {4, 3, 2, 1, 0, 1, 2, 3},
  }};
  for (int32_t k = 0; k < 8; ++k) {
    const TIntArr v = Voce(s, TickPasso(s, bar, 6 * k));
    if (v.empty()) continue;
    const int32_t n = int32_t(v.size()), idx = kRighe[size_t(m)][size_t(k)];
    // Numbers past the last voice go round again an octave higher: on a triad 60, 64, 55, number 4
    // is voice 1 plus 12, which is 76.
    const int32_t pitch = Dentro(v[size_t(idx % n)] + 12 * (idx / n), 57, 81);
    const int32_t w = k % 2 ? 50 : 64;
    // Dividing by the base factor leaves only the bar's own change: with F equal to FBase, 64 is
    // played at 58 and 50 at 45.
    AggiungiNota(s, s.CanalePiano, pitch, R((w * F) / std::max(s.FBase, 0.1) * 0.9),
                 TickPasso(s, bar, 6 * k), TickPasso(s, bar, 6 * k + 8));
  }
}

}  // namespace vek
