// The rearrangement end to end: every style on one song made here, the
// failures with their messages, the Latin/Bossa tempo switch, the choice
// of free channels, and the pipeline's step around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "analysis/chords.h"
#include "analysis/rearrangement/events.h"
#include "analysis/rearrangement/generation.h"
#include "analysis/rearrangement/harmony.h"
#include "analysis/rearrangement/rearrange.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/playeroptions.h"
#include "pipeline/midifix.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

constexpr TStileRiarr kStili[] = {srPopVeloce, srBluesShuffle, srBallad,      srDisco, srHouse,
                                  srRock,      srFunk,         srJazz,        srElettronica,
                                  srLatin,     srCountry,      srReggae,      srHipHop, srRnB,
                                  srBossa};

// C F G C Am Dm G7 C: root and the chord's tones above it.
struct Harmony {
  int root;
  std::vector<int> tones;
};
const Harmony kGiro[8] = {{0, {0, 4, 7}}, {5, {0, 4, 7}}, {7, {0, 4, 7}},    {0, {0, 4, 7}},
                          {9, {0, 3, 7}}, {2, {0, 3, 7}}, {7, {0, 4, 7, 10}}, {0, {0, 4, 7}}};

struct SongSpec {
  int bars = 16;
  uint32_t tempo = 500000;
  int num = 4, pow = 2;
  int division = 480;
  bool melody = true, bass = true, piano = true, drums = true;
  int drumBars = -1;       // bars with drums from the start, -1 all
  int firstChordBar = 0;   // bass and piano from this bar on
  int fiveFourFrom = -1;   // the conductor turns to 5/4 at this bar (of num beats)
  int lastBeats = -1;      // beats played in the last bar, -1 all
  int restFrom = -1;       // the parts rest for restBars bars from this bar
  int restBars = 0;
};

// Conductor with tempo, metre and a title; a melody on channel 1 with a
// lyric before every note and a text event; a bass (channel 2), a piano
// strumming triads on every beat (channel 3) and drums (channel 10).
std::vector<uint8_t> Song(const SongSpec& s) {
  const int beat = s.division * 4 >> s.pow;
  const int beats = s.num;
  TrackBuilder conductor, melody, bass, piano, drums;
  conductor.TrackName(0, "Canzone").Tempo(0, s.tempo)
      .Meta(0, 0x58, std::string{char(s.num), char(s.pow), 24, 8});
  if (s.fiveFourFrom >= 0)
    conductor.Meta(uint32_t(s.fiveFourFrom * beats * beat), 0x58, std::string{5, 2, 24, 8});
  conductor.EndOfTrack();
  melody.Program(0, 0, 73).Text(0, "@T Canzone");
  bass.Program(0, 1, 33).Control(0, 1, 7, 100);
  piano.Program(0, 2, 0);
  uint32_t mGap = 0, bGap = 0, pGap = 0, dGap = 0;
  for (int b = 0; b < s.bars; ++b) {
    const Harmony& h = kGiro[b % 8];
    const bool chords = b >= s.firstChordBar;
    const bool rest = b >= s.restFrom && b < s.restFrom + s.restBars;
    for (int k = 0; k < beats; ++k) {
      if (b == s.bars - 1 && s.lastBeats >= 0 && k >= s.lastBeats) break;
      if (rest) {
        mGap += uint32_t(beat);
        bGap += uint32_t(beat);
        pGap += uint32_t(beat);
        dGap += uint32_t(beat);
        continue;
      }
      if (s.melody) {
        const int key = 60 + h.root + h.tones[size_t(k) % h.tones.size()] + (h.root > 5 ? 0 : 12);
        melody.Lyric(mGap, k == 0 ? "\\la" : "la").NoteOn(0, 0, key, 96);
        melody.NoteOff(uint32_t(beat * 3 / 4), 0, key);
        mGap = uint32_t(beat - beat * 3 / 4);
      }
      if (s.bass && chords && k % 2 == 0) {
        bass.NoteOn(bGap, 1, 36 + h.root, 100).NoteOff(uint32_t(beat), 1, 36 + h.root);
        bGap = 0;
      } else {
        bGap += uint32_t(beat);
      }
      if (s.piano && chords) {
        uint32_t gap = pGap;
        for (int t : h.tones) {
          piano.NoteOn(gap, 2, 48 + h.root + t, 80);
          gap = 0;
        }
        gap = uint32_t(beat / 2);
        for (int t : h.tones) {
          piano.NoteOff(gap, 2, 48 + h.root + t);
          gap = 0;
        }
        pGap = uint32_t(beat - beat / 2);
      } else {
        pGap += uint32_t(beat);
      }
      const bool drumBar = s.drums && (s.drumBars < 0 || b < s.drumBars);
      for (int half = 0; half < 2; ++half) {
        if (!drumBar) {
          dGap += uint32_t(beat / 2);
          continue;
        }
        const int key = half == 1 ? 42 : k % 2 == 0 ? 36 : 38;
        drums.NoteOn(dGap, 9, key, 100).NoteOff(30, 9, key);
        dGap = uint32_t(beat / 2 - 30);
      }
    }
  }
  melody.EndOfTrack();
  bass.EndOfTrack();
  piano.EndOfTrack();
  drums.EndOfTrack();
  return BuildSmf({conductor, melody, bass, piano, drums}, {1, s.division});
}

