/*
 * Finds the key and the chords of a MIDI file from the notes of the chosen channels. The notes are
 * loaded, repaired and indexed first; their durations give the key, and the key's scale then
 * nudges the chord scores. The bar stage matches a weighted pitch-class histogram of each bar, and
 * of its halves where it can be split, against chord templates in twelve transpositions. Where the
 * bar map is usable, a second stage goes beat by beat through bars whose strong-beat bass lies
 * outside their chord. The index and the tolerance come from PreparaNoteAnalisi, so it has to run
 * before any query on the notes. An exception in the second stage leaves the bar-stage chords as
 * the result.
 */
#include "analysis/chords.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "common/files.h"

namespace vek {

// Indexed by semitones above the tonic, not by pitch class: entry 0 belongs to the tonic and entry
// 7 to the fifth. CorrelazioneProfilo does the rotation to a given key.
const std::array<double, 12> ProfiloMaggiore = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const std::array<double, 12> ProfiloMinore = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                              2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
const std::array<const char*, 12> NomiNote = {"Do",  "Do#", "Re",  "Mib", "Mi",  "Fa",
                                              "Fa#", "Sol", "Lab", "La",  "Sib", "Si"};

// Semitones above the root, one row per quality value, so the rows must stay in the order of the
// enum. A row holds at most four intervals, the size of the arrays in TModello, and each must be
// below 32 to fit its bit mask. On equal scores the earlier row wins.
const std::array<std::vector<int32_t>, kQualitaAccordo> ModelliAccordo = {{
    {0, 4, 7},      // qaMaggiore
    {0, 3, 7},      // qaMinore
    {0, 4, 7, 10},  // qaDom7
    {0, 4, 7, 11},  // qaMaj7
    {0, 3, 7, 10},  // qaMin7
    {0, 3, 6},      // qaDim
    {0, 3, 6, 10},  // qaMin7b5
    {0, 5, 7},      // qaSus4
    {0, 2, 7},      // qaSus2
    {0, 4, 7, 9},   // qaSesta
    {0, 3, 7, 9},   // qaMinSesta
    {0, 4, 8},      // qaAum
}};
// Multiplied by 0.012 in MigliorAccordo, so a quality with penalty 2 has to beat a plain triad by
// more than 0.024. It also settles chords with the same tones: Do-Mi-Sol-La is both Do sixth
// (penalty 2) and La minor seventh (penalty 1), and without a bass the latter wins if both roots
// are in the scale.
const std::array<int32_t, kQualitaAccordo> PenalitaQualita = {0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2};
const std::array<int32_t, 7> GradiMaggiore = {0, 2, 4, 5, 7, 9, 11};
// The natural minor scale: the raised seventh, 11, is not in it, so in La minor a chord rooted on
// Lab gets no diatonic bonus.
const std::array<int32_t, 7> GradiMinore = {0, 2, 3, 5, 7, 8, 10};

// ---- Key ----

bool LeggiNoteAcc(const std::string& fileName, TNoteAcc& notes, uint16_t& ppq) {
  TTrackScanRules rules;
  rules.MaxVarLenBytes = 5;
  return LeggiNoteMidi(fileName, notes, ppq, rules);
}

// Pearson correlation of the histogram with the profile rotated to the tonic, from -1 to 1. Both
// means are subtracted and the result is normalised, so the total length of the music does not
// matter, only its distribution.
double CorrelazioneProfilo(const TIst12& histogram, const std::array<double, 12>& profile,
                           int32_t tonic) {
  double mh = 0, mp = 0;
  for (int j = 0; j < 12; ++j) {
    mh += histogram[size_t(j)];
    mp += profile[size_t(j)];
  }
  mh /= 12;
  mp /= 12;
  double hh = 0, pp = 0, hp = 0;
  for (int j = 0; j < 12; ++j) {
    const double h = histogram[size_t(j)] - mh;
    // The doubled modulo keeps the index in 0..11 when j is below the tonic: for tonic 7 and j 0,
    // -7 becomes 5, the fourth above the tonic.
    const double p = profile[size_t(((j - tonic) % 12 + 12) % 12)] - mp;
    hh += h * h;
    pp += p * p;
    hp += h * p;
  }
  // A flat histogram, the empty one included, has no variance; returning 0 avoids a division by
  // zero.
  if (hh <= 0 || pp <= 0) return 0;
  return hp / std::sqrt(hh * pp);
}

void StimaTonalita(const TIst12& histogram, TTonalitaV2& key) {
  // The start value -2 lies below any correlation, so the first candidate is accepted. The strict
  // comparison keeps the earlier candidate on a tie: the lower tonic, and major before minor.
  key = TTonalitaV2{0, false, -2, false};
  for (int32_t tonic = 0; tonic < 12; ++tonic)
    for (const bool minor : {false, true}) {
      const double c =
          CorrelazioneProfilo(histogram, minor ? ProfiloMinore : ProfiloMaggiore, tonic);
      if (c > key.Correlazione) key = TTonalitaV2{uint8_t(tonic), minor, c, true};
    }
}

void NomeTonalita(std::string& text, const TTonalitaV2& key) {
  if (!key.Trovata) {
    text = "(non rilevata)";
    return;
  }
  text = NomiNote[key.Tonica % 12];
  text += key.Minore ? " minore" : " maggiore";
}

// ---- Chords: scoring ----

namespace {

// Root, third and the suspended tone weigh fully; fifths, sevenths and
// sixths less.
double ToneWeight(TQualitaAccordoV2 quality, int32_t interval) {
  if (interval == 0 || interval == 3 || interval == 4) return 1.0;
  if ((quality == qaSus4 && interval == 5) || (quality == qaSus2 && interval == 2)) return 1.0;
  // Altered fifths (6 and 8) fall here too. A dominant seventh thus totals 1 + 1 + 0.6 + 0.6 =
  // 3.2, and a major triad 2.6.
  return 0.6;
}

// The templates in the form the scoring loop reads: every chord of a song
// is matched against all of them in all twelve transpositions.
struct TModello {
  // Only the first Count entries of Interval and Weight are in use; the triads leave the fourth at
  // zero.
  int32_t Count = 0;
  std::array<int32_t, 4> Interval{};
  std::array<double, 4> Weight{};
  double TotalWeight = 0;  // summed in template order
  uint32_t Mask = 0;       // bit i: the interval i is a chord tone
};

// The table is built on the first call and only read afterwards; initialising a function-local
// static is thread-safe. It reads ModelliAccordo, so it must not be called before that table has
// been constructed.
const std::array<TModello, kQualitaAccordo>& Modelli() {
  static const std::array<TModello, kQualitaAccordo> table = [] {
    std::array<TModello, kQualitaAccordo> t{};
    for (int q = 0; q < kQualitaAccordo; ++q)
      for (int32_t interval : ModelliAccordo[size_t(q)]) {
        TModello& m = t[size_t(q)];
        m.Interval[size_t(m.Count)] = interval;
        m.Weight[size_t(m.Count)] = ToneWeight(TQualitaAccordoV2(q), interval);
        m.TotalWeight += m.Weight[size_t(m.Count)];
        // A dominant seventh sets bits 0, 4, 7 and 10, which gives 1169. Membership tests are then
        // one shift instead of a search.
        m.Mask |= 1u << interval;
        ++m.Count;
      }
    return t;
  }();
  return table;
}

double Sum(const TIst12& h) {
  double total = 0;
  for (double v : h) total += v;
  return total;
}

}  // namespace

// The interval is brought into 0..11 before the bit test: pitch class 2 over root 7 gives -5, then
// 7, the fifth. The quality indexes the table unchecked and must be a valid template number.
bool NotaDellAccordo(int32_t pitchClass, int32_t root, TQualitaAccordoV2 quality) {
  const int32_t interval = ((pitchClass - root) % 12 + 12) % 12;
  return (Modelli()[quality].Mask >> interval) & 1u;
}

namespace {

// Twelve flags by absolute pitch class. La minor, tonic 9, sets 9, 11, 0, 2, 4, 5 and 7.
// MigliorAccordo applies its diatonic bonus only to a vector of this size.
std::vector<bool> DiatonicFlags(const TTonalitaV2& key) {
  std::vector<bool> flags(12, false);
  for (int32_t degree : key.Minore ? GradiMinore : GradiMaggiore)
    flags[size_t((key.Tonica + degree) % 12)] = true;
  return flags;
}

}  // namespace

// Tries each root with each template and returns the best score, or -1 for an empty histogram, in
// which case root, quality and bass keep the defaults set here. The score is the weighted share of
// chord tones present times the share of the histogram they cover, plus small corrections. Equal
// Do, Mi and Sol over a Do bass in Do major give 1 + 0.1 + 0.02 = 1.12 for the major triad, so a
// score may exceed 1.
double MigliorAccordo(const TIst12& histogram, const TIst12& bassHistogram,
                      const std::vector<bool>& diatonic, int32_t& root,
                      TQualitaAccordoV2& quality, int32_t& bass) {
  root = 0;
  quality = qaMaggiore;
  bass = -1;
  const double total = Sum(histogram);
  if (total <= 0) return -1;
  // The bass is the pitch class with the highest count, the lower one on a tie. With an empty bass
  // histogram it stays -1 and no bass bonus is given.
  double most = 0;
  for (int32_t pc = 0; pc < 12; ++pc)
    if (bassHistogram[size_t(pc)] > most) {
      most = bassHistogram[size_t(pc)];
      bass = pc;
    }
  const std::array<TModello, kQualitaAccordo>& models = Modelli();
  // A tone counts as present only from 5% of the total weight up. Fainter tones still add to the
  // covered share e, but do not help to complete the chord.
  const double present = 0.05 * total;
  double best = -1;
  for (int32_t r = 0; r < 12; ++r) {
    const int32_t bassInterval = bass < 0 ? -1 : (bass - r + 12) % 12;
    for (int qi = 0; qi < kQualitaAccordo; ++qi) {
      const auto q = TQualitaAccordoV2(qi);
      const TModello& m = models[size_t(qi)];
      double e = 0, p = 0;
      for (int32_t k = 0; k < m.Count; ++k) {
        const double value = histogram[size_t((r + m.Interval[size_t(k)]) % 12)];
        e += value;
        if (value >= present) p += m.Weight[size_t(k)];
      }
      // With only Do, Mi and Sol sounding, the Do major triad gets 2.6 / 2.6 = 1 while Do dominant
      // seventh gets 2.6 / 3.2 = 0.8125, so a missing tone costs the larger chord more than its
      // penalty does.
      double score = (p / m.TotalWeight) * (e / total);
      // The bass in root position earns 0.1 and another chord tone 0.03. This decides between
      // readings with the same tones: an augmented triad fits three roots equally well, and the
      // bass picks one of them.
      if (bassInterval == 0) score += 0.1;
      else if (bassInterval > 0 && ((m.Mask >> bassInterval) & 1u)) score += 0.03;
      if (diatonic.size() == 12 && diatonic[size_t(r)]) score += 0.02;
      score -= 0.012 * PenalitaQualita[q];
      // The margin keeps rounding noise from replacing an equal earlier candidate, so ties go to
      // the lower root, then to the earlier quality. The major triad has no penalty, so a
      // non-empty histogram of non-negative weights never ends below 0.
      if (score > best + 1e-9) {
        best = score;
        root = r;
        quality = q;
      }
    }
  }
  return best;
}

// Adds the part of the note inside the window, measured in beats and scaled by where the note
// starts. beatLength must be positive because it divides. With beats of 480 ticks and a tolerance
// of 30, a 240-tick note starting 480 ticks into the window adds 0.5 * 0.75 = 0.375; starting 240
// ticks in, it adds 0.5 * 0.5 = 0.25.
void AggiungiPeso(TIst12& histogram, int32_t pitchClass, int64_t noteStart, int64_t noteEnd,
                  int64_t windowStart, int64_t windowEnd, int64_t beatLength, int64_t tolerance) {
  const int64_t overlap = std::min(noteEnd, windowEnd) - std::max(noteStart, windowStart);
  if (overlap <= 0) return;
  double factor = 0.75;  // held from before the window
  if (noteStart >= windowStart) {
    const int64_t offset = noteStart - windowStart;
    // The phase is tested at both ends of the beat so that a note struck slightly early counts for
    // the next beat: phase 460 of 480 is within a tolerance of 30.
    const int64_t phase = offset % beatLength;
    if (offset <= tolerance) factor = 1.0;
    else if (phase <= tolerance || phase >= beatLength - tolerance) factor = 0.75;
    else factor = 0.5;
  }
  histogram[size_t(((pitchClass % 12) + 12) % 12)] += double(overlap) / double(beatLength) * factor;
}

// ---- Chords: the notes and their index ----

namespace {

// Highest pitch the bass lookup takes as a bass note.
constexpr int kNotaBassoMax = 55;

// Builds a centred interval tree over the notes and returns the node's index, or -1 for no notes.
// Each note must end after it starts: then the note whose midpoint is the median covers the centre
// and stays in this node, so the recursion ends. A note of zero length at the centre would go left
// again and again. Either side gets at most half of the notes, which keeps the tree shallow.
int32_t BuildNode(const TNoteAcc& notes, std::vector<int32_t> items, TIndiceNote& index) {
  if (items.empty()) return -1;
  std::vector<int64_t> mids(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    const TNotaAcc& n = notes[size_t(items[k])];
    mids[k] = n.Inizio + (n.Fine - n.Inizio) / 2;
  }
  std::nth_element(mids.begin(), mids.begin() + long(mids.size() / 2), mids.end());
  const int64_t center = mids[mids.size() / 2];
  std::vector<int32_t> left, right, here;
  for (int32_t i : items) {
    const TNotaAcc& n = notes[size_t(i)];
    if (n.Fine <= center) left.push_back(i);
    else if (n.Inizio > center) right.push_back(i);
    else here.push_back(i);
  }
  // The list is released before the recursion, so a deep branch does not hold the lists of its
  // ancestors in memory.
  items.clear();
  items.shrink_to_fit();
  // The slot is taken before the children are built, which puts the root at index 0, where
  // NotesSoundingAt begins. The node itself is filled in a local and stored last, since the
  // children append to the same vector.
  const int32_t id = int32_t(index.Nodi.size());
  index.Nodi.push_back({});
  TNodoNote node;
  node.Centro = center;
  node.Da = uint32_t(index.PerInizioNodo.size());
  // The node's notes are stored twice, by rising start and by falling end, so that a query can
  // stop at the first note that fails. Both lists grow by the same amount, so one range Da..A
  // serves both.
  std::stable_sort(here.begin(), here.end(), [&](int32_t a, int32_t b) {
    return notes[size_t(a)].Inizio < notes[size_t(b)].Inizio;
  });
  index.PerInizioNodo.insert(index.PerInizioNodo.end(), here.begin(), here.end());
  std::stable_sort(here.begin(), here.end(), [&](int32_t a, int32_t b) {
    return notes[size_t(a)].Fine > notes[size_t(b)].Fine;
  });
  index.PerFineNodo.insert(index.PerFineNodo.end(), here.begin(), here.end());
  // The end of the range must be taken before the recursion, which appends the children's notes to
  // the same lists.
  node.A = uint32_t(index.PerInizioNodo.size());
  node.Sinistra = BuildNode(notes, std::move(left), index);
  node.Destra = BuildNode(notes, std::move(right), index);
  index.Nodi[size_t(id)] = node;
  return id;
}

// Fills three lookups: note numbers by start with their start ticks alongside for binary search,
// the same pair for the low notes only, and the interval tree. They hold positions in notes, so
// changing or reordering the notes makes the index stale.
void BuildIndex(const TNoteAcc& notes, TIndiceNote& index) {
  index = TIndiceNote{};
  const size_t n = notes.size();
  index.PerInizio.resize(n);
  for (size_t k = 0; k < n; ++k) index.PerInizio[k] = int32_t(k);
  std::stable_sort(index.PerInizio.begin(), index.PerInizio.end(), [&](int32_t a, int32_t b) {
    return notes[size_t(a)].Inizio < notes[size_t(b)].Inizio;
  });
  index.Inizi.reserve(n);
  for (int32_t i : index.PerInizio) {
    index.Inizi.push_back(notes[size_t(i)].Inizio);
    if (notes[size_t(i)].Nota > kNotaBassoMax) continue;
    index.BassiPerInizio.push_back(i);
    index.InizioBassi.push_back(notes[size_t(i)].Inizio);
  }
  // n entries are enough for each list: a note lies in exactly one node, and a node holds at least
  // one note.
  index.Nodi.reserve(n);
  index.PerInizioNodo.reserve(n);
  index.PerFineNodo.reserve(n);
  std::vector<int32_t> all(n);
  for (size_t k = 0; k < n; ++k) all[k] = int32_t(k);
  BuildNode(notes, std::move(all), index);
}

// Every note with start <= t < end.
template <class Visit>
void NotesSoundingAt(const TNoteAnalisi& a, int64_t t, Visit visit) {
  const TIndiceNote& x = a.Indice;
  // Follows a single path from the root down instead of testing each note; an empty tree is left
  // at once.
  for (int32_t id = x.Nodi.empty() ? -1 : 0; id >= 0;) {
    const TNodoNote& node = x.Nodi[size_t(id)];
    // Left of the centre, the notes of this node end after the centre and so after t: only their
    // starts need testing. The right subtree starts after the centre and cannot sound at t.
    if (t < node.Centro) {
      for (uint32_t k = node.Da; k < node.A; ++k) {
        const int32_t i = x.PerInizioNodo[k];
        if (a.Note[size_t(i)].Inizio > t) break;
        visit(i);
      }
      id = node.Sinistra;
    } else {
      // At or after the centre, the notes of this node have already started, so only their ends
      // need testing. The left subtree has ended by the centre and can be skipped.
      for (uint32_t k = node.Da; k < node.A; ++k) {
        const int32_t i = x.PerFineNodo[k];
        if (a.Note[size_t(i)].Fine <= t) break;
        visit(i);
      }
      id = node.Destra;
    }
  }
}

// Every note starting in (from, to].
template <class Visit>
void NotesStartingIn(const TNoteAnalisi& a, int64_t from, int64_t to, Visit visit) {
  const TIndiceNote& x = a.Indice;
  // The start tick itself is excluded, so this can follow NotesSoundingAt at the same tick without
  // visiting a note twice.
  auto k = std::upper_bound(x.Inizi.begin(), x.Inizi.end(), from) - x.Inizi.begin();
  for (; size_t(k) < x.Inizi.size() && x.Inizi[size_t(k)] <= to; ++k)
    visit(x.PerInizio[size_t(k)]);
}

// Indices of the notes overlapping [t0, t1), in the order read.
void NotesInWindow(const TNoteAnalisi& a, int64_t t0, int64_t t1, std::vector<int32_t>& out) {
  out.clear();
  auto add = [&](int32_t i) { out.push_back(i); };
  // A note overlapping the window either sounds at t0 or starts later, up to t1 - 1. The two sets
  // are disjoint, so there are no duplicates.
  NotesSoundingAt(a, t0, add);
  NotesStartingIn(a, t0, t1 - 1, add);
  // Sorting by note number makes the later floating-point sums run in a fixed order, whatever the
  // shape of the tree.
  std::sort(out.begin(), out.end());
}

}  // namespace

// Resets a, then fills it with the wanted notes, the last end, the tolerance and the index.
// Returns false when the file cannot be read or no note is left after filtering.
bool PreparaNoteAnalisi(const std::string& fileName, const std::vector<int32_t>& channels,
                        TNoteAnalisi& a) {
  a = TNoteAnalisi{};
  TNoteAcc all;
  if (!LeggiNoteAcc(fileName, all, a.PPQ)) return false;
  a.Note.reserve(all.size());
  for (TNotaAcc n : all) {
    // Counting from 0, channel 9 is the General MIDI percussion channel, where note numbers are
    // not pitches; it is left out even when listed.
    if (n.Canale == 9 || !CanaleInElenco(n.Canale, channels)) continue;
    // BuildNode relies on this repair for its positive note lengths, and the last end must be
    // taken after it.
    if (n.Fine <= n.Inizio) n.Fine = n.Inizio + a.PPQ;  // no usable end: one quarter
    a.UltimaFine = std::max(a.UltimaFine, n.Fine);
    a.Note.push_back(n);
  }
  if (a.Note.empty()) return false;
  // A sixty-fourth note: 30 ticks at 480 per quarter. The minimum of 1 covers resolutions below
  // 16.
  a.Tolleranza = std::max<int64_t>(a.PPQ / 16, 1);
  BuildIndex(a.Note, a.Indice);
  return true;
}

// Returns the pitch class of the bass at t, or -1 when nothing qualifies. A low note that has
// already ended still counts, so a short bass note keeps defining the harmony until the next one
// or until four quarters have passed.
int32_t BassoAlTick(const TNoteAnalisi& a, int64_t t) {
  const TIndiceNote& x = a.Indice;
  const int64_t tol = a.Tolleranza;
  // The latest low note started in the four quarters before t, sounding or
  // not; the lowest of those starting together.
  const auto upper = std::upper_bound(x.InizioBassi.begin(), x.InizioBassi.end(), t + tol);
  // With 480 ticks per quarter and a tolerance of 30, a query at 1920 accepts low notes starting
  // from 0 to 1950.
  if (upper != x.InizioBassi.begin() && *(upper - 1) >= t - 4 * int64_t(a.PPQ)) {
    const int64_t latest = *(upper - 1);
    int32_t pitch = 128;
    for (auto k = upper - x.InizioBassi.begin() - 1; k >= 0 && x.InizioBassi[size_t(k)] == latest; --k)
      pitch = std::min<int32_t>(pitch, a.Note[size_t(x.BassiPerInizio[size_t(k)])].Nota);
    return pitch % 12;
  }
  // Else the lowest sounding note, preferring those just struck.
  int32_t fresh = 128, any = 128;
  auto visit = [&](int32_t i) {
    const TNotaAcc& n = a.Note[size_t(i)];
    any = std::min<int32_t>(any, n.Nota);
    if (n.Inizio >= t - tol) fresh = std::min<int32_t>(fresh, n.Nota);
  };
  NotesSoundingAt(a, t, visit);
  // Adds notes struck up to the tolerance after t, so playing slightly behind the beat does not
  // hide the bass.
  NotesStartingIn(a, t, t + tol, visit);
  if (fresh < 128) return fresh % 12;
  if (any < 128) return any % 12;
  return -1;
}

// ---- Chords: the lists ----

namespace {

// The bass as the chord's Basso: a chord tone other than the root makes an
// inversion; anything else gives the root.
void SetBass(TAccordoV2& c, int32_t bass) {
  c.Rivolto = bass >= 0 && bass != c.Radice && NotaDellAccordo(bass, c.Radice, c.Qualita);
  c.Basso = c.Rivolto ? uint8_t(bass) : c.Radice;
}

void Append(TAccordiV2& chords, const TAccordoV2& c) {
  if (chords.size() == chords.capacity()) chords.reserve(std::max<size_t>(64, chords.size() * 2));
  chords.push_back(c);
}

TAccordoV2 MakeChord(int64_t start, int64_t end, int32_t bar, int32_t part, int32_t root,
                     TQualitaAccordoV2 quality) {
  TAccordoV2 c;
  c.Inizio = start;
  c.Fine = end;
  c.Battuta = bar;
  c.Parte = part;
  c.Radice = uint8_t(((root % 12) + 12) % 12);
  c.Qualita = quality;
  return c;
}

}  // namespace

// Extends the last chord instead of adding one when the new chord follows without a gap and has
// the same root, quality and bass. The merged entry keeps the bar and part of its first piece and
// the lower confidence. Calls must come in time order, since only the last entry is compared.
void AggiungiAccordo(TAccordiV2& chords, int64_t start, int64_t end, int32_t bar, int32_t part,
                     int32_t root, double score, TQualitaAccordoV2 quality, int32_t bass) {
  TAccordoV2 c = MakeChord(start, end, bar, part, root, quality);
  // Bonuses can lift a score to 1.12, and penalties can push it below 0.
  c.Confidenza = std::clamp(score, 0.0, 1.0);
  SetBass(c, bass);
  if (!chords.empty()) {
    TAccordoV2& last = chords.back();
    if (last.Fine == start && last.Radice == c.Radice && last.Qualita == c.Qualita &&
        last.Basso == c.Basso) {
      last.Fine = end;
      last.Confidenza = std::min(last.Confidenza, c.Confidenza);
      return;
    }
  }
  Append(chords, c);
}

// Unlike AggiungiAccordo, this does not merge across a bar line, keeps the first confidence and
// accepts a negative confidence, which means no chord was recognised. Adjoining unknown stretches
// of one bar merge with each other, but never with a known chord.
void AggiungiAccordoMovimento(TAccordiV2& chords, int64_t start, int64_t end, int32_t bar,
                              int32_t part, int32_t root, double confidence,
                              TQualitaAccordoV2 quality, int32_t bass) {
  TAccordoV2 c = MakeChord(start, end, bar, part, root, quality);
  c.Confidenza = confidence;
  if (confidence >= 0) SetBass(c, bass);
  else c.Basso = c.Radice;
  if (!chords.empty()) {
    TAccordoV2& last = chords.back();
    const bool bothUnknown = last.Confidenza < 0 && confidence < 0;
    const bool sameChord = last.Confidenza >= 0 && confidence >= 0 && last.Radice == c.Radice &&
                           last.Qualita == c.Qualita && last.Basso == c.Basso;
    if (last.Fine == start && last.Battuta == bar && (bothUnknown || sameChord)) {
      last.Fine = end;
      return;
    }
  }
  Append(chords, c);
}

// ---- Chords: the bar stage ----

namespace {

struct TBarGrid {
  std::vector<int64_t> Start, Length, End, Beat, Split;  // Split -1: none
};

// The beat of a bar: a dotted quarter in compound eighths, else a quarter.
int64_t BeatOf(int32_t ppq, int32_t numerator, int32_t power) {
  // power is the exponent of the denominator, so 3 means eighths. At 480 ticks per quarter, 6/8
  // has a beat of 720, while 3/8 and 4/4 have 480. The result is at least 1 because callers divide
  // by it.
  const int64_t beat = power == 3 && numerator > 3 && numerator % 3 == 0 ? int64_t(ppq) * 3 / 2
                                                                          : int64_t(ppq);
  return std::max<int64_t>(beat, 1);
}

// The arrays are later read with one shared bar index and no further check, so their sizes must
// agree. A different PPQ would put the bars and the notes on different time scales.
bool MapUsable(bool built, const TMappaBattute& map, uint16_t ppq) {
  return built && !map.Inizi.empty() && map.PPQ == ppq &&
         map.Lunghezze.size() == map.Inizi.size() &&
         map.Numeratori.size() == map.Inizi.size() &&
         map.EspDenominatori.size() == map.Inizi.size();
}

void AddGridBar(TBarGrid& g, int64_t start, int64_t length, int64_t beat) {
  g.Start.push_back(start);
  g.Length.push_back(length);
  g.Beat.push_back(beat);
}

void FinishGrid(TBarGrid& g) {
  const size_t n = g.Start.size();
  g.End.resize(n);
  g.Split.assign(n, -1);
  for (size_t b = 0; b < n; ++b) {
    // A bar ends where the next begins, so neighbouring bars leave no gap; only the last bar
    // relies on its own length.
    g.End[b] = b + 1 < n ? g.Start[b + 1] : g.Start[b] + g.Length[b];
    const int64_t beats = g.Length[b] / g.Beat[b];
    // Only bars with an even number of beats can be halved: 4/4 at 480 splits at tick 960 and 6/8
    // at 720, while 3/4 stays whole.
    if (beats >= 2 && beats % 2 == 0) g.Split[b] = g.Start[b] + g.Length[b] / 2;
  }
}

TBarGrid GridFromMap(const TMappaBattute& map, int32_t ppq) {
  TBarGrid g;
  for (size_t b = 0; b < map.Inizi.size(); ++b)
    AddGridBar(g, map.Inizi[b], std::max<int64_t>(map.Lunghezze[b], 1),
               BeatOf(ppq, map.Numeratori[b], map.EspDenominatori[b]));
  FinishGrid(g);
  return g;
}

// Bars of the first metre from tick 0, as many as the bar map would allow.
TBarGrid UniformGrid(const std::string& fileName, int32_t ppq, int64_t lastEnd) {
  int32_t num = 4, power = 2;
  LeggiPrimaFirma(fileName, num, power);
  // For 6/8 at 480 ticks per quarter this is 480 * 4 * 6 / 8 = 1440. If the division reaches 0,
  // the next line falls back to a 4/4 bar.
  int64_t length = int64_t(ppq) * 4 * num / (int64_t(1) << power);
  if (length < 1) length = int64_t(ppq) * 4;
  // The extra bar makes room for the last, partly filled one; kMaxBattute limits the memory used
  // when a file has a very late last note.
  const int64_t bars = std::min<int64_t>(lastEnd / length + 1, kMaxBattute);
  TBarGrid g;
  for (int64_t b = 0; b < bars; ++b) AddGridBar(g, b * length, length, BeatOf(ppq, num, power));
  FinishGrid(g);
  return g;
}

// The bar that holds a tick: bar 0 up to its start, else the last bar
// starting at or before it.
size_t BarOf(const TBarGrid& g, int64_t tick) {
  const auto it = std::upper_bound(g.Start.begin(), g.Start.end(), tick);
  return it == g.Start.begin() ? 0 : size_t(it - g.Start.begin() - 1);
}

struct TBarHist {
  TIst12 Whole{}, First{}, Second{};
  TIst12 BassWhole{}, BassFirst{}, BassSecond{};
};

// The first and the last bar each note reaches: from the bar that holds
// its start to the first bar ending at or after its end (the last bar when
// none does).
struct TBarreNota {
  size_t First = 0, Last = 0;
};

std::vector<TBarreNota> BarsOfNotes(const TNoteAnalisi& a, const TBarGrid& g) {
  std::vector<TBarreNota> out;
  out.reserve(a.Note.size());
  for (const TNotaAcc& n : a.Note) {
    const size_t first = BarOf(g, n.Inizio);
    // The search begins at the first bar, so Last is never before First. An end exactly on a bar
    // line belongs to the earlier bar: with bars of 1920, a note ending at 1920 does not reach bar
    // 1.
    const auto it = std::lower_bound(g.End.begin() + ptrdiff_t(first), g.End.end(), n.Fine);
    out.push_back({first, it == g.End.end() ? g.Start.size() - 1 : size_t(it - g.End.begin())});
  }
  return out;
}

// The histograms of the bars that notes reach, found by bar: a stretch of
// bars without notes costs an index per bar and nothing more.
class TIstBattute {
 public:
  TIstBattute(size_t bars, const std::vector<TBarreNota>& reach) : slot_(bars, -1) {
    // Marks each range by its two ends and sums along the bars, so a long note costs no more than
    // a short one. The extra entry takes the decrement of a note that reaches the last bar.
    std::vector<int32_t> open(bars + 1, 0);
    for (const TBarreNota& r : reach) {
      ++open[r.First];
      --open[r.Last + 1];
    }
    int32_t count = 0, sounding = 0;
    for (size_t b = 0; b < bars; ++b) {
      sounding += open[b];
      if (sounding > 0) slot_[b] = count++;
    }
    hist_.resize(size_t(count));
  }
  // Only for a bar some note reaches.
  TBarHist& Of(size_t bar) { return hist_[size_t(slot_[bar])]; }
  // Null for a bar no note reaches.
  const TBarHist* Find(size_t bar) const {
    return slot_[bar] < 0 ? nullptr : &hist_[size_t(slot_[bar])];
  }
  bool Reached(size_t bar) const { return slot_[bar] >= 0; }

