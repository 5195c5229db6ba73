#include "midi/groove.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "common/text.h"
#include "midi/family/toolkit.h"
#include "midi/songrandom.h"

namespace vek {

namespace {

// Snares and toms, which make fills; kicks and hi-hats, which keep time.
bool InFillSet(int note) {
  switch (note) {
    case 38: case 40: case 41: case 43: case 45: case 47: case 48: case 50: return true;
    default: return false;
  }
}

bool InGrooveSet(int note) {
  switch (note) {
    case 35: case 36: case 42: case 44: case 46: return true;
    default: return false;
  }
}

int NoteOf(const TEventoMidi& e) { return e.Data1 & 0x7F; }

// Channel and note as one key, 0..2047.
uint64_t NoteKey(const TEventoMidi& e) { return uint64_t(e.Channel & 0x0F) * 128 + uint64_t(NoteOf(e)); }

// The positions of one kind of event (note-ons, or note-offs) per channel and
// note, in track order. Positions do not change while a track is grooved, nor
// does an event's kind (velocities stay at least 1), so one index serves the
// whole scan.
class TNotePositions {
 public:
  void Add(const TEventoMidi& e, size_t position) {
    entries_.push_back(NoteKey(e) << 32 | uint64_t(position));
  }
  void Finish() { std::sort(entries_.begin(), entries_.end()); }

  // The first position after `after` with the key of e; -1 when none.
  ptrdiff_t FirstAfter(const TEventoMidi& e, size_t after) const {
    const uint64_t key = NoteKey(e);
    auto it = std::upper_bound(entries_.begin(), entries_.end(), key << 32 | uint64_t(after));
    if (it == entries_.end() || (*it >> 32) != key) return -1;
    return ptrdiff_t(*it & 0xFFFFFFFFu);
  }
  // The last position before `before` with the key of e; -1 when none.
  ptrdiff_t LastBefore(const TEventoMidi& e, size_t before) const {
    const uint64_t key = NoteKey(e);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key << 32 | uint64_t(before));
    if (it == entries_.begin() || (*std::prev(it) >> 32) != key) return -1;
    return ptrdiff_t(*std::prev(it) & 0xFFFFFFFFu);
  }

 private:
  std::vector<uint64_t> entries_;
};

// The ticks of the drum note-ons of one track in the fill set and in the
// groove set, kept up to date as notes move.
struct TDrumTicks {
  std::multiset<int64_t> Fill, Groove;

  std::multiset<int64_t>* SetOf(int note) {
    if (InFillSet(note)) return &Fill;
    if (InGrooveSet(note)) return &Groove;
    return nullptr;
  }
  void Move(int note, int64_t from, int64_t to) {
    std::multiset<int64_t>* set = SetOf(note);
    if (!set) return;
    auto it = set->find(from);
    if (it != set->end()) set->erase(it);
    set->insert(to);
  }
  // How many ticks of the set lie less than `distance` from tick, up to limit.
  static int CountNear(const std::multiset<int64_t>& set, int64_t tick, int64_t distance,
                       int limit) {
    int n = 0;
    for (auto it = set.lower_bound(tick - distance + 1);
         it != set.end() && *it < tick + distance && n < limit; ++it)
      ++n;
    return n;
  }
};

bool IsMechanicalNote(const TGrooveFacts& f, const TEventoMidi& e) {
  return e.Channel == 9 ? f.MechanicalDrum[size_t(NoteOf(e))] : f.MechanicalChannel[e.Channel & 0x0F];
}

}  // namespace

bool IsMechanicalPart(int64_t noteOns, int64_t commonestVelocityCount) {
  return noteOns >= 16 && commonestVelocityCount * 100 >= noteOns * 85;
}

TGrooveFacts GatherGrooveFacts(const TTracceMidi& tracks, uint16_t rawDivision) {
  TGrooveFacts f;
  f.Division = (rawDivision == 0 || rawDivision > 30000) ? 480 : rawDivision;

  std::array<int64_t, 16> channelCount{};
  std::array<std::array<int64_t, 128>, 16> channelVelocities{};
  std::array<int64_t, 128> drumCount{};
  std::array<std::array<int64_t, 128>, 128> drumVelocities{};

  for (const TArrayEventi& track : tracks) {
    for (const TEventoMidi& e : track) {
      if (e.Status == 0xFF && e.Tick == 0) {
        if (e.MetaType == 0x58 && !e.Payload.empty() && e.Payload[0] != 0)
          f.BeatsPerBar = e.Payload[0];
        if (const int32_t usPerQuarter = TempoOf(e))
          f.BeatsPerMinute = 60000000.0 / double(usPerQuarter);
      } else if (IsNoteOn(e)) {
        const size_t velocity = e.Data2 & 0x7F;
        if (e.Channel == 9) {
          const size_t note = size_t(NoteOf(e));
          ++drumCount[note];
          ++drumVelocities[note][velocity];
        } else {
          const size_t ch = e.Channel & 0x0F;
          ++channelCount[ch];
          ++channelVelocities[ch][velocity];
        }
      } else if (e.Status == 0xC0) {
        f.Program[e.Channel & 0x0F] = e.Data1 & 0x7F;
      }
    }
  }

  f.TicksPerMs = double(f.Division) * f.BeatsPerMinute / 60000.0;
  for (size_t ch = 0; ch < 16; ++ch)
    if (ch != 9)
      f.MechanicalChannel[ch] = IsMechanicalPart(
          channelCount[ch],
          *std::max_element(channelVelocities[ch].begin(), channelVelocities[ch].end()));
  for (size_t note = 0; note < 128; ++note)
    f.MechanicalDrum[note] = IsMechanicalPart(
        drumCount[note], *std::max_element(drumVelocities[note].begin(), drumVelocities[note].end()));
  return f;
}