struct Esito {
  bool ok = false;
  int32_t bass = -1, piano = -1;
  std::string report;
  std::string output;  // the working copy after the run
};

Esito Rearrange(const TempDir& dir, const std::vector<uint8_t>& source, TStileRiarr style,
              uint16_t mask = 1, const std::vector<uint8_t>* working = nullptr) {
  const std::string src = WriteFixture(dir.File("song.mid"), source);
  const std::string work = WriteFixture(dir.File("work.mid"), working ? *working : source);
  Esito r;
  r.ok = RiarrangiaMidi(src, work, style, mask, r.bass, r.piano, r.report);
  r.output = ReadWholeFile(work).value_or("");
  return r;
}

TTracceR Tracks(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir.File("read.mid");
  WriteWholeFile(path, bytes);
  uint16_t format = 0, ppq = 0;
  TTracceR t;
  EXPECT_TRUE(LeggiTracceR(path, format, ppq, t));
  return t;
}

// The melody channel's events and every lyric and text event, with ticks.
std::vector<std::pair<int64_t, TByteArr>> Kept(const TTracciaR& t) {
  std::vector<std::pair<int64_t, TByteArr>> out;
  for (int32_t i = 0; i < t.Conteggio; ++i) {
    const TEvR& e = t.Eventi[size_t(i)];
    const bool words = e.Dati.size() > 1 && e.Dati[0] == 0xFF && (e.Dati[1] == 1 || e.Dati[1] == 5);
    if (e.Canale == 0 || words) out.push_back({e.Tick, e.Dati.ToVector()});
  }
  return out;
}

// Note-ons that strike a key still sounding on their channel.
int StrikesOnSoundingKeys(const TTracciaR& t) {
  std::array<std::array<int, 128>, 16> open{};
  int strikes = 0;
  for (int32_t i = 0; i < t.Conteggio; ++i) {
    const TEvR& e = t.Eventi[size_t(i)];
    int& n = open[size_t(e.Canale & 15)][e.Nota];
    if (e.Tipo == kTipoNoteOn) strikes += n++ > 0;
    if (e.Tipo == kTipoNoteOff && n > 0) --n;
  }
  return strikes;
}

// The latest tick of a note event in the tracks.
int64_t LastNoteTick(const TTracceR& tracks, size_t count) {
  int64_t last = -1;
  for (size_t k = 0; k < count; ++k)
    for (int32_t i = 0; i < tracks[k].Conteggio; ++i)
      if (tracks[k].Eventi[size_t(i)].Tipo != kTipoAltro)
        last = std::max(last, tracks[k].Eventi[size_t(i)].Tick);
  return last;
}