 private:
  std::vector<int32_t> slot_;
  std::vector<TBarHist> hist_;
};

// Compares what the weights depend on besides the notes: bar length, beat, and the position of the
// split relative to the bar start.
bool SameShape(const TBarGrid& g, size_t a, size_t b) {
  const auto split = [&](size_t k) { return g.Split[k] < 0 ? -1 : g.Split[k] - g.Start[k]; };
  return g.End[a] - g.Start[a] == g.End[b] - g.Start[b] && g.Beat[a] == g.Beat[b] &&
         split(a) == split(b);
}

// Each note's weight in every bar it reaches. A bar where no note starts or
// ends, after another such bar of the same shape, is reached by the same
// notes in the same order, each over the whole bar: its pitch histograms
// are those of the bar before, copied rather than summed again, so a note
// held over thousands of bars costs what its two ends cost.
void AddPitchWeights(const TNoteAnalisi& a, const TBarGrid& g, const std::vector<TBarreNota>& reach,
                     TIstBattute& h) {
  const size_t bars = g.Start.size();
  std::vector<uint8_t> edge(bars, 0);
  // A bar with an edge must be summed, and so must the bar after it: a note that starts in a bar
  // may weigh 1.0 there but 0.75 once held over, and one that ends there no longer sounds in the
  // next.
  for (const TBarreNota& r : reach) edge[r.First] = edge[r.Last] = 1;
  std::vector<size_t> summed;
  std::vector<uint8_t> copied(bars, 0);
  for (size_t b = 0; b < bars; ++b) {
    if (!h.Reached(b)) continue;
    if (b > 0 && !edge[b] && !edge[b - 1] && h.Reached(b - 1) && SameShape(g, b, b - 1))
      copied[b] = 1;
    else
      summed.push_back(b);
  }
  for (size_t k = 0; k < a.Note.size(); ++k) {
    const TNotaAcc& n = a.Note[k];
    const int32_t pc = n.Nota % 12;
    // summed is in rising order, so a binary search finds the note's first summed bar and the
    // copied ones are passed over.
    auto it = std::lower_bound(summed.begin(), summed.end(), reach[k].First);
    for (; it != summed.end() && *it <= reach[k].Last; ++it) {
      const size_t b = *it;
      const int64_t s = g.Start[b], e = g.End[b], beat = g.Beat[b], split = g.Split[b];
      TBarHist& hb = h.Of(b);
      AggiungiPeso(hb.Whole, pc, n.Inizio, n.Fine, s, e, beat, a.Tolleranza);
      if (split >= 0) {
        AggiungiPeso(hb.First, pc, n.Inizio, n.Fine, s, split, beat, a.Tolleranza);
        AggiungiPeso(hb.Second, pc, n.Inizio, n.Fine, split, e, beat, a.Tolleranza);
      }
    }
  }
  // Must run after the sums and in rising order: the bar before may itself be a copy, which is
  // then already filled. The bass histograms are not copied, since AddBassCounts fills them cell
  // by cell.
  for (size_t b = 1; b < bars; ++b)
    if (copied[b]) {
      const TBarHist& before = h.Of(b - 1);
      TBarHist& hb = h.Of(b);
      hb.Whole = before.Whole;
      hb.First = before.First;
      hb.Second = before.Second;
    }
}

// The lowest pitch sounding in each cell, 255 where none sounds. The notes
// are taken from the lowest pitch up and each cell is filled once, by the
// first note that covers it: a note held over the whole song costs no more
// than its share of cells.
std::vector<uint8_t> LowestPerCell(const TNoteAnalisi& a, const TGrigliaCelle& cells) {
  const size_t count = size_t(cells.Celle);
  std::vector<uint8_t> lowest(count, 255);
  std::array<std::vector<uint32_t>, 256> byPitch;
  for (size_t k = 0; k < a.Note.size(); ++k) byPitch[a.Note[k].Nota].push_back(uint32_t(k));
  // next[c]: the first cell from c on that is still empty (count: none).
  std::vector<uint32_t> next(count + 1);
  for (size_t c = 0; c <= count; ++c) next[c] = uint32_t(c);
  // A disjoint-set lookup: follows the links to the first empty cell at or after c, then points
  // each visited cell straight at it. Entry count links to itself and stops the search. If cells 0
  // to 3 are filled, empty(2) gives 4.
  const auto empty = [&](size_t c) -> size_t {
    uint32_t root = uint32_t(c);
    while (next[root] != root) root = next[root];
    while (next[c] != root) c = std::exchange(next[c], root);
    return root;
  };
  for (size_t pitch = 0; pitch < byPitch.size(); ++pitch)
    for (uint32_t k : byPitch[pitch]) {
      const TNotaAcc& n = a.Note[k];
      int64_t first = 0, last = 0;
      cells.CelleDellaNota(n.Inizio, n.Fine, first, last);
      if (first > last) continue;
      // Visits only cells still empty. As pitches come in rising order, the first to fill a cell
      // is its lowest, and linking the cell to its neighbour removes it from later searches.
      for (size_t c = empty(size_t(first)); c <= size_t(last); c = empty(c + 1)) {
        lowest[c] = uint8_t(pitch);
        next[c] = uint32_t(c + 1);
      }
    }
  return lowest;
}

// The lowest pitch of every sixteenth, counted into the bass histograms.
void AddBassCounts(const TNoteAnalisi& a, const TBarGrid& g, TIstBattute& h) {
  const TGrigliaCelle cells = GrigliaCelle(a.PPQ, a.UltimaFine);
  const std::vector<uint8_t> lowest = LowestPerCell(a, cells);
  // Cells and bars both rise, so b only moves forward. A cell belongs to the bar, and to the half,
  // that holds its first tick.
  size_t b = 0;
  for (int64_t c = 0; c < cells.Celle; ++c) {
    if (lowest[size_t(c)] == 255) continue;
    const int64_t begin = c * cells.Cella;
    while (b + 1 < g.Start.size() && g.Start[b + 1] <= begin) ++b;
    // A bar whose pitch histogram is empty gets no chord whatever its bass.
    if (!h.Reached(b)) continue;
    TBarHist& hb = h.Of(b);
    const size_t pc = lowest[size_t(c)] % 12;
    hb.BassWhole[pc] += 1;
    if (g.Split[b] < 0) continue;
    (begin < g.Split[b] ? hb.BassFirst : hb.BassSecond)[pc] += 1;
  }
}

struct TScelta {
  double Score = -1;
  int32_t Root = 0, Bass = -1;
  TQualitaAccordoV2 Quality = qaMaggiore;
};

TScelta Best(const TIst12& h, const TIst12& bass, const std::vector<bool>& diatonic) {
  TScelta s;
  s.Score = MigliorAccordo(h, bass, diatonic, s.Root, s.Quality, s.Bass);
  return s;
}

// The choices for the last few histogram pairs: under a held note, or
// where a part repeats a bar, bar after bar asks for the same pair, and
// the answer is the same.
class TScelteRecenti {
 public:
  // The diatonic flags are not part of the comparison, so one object must be used with a single
  // key. Exact equality of doubles is enough here because copied histograms match bit for bit.
  TScelta Best(const TIst12& h, const TIst12& bass, const std::vector<bool>& diatonic) {
    for (const TVoce& v : voci_)
      if (v.Used && v.H == h && v.Bass == bass) return v.Choice;
    TVoce& v = voci_[next_];
    next_ = (next_ + 1) % voci_.size();
    // The qualified name is needed: inside the class, plain Best would find this method and call
    // it again.
    v = {true, h, bass, vek::Best(h, bass, diatonic)};
    return v.Choice;
  }

