#include "engine/heldnotes.h"

#include <array>
#include <exception>
#include <utility>
#include <vector>

namespace vek {

namespace {

constexpr int kDrumChannel = 9;
constexpr int kSustainPedal = 64;
constexpr int kAllSoundOff = 120;
constexpr int kResetControllers = 121;
constexpr int kAllNotesOff = 123;

enum class TKeyState : uint8_t { Off, Struck, Pedal };

struct TKey {
  TKeyState state = TKeyState::Off;
  uint8_t velocity = 0;
  bool atTick = false;  // a note event of the key at the tick itself
};

struct TChannel {
  std::array<TKey, 128> keys{};
  bool pedal = false;

  void Release(TKey& k) {
    if (k.state == TKeyState::Struck) k.state = pedal ? TKeyState::Pedal : TKeyState::Off;
  }
  void ReleaseAll() {
    for (TKey& k : keys) Release(k);
  }
  void PedalUp() {
    pedal = false;
    for (TKey& k : keys)
      if (k.state == TKeyState::Pedal) k.state = TKeyState::Off;
  }
  void Control(int controller, int value) {
    if (controller == kSustainPedal && value >= 64) pedal = true;
    if ((controller == kSustainPedal && value < 64) || controller == kResetControllers) PedalUp();
    if (controller == kAllNotesOff) ReleaseAll();
    if (controller == kAllSoundOff)
      for (TKey& k : keys) k.state = TKeyState::Off;
  }
};

}  // namespace

std::vector<THeldNote> HeldNotesAt(const TArrayEventi& sorted, int64_t tick) {
  std::array<TChannel, 16> channels{};
  for (const TEventoMidi& e : sorted) {
    if (e.Tick > tick) break;
    if (!IsChannelMessage(e) || e.Channel >= 16 || e.Channel == kDrumChannel) continue;
    TChannel& ch = channels[e.Channel];
    const bool note = IsNoteOn(e) || IsNoteOff(e);
    if (note && e.Data1 < 128 && e.Tick == tick) {
      ch.keys[e.Data1].atTick = true;
    } else if (IsNoteOn(e) && e.Data1 < 128) {
      ch.keys[e.Data1] = {TKeyState::Struck, uint8_t(e.Data2 & 0x7F), false};
    } else if (IsNoteOff(e) && e.Data1 < 128) {
      ch.Release(ch.keys[e.Data1]);
    } else if (e.Status == 0xB0) {
      ch.Control(e.Data1, e.Data2);
    }
  }
  std::vector<THeldNote> held;
  for (size_t c = 0; c < channels.size(); ++c)
    for (size_t k = 0; k < 128; ++k) {
      const TKey& key = channels[c].keys[k];
      if (key.state == TKeyState::Off || key.atTick) continue;
      held.push_back({uint8_t(c), uint8_t(k), key.velocity, key.state == TKeyState::Pedal});
    }
  return held;
}

namespace {

// The events that can leave a note sounding or end one, up to the tick:
// usually a small part of the song, which is all that needs sorting.
bool Matters(const TEventoMidi& e, int64_t tick) {
  if (e.Tick > tick || e.Channel == kDrumChannel) return false;
  return IsNoteOn(e) || IsNoteOff(e) || IsControlChange(e, kSustainPedal) ||
         IsControlChange(e, kAllSoundOff) || IsControlChange(e, kResetControllers) ||
         IsControlChange(e, kAllNotesOff);
}

}  // namespace

std::vector<THeldNote> HeldNotesInFile(const std::string& fileName, int64_t tick) {
  try {
    uint16_t division = 0;
    TArrayEventi events;
    if (!ReadMidiFileEvents(fileName, division, events)) return {};
    std::erase_if(events, [tick](const TEventoMidi& e) { return !Matters(e, tick); });
    SortEvents(events);
    return HeldNotesAt(events, tick);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vek