bool Paired(const TTracciaR& t) {
  std::array<std::array<int, 128>, 16> open{};
  for (int32_t i = 0; i < t.Conteggio; ++i) {
    const TEvR& e = t.Eventi[size_t(i)];
    if (e.Tipo == kTipoNoteOn) ++open[size_t(e.Canale)][e.Nota];
    if (e.Tipo == kTipoNoteOff && --open[size_t(e.Canale)][e.Nota] < 0) return false;
  }
  for (const auto& row : open)
    for (int n : row)
      if (n != 0) return false;
  return true;
}

}  // namespace

// Every style on the same sixteen bars: the same bytes on every run, every
// new note closed, drums only on channel 10, the bass low and on the
// chord, the melody and the words untouched.
TEST(RiarrangiaMidi, EveryStyleOnOneSong) {
  TempDir dir;
  const std::vector<uint8_t> song = Song({});
  const TTracceR in = Tracks(dir, std::string(song.begin(), song.end()));
  TAccordiV2 chords;
  TTonalitaV2 key;
  int32_t refined = 0;
  const std::string src = WriteFixture(dir.File("chords.mid"), song);
  ASSERT_TRUE(RilevaAccordiV2(src, {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}, chords, key,
                              refined));
  const std::set<int> kit = {35, 36, 37, 38, 39, 42, 44, 45, 46, 47, 48, 49, 50,
                             51, 56, 57, 63, 64, 65, 66, 70, 75};
  for (TStileRiarr style : kStili) {
    SCOPED_TRACE(NomeStileRiarr(style));
    const Esito a = Rearrange(dir, song, style);
    ASSERT_TRUE(a.ok) << a.report;
    const Esito b = Rearrange(dir, song, style);
    EXPECT_EQ(a.output, b.output);
    EXPECT_EQ(a.report, b.report);
    // At 120 beats per minute Latin plays as Bossa nova.
    const std::string name = NomeStileRiarr(style == srLatin ? srBossa : style);
    EXPECT_EQ(a.report.rfind("Riarrangiamento \"" + name + "\": ", 0), 0u);

    const TTracceR out = Tracks(dir, a.output);
    ASSERT_EQ(out.size(), in.size() + 1);
    for (size_t t = 0; t < in.size(); ++t) EXPECT_EQ(Kept(out[t]), Kept(in[t])) << "track " << t;
    const TTracciaR& added = out.back();
    EXPECT_TRUE(Paired(added));
    EXPECT_EQ(StrikesOnSoundingKeys(added), 0);
    const bool hold = style == srLatin || style == srBossa;
    int bassNotes = 0, drumNotes = 0;
    for (int32_t i = 0; i < added.Conteggio; ++i) {
      const TEvR& e = added.Eventi[size_t(i)];
      if (e.Tipo != kTipoNoteOn) continue;
      EXPECT_NE(e.Canale, 0);
      if (e.Canale == 9) {
        ++drumNotes;
        EXPECT_TRUE(kit.count(e.Nota)) << int(e.Nota);
      }
      if (e.Canale != a.bass) continue;
      ++bassNotes;
      EXPECT_GE(e.Nota, 24);
      EXPECT_LE(e.Nota, 59);
      const int32_t c = AccordoAlTick(chords, e.Tick, hold);
      ASSERT_GE(c, 0) << e.Tick;
      const TAccordoV2& ch = chords[size_t(c)];
      const bool sixth = (e.Nota - ch.Radice + 12) % 12 == 9;
      EXPECT_TRUE(NotaDellAccordo(e.Nota % 12, ch.Radice, ch.Qualita) || sixth)
          << int(e.Nota) << " at " << e.Tick;
    }
    EXPECT_GT(bassNotes, 16);
    EXPECT_GT(drumNotes, 16 * 4);
  }
}