 private:
  struct TVoce {
    bool Used = false;
    TIst12 H{}, Bass{};
    TScelta Choice;
  };
  // A bar asks for at most three pairs, whole, first half and second half, so with three slots
  // replaced in turn a repeated bar can find all its answers.
  std::array<TVoce, 3> voci_{};
  size_t next_ = 0;
};

void ChordsOfBars(const TBarGrid& g, const TIstBattute& hist, const std::vector<bool>& diatonic,
                  TAccordiV2& chords) {
  TScelteRecenti recent;
  for (size_t b = 0; b < g.Start.size(); ++b) {
    const TBarHist* hb = hist.Find(b);
    if (!hb) continue;  // no note: no chord
    const TBarHist& h = *hb;
    const TScelta whole = recent.Best(h.Whole, h.BassWhole, diatonic);
    // -1 means the histogram is empty, which can happen even for a bar counted as reached.
    if (whole.Score < 0) continue;
    const int32_t bar = int32_t(b);
    if (g.Split[b] >= 0) {
      const TScelta one = recent.Best(h.First, h.BassFirst, diatonic);
      const TScelta two = recent.Best(h.Second, h.BassSecond, diatonic);
      // The halves replace the whole only if both are convincing, differ in root or quality, and
      // beat it by 0.1 on average. With halves at 0.9 and 0.8 the mean is 0.85, so a whole at 0.6
      // is split and one at 0.8 is not. A change of bass alone does not split a bar.
      if (one.Score >= 0.5 && two.Score >= 0.5 &&
          (one.Root != two.Root || one.Quality != two.Quality) &&
          whole.Score + 0.1 <= (one.Score + two.Score) / 2) {
        AggiungiAccordo(chords, g.Start[b], g.Split[b], bar, 0, one.Root, one.Score, one.Quality,
                        one.Bass);
        AggiungiAccordo(chords, g.Split[b], g.End[b], bar, 1, two.Root, two.Score, two.Quality,
                        two.Bass);
        continue;
      }
    }
    AggiungiAccordo(chords, g.Start[b], g.End[b], bar, 0, whole.Root, whole.Score, whole.Quality,
                    whole.Bass);
  }
}

// Weighs each pitch class by its sounding length in quarters, over the whole song and without
// regard to the metre.
TTonalitaV2 KeyOf(const TNoteAnalisi& a) {
  TIst12 h{};
  for (const TNotaAcc& n : a.Note) h[n.Nota % 12] += double(n.Fine - n.Inizio) / double(a.PPQ);
  TTonalitaV2 key;
  StimaTonalita(h, key);
  return key;
}

// The bar stage over prepared notes; the bar map it used, when usable.
bool BarStage(const std::string& fileName, const TNoteAnalisi& a, TAccordiV2& chords,
              TTonalitaV2& key, TMappaBattute& map, bool& mapUsable) {
  // The key comes first because its scale feeds the scoring of the bars. mapUsable tells the
  // caller whether map may be read later: with the uniform grid it may not.
  key = KeyOf(a);
  const std::vector<bool> diatonic = DiatonicFlags(key);
  const bool built = CostruisciMappaBattute(fileName, map, a.UltimaFine);
  mapUsable = MapUsable(built, map, a.PPQ);
  const TBarGrid grid = mapUsable ? GridFromMap(map, a.PPQ) : UniformGrid(fileName, a.PPQ, a.UltimaFine);
  const std::vector<TBarreNota> reach = BarsOfNotes(a, grid);
  TIstBattute hist(grid.Start.size(), reach);
  AddPitchWeights(a, grid, reach, hist);
  AddBassCounts(a, grid, hist);
  ChordsOfBars(grid, hist, diatonic, chords);
  chords.shrink_to_fit();
  return !chords.empty();
}

// An empty channel list means that nothing is recognised, not that the channels are unrestricted.
bool Usable(const std::string& fileName, const std::vector<int32_t>& channels) {
  return !fileName.empty() && FileExists(fileName) && !channels.empty();
}

// ---- Chords: beat refinement ----

// The bar-stage chord sounding at t + tolerance, or nullptr.
const TAccordoV2* ChordAt(const TAccordiV2& chords, int64_t tick) {
  auto it = std::upper_bound(chords.begin(), chords.end(), tick,
                             [](int64_t t, const TAccordoV2& c) { return t < c.Inizio; });
  if (it == chords.begin()) return nullptr;
  --it;
  // Expects chords ordered by start; a tick in a gap between two chords gives nullptr.
  return tick < it->Fine ? &*it : nullptr;
}

// In four beats these are 0 and 2, in two beats both, in three beats only the first.
bool StrongBeat(int64_t j, int64_t beats) { return j == 0 || (beats % 2 == 0 && j == beats / 2); }

// Bars whose bass on a strong beat is no tone of their chord.
std::vector<bool> BarsToRefine(const TNoteAnalisi& a, const TMappaBattute& map,
                               const TAccordiV2& chords) {
  std::vector<bool> marked(map.Inizi.size(), false);
  for (size_t b = 0; b < map.Inizi.size(); ++b) {
    const int64_t length = std::max<int64_t>(map.Lunghezze[b], 1);
    const int64_t beat = BeatOf(a.PPQ, map.Numeratori[b], map.EspDenominatori[b]);
    const int64_t beats = length / beat;
    // A bar of a single beat would gain nothing from a finer division.
    if (beats <= 1) continue;
    // With an odd number of beats both entries are 0, so the first beat is merely tested twice.
    for (int64_t j : {int64_t(0), beats % 2 == 0 ? beats / 2 : int64_t(0)}) {
      const int64_t t = map.Inizi[b] + j * beat;
      const TAccordoV2* chord = ChordAt(chords, t + a.Tolleranza);
      const int32_t bass = BassoAlTick(a, t);
      if (chord && bass >= 0 && !NotaDellAccordo(bass, chord->Radice, chord->Qualita)) {
        marked[b] = true;
        break;
      }
    }
  }
  return marked;
}

// Holds references, so the notes and the flags must outlive it. Window keeps its capacity from
// beat to beat.
struct TBeatContext {
  const TNoteAnalisi& Notes;
  const std::vector<bool>& Diatonic;
  std::vector<int32_t> Window;  // reused
};

// Scores one beat by itself, then prefers to prolong the chord before it if that still explains
// the notes. Only otherwise is the new reading used, or an unknown chord when that reading is
// weak. Beats must come in time order because the last entry of beatChords serves as context.
void RefineBeat(TBeatContext& x, int32_t bar, int64_t j, int64_t beats, int64_t t0, int64_t t1,
                int64_t beat, TAccordiV2& beatChords) {
  const TNoteAnalisi& a = x.Notes;
  TIst12 h{}, bassCounts{};
  NotesInWindow(a, t0, t1, x.Window);
  for (int32_t i : x.Window) {
    const TNotaAcc& n = a.Note[size_t(i)];
    AggiungiPeso(h, n.Nota % 12, n.Inizio, n.Fine, t0, t1, beat, a.Tolleranza);
  }
  // One bass lookup per sixteenth: every 120 ticks at 480 per quarter. The minimum of 1 keeps the
  // loop moving at very low resolutions.
  const int64_t step = std::max<int64_t>(a.PPQ / 4, 1);
  for (int64_t t = t0; t < t1; t += step) {
    const int32_t pc = BassoAlTick(a, t);
    if (pc >= 0) bassCounts[size_t(pc)] += 1;
  }
  const TScelta s = Best(h, bassCounts, x.Diatonic);
  const bool strong = StrongBeat(j, beats);
  const int32_t now = BassoAlTick(a, t0);
  // Even a high score is rejected on a strong beat whose bass is no tone of the chosen chord.
  const bool weak =
      s.Score < 0.5 || (strong && now >= 0 && !NotaDellAccordo(now, s.Root, s.Quality));
  // Doubling avoids rounding: of four beats, 2 and 3 are in the second part; of three beats, only
  // the last is.
  const int32_t part = 2 * j >= beats ? 1 : 0;

  // Only a known chord ending exactly at this beat can be prolonged; an unknown beat or a gap
  // between refined bars breaks the chain.
  if (!beatChords.empty() && beatChords.back().Confidenza >= 0 && beatChords.back().Fine == t0) {
    const TAccordoV2 last = beatChords.back();
    const double total = Sum(h);
    double inside = 0;
    for (int32_t interval : ModelliAccordo[last.Qualita]) inside += h[size_t((last.Radice + interval) % 12)];
    const int32_t before = BassoAlTick(a, t0 - beat);
    // Two ways to keep the chord: 85% of the weight lies on its tones and the strong-beat bass
    // does not contradict it, or half of the weight does and the bass is the same as one beat
    // earlier. With a total of 2, 1.8 inside passes the first test and 1.2 needs the unchanged
    // bass.
    const bool fits = total > 0 && inside / total >= 0.85 &&
                      !(strong && now >= 0 && !NotaDellAccordo(now, last.Radice, last.Qualita));
    const bool sameBass = total > 0 && inside / total >= 0.5 && now >= 0 && now == before;
    if (fits || sameBass) {
      AggiungiAccordoMovimento(beatChords, t0, t1, bar, part, last.Radice, last.Confidenza,
                               last.Qualita, last.Basso);
      return;
    }
  }
  // A weak beat is recorded as unknown, with confidence -1, rather than left out, so the refined
  // bar has no gap.
  if (!weak)
    AggiungiAccordoMovimento(beatChords, t0, t1, bar, part, s.Root, s.Score, s.Quality, s.Bass);
  else
    AggiungiAccordoMovimento(beatChords, t0, t1, bar, part, 0, -1, qaMaggiore, -1);
}

int32_t Refine(const TNoteAnalisi& a, const TMappaBattute& map, const TTonalitaV2& key,
               TAccordiV2& chords) {
  const std::vector<bool> marked = BarsToRefine(a, map, chords);
  const std::vector<bool> diatonic = DiatonicFlags(key);
  TBeatContext x{a, diatonic, {}};
  // Shared by the refined bars, so a chord can carry over from one to the next when they adjoin.
  TAccordiV2 beatChords;
  int32_t refined = 0;
  for (size_t b = 0; b < marked.size(); ++b) {
    if (!marked[b]) continue;
    ++refined;
    const int64_t start = map.Inizi[b], length = std::max<int64_t>(map.Lunghezze[b], 1);
    const int64_t beat = BeatOf(a.PPQ, map.Numeratori[b], map.EspDenominatori[b]);
    const int64_t beats = length / beat;
    for (int64_t j = 0; j < beats; ++j) {
      const int64_t t0 = start + j * beat;
      // The last beat takes the remainder of the bar. A 5/8 bar at 480 is 1200 ticks long and has
      // two beats of 480, so the second runs from 480 to 1200.
      const int64_t t1 = j + 1 == beats ? start + length : t0 + beat;
      RefineBeat(x, int32_t(b), j, beats, t0, t1, beat, beatChords);
    }
  }
  if (refined == 0) return 0;
  TAccordiV2 merged;
  merged.reserve(chords.size() + beatChords.size());
  for (const TAccordoV2& c : chords)
    if (c.Battuta < 0 || size_t(c.Battuta) >= marked.size() || !marked[size_t(c.Battuta)])
      merged.push_back(c);
  merged.insert(merged.end(), beatChords.begin(), beatChords.end());
  // On equal starts the stable sort keeps the bar-stage chords ahead of the beat chords.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const TAccordoV2& l, const TAccordoV2& r) { return l.Inizio < r.Inizio; });
  chords = std::move(merged);
  return refined;
}

}  // namespace

// Runs the bar stage alone. The outputs are reset first, and an exception gives false with an
// empty chord list, so callers need no handler of their own.
bool RilevaAccordiBattute(const std::string& fileName, const std::vector<int32_t>& channels,
                          TAccordiV2& chords, TTonalitaV2& key) {
  chords.clear();
  key = TTonalitaV2{};
  try {
    TNoteAnalisi notes;
    if (!Usable(fileName, channels) || !PreparaNoteAnalisi(fileName, channels, notes)) return false;
    TMappaBattute map;
    bool mapUsable = false;
    return BarStage(fileName, notes, chords, key, map, mapUsable);
  } catch (...) {
    chords.clear();
    return false;
  }
}

bool RilevaAccordiV2(const std::string& fileName, const std::vector<int32_t>& channels,
                     TAccordiV2& chords, TTonalitaV2& key, int32_t& refinedBars) {
  refinedBars = 0;
  chords.clear();
  key = TTonalitaV2{};
  // Declared outside the first try block because the refinement below reads both the notes and the
  // map.
  TNoteAnalisi notes;
  TMappaBattute map;
  bool mapUsable = false;
  try {
    if (!Usable(fileName, channels) || !PreparaNoteAnalisi(fileName, channels, notes)) return false;
    if (!BarStage(fileName, notes, chords, key, map, mapUsable)) return false;
  } catch (...) {
    chords.clear();
    return false;
  }
  // Refinement never fails the recognition: the bar-stage chords stand.
  if (!mapUsable) return true;
  try {
    // The work is done on a copy and moved back only on success, so an exception halfway cannot
    // leave a partly merged list.
    TAccordiV2 refined = chords;
    refinedBars = Refine(notes, map, key, refined);
    chords = std::move(refined);
  } catch (...) {
    refinedBars = 0;
  }
  return true;
}

}  // namespace vek
