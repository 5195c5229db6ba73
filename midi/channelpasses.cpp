#include "midi/channelpasses.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

namespace {

// Outside the drum channel every program change from one of the given
// programs becomes to; answers whether one changed.
bool SubstituteProgram(TArrayEventi& track, std::initializer_list<int> from, uint8_t to) {
  bool changed = false;
  for (TEventoMidi& e : track) {
    if (e.Status != 0xC0 || e.Channel == 9) continue;
    if (std::find(from.begin(), from.end(), int(e.Data1)) == from.end()) continue;
    e.Data1 = to;
    changed = true;
  }
  return changed;
}

bool ProgramPass(const std::string& inFile, const char* prefix, std::initializer_list<int> from,
                 uint8_t to, std::string& outFile) {
  TTrackPassSpec spec;
  spec.Prefix = prefix;
  spec.TrueOnlyWhenChanged = true;
  return RunTrackPass(inFile, spec, [&](TArrayEventi& track, size_t, int32_t) {
    return SubstituteProgram(track, from, to);
  }, outFile);
}

// One collected note-on of RaiseTrackLowNotes.
struct TLowNote {
  size_t Index;  // position in the track
  int Floor;     // of its channel's program when it sounded; -1: none
  int Shift = 0;
  bool Taken = false;
};

int Pitch(const TEventoMidi& e) { return e.Data1 & 0x7F; }

}  // namespace

int InstrumentFloor(int program) {
  if (program >= 24 && program <= 31) return 40;
  if (program >= 32 && program <= 39) return 28;
  return -1;
}

bool MuteChannels(const std::string& inFile, uint16_t mask, std::string& outFile) {
  TTrackPassSpec spec;
  spec.Prefix = "vek_mute_";
  return RunTrackPass(inFile, spec, [mask](TArrayEventi& track, size_t, int32_t) {
    std::vector<char> remove(track.size(), 0);
    bool any = false;
    for (size_t k = 0; k < track.size(); ++k) {
      const TEventoMidi& e = track[k];
      if ((e.Status == 0x80 || e.Status == 0x90) && (mask >> (e.Channel & 0x0F)) & 1u)
        remove[k] = any = true;
    }
    if (any) RemoveMarkedEvents(track, remove);
    return any;
  }, outFile);
}

bool ApplyChoirToStrings(const std::string& inFile, std::string& outFile) {
  return ProgramPass(inFile, "vek_coro_", {52, 53, 54}, 48, outFile);
}

bool ReplacePadProgram(const std::string& inFile, std::string& outFile) {
  return ProgramPass(inFile, "vek_pad_", {99}, 89, outFile);
}

bool RaiseTrackLowNotes(TArrayEventi& track, int32_t transposition, int64_t window) {
  // The non-drum note-ons with the floor of their channel's program.
  std::array<int, 16> program;
  program.fill(-1);
  std::array<int, 16> channelShift{};
  std::vector<TLowNote> notes;
  for (size_t k = 0; k < track.size(); ++k) {
    const TEventoMidi& e = track[k];
    const uint8_t ch = e.Channel & 0x0F;
    if (e.Status == 0xC0) program[ch] = e.Data1;
    if (IsNoteOn(e) && ch != 9) notes.push_back({k, InstrumentFloor(program[ch])});
  }
  if (notes.empty()) return false;
  const auto channel = [&](const TLowNote& n) { return track[n.Index].Channel & 0x0F; };
  const auto tick = [&](const TLowNote& n) { return track[n.Index].Tick; };
  const auto pitch = [&](const TLowNote& n) { return Pitch(track[n.Index]); };
  // The pitch the note had before the transposition (64 bits: the
  // transposition comes from the caller unchecked).
  const auto before = [&](const TLowNote& n) { return int64_t(pitch(n)) - transposition; };

  // A bass line that mostly sits below 36 goes up an octave as a whole.
  std::array<int, 16> bassNotes{}, lowBassNotes{};
  for (const TLowNote& n : notes) {
    if (n.Floor != 28) continue;
    ++bassNotes[channel(n)];
    if (pitch(n) < 36) ++lowBassNotes[channel(n)];
  }
  for (int ch = 0; ch < 16; ++ch)
    if (2 * lowBassNotes[ch] > bassNotes[ch]) channelShift[ch] = 12;

  // Groups: notes of one channel closer than the window to the previous
  // one move by the same octaves, decided by the lowest note that was
  // playable before the transposition.
  for (size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].Floor < 0 || notes[i].Taken) continue;
    const int ch = channel(notes[i]);
    const int floor = notes[i].Floor;
    int64_t last = tick(notes[i]);
    bool hasMin = false;
    int lowest = 0;
    size_t end = i;
    for (; end < notes.size(); ++end) {
      const TLowNote& n = notes[end];
      if (tick(n) - last > window) break;
      if (channel(n) != ch) continue;
      last = tick(n);
      if (before(n) >= floor) {
        const int shifted = pitch(n) + channelShift[ch];
        lowest = hasMin ? std::min(lowest, shifted) : shifted;
        hasMin = true;
      }
    }
    // The smallest raise by whole octaves that brings the group's lowest
    // note to the floor; a group already above it stays where it is.
    int k = 0;
    if (hasMin && lowest < floor) k = (floor - lowest + 11) / 12 * 12;
    for (size_t j = i; j < end; ++j) {
      TLowNote& n = notes[j];
      if (channel(n) != ch) continue;
      n.Shift = channelShift[ch] + (before(n) < floor ? 0 : k);
      n.Taken = true;
    }
  }

  // Each note-off follows the shift of the note-on it ends, paired first in,
  // first out: of two strikes of one key sounding together, each is ended
  // at its own new pitch.
  std::vector<int32_t> offOf;
  PairNoteOffs(track, offOf);
  bool moved = false;
  for (const TLowNote& n : notes) {
    if (n.Shift == 0) continue;
    TEventoMidi& on = track[n.Index];
    const uint8_t raised = uint8_t(std::clamp(Pitch(on) + n.Shift, 0, 127));
    if (raised != on.Data1) moved = true;
    on.Data1 = raised;
    if (offOf[n.Index] >= 0) {
      TEventoMidi& off = track[size_t(offOf[n.Index])];
      off.Data1 = uint8_t(std::clamp(Pitch(off) + n.Shift, 0, 127));
    }
  }
  return moved;
}

bool RaiseLowNotes(const std::string& inFile, int32_t transposition, std::string& outFile) {
  outFile.clear();
  if (transposition >= 0) return false;
  TTrackPassSpec spec;
  spec.Prefix = "vek_oct_";
  spec.TrueOnlyWhenChanged = true;
  return RunTrackPass(inFile, spec, [transposition](TArrayEventi& track, size_t, int32_t division) {
    return RaiseTrackLowNotes(track, transposition, division / 16);
  }, outFile);
}

}  // namespace vek
