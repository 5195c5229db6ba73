#include "midi/midicleanup.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vek {

bool CanBend(int program) {
  return (program >= 24 && program <= 31) || (program >= 40 && program <= 44) ||
         (program >= 56 && program <= 79) || (program >= 104 && program <= 111);
}

namespace {

struct TCleanupScan {
  int64_t LastTick = 0;
  std::array<bool, 16> Used{};
  std::array<uint8_t, 16> LastSustain{};
  bool Tempo = false, TimeSignature = false, KeySignature = false;
  int64_t VelocitySum = 0;
  int64_t NoteOns = 0;
};

// Step 1: the facts of the track; velocity-0 note-ons become note-offs.
TCleanupScan ScanTrack(TArrayEventi& track) {
  TCleanupScan s;
  for (TEventoMidi& e : track) {
    s.LastTick = std::max(s.LastTick, e.Tick);
    const uint8_t ch = e.Channel & 0x0F;
    if (IsChannelMessage(e)) s.Used[ch] = true;
    if (e.Status == 0xFF) {
      if (e.MetaType == 0x51) s.Tempo = true;
      if (e.MetaType == 0x58) s.TimeSignature = true;
      if (e.MetaType == 0x59) s.KeySignature = true;
    }
    if (e.Status == 0x90 && e.Data2 == 0) e.Status = 0x80;
    if (IsNoteOn(e)) {
      s.VelocitySum += e.Data2;
      ++s.NoteOns;
    }
    if (IsControlChange(e, 64)) s.LastSustain[ch] = e.Data2;
  }
  return s;
}

// Step 5: a track far too loud or too soft is scaled into 25..110 on average.
void NormaliseVelocities(TArrayEventi& track, const TCleanupScan& s) {
  if (s.NoteOns == 0) return;
  const double mean = double(s.VelocitySum) / double(s.NoteOns);
  double factor = 1.0;
  if (mean > 110) factor = 110.0 / mean;
  if (mean < 25) factor = 25.0 / mean;
  if (factor == 1.0) return;
  for (TEventoMidi& e : track) {
    if (!IsNoteOn(e)) continue;
    double v = std::nearbyint(double(e.Data2) * factor);
    e.Data2 = uint8_t(std::clamp(v, 1.0, 127.0));
  }
}

// Step 7: bends on instruments that cannot bend go to the centre.
void CentreBends(TArrayEventi& track) {
  std::array<int, 16> program{};
  for (TEventoMidi& e : track) {
    const uint8_t ch = e.Channel & 0x0F;
    if (e.Status == 0xC0) program[ch] = e.Data1;
    if (e.Status == 0xE0 && ch != 9 && !CanBend(program[ch])) {
      e.Data1 = 0;
      e.Data2 = 64;
    }
  }
}

}  // namespace

void CleanupTrack(TArrayEventi& track, bool firstTrack) {
  const TCleanupScan s = ScanTrack(track);

  // Step 2: repeated note-ons and note-offs of silent notes are marked.
  std::vector<char> remove(track.size(), 0);
  std::array<std::array<bool, 128>, 16> sounding{};
  for (size_t k = 0; k < track.size(); ++k) {
    const TEventoMidi& e = track[k];
    bool& on = sounding[e.Channel & 0x0F][e.Data1 & 0x7F];
    if (IsNoteOn(e)) {
      if (on)
        remove[k] = 1;
      else
        on = true;
    } else if (e.Status == 0x80) {
      if (on)
        on = false;
      else
        remove[k] = 1;
    }
  }

  // Step 3: every used channel ends closed, after the track's own last events.
  for (uint8_t ch = 0; ch < 16; ++ch) {
    if (!s.Used[ch]) continue;
    for (uint8_t note = 0; note < 128; ++note)
      if (sounding[ch][note])
        track.push_back(ChannelEvent(s.LastTick, 0x80, ch, note, 0, 1000000 + ch * 128 + note));
    if (s.LastSustain[ch] != 0)
      track.push_back(ChannelEvent(s.LastTick, 0xB0, ch, 64, 0, 2000000 + ch));
    track.push_back(ChannelEvent(s.LastTick, 0xB0, ch, 123, 0, 3000000 + ch));
  }

  // Step 4: the first track always states tempo, metre and key.
  if (firstTrack) {
    if (!s.Tempo) track.push_back(MetaEvent(0, 0x51, {0x07, 0xA1, 0x20}, -5));
    if (!s.TimeSignature) track.push_back(MetaEvent(0, 0x58, {0x04, 0x02, 0x18, 0x08}, -4));
    if (!s.KeySignature) track.push_back(MetaEvent(0, 0x59, {0x00, 0x00}, -3));
  }

  NormaliseVelocities(track, s);

  // Step 6: the marked events go; the rest keep their order.
  RemoveMarkedEvents(track, remove);

  CentreBends(track);
}

bool ApplyMidiCleanup(const std::string& inFile, std::string& outFile) {
  TTrackPassSpec spec;
  spec.Prefix = "corrected_";
  return RunTrackPass(inFile, spec, [](TArrayEventi& track, size_t index, int32_t) {
    CleanupTrack(track, index == 0);
    return true;
  }, outFile);
}

}  // namespace vek
