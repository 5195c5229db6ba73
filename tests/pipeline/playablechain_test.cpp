// The whole preparation leaves every song playable, whatever instruments
// play it and whatever the user chose: for each family of eight programs,
// each style, with and without the rearrangement and the family
// corrections, with the instruments kept and after a transposition down,
// songs shaped the way the passes find hard come out with
//  - no note starting under a bend the chain left off centre, on a channel
//    whose song never bends;
//  - no more notes left sounding at the end than the song leaves;
//  - every wheel the chain moved brought back to the centre by the end;
//  - its tempo changes, words and texts where and as they were written.
// Every case runs the real chain some four hundred times: the songs are
// small, but for the one that must be long to spend the allowance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/playeroptions.h"
#include "engine/fluidsynth_prepare.h"
#include "pipeline/midifix.h"
#include "tests/family/invariants.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/songgenerator.h"
#include "tests/support/timedsong.h"

using namespace vek;
using namespace vektest;

namespace {

constexpr int kCentre = 8192;

// ---- Songs ------------------------------------------------------------------

// Every song plays programs of one family: base, base + 1, ... on its
// melodic channels in turn.
int ProgramOf(int base, int ch) { return base + ch % 8; }

Events Conductor(int usPerQuarter = 500000) {
  const std::string tempo = {char(usPerQuarter >> 16), char((usPerQuarter >> 8) & 0xFF),
                             char(usPerQuarter & 0xFF)};
  return {MetaAt(0, 0x51, tempo), MetaAt(0, 0x58, std::string{4, 2, 24, 8})};
}

void Play(Events& e, int64_t on, int64_t off, int ch, int key, int vel = 96) {
  e.push_back(On(on, ch, key, vel));
  e.push_back(Off(off, ch, key));
}

// A plain rock beat on the drum channel: kick, snare, hats, every `beat`.
Events Beat(int64_t from, int64_t to, int64_t beat) {
  Events e;
  for (int64_t t = from, k = 0; t < to; t += beat, ++k) {
    Play(e, t, t + beat / 4, 9, k % 2 == 0 ? 36 : 38, 100);
    Play(e, t, t + beat / 4, 9, 42, 70);
  }
  return e;
}

// Two notes a semitone apart struck at one tick on the first channels and
// then a line: the wind grace glide must not take the lower for a grace
// note of the upper and draw a run of no length. At 96 ticks a beat.
std::vector<uint8_t> SemitonesSong(int base) {
  Events band = {Pc(0, 0, ProgramOf(base, 0)), Pc(0, 1, ProgramOf(base, 1)),
                 Pc(0, 2, ProgramOf(base, 2))};
  // Channel 0: keys 32 and 33 together, then a bass line of eighths.
  Play(band, 426, 468, 0, 32);
  Play(band, 426, 520, 0, 33);
  static const int line[] = {36, 38, 40, 41, 43, 41, 40, 38};
  for (int k = 0; k < 24; ++k) Play(band, 576 + 48 * k, 576 + 48 * k + 40, 0, line[k % 8]);
  // Channel 1: a line doubled a semitone apart, then the line alone.
  for (int k = 0; k < 8; ++k) {
    const int key = 62 + line[k % 8] - 36;
    Play(band, 384 + 96 * k, 384 + 96 * k + 80, 1, key);
    Play(band, 384 + 96 * k, 384 + 96 * k + 80, 1, key + 1);
  }
  for (int k = 0; k < 12; ++k) {
    const int key = 62 + line[k % 8] - 36;
    Play(band, 1152 + 48 * k, 1152 + 48 * k + 44, 1, key);
  }
  // Channel 2: chords of a bar.
  for (int bar = 0; bar < 6; ++bar)
    for (int i : {0, 3, 7}) Play(band, 384 * bar, 384 * bar + 380, 2, 55 + i);
  return Song({Conductor(), band + Beat(0, 2304, 96)}, 96);
}

// Wind lines whose pitch curves spend the whole allowance of generated
// events (32,768 and two per event the song holds): six channels of notes
// of 24 s under a vibrato, `together` channels that play notes of 0.72 s
// together every ten seconds, and the rest of fourteen playing short
// separate notes that take a breath attack each. Each of those playing
// together leaves its wheel to be centred at its next note, ten seconds
// later, and the attacks between use up what is left of the allowance in
// one of those rests: more channels wait for their centring than the few
// events the attacks cannot use. In which rest that happens depends on the
// family's curves, so the song comes with five and with six together.
std::vector<uint8_t> LongNotesSong(int base, size_t together) {
  constexpr int64_t kSecond = 960;  // at 480 ticks and 120 beats a minute
  constexpr int64_t kEnd = 240 * kSecond;
  Events band;
  // Programs base..base+3: the winds of the family that the breath bends.
  auto program = [&](int ch) { band.push_back(Pc(0, ch, base + ch % 4)); };
  for (int ch = 0; ch < 6; ++ch) {
    program(ch);
    for (int64_t on = 40 * ch, k = 0; on + 24 * kSecond < kEnd; on += 25 * kSecond, ++k)
      Play(band, on, on + 24 * kSecond, ch, 60 + 4 * ch + k % 3, 90);
  }
  const int others[] = {6, 7, 8, 10, 11, 12, 13, 14};
  for (size_t i = 0; i < 8; ++i) {
    const int ch = others[i];
    program(ch);
    if (i < together) {
      for (int64_t on = 5 * kSecond, k = 0; on + kSecond < kEnd; on += 10 * kSecond, ++k)
        Play(band, on, on + 691, ch, 55 + ch + k % 5, 90);
    } else {
      for (int64_t on = 72 * int64_t(i), k = 0; on + 240 < kEnd; on += 288, ++k)
        Play(band, on, on + 240, ch, 62 + k % 7, 80);
    }
  }
  return Song({Conductor(), band});
}

// A band whose chords stop on a bar and hold it three bars, then play on,
// and end on a chord held four bars.
std::vector<uint8_t> HeldChordsSong(int base) {
  constexpr int64_t kBar = 1920;
  Events band;
  for (int ch = 0; ch < 4; ++ch) band.push_back(Pc(0, ch, ProgramOf(base, ch)));
  static const int roots[] = {48, 53, 55, 50};
  auto bars = [&](int from, int to) {
    for (int bar = from; bar < to; ++bar) {
      const int64_t t = bar * kBar;
      const int root = roots[bar % 4];
      for (int q = 0; q < 4; ++q) {
        Play(band, t + q * 480, t + q * 480 + 400, 0, 72 + (q + bar) % 5);
        Play(band, t + q * 480, t + q * 480 + 440, 1, root - 12);
      }
      for (int i : {0, 4, 7}) Play(band, t, t + kBar - 20, 2, root + i);
    }
  };
  auto held = [&](int bar, int length) {
    const int64_t t = bar * kBar, end = t + length * kBar;
    Play(band, t, end, 0, 72);
    Play(band, t, end, 1, 36);
    for (int i : {0, 4, 7}) {
      Play(band, t, end, 2, 48 + i);
      Play(band, t, end, 3, 60 + i);
    }
  };
  bars(0, 4);
  held(4, 3);
  bars(7, 11);
  held(11, 4);
  return Song({Conductor(), band + Beat(0, 4 * kBar, 480) + Beat(7 * kBar, 11 * kBar, 480)});
}

// A line of two-tick notes with a program change before each, a key struck
// twice inside one sixteenth (a quantising style puts both at one tick)
// and now and then twice at one tick, over a bass and chords.
Events ProgramChurnBand(int base) {
  Events band = {Pc(0, 1, ProgramOf(base, 1)), Pc(0, 2, ProgramOf(base, 2))};
  for (int k = 0; k < 48; ++k) {
    const int64_t grid = 240 + 240 * k;
    const int key = 60 + (k * 5) % 12;
    band.push_back(Pc(grid - 30, 0, ProgramOf(base, k)));
    Play(band, grid - 25, grid - 23, 0, key);
    band.push_back(Pc(grid + 5, 0, ProgramOf(base, k + 3)));
    Play(band, grid + 20, grid + 22, 0, key);
    if (k % 4 == 0) Play(band, grid + 20, grid + 22, 0, key);
  }
  for (int beat = 0; beat < 24; ++beat) {
    const int64_t t = 480 * beat;
    Play(band, t, t + 440, 1, 36 + (beat / 4) % 3 * 2);
    for (int i : {0, 4, 7}) Play(band, t, t + 230, 2, 60 + (beat / 4) % 3 * 2 + i);
  }
  return band + Beat(0, 480 * 24, 480);
}

std::vector<uint8_t> ProgramChurnSong(int base) {
  return Song({Conductor(), ProgramChurnBand(base)});
}

// The same band in one track (format 0), as many karaoke files come, with
// its name, words and texts and a change of tempo among the notes: what a
// pass drops or moves there, it must not take from them.
std::vector<uint8_t> OneTrackSong(int base) {
  static const char* words[] = {"\\Pri", "ma ", "ri", "ga ", "/poi ", "al", "tra "};
  Events song = Conductor(600000) + ProgramChurnBand(base);
  song.push_back(MetaAt(0, 0x03, "Una traccia"));
  song.push_back(MetaAt(0, 0x01, "@T Una traccia"));
  for (int k = 0; k < 48; ++k) song.push_back(MetaAt(240 + 240 * k - 25, 0x05, words[k % 7]));
  song.push_back(MetaAt(480 * 12, 0x51, std::string{0x07, (char)0xA1, 0x20}));
  song.push_back(MetaAt(480 * 12, 0x01, "seconda strofa"));
  SmfOptions format0;
  format0.format = 0;
  return BuildSmf({Track(song)}, format0);
}

// A generated band of lines, chords, pedals and bends, every melodic
// channel playing the family.
std::string OrdinarySong(int base, uint32_t seed) {
  std::vector<int> programs(16, -1);
  for (int ch = 0; ch < 16; ++ch)
    if (ch != 9) programs[size_t(ch)] = ProgramOf(base, ch);
  return GenerateSong(seed, 800, programs);
}

struct TSong {
  std::string Name;
  std::string Bytes;
  // The long-note song costs more than all the others together, and a
  // style or a rearrangement finds in it neither bass nor chords to
  // change: it runs under the song's own arrangement only.
  bool EveryStyle = true;
};

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::vector<TSong> SongsOf(int base) {
  return {{"semitones", Text(SemitonesSong(base))},
          {"longnotes5", Text(LongNotesSong(base, 5)), false},
          {"longnotes6", Text(LongNotesSong(base, 6)), false},
          {"heldchords", Text(HeldChordsSong(base))},
          {"programchurn", Text(ProgramChurnSong(base))},
          {"onetrack", Text(OneTrackSong(base))},
          {"ordinary", OrdinarySong(base, 33u + uint32_t(base))}};
}

// ---- Option sets ------------------------------------------------------------

struct TOptionSet {
  std::string Name;
  TMidiFixOptions Opts;
};

// A transposition down moves the notes before the chain runs, and the
// chain's first step raises the guitar and bass notes it pushed below
// their instruments' lowest strings.
constexpr int kTransposeDown = -7;

// The default options under every style, with and without the
// rearrangement and the family corrections (the song's own arrangement
// is never rearranged); every style with its instruments kept, so the
// style cleanup runs; and every style, rearranged and with instruments
// kept, after a transposition down.
std::vector<TOptionSet> OptionSets() {
  std::vector<TOptionSet> sets;
  auto add = [&](int style, bool rearrange, bool corrections, bool keep, int transpose) {
    TMidiFixOptions o = BuildMidiFixOptions(DefaultPlayerOptions(), 0, 0);
    o.MidiStyle = style;
    o.Rearrange = rearrange;
    o.InstrumentCorrections = corrections;
    o.MidiKeepInstr = keep;
    o.Transpose = transpose;
    sets.push_back({"style " + std::to_string(style) + (rearrange ? " rearranged" : "") +
                        (keep ? " kept" : "") + (corrections ? "" : " no-corrections") +
                        (transpose != 0 ? " transposed " + std::to_string(transpose) : ""),
                    o});
  };
  for (int style = 0; style <= 14; ++style) {
    for (bool rearrange : {false, true})
      for (bool corrections : {true, false})
        if (style > 0 || !rearrange) add(style, rearrange, corrections, false, 0);
    if (style == 0) {
      add(style, false, true, false, kTransposeDown);
      continue;
    }
    for (bool corrections : {true, false}) add(style, false, corrections, true, 0);
    add(style, true, true, false, kTransposeDown);
    add(style, false, true, true, kTransposeDown);
  }
  return sets;
}

// ---- What a prepared song must keep -------------------------------------------

// Every track's events in the order a player meets them: by tick, and at
// one tick by track, then by place in the track.
TArrayEventi Timeline(const TTracceMidi& tracks) {
  TArrayEventi all;
  for (const TArrayEventi& t : tracks)
    for (const TEventoMidi& e : t) {
      all.push_back(e);
      all.back().Order = int32_t(all.size());
    }
  SortEvents(all);
  return all;
}

int BendOf(const TEventoMidi& e) { return (e.Data2 & 0x7F) << 7 | (e.Data1 & 0x7F); }
bool IsBend(const TEventoMidi& e) { return e.Status == 0xE0; }

struct TWheels {
  std::array<bool, 16> Bends{};
  std::array<int, 16> Last{};
  std::array<int64_t, 16> LastTick{};
};

TWheels WheelsOf(const TArrayEventi& timeline) {
  TWheels w;
  w.Last.fill(kCentre);
  for (const TEventoMidi& e : timeline)
    if (IsBend(e)) {
      const size_t ch = e.Channel & 15;
      w.Bends[ch] = true;
      w.Last[ch] = BendOf(e);
      w.LastTick[ch] = e.Tick;
    }
  return w;
}

// The meta events of the given types, as "tick type: data bytes", in the
// order a player meets them.
std::vector<std::string> Metas(const TArrayEventi& timeline, std::initializer_list<int> types) {
  std::vector<std::string> lines;
  for (const TEventoMidi& e : timeline) {
    if (e.Status != 0xFF || std::find(types.begin(), types.end(), e.MetaType) == types.end())
      continue;
    std::string line = std::to_string(e.Tick) + " " + std::to_string(e.MetaType) + ":";
    for (uint8_t b : e.Payload) line += " " + std::to_string(b);
    lines.push_back(line);
  }
  return lines;
}

std::string FirstDifference(const std::vector<std::string>& in,
                            const std::vector<std::string>& out) {
  size_t k = 0;
  while (k < in.size() && k < out.size() && in[k] == out[k]) ++k;
  return "the song's " + (k < in.size() ? "\"" + in[k] + "\"" : std::string("end")) +
         " came out as " + (k < out.size() ? "\"" + out[k] + "\"" : std::string("nothing")) +
         " (" + std::to_string(in.size()) + " in, " + std::to_string(out.size()) + " out)";
}

// The faults of one prepared song, by check; empty when it is sound. Each
// names its first instance and how many there are.
std::map<std::string, std::string> Faults(const TArrayEventi& in, const TArrayEventi& out) {
  std::map<std::string, std::string> faults;
  const TWheels before = WheelsOf(in), after = WheelsOf(out);

  // 1. Notes struck under a wheel the chain moved and left. A curve of the
  // note's own (a scoop, a glide into it) starts at its note-on: only a
  // bend of an earlier tick is left over.
  std::array<int, 16> wheel;
  std::array<int64_t, 16> bentAt;
  wheel.fill(kCentre);
  bentAt.fill(-1);
  int offCentre = 0;
  std::string first;
  for (const TEventoMidi& e : out) {
    const size_t ch = e.Channel & 15;
    if (IsBend(e)) {
      bentAt[ch] = e.Tick;
      wheel[ch] = BendOf(e);
    }
    if (!IsNoteOn(e) || before.Bends[ch] || wheel[ch] == kCentre || bentAt[ch] == e.Tick) continue;
    if (offCentre++ == 0)
      first = "channel " + std::to_string(ch) + " key " + std::to_string(e.Data1) + " at tick " +
              std::to_string(e.Tick) + " under bend " + std::to_string(wheel[ch]) + " of tick " +
              std::to_string(bentAt[ch]);
  }
  if (offCentre > 0)
    faults["1 note under a bend"] = first + " (" + std::to_string(offCentre) + " notes)";

  // 2. Notes left sounding that the song ends.
  std::array<int, 16> openIn{}, openOut{};
  for (const auto& [key, n] : OpenNotes(in)) openIn[size_t(key / 128)] += n;
  const std::map<int, int> open = OpenNotes(out);
  for (const auto& [key, n] : open) openOut[size_t(key / 128)] += n;
  for (const auto& [key, n] : open) {
    const size_t ch = size_t(key / 128);
    if (n == 0 || openOut[ch] <= openIn[ch]) continue;
    int64_t tick = -1;  // the last strike of the key: one left sounding
    for (const TEventoMidi& e : out)
      if (IsNoteOn(e) && (e.Channel & 15) * 128 + (e.Data1 & 127) == key) tick = e.Tick;
    faults["2 note never ends"] = "channel " + std::to_string(ch) + " key " +
                                  std::to_string(key % 128) + " struck at tick " +
                                  std::to_string(tick);
    break;
  }

  // 3. Wheels the chain moved, not brought back by the end.
  for (size_t ch = 0; ch < 16; ++ch) {
    const bool songLeavesItCentred = before.Last[ch] == kCentre;
    if (after.Bends[ch] && songLeavesItCentred && after.Last[ch] != kCentre &&
        faults.count("3 wheel left off centre") == 0)
      faults["3 wheel left off centre"] = "channel " + std::to_string(ch) + " last bend " +
                                          std::to_string(after.Last[ch]) + " at tick " +
                                          std::to_string(after.LastTick[ch]);
  }

  // 4. Tempo changes lost, moved or changed: the song would play at other
  // speeds (FluidSynth refuses a tempo without its three bytes).
  const std::vector<std::string> tempoIn = Metas(in, {0x51}), tempoOut = Metas(out, {0x51});
  if (tempoOut != tempoIn) faults["4 tempo changed"] = FirstDifference(tempoIn, tempoOut);

  // 5. Words and texts lost, moved or changed: no pass is meant to touch
  // them.
  const std::vector<std::string> wordsIn = Metas(in, {0x01, 0x05}),
                                 wordsOut = Metas(out, {0x01, 0x05});
  if (wordsOut != wordsIn) faults["5 words changed"] = FirstDifference(wordsIn, wordsOut);
  return faults;
}

std::string FamilyName(int family) {
  return "programs" + std::to_string(8 * family) + "to" + std::to_string(8 * family + 7);
}

class PreparedSongsPlayable : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(PreparedSongsPlayable, WheelsCentredAndEveryNoteEnded) {
  const int base = 8 * GetParam();
  TempDir dir;
  // By song and check: the option sets that broke it, and the first fault.
  std::map<std::string, std::pair<std::vector<std::string>, std::string>> broken;
  const std::vector<TOptionSet> sets = OptionSets();
  for (const TSong& song : SongsOf(base)) {
    // The song as the player hands it to the chain: as written, and
    // transposed down.
    const std::string input = dir.File(song.Name + ".mid");
    const std::string lowered = dir.File(song.Name + "-lowered.mid");
    std::string bytes = song.Bytes;
    ASSERT_TRUE(WriteWholeFile(input, bytes));
    TransposeMidi(bytes, kTransposeDown);
    ASSERT_TRUE(WriteWholeFile(lowered, bytes));
    const TArrayEventi asWritten = Timeline(Tracks(input)), transposed = Timeline(Tracks(lowered));
    ASSERT_FALSE(asWritten.empty()) << song.Name;
    for (const TOptionSet& set : sets) {
      if (!song.EveryStyle && set.Opts.MidiStyle != 0) continue;
      const bool down = set.Opts.Transpose != 0;
      const TArrayEventi& in = down ? transposed : asWritten;
      std::string prepared;
      if (!MidiFix(down ? lowered : input, input, set.Opts, prepared)) continue;
      const TArrayEventi out = Timeline(Tracks(prepared));
      DeleteFileIfExists(prepared);
      ASSERT_FALSE(out.empty()) << song.Name << ", " << set.Name << ": unreadable output";
      for (const auto& [check, example] : Faults(in, out)) {
        auto& entry = broken[song.Name + ": " + check];
        if (entry.first.empty()) entry.second = set.Name + ": " + example;
        entry.first.push_back(set.Name);
      }
    }
  }
  for (const auto& [what, entry] : broken) {
    std::string sets;
    for (const std::string& s : entry.first) sets += (sets.empty() ? "" : "; ") + s;
    ADD_FAILURE() << FamilyName(GetParam()) << ", " << what << " under " << entry.first.size()
                  << " option sets, first " << entry.second << "\n  sets: " << sets;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, PreparedSongsPlayable, ::testing::Range(0, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return FamilyName(info.param);
                         });