// A song that stops on the second beat of its last bar: the chords of that
// bar reach its end, but the new parts stop with the song's last note,
// none of them starting after it.
TEST(RiarrangiaMidi, TheNewPartsEndWithTheSong) {
  TempDir dir;
  SongSpec spec;
  spec.lastBeats = 2;
  const std::vector<uint8_t> song = Song(spec);
  const TTracceR in = Tracks(dir, std::string(song.begin(), song.end()));
  const int64_t end = LastNoteTick(in, in.size());
  ASSERT_EQ(end, 15 * 1920 + 480 + 360);  // the melody's last note-off
  for (TStileRiarr style : kStili) {
    SCOPED_TRACE(NomeStileRiarr(style));
    const Esito a = Rearrange(dir, song, style);
    ASSERT_TRUE(a.ok) << a.report;
    const TTracceR out = Tracks(dir, a.output);
    ASSERT_EQ(out.size(), in.size() + 1);
    const TTracciaR& added = out.back();
    EXPECT_EQ(LastNoteTick(out, out.size()), end);
    EXPECT_LE(added.TickFine, end);
    int lastBar = 0;
    for (int32_t i = 0; i < added.Conteggio; ++i) {
      const TEvR& e = added.Eventi[size_t(i)];
      if (e.Tipo != kTipoNoteOn) continue;
      EXPECT_LT(e.Tick, end);
      lastBar += e.Tick >= 15 * 1920;
    }
    EXPECT_GT(lastBar, 0);  // the last bar's two beats are played
  }
}

namespace {

// The programs the new track sets at tick 0, by channel.
std::map<int, int> SetUpPrograms(const TTracciaR& added) {
  std::map<int, int> programs;
  for (int32_t i = 0; i < added.Conteggio; ++i) {
    const TEvR& e = added.Eventi[size_t(i)];
    if (e.Tick == 0 && e.Dati.size() == 2 && (e.Dati[0] & 0xF0) == 0xC0)
      programs[e.Dati[0] & 0x0F] = e.Dati[1];
  }
  return programs;
}

// Kept parts (a long high note a bar) on the given channels.
TrackBuilder KeptParts(std::vector<int> channels) {
  TrackBuilder t;
  for (int b = 0; b < 16; ++b) {
    uint32_t gap = 0;
    for (int ch : channels) {
      t.NoteOn(gap, ch, 72 + kGiro[b % 8].root % 5, 50);
      gap = 0;
    }
    gap = 1920;
    for (int ch : channels) {
      t.NoteOff(gap, ch, 72 + kGiro[b % 8].root % 5);
      gap = 0;
    }
  }
  return t.EndOfTrack();
}

std::vector<uint8_t> WithTrack(std::vector<uint8_t> file, const TrackBuilder& t) {
  file[11] = uint8_t(file[11] + 1);
  for (uint8_t c : std::string("MTrk")) file.push_back(c);
  const uint32_t n = uint32_t(t.Body().size());
  for (int s = 24; s >= 0; s -= 8) file.push_back(uint8_t(n >> s));
  file.insert(file.end(), t.Body().begin(), t.Body().end());
  return file;
}

// The new track's note-ons in [from, to), with their ticks and bytes.
std::vector<std::pair<int64_t, TByteArr>> NoteOns(const TTracciaR& added, int64_t from = 0,
                                                  int64_t to = INT64_MAX) {
  std::vector<std::pair<int64_t, TByteArr>> out;
  for (int32_t i = 0; i < added.Conteggio; ++i) {
    const TEvR& e = added.Eventi[size_t(i)];
    if (e.Tipo == kTipoNoteOn && e.Tick >= from && e.Tick < to)
      out.push_back({e.Tick, e.Dati.ToVector()});
  }
  return out;
}

}  // namespace

