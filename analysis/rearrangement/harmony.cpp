/*
 * Finds the chord under a tick and turns chords and styles into the intervals, programs, bass
 * pitches and voicings that generated parts play. AccordoAlTick answers an index into the chord
 * list, and a caller that holds chords over unreliable stretches can build the UltimiAccordiSicuri
 * table once and pass it in. AltezzaBasso and DisposizioneAccordo both take thirds and fifths from
 * TerzaAccordo and QuintaAccordo, so a change to a quality there moves bass and comping together.
 * Nothing is kept between calls.
 */
#include "analysis/rearrangement/harmony.h"

namespace vek {

int32_t AccordoAlTick(const TAccordiV2& chords, int64_t tick, bool holdChords,
                      const TIntArr* lastReliable) {
  // Last chord starting at or before the tick.
  int32_t lo = 0, hi = int32_t(chords.size()) - 1, found = -1;
  // The search needs the chords in order of Inizio; an empty list leaves found at -1.
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (chords[size_t(mid)].Inizio <= tick) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // A chord covers its start but not its end: a tick equal to Fine, or in a gap before the next
  // chord, gives -1 even with holdChords.
  if (found < 0 || chords[size_t(found)].Fine <= tick) return -1;
  if (chords[size_t(found)].Confidenza >= 0) return found;
  if (!holdChords) return -1;
  // A table of another length cannot match this list, so it is passed over and the backward search
  // answers.
  if (lastReliable && lastReliable->size() == chords.size()) return (*lastReliable)[size_t(found)];
  for (int32_t i = found - 1; i >= 0; --i)
    if (chords[size_t(i)].Confidenza >= 0) return i;
  return -1;
}

TIntArr UltimiAccordiSicuri(const TAccordiV2& chords) {
  TIntArr last(chords.size(), -1);
  int32_t reliable = -1;
  for (size_t i = 0; i < chords.size(); ++i) {
    if (chords[i].Confidenza >= 0) reliable = int32_t(i);
    last[i] = reliable;
  }
  return last;
}

int32_t TerzaAccordo(TQualitaAccordoV2 quality) {
  switch (quality) {
    case qaMinore:
    case qaMin7:
    case qaDim:
    case qaMin7b5:
    case qaMinSesta: return 3;
    case qaSus4: return 5;
    case qaSus2: return 2;
    default: return 4;
  }
}

int32_t QuintaAccordo(TQualitaAccordoV2 quality) {
  switch (quality) {
    case qaDim:
    case qaMin7b5: return 6;
    case qaAum: return 8;
    default: return 7;
  }
}

int32_t ProgrammaBasso(TStileRiarr style) {
  switch (style) {
    case srFunk: return 36;         // slap bass 1
    case srJazz:
    case srCountry: return 32;      // acoustic bass
    case srElettronica:
    case srHipHop: return 38;       // synth bass 1
    case srBossa: return 35;        // fretless bass
    default: return 33;             // electric bass (finger)
  }
}

int32_t ProgrammaAccordi(TStileRiarr style) {
  switch (style) {
    case srDisco:
    case srHipHop:
    case srRnB: return 4;           // electric piano 1
    case srRock: return 18;         // rock organ
    case srFunk: return 7;          // clavinet
    case srElettronica: return 62;  // synth brass 1
    case srCountry: return 3;       // honky-tonk piano
    case srReggae: return 16;       // drawbar organ
    default: return 0;              // acoustic grand piano
  }
}

int32_t AltezzaBasso(const TAccordoV2& chord, int32_t selector) {
  if (selector == 0 && chord.Rivolto) return int32_t(chord.Basso) + 36;
  int32_t interval = 0;
  switch (selector) {
    case 1: interval = TerzaAccordo(chord.Qualita); break;
    case 2: interval = QuintaAccordo(chord.Qualita); break;
    case 3: interval = 9; break;
    case 4: interval = 12; break;
    default: break;
  }
  int32_t pitch = int32_t(chord.Radice) + 36 + interval;
  // Folds high notes back into the bass register: root 9 with a fifth is 52 and stays, root 10
  // gives 53 and becomes 41. The octave selector skips this, or it would fall back onto the root.
  if (selector != 4 && pitch > 52) pitch -= 12;
  return pitch;
}

TIntArr DisposizioneAccordo(const TAccordoV2& chord) {
  TIntArr intervals = {0, TerzaAccordo(chord.Qualita), QuintaAccordo(chord.Qualita)};
  switch (chord.Qualita) {
    case qaDom7:
    case qaMin7:
    case qaMin7b5: intervals.push_back(10); break;
    case qaMaj7: intervals.push_back(11); break;
    case qaSesta:
    case qaMinSesta: intervals.push_back(9); break;
    default: break;
  }
  TIntArr pitches;
  pitches.reserve(intervals.size());
  for (int32_t iv : intervals) {
    // Folding to 48..59 and lifting what is under 55 keeps the voices close together. Root 0 with
    // qaMaj7 gives 60, 64, 55, 59; 60 and 59 then clash, and 59 drops to 47.
    int32_t p = (int32_t(chord.Radice) + iv) % 12 + 48;
    if (p < 55) p += 12;
    pitches.push_back(p);
  }
  // A voice a semitone below another goes down an octave, changed in place
  // as the loops go.
  for (size_t i = 0; i < pitches.size(); ++i)
    for (size_t j = 0; j < pitches.size(); ++j)
      if (pitches[i] - pitches[j] == 1) pitches[j] -= 12;
  return pitches;
}

}  // namespace vek
