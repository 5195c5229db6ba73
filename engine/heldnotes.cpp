/*
 * Replays a song's channel messages up to a tick on a model of 16 channels with 128 keys each,
 * then lists the keys that still sound. TChannel holds the pedals, bank and instrument and moves
 * each key between its states. HeldNotesAt and HeldNotesUntil expect events in tick order; the
 * file and whole-song entry points first drop irrelevant events and sort the rest. No state
 * outlives a call.
 */
#include "engine/heldnotes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

namespace vek {

namespace {

constexpr int kDrumChannel = 9;
constexpr int kBankMsb = 0;
constexpr int kBankLsb = 32;
constexpr int kSustainPedal = 64;
constexpr int kSostenutoPedal = 66;
constexpr int kAllSoundOff = 120;
constexpr int kResetControllers = 121;
constexpr int kAllNotesOff = 123;

// A released key that sounds on is held by one pedal: the sostenuto pedal
// takes it first, as in the synthesiser.
enum class TKeyState : uint8_t { Off, Struck, Sustained, HeldBySostenuto };

struct TKey {
  TKeyState state = TKeyState::Off;
  uint8_t velocity = 0;
  bool atTick = false;  // a note event of the key at the tick itself
  bool caught = false;  // held when the sostenuto pedal went down
  TInstrument instrument;
};

struct TChannel {
  std::array<TKey, 128> keys{};
  bool sustain = false;
  bool sostenuto = false;
  uint8_t bankMsb = 0, bankLsb = 0;
  TInstrument instrument;

