#include "midi/stylepass.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "common/files.h"
#include "midi/family/types.h"
#include "midi/midicleanup.h"

namespace vek {

const std::array<TStyleEntry, 14> StyleTable = {{
    // bass, percussive chords, sustained chords, kit, bass x, chords x, drums x,
    // quantise, drums too
    {34, 30, 16, 16, 1.05, 0.5, 1.3, false, false},  // stRock
    {36, 28, 17, 8, 1.1, 0.8, 1.1, true, true},      // stFunk
    {33, 0, 50, 0, 1.0, 1.0, 1.0, false, false},     // stPop
    {32, 0, 11, 32, 0.95, 0.9, 0.8, false, false},   // stJazz
    {33, 0, 48, 0, 0.9, 1.05, 0.7, false, false},    // stBallad
    {38, 89, 89, 25, 1.0, 1.0, 1.0, true, true},     // stElettronica
    {32, 4, 16, 40, 0.9, 0.85, 0.9, false, false},   // stBlues
    {33, 28, 50, 0, 1.0, 0.95, 1.1, true, true},     // stDisco
    {32, 24, 4, 0, 0.95, 0.9, 0.85, false, false},   // stLatin
    {32, 25, 21, 0, 0.95, 0.9, 0.8, false, false},   // stCountry
    {33, 28, 16, 0, 1.2, 0.9, 0.85, false, false},   // stReggae
    {39, 5, 88, 25, 1.1, 0.9, 1.35, true, true},     // stHouse
    {38, 4, 89, 8, 1.2, 0.85, 1.4, true, true},      // stHipHop
    {39, 4, 5, 0, 1.1, 0.85, 1.25, false, true},     // stRnB
}};

TStileMidi StyleFromIndex(int32_t index) {
  return index >= 0 && index < StyleCount() ? TStileMidi(index) : stPop;
}

void DetectChannelRoles(const TArrayEventi& events, TRuoliCanali& roles) {
  std::array<int64_t, 16> noteSum{}, noteOns{};
  std::array<int32_t, 16> sounding{}, maxSounding{};
  for (const TEventoMidi& e : events) {
    const uint8_t ch = e.Channel & 0x0F;
    if (IsNoteOn(e)) {
      ++sounding[ch];
      maxSounding[ch] = std::max(maxSounding[ch], sounding[ch]);
      noteSum[ch] += e.Data1 & 0x7F;
      ++noteOns[ch];
    } else if (IsNoteOff(e) && sounding[ch] > 0) {
      --sounding[ch];
    }
  }
  for (int ch = 0; ch < 16; ++ch) {
    if (ch == 9)
      roles[ch] = rcBatteria;
    else if (noteOns[ch] == 0)
      roles[ch] = rcNessuno;
    else if (noteSum[ch] / noteOns[ch] < 49)
      roles[ch] = rcBasso;
    else if (maxSounding[ch] >= 3)
      roles[ch] = rcAccordi;
    else
      roles[ch] = rcMelodia;
  }
}

int ProgramClass(int32_t program) {
  if ((program >= 0 && program <= 7) || (program >= 16 && program <= 19) ||
      (program >= 24 && program <= 31))
    return 0;
  if ((program >= 40 && program <= 55) || (program >= 88 && program <= 95)) return 1;
  if (program >= 56 && program <= 79) return 2;
  return 3;
}

void ChannelNoteStats(const TArrayEventi& events, uint16_t division,
                      std::array<int32_t, 16>& firstProgram, std::array<double, 16>& legatoRatio) {
  const int64_t threshold = std::max<int64_t>(1, 3 * int64_t(division) / 4);
  firstProgram.fill(-1);
  std::array<int64_t, 16> longNotes{}, completed{};
  std::array<std::array<int64_t, 128>, 16> start{};
  std::array<std::array<bool, 128>, 16> sounding{};
  for (const TEventoMidi& e : events) {
    const uint8_t ch = e.Channel & 0x0F;
    const uint8_t note = e.Data1 & 0x7F;
    if (e.Status == 0xC0) {
      if (firstProgram[ch] < 0) firstProgram[ch] = e.Data1 & 0x7F;
    } else if (IsNoteOn(e)) {
      start[ch][note] = e.Tick;
      sounding[ch][note] = true;
    } else if (IsNoteOff(e) && sounding[ch][note]) {
      ++completed[ch];
      if (e.Tick - start[ch][note] >= threshold) ++longNotes[ch];
      sounding[ch][note] = false;
    }
  }
  for (int ch = 0; ch < 16; ++ch)
    legatoRatio[ch] = completed[ch] > 0 ? double(longNotes[ch]) / double(completed[ch]) : 0.0;
}

namespace {

// What one track's events are measured by before they change.
struct TTrackPlan {
  TRuoliCanali Roles{};
  std::array<int32_t, 16> FirstProgram{};
  std::array<double, 16> LegatoRatio{};
  std::array<int32_t, 16> ChordProgram{};  // -1: keep
  std::array<double, 16> ChordFactor{};
  std::array<double, 16> MeanVelocity{};  // 0: fewer than 8 note-ons
  double ReferenceMean = 0;
};

TTrackPlan PlanTrack(const TArrayEventi& track, const TStyleEntry& entry, uint16_t division) {
  TTrackPlan p;
  DetectChannelRoles(track, p.Roles);
  ChannelNoteStats(track, division, p.FirstProgram, p.LegatoRatio);

  for (int ch = 0; ch < 16; ++ch) {
    p.ChordProgram[ch] = -1;
    p.ChordFactor[ch] = 1.0;
    if (p.Roles[ch] != rcAccordi) continue;
    const int32_t first = p.FirstProgram[ch];
    switch (ProgramClass(first)) {
      case 0:
        if (p.LegatoRatio[ch] < 0.5) {
          p.ChordProgram[ch] = entry.PercussiveChordProgram;
          p.ChordFactor[ch] = entry.ChordVelocityScale;
        } else if (first != 4 && first != 5) {  // electric pianos stay
          p.ChordProgram[ch] = entry.SustainedChordProgram;
          p.ChordFactor[ch] = entry.ChordVelocityScale;
        }
        break;
      case 1:
        if (first < 52 || first > 54) {  // voices stay
          p.ChordProgram[ch] = entry.SustainedChordProgram;
          p.ChordFactor[ch] = entry.ChordVelocityScale;
        }
        break;
      default:
        break;
    }
  }

  std::array<int64_t, 16> sum{}, count{};
  for (const TEventoMidi& e : track)
    if (IsNoteOn(e)) {
      sum[e.Channel & 0x0F] += e.Data2;
      ++count[e.Channel & 0x0F];
    }
  double meanSum = 0;
  int means = 0;
  for (int ch = 0; ch < 16; ++ch) {
    p.MeanVelocity[ch] = count[ch] >= 8 ? double(sum[ch]) / double(count[ch]) : 0.0;
    if (ch != 9 && count[ch] >= 8) {
      meanSum += p.MeanVelocity[ch];
      ++means;
    }
  }
  p.ReferenceMean = means > 0 ? meanSum / means : 0.0;
  return p;
}

// The velocity factor of a note-on on channel ch.
double NoteFactor(const TTrackPlan& p, const TStyleEntry& entry, uint8_t ch) {
  if (ch == 9) return entry.DrumVelocityScale;
  switch (p.Roles[ch]) {
    case rcBasso: {
      // A softening bass is not made softer than the rest of the band.
      const double scale = entry.BassVelocityScale;
      const double mean = p.MeanVelocity[ch];
      if (scale < 1 && p.ReferenceMean > 0 && mean > 0)
        return mean <= p.ReferenceMean ? 1.0 : std::max(scale, p.ReferenceMean / mean);
      return scale;
    }
    case rcAccordi:
      return p.ChordFactor[ch];
    default:
      return 1.0;
  }
}

// The new program of a program change, -1 for none.
int32_t NewProgram(const TTrackPlan& p, const TStyleEntry& entry, bool keep,
                   const TEventoMidi& e) {
  const uint8_t ch = e.Channel & 0x0F;
  if (keep) {
    if (ch != 9 && p.Roles[ch] == rcBasso && (e.Data1 == 38 || e.Data1 == 39)) return 33;
    return -1;
  }
  if (ch == 9) return entry.KitProgram;
  if (p.Roles[ch] == rcBasso) return entry.BassProgram;
  if (p.Roles[ch] == rcAccordi) return p.ChordProgram[ch];
  return -1;
}

// ---- Quantisation ----------------------------------------------------------
//
// Note-ons of the channels the style quantises move to the grid, each
// strike of a key to a grid tick of its own, in the order played:
// - Strikes of one key less than kOneStrokeMs apart sound as one stroke (a
//   flam, a grace note, a note written twice) and become one strike.
// - A stroke lands on its nearest grid tick (halves upwards). Where the
//   stroke before it already stands there, one of the two takes the
//   neighbouring tick that no stroke of the key claims as its own: the
//   earlier the tick before, or the later the tick after, whichever keeps
//   them nearer to where they were played. With neither free (a roll
//   denser than the grid) the later joins the earlier: a roll comes out
//   even.
// - A joined strike adds its loudness to the one kept, which sounds until
//   the latest ending of the strikes it sounds for.
// - Note-offs are read as the synthesiser plays them: a strike sounds from
//   its note-on to the next note-on or note-off of its key. Each note-off
//   moves with the strike before it, never past the key's next strike, so
//   every strike keeps the length it sounded and none is cut short or
//   silenced by a neighbour's note-off; a note-off that ended a strike now
//   joined to a later one goes with it.

// Strikes of one key closer than this sound as one: two onsets of one
// sound a few tens of milliseconds apart are heard as one roughened
// attack, and no player repeats a key that fast (the quickest repeated
// notes of a keyboard or a drum come some 60 ms apart and more). Further
// apart they are two notes, and stay two where the grid has room.
constexpr double kOneStrokeMs = 50.0;

// One strike of a key as the quantiser plans it; Tick, NextOwn and
// Velocity matter for the first strike of a stroke.
struct TStrike {
  int32_t On;            // index of the note-on in the track
  int64_t Played;        // its tick as written
  int64_t Own;           // the nearest grid tick, halves upwards
  int64_t Tick;          // the grid tick its stroke lands on
  int64_t NextOwn;       // the own tick of the next stroke past Own; -1 none
  int32_t Keeper;        // the strike whose note-on sounds for it
  uint8_t Velocity;      // the loudest strike its keeper sounds for
};

// The quantiser of one run of the style pass: each track's note events are
// listed per channel and key, in track order, and each key's strikes
// planned and placed. The arrays serve every track of the run; a key's list
// head is cleared after its track, so a track costs what it holds.
struct TQuantiser {
  const TStyleEntry& Entry;
  const int64_t Grid;
  const TTempoClock& Clock;
  std::array<int32_t, 2048> Head, Tail;  // per channel × 128 + key; -1 none
  std::vector<int32_t> Next;             // per event, the key's next note event
  std::vector<int32_t> Keys;             // the keys listed in this track
  std::vector<TStrike> Strikes;          // of the key in hand
  std::vector<char> Drop;

