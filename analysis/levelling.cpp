/*
 * Reworks the loudness of a MIDI file in three separate passes, each starting from events freshly
 * read by ApriSorgente. A pass first walks the events while TStatoCanale keeps the program, CC7
 * and CC11 in force, and sums velocity, CC11 and CC7 into one dB figure per note. LimitaPunte and
 * LivellaContesto then follow the state a second time while they lower values, since a note's
 * level depends on what was read before it; GuadagnoGlobale applies fixed factors per channel
 * instead. A pass that finds nothing to change returns false before ScriviDestinazione is reached,
 * so no file appears.
 */
#include "analysis/levelling.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

#include "common/files.h"
#include "midi/midicorrector.h"

namespace vek {

namespace {

// Tenths of a dB, program by program.
constexpr int16_t kDbProgrammaDecimi[128] = {
    -277, -283, -299, -324, -268, -326, -324, -333,  // 0-7
    -342, -298, -359, -317, -311, -418, -287, -331,  // 8-15
    -297, -299, -241, -264, -274, -312, -239, -340,  // 16-23
    -319, -309, -274, -330, -315, -264, -231, -337,  // 24-31
    -278, -242, -309, -297, -307, -323, -327, -311,  // 32-39
    -252, -316, -245, -264, -336, -351, -264, -357,  // 40-47
    -305, -326, -279, -349, -282, -272, -333, -334,  // 48-55
    -258, -291, -286, -229, -247, -284, -246, -236,  // 56-63
    -278, -285, -298, -274, -264, -271, -273, -297,  // 64-71
    -269, -198, -252, -307, -358, -289, -226, -236,  // 72-79
    -260, -286, -238, -280, -275, -323, -267, -252,  // 80-87
    -293, -298, -310, -302, -321, -332, -306, -333,  // 88-95
    -339, -280, -316, -308, -288, -302, -299, -297,  // 96-103
    -333, -354, -373, -322, -308, -318, -252, -263,  // 104-111
    -320, -330, -285, -354, -318, -301, -335, -400,  // 112-119
    -369, -437, -370, -443, -287, -491, -383, -335,  // 120-127
};

// Divides in single precision and only then widens, so program 0 holds the float nearest to -27.7,
// not the double. Dividing in double would shift the levels in their last digits.
constexpr std::array<double, 128> MakeDbProgrammaGM() {
  std::array<double, 128> table{};
  for (size_t p = 0; p < table.size(); ++p) table[p] = double(float(kDbProgrammaDecimi[p]) / 10.0f);
  return table;
}

constexpr int kDrums = 9;

// Status is compared whole, which works because the channel is kept apart in e.Channel and not in
// the low bits of Status.
bool IsProgramChange(const TEventoMidi& e) { return e.Status == 0xC0; }
bool IsEffectsProgram(int32_t program) { return program >= 120 && program <= 127; }
bool IsBassProgram(int32_t program) { return program >= 32 && program <= 39; }

// What the walks follow per channel; a channel that has not set them plays
// program 0 at CC7 100 and CC11 127.
struct TStatoCanale {
  int32_t Program = 0;
  int32_t Cc7 = 100;
  int32_t Cc11 = 127;
  // Velocity of the latest note-on, 0 until one is met. Segui leaves it alone; LimitaPunte sets
  // it, to judge a CC11 that moves while a note sounds.
  int32_t LastVelocity = 0;