void GrooveTrack(TArrayEventi& track, const TGrooveFacts& f, std::array<int, 16>& previousNote) {
  SortEvents(track);

  const int64_t division = std::max<int32_t>(1, f.Division);
  const int64_t beatsPerBar = std::max<int32_t>(1, f.BeatsPerBar);
  const int64_t nearFill = division / 2;
  const int64_t guard = RoundHalfEven(10 * f.TicksPerMs);

  bool any = false;
  for (const TEventoMidi& e : track)
    if (IsNoteOn(e) && IsMechanicalNote(f, e)) {
      any = true;
      break;
    }

  if (any) {
    TNotePositions ons, offs;
    TDrumTicks drums;
    for (size_t k = 0; k < track.size(); ++k) {
      const TEventoMidi& e = track[k];
      if (IsNoteOn(e)) {
        ons.Add(e, k);
        if (e.Channel == 9)
          if (auto* set = drums.SetOf(NoteOf(e))) set->insert(e.Tick);
      } else if (IsNoteOff(e)) {
        offs.Add(e, k);
      }
    }
    ons.Finish();
    offs.Finish();
    // Each note's own note-off, first in, first out: two strikes of one key
    // at one tick each move their own note-off, where the first note-off
    // after each of them would be the same one, moved twice, and the other
    // note would sound to the end.
    std::vector<int32_t> offOf;
    PairNoteOffs(track, offOf);

    for (size_t k = 0; k < track.size(); ++k) {
      TEventoMidi& e = track[k];
      if (!IsNoteOn(e) || !IsMechanicalNote(f, e)) continue;
      const int note = NoteOf(e);
      const bool drum = e.Channel == 9;

      // Where the note falls; up to a thirty-second early counts as on the beat.
      const int64_t p = e.Tick + division / 8;
      const int sub = int(((p % division) * 4 / division) % 4);
      const int beat = int((p / division) % beatsPerBar);
      const int64_t bar = p / (division * beatsPerBar);

      double accent = sub == 0 ? 1.0 : sub == 2 ? 0.88 : 0.78;
      if (sub == 0 && beat == 0) accent = 1.06;
      int offsetMs = 0;

      if (drum) {
        switch (note) {
          case 35: case 36:
            accent = std::max(accent, 0.94);
            break;
          case 38: case 40:
            accent = std::max(accent, 0.9);
            offsetMs = 7;
            break;
          case 42: case 44:
            if (sub != 0) offsetMs = 4;
            break;
          case 46:
            if (sub == 2) accent = 1.0;
            offsetMs = 3;
            break;
          case 49: case 52: case 55: case 57:
            accent = std::max(accent, 1.3);
            break;
          default:
            break;
        }
      } else {
        int& previous = previousNote[e.Channel & 0x0F];
        const uint8_t program = f.Program[e.Channel & 0x0F];
        if (program >= 32 && program <= 39) {
          accent = std::max(accent, 1.0);
          if (previous >= 0 && note - previous >= 12) accent *= 0.85;
        }
        previous = note;
        offsetMs = Random(7) - 3;
      }

      bool fill = false;
      if (drum && InFillSet(note)) {
        if (TDrumTicks::CountNear(drums.Fill, e.Tick, nearFill, 4) >= 4) {
          // Accents rise across the bar, from 0.95 on its first sixteenth.
          const float rise = 0.95f + (float(beat * 4 + sub) / float(beatsPerBar * 4)) * 0.25f;
          accent = rise;
          fill = true;
        } else if (TDrumTicks::CountNear(drums.Groove, e.Tick, nearFill, 1) == 0) {
          accent = 1.15;
          fill = true;
        }
      }
      if (!fill) accent *= 1 + 0.05 * std::sin(double(bar) * std::numbers::pi / 2);

      const int64_t velocity = RoundHalfEven(double(e.Data2) * accent) + Random(9) - 4;
      e.Data2 = uint8_t(std::clamp<int64_t>(velocity, 1, 127));

      int64_t shift = RoundHalfEven(double(offsetMs) * f.TicksPerMs);
      if (shift == 0) continue;
      if (e.Tick + shift < 0) shift = -e.Tick;
      const ptrdiff_t off = offOf[k];
      if (shift > 0 && off >= 0) {
        const ptrdiff_t again = ons.FirstAfter(e, size_t(off));
        if (again >= 0 && track[size_t(again)].Tick < track[size_t(off)].Tick + shift + guard)
          shift = 0;
      } else if (shift < 0) {
        const ptrdiff_t before = offs.LastBefore(e, k);
        if (before >= 0 && e.Tick + shift < track[size_t(before)].Tick + guard) shift = 0;
      }
      if (shift == 0) continue;
      if (off >= 0) track[size_t(off)].Tick += shift;
      if (drum) drums.Move(note, e.Tick, e.Tick + shift);
      e.Tick += shift;
    }
  }

  SortEvents(track);
}

bool ApplyGroove(const std::string& inFile, std::string& outFile) {
  outFile.clear();
  try {
    TMidiHeader header;
    TTracceMidi tracks;
    if (!ReadTrackFile(inFile, header, tracks)) return false;

    const TGrooveFacts facts = GatherGrooveFacts(tracks, header.Division);
    std::array<int, 16> previousNote;
    previousNote.fill(-1);
    for (TArrayEventi& t : tracks) GrooveTrack(t, facts, previousNote);

    return WriteSongTempTrackFile("groove_", header, tracks, outFile);
  } catch (...) {
    return false;
  }
}

}  // namespace vek