  TQuantiser(const TStyleEntry& entry, int64_t grid, const TTempoClock& clock)
      : Entry(entry), Grid(grid), Clock(clock) {
    Head.fill(-1);
    Tail.fill(-1);
  }
  int64_t OwnTick(int64_t tick) const { return (tick + Grid / 2) / Grid * Grid; }
};

bool Quantised(const TStyleEntry& entry, const TEventoMidi& e) {
  return (IsNoteOn(e) || IsNoteOff(e)) && ((e.Channel & 0x0F) != 9 || entry.QuantizeDrums);
}

// Lists the note events of the quantised channels per key; answers whether
// the track holds a strike to move.
bool ListKeyEvents(const TArrayEventi& track, TQuantiser& q) {
  q.Keys.clear();
  if (q.Next.size() < track.size()) q.Next.resize(track.size());
  bool strikes = false;
  for (size_t k = 0; k < track.size(); ++k) {
    const TEventoMidi& e = track[k];
    if (!Quantised(q.Entry, e)) continue;
    strikes = strikes || IsNoteOn(e);
    const size_t key = size_t(e.Channel & 0x0F) * 128 + (e.Data1 & 0x7F);
    if (q.Head[key] < 0) {
      q.Head[key] = int32_t(k);
      q.Keys.push_back(int32_t(key));
    } else {
      q.Next[size_t(q.Tail[key])] = int32_t(k);
    }
    q.Tail[key] = int32_t(k);
    q.Next[k] = -1;
  }
  return strikes;
}

// The strikes of one key with their strokes: a strike less than
// kOneStrokeMs after the first of the stroke in hand joins it.
void PlanStrokes(const TArrayEventi& track, int32_t head, TQuantiser& q) {
  q.Strikes.clear();
  int32_t first = -1;  // the first strike of the stroke in hand
  double firstMs = 0;
  for (int32_t k = head; k >= 0; k = q.Next[size_t(k)]) {
    const TEventoMidi& e = track[size_t(k)];
    if (!IsNoteOn(e)) continue;
    const int32_t index = int32_t(q.Strikes.size());
    const double ms = MsAt(q.Clock, e.Tick);
    if (first < 0 || ms - firstMs >= kOneStrokeMs) first = index, firstMs = ms;
    q.Strikes.push_back({k, e.Tick, q.OwnTick(e.Tick), 0, -1, first, e.Data2});
  }
  // Each stroke learns the own tick of the first later stroke whose own
  // tick lies past its own.
  int64_t nextOwn = -1, nextPast = -1;  // of the stroke after the one in hand
  for (size_t i = q.Strikes.size(); i-- > 0;) {
    TStrike& s = q.Strikes[i];
    if (s.Keeper != int32_t(i)) continue;
    s.NextOwn = nextOwn != s.Own ? nextOwn : nextPast;
    nextOwn = s.Own;
    nextPast = s.NextOwn;
  }
}

// Places the strokes of one key on the grid in order, each on its own
// tick, or the neighbouring one that no other stroke claims, or joined to
// the stroke before it.
void PlaceStrokes(TQuantiser& q) {
  const int64_t g = q.Grid;
  int32_t last = -1;     // the last stroke placed
  int64_t before = -1;   // the tick of the one placed before it
  for (size_t i = 0; i < q.Strikes.size(); ++i) {
    TStrike& s = q.Strikes[i];
    if (s.Keeper != int32_t(i)) continue;
    if (last < 0 || s.Own > q.Strikes[size_t(last)].Tick) {
      before = last < 0 ? -1 : q.Strikes[size_t(last)].Tick;
      s.Tick = s.Own;
      last = int32_t(i);
      continue;
    }
    TStrike& l = q.Strikes[size_t(last)];
    const bool back = l.Tick == l.Own && l.Tick - g >= 0 && l.Tick - g > before;
    const bool forward = l.Tick == s.Own && s.NextOwn != s.Own + g;
    if (back && (!forward || l.Played + s.Played < 2 * s.Own)) {
      l.Tick -= g;
      before = l.Tick;
      s.Tick = s.Own;
      last = int32_t(i);
    } else if (forward) {
      before = l.Tick;
      s.Tick = s.Own + g;
      last = int32_t(i);
    } else {
      s.Keeper = last;
    }
  }
  // The strikes of a joined stroke follow its first strike's keeper; the
  // keeper takes the loudest velocity.
  for (size_t i = 0; i < q.Strikes.size(); ++i) {
    TStrike& s = q.Strikes[i];
    s.Keeper = q.Strikes[size_t(s.Keeper)].Keeper;
    TStrike& keeper = q.Strikes[size_t(s.Keeper)];
    keeper.Velocity = std::max(keeper.Velocity, s.Velocity);
  }
}

// Whether a note-off after strike j goes with the strikes joined to its
// keeper: one after a strike that joined the next is its keeper's no more;
// after the last of joined strikes only the last note-off before the key's
// next strike stays, so the kept strike sounds until the latest ending of
// the strikes it sounds for (as each was written).
bool EndsJoinedStrike(const std::vector<TStrike>& strikes, int32_t j, bool moreOffsFollow) {
  const size_t next = size_t(j) + 1;
  if (next < strikes.size() && strikes[next].Keeper == strikes[size_t(j)].Keeper) return true;
  return strikes[size_t(j)].Keeper != j && moreOffsFollow;
}

// Moves the key's note events as planned; the strikes joined to another
// and the note-offs that ended them are marked to go.
void MoveKeyEvents(TArrayEventi& track, int32_t head, TQuantiser& q) {
  const std::vector<TStrike>& strikes = q.Strikes;
  int32_t j = -1;  // the strike the event follows; -1 before the key's first
  for (int32_t k = head; k >= 0; k = q.Next[size_t(k)]) {
    TEventoMidi& e = track[size_t(k)];
    if (IsNoteOn(e)) {
      const TStrike& s = strikes[size_t(++j)];
      if (s.Keeper != j) {
        q.Drop[size_t(k)] = 1;
      } else {
        e.Tick = s.Tick;
        e.Data2 = s.Velocity;
      }
      continue;
    }
    const size_t next = size_t(j + 1);
    if (j >= 0 && EndsJoinedStrike(strikes, j, q.Next[size_t(k)] >= 0 &&
                                                   IsNoteOff(track[size_t(q.Next[size_t(k)])]))) {
      q.Drop[size_t(k)] = 1;
      continue;
    }
    int64_t tick = e.Tick;
    if (j >= 0) tick += strikes[size_t(strikes[size_t(j)].Keeper)].Tick - strikes[size_t(j)].Played;
    if (next < strikes.size()) tick = std::min(tick, strikes[next].Tick);
    e.Tick = tick;
  }
}

void QuantiseTrack(TArrayEventi& track, TQuantiser& q) {
  const bool strikes = ListKeyEvents(track, q);
  if (strikes) q.Drop.assign(track.size(), 0);
  for (int32_t key : q.Keys) {
    const int32_t head = q.Head[size_t(key)];
    q.Head[size_t(key)] = q.Tail[size_t(key)] = -1;
    if (!strikes) continue;
    PlanStrokes(track, head, q);
    PlaceStrokes(q);
    MoveKeyEvents(track, head, q);
  }
  if (strikes) RemoveMarkedEvents(track, q.Drop);
}

// quantiser: null when the style does not quantise.
void StyleTrack(TArrayEventi& track, const TStyleEntry& entry, bool keep, uint16_t division,
                std::array<int32_t, 16>& currentProgram, TQuantiser* quantiser) {
  const TTrackPlan p = PlanTrack(track, entry, division);
  if (quantiser) QuantiseTrack(track, *quantiser);

  for (TEventoMidi& e : track) {
    if (!IsChannelMessage(e)) continue;
    const uint8_t ch = e.Channel & 0x0F;

    if (e.Status == 0xC0) {
      const int32_t program = NewProgram(p, entry, keep, e);
      if (program >= 0) e.Data1 = uint8_t(program);
      currentProgram[ch] = e.Data1;
    } else if (IsNoteOn(e)) {
      const double factor = NoteFactor(p, entry, ch);
      if (factor != 1.0) {
        const double v = std::nearbyint(double(e.Data2) * factor);
        e.Data2 = uint8_t(std::clamp(v, 1.0, 127.0));
      }
    } else if (e.Status == 0xE0 && ch != 9) {
      // Bends stay only on an instrument that can bend and that is the
      // one the track itself chose for the channel.
      const int32_t program = currentProgram[ch];
      const bool keepBend =
          CanBend(program) && (p.FirstProgram[ch] < 0 || program == p.FirstProgram[ch]);
      if (!keepBend) {
        e.Data1 = 0;
        e.Data2 = 64;
      }
    }
  }
}

}  // namespace

bool ApplyMidiStyle(const std::string& inFile, TStileMidi style, std::string& outFile,
                    bool keepInstruments) {
  outFile.clear();
  const std::string name = MakeTempMidiName("styled_", ".mid");
  try {
    TMidiHeader header;
    TTracceMidi tracks;
    if (!ReadTrackFile(inFile, header, tracks)) return false;
    // Only a missing resolution is replaced; an SMPTE value is taken as ticks.
    const uint16_t division = header.Division == 0 ? 480 : header.Division;

    TStyleEntry entry = StyleTable[size_t(StyleFromIndex(style))];
    if (keepInstruments) {
      entry.Quantize = entry.QuantizeDrums = false;
      entry.BassVelocityScale = entry.ChordVelocityScale = entry.DrumVelocityScale = 1.0;
    }
    // Quantising judges how far apart strikes sound by the song's tempi.
    TTempoClock clock;
    std::optional<TQuantiser> quantiser;
    if (entry.Quantize) {
      clock = MakeTempoClock(tracks, division);
      quantiser.emplace(entry, std::max<int64_t>(1, division / 4), clock);
    }
    std::array<int32_t, 16> currentProgram{};  // carried from track to track
    for (TArrayEventi& track : tracks)
      StyleTrack(track, entry, keepInstruments, division, currentProgram,
                 quantiser ? &*quantiser : nullptr);

    if (!WriteTrackFile(name, header, tracks)) return false;
    outFile = name;
    return true;
  } catch (...) {
    DeleteFileIfExists(name);
    return false;
  }
}

}  // namespace vek