  // A new strike clears caught, so a key struck again under a sostenuto pedal that is already down
  // is no longer held by it.
  void Strike(TKey& k, uint8_t velocity) {
    k.state = TKeyState::Struck;
    k.velocity = velocity;
    k.caught = false;
    k.instrument = instrument;
  }
  void Release(TKey& k) {
    // A key already held by a pedal or silent ignores further note-offs.
    if (k.state != TKeyState::Struck) return;
    k.state = sostenuto && k.caught ? TKeyState::HeldBySostenuto
              : sustain             ? TKeyState::Sustained
                                    : TKeyState::Off;
  }
  void ReleaseAll() {
    for (TKey& k : keys) Release(k);
  }
  void SustainUp() {
    sustain = false;
    for (TKey& k : keys)
      if (k.state == TKeyState::Sustained) k.state = TKeyState::Off;
  }
  void SostenutoDown() {
    sostenuto = true;
    // Only keys still pressed are caught; one sounding merely through the sustain pedal is not.
    for (TKey& k : keys) k.caught = k.state == TKeyState::Struck;
  }
  void SostenutoUp() {
    sostenuto = false;
    for (TKey& k : keys) {
      k.caught = false;
      // With the sustain pedal still down the note passes to it instead of ending.
      if (k.state == TKeyState::HeldBySostenuto) k.state = sustain ? TKeyState::Sustained : TKeyState::Off;
    }
  }
  void Control(int controller, int value) {
    // 63 lifts a pedal, 64 presses it.
    const bool down = value >= 64;
    if (controller == kBankMsb) bankMsb = uint8_t(value);
    if (controller == kBankLsb) bankLsb = uint8_t(value);
    if (controller == kSustainPedal && down) sustain = true;
    if ((controller == kSustainPedal && !down) || controller == kResetControllers) SustainUp();
    // A pedal sending 80 and then 90 is pressed once; without the last test the second value would
    // also catch keys struck in between.
    if (controller == kSostenutoPedal && down && !sostenuto) SostenutoDown();
    if ((controller == kSostenutoPedal && !down) || controller == kResetControllers) SostenutoUp();
    // Goes through Release, so pedals keep their notes, while controller 120 silences them
    // regardless.
    if (controller == kAllNotesOff) ReleaseAll();
    if (controller == kAllSoundOff)
      for (TKey& k : keys) k.state = TKeyState::Off;
  }
  // The bank is taken over only here: a bank controller without a program change leaves the
  // instrument as it was.
  void Program(int program) { instrument = {int16_t(program & 0x7F), bankMsb, bankLsb}; }
};

}  // namespace

std::vector<THeldNote> HeldNotesAt(const TArrayEventi& sorted, int64_t tick, bool tickPlayed) {
  std::array<TChannel, 16> channels{};
  for (const TEventoMidi& e : sorted) {
    if (e.Tick > tick) break;
    if (!IsChannelMessage(e) || e.Channel >= 16 || e.Channel == kDrumChannel) continue;
    TChannel& ch = channels[e.Channel];
    const bool note = IsNoteOn(e) || IsNoteOff(e);
    // The note is only marked, so its key is left out of the result. Controllers at the same tick
    // still take effect: a pedal lifted there ends the notes it held.
    if (note && e.Data1 < 128 && e.Tick == tick && !tickPlayed) {
      ch.keys[e.Data1].atTick = true;
    } else if (IsNoteOn(e) && e.Data1 < 128) {
      ch.Strike(ch.keys[e.Data1], uint8_t(e.Data2 & 0x7F));
    } else if (IsNoteOff(e) && e.Data1 < 128) {
      ch.Release(ch.keys[e.Data1]);
    } else if (e.Status == 0xB0) {
      ch.Control(e.Data1, e.Data2);
    } else if (e.Status == 0xC0) {
      ch.Program(e.Data1);
    }
  }
  std::vector<THeldNote> held;
  for (size_t c = 0; c < channels.size(); ++c)
    for (size_t k = 0; k < 128; ++k) {
      const TKey& key = channels[c].keys[k];
      if (key.state == TKeyState::Off || key.atTick) continue;
      THeldNote n;
      n.Channel = uint8_t(c);
      n.Key = uint8_t(k);
      n.Velocity = key.velocity;
      n.Pedal = key.state != TKeyState::Struck;
      n.Sostenuto = key.caught;
      n.OtherInstrument = !(key.instrument == channels[c].instrument);
      n.Instrument = key.instrument;
      held.push_back(n);
    }
  return held;
}

// The index maps channel x 128 + key to a place in held, -1 for keys not held: channel 2, key 60
// is entry 316.
std::vector<int32_t> HeldNotesUntil(const TArrayEventi& sorted, int64_t tick,
                                    const std::vector<THeldNote>& held) {
  std::vector<int32_t> until(held.size(), INT32_MAX);
  std::array<int32_t, 16 * 128> index;
  index.fill(-1);
  for (size_t i = 0; i < held.size(); ++i)
    index[size_t(held[i].Channel & 15) * 128 + (held[i].Key & 127)] = int32_t(i);
  size_t left = held.size();
  // Finds the first event after the tick, so events at the tick itself do not count.
  auto e = std::upper_bound(sorted.begin(), sorted.end(), tick,
                            [](int64_t t, const TEventoMidi& ev) { return t < ev.Tick; });
  for (; e != sorted.end() && left > 0; ++e) {
    if (!IsChannelMessage(*e) || !(IsNoteOn(*e) || IsNoteOff(*e)) || e->Channel >= 16 ||
        e->Data1 >= 128)
      continue;
    const int32_t i = index[size_t(e->Channel) * 128 + e->Data1];
    if (i < 0 || until[size_t(i)] != INT32_MAX) continue;
    // A tick beyond the range is cut to INT32_MAX - 1, because INT32_MAX means that no event
    // comes.
    until[size_t(i)] = int32_t(std::min<int64_t>(e->Tick, INT32_MAX - 1));
    --left;
  }
  return until;
}

namespace {

// The events that can leave a note sounding, end one or choose the
// instrument it is struck with: usually a small part of the song, which
// (up to the tick asked for) is all that needs sorting.
bool Matters(const TEventoMidi& e) {
  if (e.Channel == kDrumChannel) return false;
  if (IsNoteOn(e) || IsNoteOff(e) || e.Status == 0xC0) return true;
  for (int controller : {kBankMsb, kBankLsb, kSustainPedal, kSostenutoPedal, kAllSoundOff,
                         kResetControllers, kAllNotesOff})
    if (IsControlChange(e, controller)) return true;
  return false;
}

}  // namespace

namespace {

TArrayEventi EventsThatMatter(TArrayEventi events, int64_t upTo) {
  // Dropping events before the sort keeps the sort small.
  std::erase_if(events, [upTo](const TEventoMidi& e) { return e.Tick > upTo || !Matters(e); });
  SortEvents(events);
  return events;
}

TArrayEventi EventsThatMatter(const std::string& fileName, int64_t upTo) {
  uint16_t division = 0;
  TArrayEventi events;
  if (!ReadMidiFileEvents(fileName, division, events)) return {};
  return EventsThatMatter(std::move(events), upTo);
}

}  // namespace

std::vector<THeldNote> HeldNotesInFile(const std::string& fileName, int64_t tick,
                                       bool tickPlayed) {
  try {
    return HeldNotesAt(EventsThatMatter(fileName, tick), tick, tickPlayed);
  } catch (const std::exception&) {
    return {};
  }
}

TArrayEventi HeldNoteEvents(TArrayEventi events) {
  return EventsThatMatter(std::move(events), INT64_MAX);
}

}  // namespace vek