// A song whose timeline runs on far past its notes, by a note held for
// thousands of bars or an event thousands of bars later, is rearranged
// over its notes exactly as the song that ends with them, and gets nothing
// beyond the bars its notes keep live (the bar after the last strike, or
// the most a held note may keep): the work follows what the song plays,
// not how far its timeline reaches.
TEST(RiarrangiaMidi, NothingGeneratedOverAStretchWithoutNotes) {
  constexpr int kBars = 13, kFar = 5000;
  constexpr int64_t kBar = 1920, kEnd = kBars * kBar;
  const auto withTail = [](uint32_t heldFor, uint32_t textAfter) {
    TrackBuilder t;
    t.NoteOn(uint32_t(kEnd - kBar), 2, 69, 70).NoteOff(heldFor, 2, 69);
    if (textAfter > 0) t.Text(textAfter, "fine");
    SongSpec spec;
    spec.bars = kBars;
    spec.drums = false;  // every bar is then open to the new drums
    return WithTrack(Song(spec), t.EndOfTrack());
  };
  const std::vector<uint8_t> compact = withTail(uint32_t(kBar), 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> song;
    int64_t nothingFrom;
  };
  const Case cases[] = {
      {"held note", withTail(uint32_t(kFar * kBar), 0), (kBars - 1 + kBattuteNotaTenuta) * kBar},
      {"late event", withTail(uint32_t(kBar), uint32_t(kFar * kBar)), kEnd + kBar},
  };
  TempDir dir;
  for (TStileRiarr style : {srPopVeloce, srDisco, srLatin}) {
    const Esito base = Rearrange(dir, compact, style);
    ASSERT_TRUE(base.ok) << base.report;
    const TTracceR baseTracks = Tracks(dir, base.output);
    const auto expected = NoteOns(baseTracks.back(), 0, kEnd);
    ASSERT_GT(expected.size(), size_t(kBars * 8));
    for (const Case& c : cases) {
      SCOPED_TRACE(NomeStileRiarr(style) + ", " + c.name);
      const Esito r = Rearrange(dir, c.song, style);
      ASSERT_TRUE(r.ok) << r.report;
      const TTracceR out = Tracks(dir, r.output);
      EXPECT_EQ(NoteOns(out.back(), 0, kEnd), expected);
      EXPECT_TRUE(NoteOns(out.back(), c.nothingFrom).empty());
    }
  }
}

namespace {

// An organ chord, low and quiet, struck at the first bar of a stop and held
// through it, or struck again at every bar of it.
TrackBuilder OrganChord(int from, int bars, bool restrike) {
  constexpr int kKeys[] = {48, 52, 55};
  TrackBuilder t;
  t.Program(0, 4, 19);
  uint32_t gap = uint32_t(from * 1920);
  for (int k = 0; k < (restrike ? bars : 1); ++k) {
    for (int key : kKeys) {
      t.NoteOn(gap, 4, key, 40);
      gap = 0;
    }
    gap = uint32_t((restrike ? 1 : bars) * 1920);
    for (int key : kKeys) {
      t.NoteOff(gap, 4, key);
      gap = 0;
    }
  }
  return t.EndOfTrack();
}

}  // namespace