  // Follows a program change, CC7 or CC11; false for any other message.
  bool Segui(const TEventoMidi& e) {
    // The answer lets a caller handle state and notes in one condition: a message that was
    // followed here cannot be a note-on, so false means "go on and test for a note".
    if (IsProgramChange(e)) Program = e.Data1;
    else if (IsControlChange(e, 7)) Cc7 = e.Data2;
    else if (IsControlChange(e, 11)) Cc11 = e.Data2;
    else return false;
    return true;
  }
};
using TStatiCanali = std::array<TStatoCanale, 16>;

// The three values share one law, so their levels add. Velocity 100, CC11 127 and CC7 100 give
// -4.15 + 0 - 4.15, about -8.3 dB.
double NoteLevel(int32_t velocity, int32_t cc11, int32_t cc7) {
  return LivelloDb(velocity) + LivelloDb(cc11) + LivelloDb(cc7);
}

// Lowers value by cutDb when that gives a lower value; answers whether it did.
bool Abbassa(uint8_t& value, double cutDb) {
  // ValoreTagliato answers at least 1, so a note-on is not turned into velocity 0, which MIDI
  // reads as a note-off. A small cut can round back to the old value: 10 cut by 0.3 dB is 9.83,
  // again 10, and counts as no change.
  const int32_t lowered = ValoreTagliato(value, cutDb);
  if (lowered >= value) return false;
  value = uint8_t(lowered);
  return true;
}

// Looks at the whole list because the events come track after track, so the last element need not
// be the latest. An empty list gives 0.
int64_t LastTick(const TArrayEventi& events) {
  int64_t last = 0;
  for (const TEventoMidi& e : events) last = std::max(last, e.Tick);
  return last;
}

// The source of one levelling pass: its events as the shared reader gives
// them (track after track), its ticks per quarter and its 14 header bytes.
struct TSorgente {
  uint16_t Ppq = 480;
  TArrayEventi Events;
  std::string Header;
};

// False when the pass cannot run: the destination exists, the source is
// missing or unreadable, or its header is not a 6-byte header of format 0
// or 1 with ticks per quarter. Re-reading the header may throw.
bool ApriSorgente(const std::string& source, const std::string& destination, TSorgente& s) {
  if (FileExists(destination) || !FileExists(source)) return false;
  if (!ReadMidiFileEvents(source, s.Ppq, s.Events)) return false;
  std::ifstream in(source, std::ios::binary);
  s.Header.assign(14, '\0');
  // The shared reader has just read this file, so a failure here is thrown as an error and not
  // answered as an unsuitable source.
  if (!in || !in.read(s.Header.data(), 14))
    throw std::runtime_error("cannot read the header of " + source);
  const auto byte = [&s](int k) { return uint8_t(s.Header[size_t(k)]); };
  const bool sixBytes = byte(4) == 0 && byte(5) == 0 && byte(6) == 0 && byte(7) == 6;
  const bool format01 = byte(8) == 0 && byte(9) <= 1;
  // The top bit of the division marks SMPTE time, where ticks are not parts of a quarter note.
  return sixBytes && format01 && (byte(12) & 0x80) == 0;
}

// Writes every event but the end-of-track ones, then one end of track at
// lastTick, as one format-0 track under the source's header.
void ScriviDestinazione(const std::string& destination, TSorgente& s, int64_t lastTick) {
  TArrayEventi& events = s.Events;
  // Each source track may bring its own end of track. Left in, the first of them would close the
  // merged track before the later music.
  events.erase(std::remove_if(events.begin(), events.end(), IsEndOfTrack), events.end());
  events.push_back(MetaEvent(lastTick, 0x2F, {}, INT32_MAX));
  std::string file = s.Header;
  // Bytes 8 and 9 are the format, 10 and 11 the track count. The division in bytes 12 and 13 stays
  // as it was, so the ticks keep their meaning.
  file[8] = 0;
  file[9] = 0;
  file[10] = 0;
  file[11] = 1;
  WriteTrackChunk(file, events);
  if (!WriteNewMidiFile(destination, file))
    throw std::runtime_error("cannot write " + destination);
}

}  // namespace

// The extern declaration in the header is what gives this const object external linkage; without
// that include it would be private to this file.
const std::array<double, 128> DbProgrammaGM = MakeDbProgrammaGM();

// The clamp keeps the logarithm finite: 0 is treated as 1 and gives about -84.2 dB.
double LivelloDb(int32_t value) {
  const float ratio = float(std::clamp(value, 1, 127)) / 127.0f;
  return 40.0 * std::log10(double(ratio));
}

// Dividing by 40 undoes the law of LivelloDb, so the level falls by cutDb up to rounding. 127 cut
// by 6 dB is 89.9, stored as 90, which reads back as -5.98 dB.
int32_t ValoreTagliato(int32_t value, double cutDb) {
  const double scaled = std::nearbyint(double(value) * std::pow(10.0, -cutDb / 40.0));
  return std::max(1, int32_t(scaled));
}

bool ProgrammaSostenuto(int32_t program, bool stringsAndPads, bool winds) {
  if (stringsAndPads && ((program >= 40 && program <= 55) || (program >= 88 && program <= 95)))
    return true;
  return winds && program >= 56 && program <= 79;
}

// The list is left reordered, so a caller that needs the original order must copy it first. For 3,
// 1, 2, 4 the answer is 3.
double Mediana(TArrD& values, int32_t n) {
  if (n < 1) return 0;
  n = std::min<int32_t>(n, int32_t(values.size()));
  std::sort(values.begin(), values.begin() + n);
  return values[size_t(n / 2)];
}

// ---- Peak limiting ----

bool LimitaPunte(const std::string& source, const std::string& destination, bool stringsAndPads,
                 bool winds) {
  if (!stringsAndPads && !winds) return false;
  TSorgente s;
  if (!ApriSorgente(source, destination, s)) return false;
  const auto sustained = [&](int32_t program) {
    return ProgrammaSostenuto(program, stringsAndPads, winds);
  };
  bool changed = false;

  // Synth pads a fixed 4.5 dB softer.
  if (stringsAndPads) {
    // This walk comes before the measuring one, so the medians below are taken from the softened
    // pads.
    TStatiCanali st{};
    for (TEventoMidi& e : s.Events) {
      if (!IsChannelMessage(e)) continue;
      if (IsProgramChange(e)) {
        st[e.Channel].Program = e.Data1;
      } else if (IsNoteOn(e) && e.Channel != kDrums && st[e.Channel].Program >= 88 &&
                 st[e.Channel].Program <= 95) {
        // The |= form runs Abbassa for every pad note; a short-circuiting || would stop lowering
        // after the first change.
        changed |= Abbassa(e.Data2, 4.5);
      }
    }
  }

  // The usual level of each sustained channel.
  std::array<TArrD, 16> samples;
  {
    TStatiCanali st{};
    for (const TEventoMidi& e : s.Events) {
      if (!IsChannelMessage(e)) continue;
      TStatoCanale& c = st[e.Channel];
      if (c.Segui(e)) {
        // Segui has already stored the new CC11, so the sample is the level the sounding note
        // moves to. Values under 30 give no sample, which keeps fades to near silence from pulling
        // the median down.
        if (IsControlChange(e, 11) && e.Channel != kDrums && c.LastVelocity > 0 && c.Cc11 >= 30 &&
            sustained(c.Program))
          samples[e.Channel].push_back(NoteLevel(c.LastVelocity, c.Cc11, c.Cc7));
      } else if (IsNoteOn(e) && e.Channel != kDrums) {
        if (c.Cc11 >= 30 && sustained(c.Program))
          samples[e.Channel].push_back(NoteLevel(e.Data2, c.Cc11, c.Cc7));
        // Kept even when the note gave no sample, because a later CC11 may still need it.
        c.LastVelocity = e.Data2;
      }
    }
  }
  // A channel with fewer than 24 samples gets no ceiling and is left alone in the walk below.
  std::array<std::optional<double>, 16> ceiling;
  for (size_t ch = 0; ch < 16; ++ch)
    if (samples[ch].size() >= 24)
      ceiling[ch] = Mediana(samples[ch], int32_t(samples[ch].size())) + 1.5;

  // Whatever rises above the ceiling comes down, by 6 dB at most.
  const auto cutAbove = [](double level, double top) { return std::min(6.0, level - top); };
  // State starts again from the defaults. Carrying over the end of the measuring walk would judge
  // the first notes with the song's last program and controllers.
  TStatiCanali st{};
  for (TEventoMidi& e : s.Events) {
    if (!IsChannelMessage(e)) continue;
    TStatoCanale& c = st[e.Channel];
    const std::optional<double>& top = ceiling[e.Channel];
    const bool limited = e.Channel != kDrums && top && sustained(c.Program);
    // A CC11 is cut before the channel follows it.
    if (IsControlChange(e, 11) && limited && e.Data2 > 0 && c.LastVelocity > 0) {
      // With a ceiling of -8.5 dB, a level of -5 is cut by 3.5 dB and a level of 0 by 6, not 8.5.
      // Segui then stores the lowered CC11, so following notes are not cut again for the same
      // excess.
      const double level = NoteLevel(c.LastVelocity, e.Data2, c.Cc7);
      if (level > *top) changed |= Abbassa(e.Data2, cutAbove(level, *top));
    }
    if (!c.Segui(e) && IsNoteOn(e) && e.Channel != kDrums) {
      if (limited) {
        const double level = NoteLevel(e.Data2, c.Cc11, c.Cc7);
        if (level > *top) changed |= Abbassa(e.Data2, cutAbove(level, *top));
      }
      // Stores the velocity after its cut, the one that later CC11 values will act on.
      c.LastVelocity = e.Data2;
    }
  }

  if (!changed) return false;
  // LastTick runs before the old end-of-track events are removed, so silence up to the latest of
  // them is kept.
  ScriviDestinazione(destination, s, LastTick(s.Events));
  return true;
}

// ---- Context levelling ----

namespace {

// One channel in one window of eight quarter notes.
struct TFinestra {
  TArrD Levels;
  // One note under an effects program is enough to mark the window, whatever else the channel
  // plays in it.
  bool Effects = false;
  // Set when there are enough notes for Median to mean something; a window without it gets no cut.
  bool Measured = false;
  double Median = 0;
  double Cut = 0;
};
// Only the windows where a channel plays are kept, by window index.
using TFinestreCanale = std::map<int64_t, TFinestra>;

}  // namespace

bool LivellaContesto(const std::string& source, const std::string& destination,
                     int32_t melodyChannel, uint16_t muteMask) {
  TSorgente s;
  if (!ApriSorgente(source, destination, s)) return false;
  // At 480 ticks per quarter a window is 3840 ticks. The lower bound of 1 protects the divisions
  // below from a zero Ppq.
  const int64_t length = std::max<int64_t>(1, 8 * int64_t(s.Ppq));
  const int64_t windows = LastTick(s.Events) / length + 1;
  // A song inside a single window has no neighbouring context to compare with.
  if (windows < 2) return false;

  TStatiCanali st{};
  const auto admitted = [&](int ch) {
    return ch != kDrums && ch != melodyChannel && ((muteMask >> ch) & 1) == 0;
  };
  // Reads the program from st at the moment of the call: after the measuring walk that is the last
  // one read on the channel, in the final walk the one in force at the note.
  const auto reference = [&](int ch) { return admitted(ch) && !IsBassProgram(st[ch].Program); };

  // Each note's level in its context, program loudness included.
  std::array<TFinestreCanale, 16> cells;
  for (const TEventoMidi& e : s.Events) {
    if (!IsChannelMessage(e)) continue;
    TStatoCanale& c = st[e.Channel];
    if (!c.Segui(e) && IsNoteOn(e) && e.Channel != kDrums && c.Cc11 >= 30) {
      const bool effects = IsEffectsProgram(c.Program);
      double level = NoteLevel(e.Data2, c.Cc11, c.Cc7);
      // Adding 30 brings the table, whose values lie around -30, back near zero. For program 0
      // this adds 2.3 dB, so a note at -8.3 counts as -6.0.
      if (!effects) level += DbProgrammaGM[size_t(c.Program)] + 30;
      TFinestra& cell = cells[e.Channel][e.Tick / length];
      cell.Levels.push_back(level);
      if (effects) cell.Effects = true;
    }
  }

  // Window medians, and the song's channel medians.
  std::vector<int64_t> played;
  TArrD channelMedians;
  for (int ch = 0; ch < 16; ++ch) {
    TArrD all;
    for (auto& [w, cell] : cells[ch]) {
      played.push_back(w);
      if (reference(ch)) all.insert(all.end(), cell.Levels.begin(), cell.Levels.end());
      const size_t n = cell.Levels.size();
      // One note has no company to average with, yet a single effect hit can already stand out, so
      // for effects one is accepted.
      cell.Measured = n >= 2 || (n == 1 && cell.Effects && admitted(ch));
      if (cell.Measured) cell.Median = Mediana(cell.Levels, int32_t(n));
    }
    if (all.size() >= 16) channelMedians.push_back(Mediana(all, int32_t(all.size())));
  }
  // Each channel added its own windows, so indexes repeat; unique drops only adjacent repeats and
  // needs the sort first.
  std::sort(played.begin(), played.end());
  played.erase(std::unique(played.begin(), played.end()), played.end());
  std::sort(channelMedians.begin(), channelMedians.end());
  const size_t songs = channelMedians.size();
  // Channels must already agree: medians of -12, -10, -9 and -8 spread 2 dB between the quartile
  // positions and pass. Otherwise just the effects can be cut.
  const bool balanced =
      songs >= 4 && channelMedians[3 * songs / 4] - channelMedians[songs / 4] < 3;

  // The cuts, window by window.
  bool anyCut = false;
  for (int64_t w : played) {
    TArrD refs;
    for (int ch = 0; ch < 16; ++ch) {
      auto it = cells[ch].find(w);
      if (it != cells[ch].end() && it->second.Measured && reference(ch) && !it->second.Effects)
        refs.push_back(it->second.Median);
    }
    const size_t k = refs.size();
    double ref = 0, threshold = 0;
    // For references -14, -10, -8 and -4, ref is -9 and half the quartile spread is 3, so the
    // threshold is -6. With fewer than three the song's middle channel median stands in; threshold
    // then stays 0 but is not used, as its branch needs four.
    if (k >= 3) {
      std::sort(refs.begin(), refs.end());
      ref = k % 2 ? refs[k / 2] : (refs[k / 2 - 1] + refs[k / 2]) / 2;
      threshold = ref + std::max(1.0, (refs[3 * k / 4] - refs[k / 4]) / 2);
    } else if (songs > 0) {
      ref = channelMedians[songs / 2];
    } else {
      continue;
    }
    for (int ch = 0; ch < 16; ++ch) {
      auto it = cells[ch].find(w);
      if (it == cells[ch].end() || !it->second.Measured) continue;
      TFinestra& cell = it->second;
      // With ref at -9 the target for effects is -12, so a median of -5 is cut by 7 dB.
      if (cell.Effects && admitted(ch) && cell.Median > ref - 3)
        cell.Cut = std::min(12.0, cell.Median - (ref - 3));
      else if (balanced && k >= 4 && reference(ch) && !cell.Effects && cell.Median > threshold)
        cell.Cut = std::min(6.0, cell.Median - threshold);
      anyCut |= cell.Cut > 0;
    }
  }
  if (!anyCut) return false;

  const auto cutOf = [&](int ch, int64_t w) {
    auto it = cells[ch].find(w);
    return it == cells[ch].end() ? 0.0 : it->second.Cut;
  };
  // Half the window's own cut and a quarter of each neighbour's; a missing
  // neighbour at either end counts as the window itself.
  const auto smoothed = [&](int ch, int64_t w) {
    // Own cut 4 with neighbours 0 and 2 gives 2 + 0 + 0.5, that is 2.5 dB. A neighbour where the
    // channel is silent counts as 0.
    const double own = cutOf(ch, w);
    const double before = w > 0 ? cutOf(ch, w - 1) : own;
    const double after = w < windows - 1 ? cutOf(ch, w + 1) : own;
    return 0.5 * own + 0.25 * before + 0.25 * after;
  };

  bool changed = false;
  // This walk reads nothing but the program, so the controllers are left as the first walk ended.
  for (TStatoCanale& c : st) c.Program = 0;
  for (TEventoMidi& e : s.Events) {
    if (!IsChannelMessage(e)) continue;
    const int ch = e.Channel;
    const int32_t program = st[ch].Program;
    if (IsProgramChange(e)) {
      st[ch].Program = e.Data1;
      continue;
    }
    if (!IsNoteOn(e) || ch == kDrums) continue;
    if (!reference(ch) && !(admitted(ch) && IsEffectsProgram(program))) continue;
    double cut;
    if (IsEffectsProgram(program)) {
      cut = cutOf(ch, std::min(e.Tick / length, windows - 1));
    } else {
      // Measures from window centres so the cut glides between them. At 3840 ticks per window,
      // tick 4800 gives 0.75: a quarter of window 0's smoothed cut plus three quarters of window
      // 1's. Before the first centre and after the last one the cut is held.
      const double x = double(e.Tick) / double(length) - 0.5;
      double i = std::floor(x);
      double f = x - i;
      if (i < 0) i = f = 0;
      if (i >= double(windows - 1)) {
        cut = smoothed(ch, windows - 1);
      } else {
        const int64_t at = int64_t(i);
        cut = (1 - f) * smoothed(ch, at) + f * smoothed(ch, at + 1);
      }
    }
    if (cut >= 0.3) changed |= Abbassa(e.Data2, cut);
  }

  if (!changed) return false;
  ScriviDestinazione(destination, s, LastTick(s.Events));
  return true;
}

// ---- Global gain ----

bool GuadagnoGlobale(const std::string& source, const std::string& destination) {
  TSorgente s;
  if (!ApriSorgente(source, destination, s)) return false;

  TStatiCanali st{};
  std::array<int32_t, 16> loudestCc7{};
  std::array<bool, 16> hasNotes{};
  std::array<TArrD, 16> levels;
  for (const TEventoMidi& e : s.Events) {
    if (!IsChannelMessage(e)) continue;
    TStatoCanale& c = st[e.Channel];
    if (c.Segui(e)) {
      if (IsControlChange(e, 7))
        loudestCc7[e.Channel] = std::max<int32_t>(loudestCc7[e.Channel], e.Data2);
    } else if (IsNoteOn(e)) {
      // Drums are included here, though not in the levels, because their channel also needs the
      // starting CC7 added at the end.
      hasNotes[e.Channel] = true;
      if (e.Channel != kDrums && c.Cc11 >= 30 && c.Cc7 > 0)
        levels[e.Channel].push_back(NoteLevel(e.Data2, c.Cc11, c.Cc7));
    }
  }

  TArrD channelMedians, all;
  for (TArrD& list : levels) {
    all.insert(all.end(), list.begin(), list.end());
    if (list.size() >= 24) channelMedians.push_back(Mediana(list, int32_t(list.size())));
  }
  // Three channels of at least 24 notes also guarantee that the list of all levels is not empty
  // below.
  if (channelMedians.size() < 3) return false;
  const double songMedian = Mediana(channelMedians, int32_t(channelMedians.size()));
  std::sort(all.begin(), all.end());
  const double loud = all[9 * all.size() / 10];
  // The tightest limit wins: the median may rise to -10 dB and the level nine tenths up the sorted
  // list to -1. A median of -16 and a loud level of -5 allow 6 and 4, so the gain is 4 dB.
  const double gain = std::min({6.0, -10 - songMedian, -1 - loud});
  if (gain < 0.5) return false;

  const double f = std::pow(10.0, gain / 40);
  std::array<double, 16> cc7Factor{}, velocityFactor{};
  for (size_t ch = 0; ch < 16; ++ch) {
    // At 4 dB f is 1.259. A loudest CC7 of 110 would reach 138, so CC7 takes 127/110 = 1.155 and
    // velocity the remaining 1.090. The two factors multiply back to f, so the balance between
    // channels holds up to rounding and clamping.
    const int32_t loudest = loudestCc7[ch] > 0 ? loudestCc7[ch] : 100;
    double factor = f;
    if (loudest * f > 127) factor = double(127.0f / float(loudest));
    cc7Factor[ch] = std::max(1.0, factor);
    velocityFactor[ch] = f / cc7Factor[ch];
  }
  const auto scaled = [](int32_t value, double factor) {
    return uint8_t(std::clamp(int32_t(std::nearbyint(value * factor)), 1, 127));
  };
  for (TEventoMidi& e : s.Events) {
    if (!IsChannelMessage(e)) continue;
    // A CC7 of 0 is skipped because scaled would lift it to 1 and make a silenced channel sound.
    if (IsControlChange(e, 7) && e.Data2 > 0)
      e.Data2 = scaled(e.Data2, cc7Factor[e.Channel]);
    else if (IsNoteOn(e) && velocityFactor[e.Channel] > 1.001)
      e.Data2 = scaled(e.Data2, velocityFactor[e.Channel]);
  }

  // Each playing channel starts from its raised CC7; the file's own CC7 at
  // tick 0, if any, sorts after it and wins.
  const int64_t lastTick = LastTick(s.Events);
  int32_t added = 0;
  for (size_t ch = 0; ch < 16; ++ch) {
    if (!hasNotes[ch]) continue;
    const int32_t value = std::min(127, int32_t(std::nearbyint(100 * cc7Factor[ch])));
    // The last argument is the order among events of one tick; counting up from -1000000 keeps the
    // added controllers ahead of the file's own and in channel order.
    s.Events.push_back(
        ChannelEvent(0, 0xB0, uint8_t(ch), 7, uint8_t(value), added - 1000000));
    ++added;
  }
  SortEvents(s.Events);
  ScriviDestinazione(destination, s, lastTick);
  return true;
}

}  // namespace vek
