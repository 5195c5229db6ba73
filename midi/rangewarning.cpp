/*
 * Builds the warning by reading the song's bytes, walking its track chunks and testing note-ons
 * outside the drum channel against the transposition. The walk fills one set of counts, which the
 * text step turns into up to two phrases. An exception on the way gives an empty text.
 */
#include "midi/rangewarning.h"

#include <array>
#include <cstring>

#include "common/files.h"
#include "common/i18n.h"
#include "midi/midicorrector.h"

namespace vek {

namespace {

struct TRangeCounts {
  int OutOfRange = 0, Guitars = 0, Basses = 0;
};

uint32_t BigEndian(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Counts over every declared track in file order; programs carry over from
// track to track as the file is walked.
TRangeCounts CountNotes(const std::string& bytes, int transposition) {
  TRangeCounts c;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  if (size < 14 || std::memcmp(data, "MThd", 4) != 0) return c;
  const uint32_t tracks = BigEndian(data + 10, 2);
  std::array<int, 16> program{};
  size_t pos = 14;
  for (uint32_t t = 0; t < tracks; ++t) {
    // pos never exceeds size, so this unsigned subtraction cannot wrap. Comparing length with what
    // remains keeps that true after pos advances.
    if (size - pos < 8) break;
    const uint32_t length = BigEndian(data + pos + 4, 4);
    pos += 8;
    if (length > size - pos) break;
    TArrayEventi events;
    if (!ParseTrackEvents(data + pos, length, events, kMaxMidiEvents)) break;
    pos += length;
    for (const TEventoMidi& e : events) {
      if (!IsChannelMessage(e) || e.Channel > 15) continue;
      if (e.Status == 0xC0) program[e.Channel] = e.Data1 & 0x7F;
      if (!IsNoteOn(e) || e.Channel == 9) continue;
      const int n = e.Data1 & 0x7F;
      const int m = n + transposition;
      const int p = program[e.Channel];
      // A note lands in at most one count, and in the last two only when the shift itself takes it
      // below the floor: guitar note 42 moved by -5 gives 37 and counts, while 38 was already
      // under 40 and does not.
      if (m < 0 || m > 127)
        ++c.OutOfRange;
      else if (p >= 24 && p <= 31 && n > 39 && m < 40)
        ++c.Guitars;
      else if (p >= 32 && p <= 39 && n >= 28 && m <= 27)
        ++c.Basses;
    }
  }
  return c;
}

}  // namespace

std::string RangeWarningText(const std::string& songFile, int transposition) {
  if (transposition == 0 || songFile.empty() || !FileExists(songFile)) return {};
  try {
    const auto bytes = ReadWholeFile(songFile, kMaxMidiFileBytes);
    if (!bytes) return {};
    const TRangeCounts c = CountNotes(*bytes, transposition);
    std::string text;
    if (c.OutOfRange > 0)
      text = Format(Tr("Attenzione: %d note fuori dal registro MIDI con questa tonalità"),
                    {c.OutOfRange});
    if (c.Guitars + c.Basses > 0) {
      if (!text.empty()) text += " · ";
      text += Tr("note sotto l'estensione alzate d'ottava: ");
      if (c.Guitars > 0) text += Format(Tr("chitarre (%d)"), {c.Guitars});
      if (c.Guitars > 0 && c.Basses > 0) text += " e ";
      if (c.Basses > 0) text += Format(Tr("bassi (%d)"), {c.Basses});
      // The out-of-range phrase brings its own heading, so this prefix goes only on a text about
      // raised notes alone.
      if (c.OutOfRange == 0) text = Tr("Nota: ") + text;
    }
    return text;
  } catch (...) {
    return {};
  }
}

}  // namespace vek