// The song stops and holds one chord, in its middle or at its end: the new
// parts play on under every bar of it, up to the bars a held note may keep
// live, exactly as under the same chord struck again at every bar. A bar
// held on past them gets no notes but makes its draws, so every note after
// it keeps its velocity.
TEST(RiarrangiaMidi, NewPartsPlayOnUnderAHeldChord) {
  constexpr int64_t kBar = 1920;
  struct Case {
    const char* name;
    int before, held, after;
  };
  const Case cases[] = {
      {"a stop of four bars", 6, 4, 6},
      {"a final chord of four bars", 12, 4, 0},
      {"a stop held past the bound", 8, kBattuteNotaTenuta + 2, 6},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SongSpec spec;
    spec.bars = c.before + c.held + c.after;
    spec.drums = false;  // every bar is then open to the new drums
    spec.restFrom = c.before;
    spec.restBars = c.held;
    const std::vector<uint8_t> held = WithTrack(Song(spec), OrganChord(c.before, c.held, false));
    const std::vector<uint8_t> struck = WithTrack(Song(spec), OrganChord(c.before, c.held, true));
    // The bars of the stop past those the held chord keeps live.
    const int64_t deadFrom = (c.before + std::min(c.held, kBattuteNotaTenuta)) * kBar;
    const int64_t deadTo = (c.before + c.held) * kBar;
    for (TStileRiarr style : {srPopVeloce, srDisco, srJazz, srLatin}) {
      SCOPED_TRACE(NomeStileRiarr(style) + ", " + c.name);
      const Esito h = Rearrange(dir, held, style), r = Rearrange(dir, struck, style);
      ASSERT_TRUE(h.ok) << h.report;
      ASSERT_TRUE(r.ok) << r.report;
      const TTracciaR reference = Tracks(dir, r.output).back(), out = Tracks(dir, h.output).back();
      for (int64_t b = c.before; b < c.before + c.held; ++b) {
        const size_t struckNotes = NoteOns(reference, b * kBar, (b + 1) * kBar).size();
        ASSERT_GE(struckNotes, 8u) << "bar " << b;
        const size_t written = NoteOns(out, b * kBar, (b + 1) * kBar).size();
        EXPECT_EQ(written, b * kBar < deadFrom ? struckNotes : 0) << "bar " << b;
      }
      std::vector<std::pair<int64_t, TByteArr>> expected = NoteOns(reference, 0, deadFrom);
      const auto after = NoteOns(reference, deadTo);
      expected.insert(expected.end(), after.begin(), after.end());
      EXPECT_EQ(NoteOns(out), expected);
    }
  }
}

namespace {

std::vector<uint8_t> Garbage() { return {'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'}; }

}  // namespace

TEST(RiarrangiaMidi, EachFailureWithItsMessageAndTheCopyUntouched) {
  SongSpec fiveFour;
  fiveFour.num = 5;
  SongSpec noAccompaniment;
  noAccompaniment.bass = noAccompaniment.piano = false;
  SongSpec noMelody;
  noMelody.melody = false;
  noMelody.piano = false;
  SongSpec chordsAfterDrums;
  chordsAfterDrums.drumBars = 4;
  chordsAfterDrums.firstChordBar = 4;
  chordsAfterDrums.bars = 8;
  SongSpec otherPpq;
  otherPpq.division = 960;
  const std::vector<uint8_t> song = Song({}), garbage = Garbage();
  const std::vector<uint8_t> ppq960 = Song(otherPpq);
  struct {
    const char* name;
    std::vector<uint8_t> source;
    uint16_t mask;
    const std::vector<uint8_t>* working;
    const char* message;
    bool channels;
  } cases[] = {
      {"no melody", Song(noMelody), 0, nullptr,
       "Non riesco a capire quale canale porta la melodia: impostalo con il cursore del canale "
       "da silenziare.",
       false},
      {"no bars", garbage, 1, &song, "Non riesco a leggere le battute del brano.", false},
      {"5/4", Song(fiveFour), 1, nullptr,
       "Il riarrangiamento funziona sui brani in 4/4, 3/4 e 12/8.", false},
      {"no accompaniment", Song(noAccompaniment), 1, nullptr,
       "Non riesco a riconoscere gli accordi: nessuna nota di accompagnamento.", false},
      {"copy unreadable", song, 1, &garbage, "Non riesco a leggere il MIDI da riarrangiare.",
       false},
      {"copy at another PPQ", song, 1, &ppq960,
       "La risoluzione del MIDI (PPQ) non coincide con quella dell'originale.", false},
      {"chords only outside the drum bars", Song(chordsAfterDrums), 1, nullptr,
       "Nessuna battuta riarrangiata: gli accordi non coprono il brano.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Esito r = Rearrange(dir, c.source, srPopVeloce, c.mask, c.working);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.report, c.message);
    const std::vector<uint8_t>& working = c.working ? *c.working : c.source;
    EXPECT_EQ(r.output, std::string(working.begin(), working.end()));
    EXPECT_EQ(r.bass >= 0 && r.piano >= 0, c.channels);
    // Every message has its English form in the dictionary.
    SetUiLanguage(ulEN);
    const std::string english = Rearrange(dir, c.source, srPopVeloce, c.mask, c.working).report;
    SetUiLanguage(ulIT);
    EXPECT_FALSE(english.empty());
    EXPECT_NE(english, r.report);
  }
  SetUiLanguage(ulEN);
  TempDir dir;
  EXPECT_EQ(Rearrange(dir, song, srRock, 1, &garbage).report,
            "I cannot read the MIDI to rearrange.");
  SetUiLanguage(ulIT);
}

// A song may hold a few bars in other metres (they get nothing): at most
// a tenth of its bars, and at least 2.
TEST(RiarrangiaMidi, AFewBarsInOtherMetresAreLeftAlone) {
  struct {
    int bars, fiveFourFrom, odd;
    bool ok;
  } cases[] = {{30, 27, 3, true}, {30, 26, 4, false}, {12, 10, 2, true}, {12, 9, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.odd) + " of " + std::to_string(c.bars));
    SongSpec spec;
    spec.bars = c.bars;
    spec.fiveFourFrom = c.fiveFourFrom;
    TempDir dir;
    const std::vector<uint8_t> song = Song(spec);
    TMappaBattute map;
    ASSERT_TRUE(CostruisciMappaBattute(WriteFixture(dir.File("map.mid"), song), map, 0));
    ASSERT_EQ(map.Numeratori.size(), size_t(c.bars));
    EXPECT_EQ(std::count(map.Numeratori.begin(), map.Numeratori.end(), 5), c.odd);
    const Esito r = Rearrange(dir, song, srPopVeloce);
    EXPECT_EQ(r.ok, c.ok) << r.report;
    if (!c.ok) {
      EXPECT_EQ(r.report, "Il riarrangiamento funziona sui brani in 4/4, 3/4 e 12/8.");
    }
  }
}

