#include "midi/stylecleanup.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "midi/family/toolkit.h"
#include "midi/family/types.h"
#include "midi/midicorrector.h"

namespace vek {

namespace {

struct TChannelFacts {
  int64_t NoteOns = 0;
  int64_t VelocitySum = 0;
  int32_t FirstProgram = -1;
  bool Muted = false;
  double Gain = 1.0;
};
using TChannels = std::array<TChannelFacts, 16>;

bool IsChoir(const TChannels& c, int ch) {
  return ch != 9 && c[ch].NoteOns >= 10 && c[ch].FirstProgram >= 52 && c[ch].FirstProgram <= 54;
}

bool IsActiveGuitarChannel(const TChannels& c, int ch) {
  return ch != 9 && c[ch].NoteOns >= 1 && c[ch].FirstProgram >= 24 && c[ch].FirstProgram <= 31 &&
         !c[ch].Muted;
}

// Guitars, strings, ensembles, pads and winds: the sounds a very short note
// does not reach.
bool NeedsMinimumLength(int32_t program) {
  return ((program >= 24 && program <= 31) || (program >= 40 && program <= 95)) &&
         !(program >= 52 && program <= 54);
}

// milliseconds x 1000 as ticks at the tempo, in single precision.
int64_t MinimumTicks(uint16_t division, int64_t tempo, float microseconds) {
  return int64_t(std::nearbyint(float(division) * microseconds / float(tempo)));
}

std::string Number(int64_t n) { return std::to_string(n); }

void AppendBe(std::string& out, uint32_t value, int bytes) {
  for (int s = 8 * (bytes - 1); s >= 0; s -= 8) out.push_back(char((value >> s) & 0xFF));
}

}  // namespace

bool CleanStyledMidi(const std::string& inFile, std::string& outFile, std::string& report) {
  outFile.clear();
  report.clear();

  // 1. The whole song, sorted.
  uint16_t division = 480;
  TArrayEventi ev;
  if (!ReadMidiFileEvents(inFile, division, ev)) return false;
  SortEvents(ev);

  // 2. Channel facts.
  TChannels ch{};
  for (const TEventoMidi& e : ev) {
    TChannelFacts& c = ch[e.Channel & 0x0F];
    if (e.Status == 0xC0 && c.FirstProgram < 0) c.FirstProgram = e.Data1 & 0x7F;
    if (IsNoteOn(e)) {
      ++c.NoteOns;
      c.VelocitySum += e.Data2;
    }
  }

  // 3. Channels silent in the original.
  for (int c = 0; c < 16; ++c) {
    if (c == 9 || ch[c].NoteOns < 10 || ch[c].VelocitySum >= 5 * ch[c].NoteOns) continue;
    ch[c].Muted = true;
    report += "Pulizia: tolto il canale " + Number(c + 1) +
              " (muto nel MIDI originale, velocity media < 5).\n";
  }

  // 4. The main guitar: most note-ons, the lowest channel on a tie.
  int mainGuitar = -1;
  for (int c = 0; c < 16; ++c)
    if (IsActiveGuitarChannel(ch, c) &&
        (mainGuitar < 0 || ch[c].NoteOns > ch[mainGuitar].NoteOns))
      mainGuitar = c;

  // 5. A thin guitar of another sound behind the main one.
  if (mainGuitar >= 0) {
    for (int c = 0; c < 16; ++c) {
      if (c == mainGuitar || !IsActiveGuitarChannel(ch, c) ||
          ch[c].FirstProgram == ch[mainGuitar].FirstProgram ||
          ch[c].NoteOns * 100 >= ch[mainGuitar].NoteOns * 15)
        continue;
      ch[c].Muted = true;
      report += "Pulizia: tolta la chitarra di contorno del canale " + Number(c + 1) +
                " (pochi accenti, in conflitto con l'accompagnamento).\n";
    }
  }

  // 6. A guitar doubling another of the same sound is lowered once.
  for (int a = 0; a < 16; ++a) {
    for (int b = 0; b < 16; ++b) {
      if (b == a || !IsActiveGuitarChannel(ch, a) || !IsActiveGuitarChannel(ch, b) ||
          ch[a].FirstProgram != ch[b].FirstProgram || ch[a].Gain < 1)
        continue;
      const bool shadows =
          ch[a].NoteOns < ch[b].NoteOns || (ch[a].NoteOns == ch[b].NoteOns && b < a);
      if (!shadows) continue;
      ch[a].Gain = 0.6;
      report += "Pulizia: chitarra del canale " + Number(a + 1) + " affianca quella del canale " +
                Number(b + 1) + " (stesso strumento): fa da ombra, volume al 60%.\n";
    }
  }

  // 7. Notes paired with their note-offs, and the next start of each note.
  // The synthesiser ends every strike of a key at that key's next note-off:
  // lengths are judged by that pairing (a strike struck over before any
  // note-off has none), and a lengthened note takes along every later
  // note-off of its key that would cut it short. Short choir notes go with
  // a note-off of their own, first in, first out, so that no strike left
  // behind loses the note-off that ends it.
  const size_t n = ev.size();
  std::vector<int32_t> heardOff, noteOff;
  PairNoteOffs(ev, heardOff, TNoteMatch::LatestOpen);
  PairNoteOffs(ev, noteOff);
  std::vector<int64_t> nextOn(n, INT64_MAX);
  std::vector<int32_t> nextOff(n, -1);  // of a note-off: the next of its key
  {
    std::array<std::array<int64_t, 128>, 16> seen;
    std::array<std::array<int32_t, 128>, 16> seenOff;
    for (auto& row : seen) row.fill(INT64_MAX);
    for (auto& row : seenOff) row.fill(-1);
    for (size_t k = n; k-- > 0;) {
      const TEventoMidi& e = ev[k];
      if (IsNoteOff(e)) {
        int32_t& s = seenOff[e.Channel & 0x0F][e.Data1 & 0x7F];
        nextOff[k] = s;
        s = int32_t(k);
      }
      if (!IsNoteOn(e)) continue;
      int64_t& s = seen[e.Channel & 0x0F][e.Data1 & 0x7F];
      nextOn[k] = s;
      s = e.Tick;
    }
  }

  // 8. The tempo list.
  TTempoMap tempos;
  for (const TEventoMidi& e : ev)
    if (const int32_t value = TempoOf(e)) {
      tempos.Ticks.push_back(e.Tick);
      tempos.Values.push_back(value);
    }

  // 9. Notes shorter than 180 ms on guitars, strings, pads and winds.
  int64_t lengthened = 0;
  for (size_t k = 0; k < n; ++k) {
    const TEventoMidi& e = ev[k];
    const int c = e.Channel & 0x0F;
    if (!IsNoteOn(e) || heardOff[k] < 0 || c == 9 || ch[c].Muted ||
        !NeedsMinimumLength(ch[c].FirstProgram))
      continue;
    const int64_t minimum = MinimumTicks(division, TempoAt(tempos, e.Tick), 180000.0f);
    int64_t target = e.Tick + minimum;
    if (nextOn[k] != INT64_MAX && nextOn[k] - 1 < target) target = nextOn[k] - 1;
    int32_t off = heardOff[k];
    if (ev[size_t(off)].Tick >= target) continue;
    // The note-offs before target all come before the key's next strike.
    for (; off >= 0 && ev[size_t(off)].Tick < target; off = nextOff[size_t(off)])
      ev[size_t(off)].Tick = target;
    ++lengthened;
  }
  if (lengthened > 0)
    report += "Pulizia: allungate " + Number(lengthened) +
              " note troppo corte (minimo 180 ms) di chitarre, archi, cori e fiati.\n";

  // 10. Choir notes too short to be sung.
  std::vector<char> drop(n, 0);
  int64_t dropped = 0;
  for (size_t k = 0; k < n; ++k) {
    const TEventoMidi& e = ev[k];
    const int c = e.Channel & 0x0F;
    if (!IsNoteOn(e) || noteOff[k] < 0 || !IsChoir(ch, c) || ch[c].Muted) continue;
    const int64_t minimum = MinimumTicks(division, TempoAt(tempos, e.Tick), 260000.0f);
    if (ev[size_t(noteOff[k])].Tick - e.Tick < minimum) {
      drop[k] = 1;
      drop[size_t(noteOff[k])] = 1;
      ++dropped;
    }
  }
  if (dropped > 0)
    report += "Pulizia: tolte " + Number(dropped) +
              " note brevi dei cori (sotto 260 ms: passaggi da tastiera, non cantabili).\n";

  // 11. Loud choirs of flat velocity.
  for (int c = 0; c < 16; ++c) {
    if (!IsChoir(ch, c) || ch[c].Muted || ch[c].VelocitySum < 100 * ch[c].NoteOns ||
        ch[c].Gain < 1)
      continue;
    ch[c].Gain = 0.75;
    report += "Pulizia: coro del canale " + Number(c + 1) +
              " con velocity piatta e alta: volume al 75%.\n";
  }

  // 12. Choir sustain pedal and notes above G5.
  int64_t choirEvents = 0;
  for (const TEventoMidi& e : ev) {
    const int c = e.Channel & 0x0F;
    if (!IsChannelMessage(e) || !IsChoir(ch, c) || ch[c].Muted) continue;
    if (IsControlChange(e, 64) || ((e.Status == 0x90 || e.Status == 0x80) && e.Data1 > 79))
      ++choirEvents;
  }
  if (choirEvents > 0)
    report += "Pulizia: cori senza pedale di sustain e note acute oltre il Sol5 riportate "
              "un'ottava sotto (" +
              Number(choirEvents) + " eventi).\n";

  // 13. Nothing to do.
  bool channelChanged = false;
  for (const TChannelFacts& c : ch)
    if (c.Muted || c.Gain < 1) channelChanged = true;
  if (!channelChanged && lengthened == 0 && dropped == 0 && choirEvents == 0) {
    report.clear();
    return false;
  }

  // 14. The new events.
  TArrayEventi out;
  out.reserve(n + 1);
  for (size_t k = 0; k < n; ++k) {
    TEventoMidi& e = ev[k];
    const int c = e.Channel & 0x0F;
    const bool note = e.Status == 0x90 || e.Status == 0x80;
    if ((note && ch[c].Muted) || drop[k] || IsEndOfTrack(e)) continue;
    if (IsNoteOn(e) && ch[c].Gain < 1) {
      const double v = std::nearbyint(double(e.Data2) * ch[c].Gain);
      e.Data2 = uint8_t(v < 1 ? 1 : v);
    }
    if (choirEvents > 0 && IsChannelMessage(e) && IsChoir(ch, c)) {
      if (IsControlChange(e, 64)) continue;
      if (note && e.Data1 > 79) e.Data1 = uint8_t(e.Data1 - 12);
    }
    out.push_back(std::move(e));
  }
  out.push_back(MetaEvent(out.empty() ? 0 : out.back().Tick, 0x2F, {}, INT32_MAX));

  // 15. One format-0 track, built in memory and written whole.
  std::string file = "MThd";
  AppendBe(file, 6, 4);
  AppendBe(file, 0, 2);
  AppendBe(file, 1, 2);
  AppendBe(file, division, 2);
  WriteTrackChunk(file, out);
  const std::string name = MakeTempMidiName("pulito_", ".mid");
  if (!WriteNewMidiFile(name, file)) throw std::runtime_error("cannot write " + name);
  outFile = name;
  return true;
}

}  // namespace vek