TEST(RiarrangiaMidi, NoFreeChannelForBassAndPiano) {
  // Every channel but the melody and the drums holds a part the run keeps.
  SongSpec spec;
  spec.bass = spec.piano = false;
  TempDir dir;
  const Esito r = Rearrange(
      dir, WithTrack(Song(spec), KeptParts({1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15})),
      srPopVeloce);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.report,
            "Servono due canali MIDI liberi per basso e pianoforte: il brano li usa tutti.");
  EXPECT_EQ(r.bass, -1);
  EXPECT_EQ(r.piano, -1);
}

TEST(RiarrangiaMidi, AFailedWriteLeavesTheCopy) {
  TempDir dir;
  const std::vector<uint8_t> song = Song({});
  // The writer's temporary name is taken by a folder.
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("work.mid.riarr.tmp")));
  const Esito r = Rearrange(dir, song, srRock);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.report, "Non riesco a scrivere il MIDI riarrangiato.");
  EXPECT_EQ(r.output, std::string(song.begin(), song.end()));
  EXPECT_GE(r.bass, 0);
  EXPECT_GE(r.piano, 0);
}

TEST(RiarrangiaMidi, LatinBecomesBossaUpTo128Beats) {
  struct {
    uint32_t tempo;
    const char* name;
  } cases[] = {{468750, "Bossa nova"}, {466926, "Latin"}, {400000, "Latin"}};
  for (auto c : cases) {
    SCOPED_TRACE(c.tempo);
    SongSpec spec;
    spec.tempo = c.tempo;
    TempDir dir;
    const Esito r = Rearrange(dir, Song(spec), srLatin);
    ASSERT_TRUE(r.ok) << r.report;
    EXPECT_EQ(r.report.rfind(std::string("Riarrangiamento \"") + c.name + "\"", 0), 0u);
  }
}

TEST(RiarrangiaMidi, DiscoTakesTheFreeChannelsInOrder) {
  // The song's bass (channel 2) and piano (3) are replaced and freed;
  // channels 4 and 5 are unused; the rest keep parts.
  TempDir dir;
  const std::vector<uint8_t> four =
      WithTrack(Song({}), KeptParts({5, 6, 7, 8, 10, 11, 12, 13, 14, 15}));
  Esito r = Rearrange(dir, four, srDisco);
  ASSERT_TRUE(r.ok) << r.report;
  EXPECT_EQ(r.bass, 1);
  EXPECT_EQ(r.piano, 2);
  std::map<int, int> programs = SetUpPrograms(Tracks(dir, r.output).back());
  EXPECT_EQ(programs, (std::map<int, int>{{1, 33}, {2, 4}, {3, 27}, {4, 48}, {9, 0}}));
  EXPECT_NE(r.report.find("Nuovi canali: batteria 10, basso 2, pianoforte 3. Melodia"),
            std::string::npos);

  const std::vector<uint8_t> five =
      WithTrack(Song({}), KeptParts({6, 7, 8, 10, 11, 12, 13, 14, 15}));
  r = Rearrange(dir, five, srDisco);
  ASSERT_TRUE(r.ok) << r.report;
  programs = SetUpPrograms(Tracks(dir, r.output).back());
  EXPECT_EQ(programs, (std::map<int, int>{{1, 33}, {2, 4}, {3, 27}, {4, 48}, {5, 61}, {9, 0}}));
}

TEST(RiarrangiaMidi, MelodyFoundWhenNotGivenAndReportedInTheMask) {
  TempDir dir;
  const Esito r = Rearrange(dir, Song({}), srCountry, 0x0200);  // bit 9 alone counts as none
  ASSERT_TRUE(r.ok) << r.report;
  EXPECT_NE(r.report.find("Melodia (canali con maschera 1)"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("  canale 2: basso -> sostituito\n  canale 3: accordi ritmici -> "
                          "sostituito\n"),
            std::string::npos)
      << r.report;
}

// The pipeline's step 12: a style without "keep the instruments" rewrites
// the song; when the song cannot be rearranged the first line of the
// reason is left for the status line and the chain goes on.
TEST(MidiFixRearrangement, RunsForAStyleAndLeavesTheReasonOtherwise) {
  TempDir dir;
  TPlayerOptions p = DefaultPlayerOptions();
  p.MidiCleanup = p.Humanization = p.Groove = p.ChannelBalance = p.ReduceDoublings = false;
  p.ChoirToStrings = p.PianoDynamics = p.WindBreath = p.InstrumentCorrections = false;
  p.DrumStereo = false;
  p.MidiStyle = 1;  // Rock
  TMidiFixOptions o = BuildMidiFixOptions(p, 0, 0);
  const std::string song = WriteFixture(dir.File("ok.mid"), Song({}));
  std::string out;
  ASSERT_TRUE(MidiFix(song, song, o, out));
  EXPECT_EQ(RearrangeMessage(), "");
  // The new piano part is Rock's organ on the freed channel 3.
  bool organ = false;
  for (const TTracciaR& t : Tracks(dir, *ReadWholeFile(out)))
    for (int32_t i = 0; i < t.Conteggio; ++i)
      organ = organ || t.Eventi[size_t(i)].Dati == TByteArr{0xC2, 18};
  EXPECT_TRUE(organ);
  DeleteFileIfExists(out);

  SongSpec fiveFour;
  fiveFour.num = 5;
  const std::string odd = WriteFixture(dir.File("odd.mid"), Song(fiveFour));
  MidiFix(odd, odd, o, out);
  EXPECT_EQ(RearrangeMessage(), "Il riarrangiamento funziona sui brani in 4/4, 3/4 e 12/8.");
  if (!out.empty()) DeleteFileIfExists(out);

  o.MidiKeepInstr = true;  // the style pass alone
  MidiFix(odd, odd, o, out);
  EXPECT_EQ(RearrangeMessage(), "");
  if (!out.empty()) DeleteFileIfExists(out);
}
