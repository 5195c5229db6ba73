/*
 * Reads MIDI files through one tolerant scanner and derives channel facts, notes, a melody
 * channel, channel gains and a map of bars. ScanMidiTracks loads the file and hands each track to
 * WalkTrack, which passes decoded messages to the callbacks of a TTrackScanSink; the analyses
 * differ mainly in the sink they set. Callbacks may throw to give up, because ScanMidiTracks turns
 * exceptions into false. The bar map goes further: ScanBarFile collects signatures and low notes,
 * DetectPickup looks for a shifted start, and LayOutBars fills the rest. Tracks are read one after
 * another, so ticks can go back between callbacks.
 */
#include "analysis/midianalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "common/files.h"
#include "common/text.h"
#include "midi/midicorrector.h"

namespace vek {

namespace {

// Largest file the analyses read: the limit of every MIDI reader here.
constexpr uint64_t kMaxFileBytes = 512ull << 20;

// Big-endian, as MIDI files store numbers. The caller must make sure four bytes are there. The
// casts come before the shifts so that a high first byte does not overflow a signed int.
uint32_t Be32(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Program change (0xC0) and channel pressure (0xD0) carry one data byte; the other channel
// messages carry two.
bool TakesOneDataByte(uint8_t status) { return status >= 0xC0 && status <= 0xDF; }

// A length-prefixed block (meta data, SysEx): false when the length itself
// is incomplete; the block is cut to the end of the buffer.
bool ReadBlock(const uint8_t* data, size_t size, size_t& pos, int maxVarLen,
               TEventoSistema& e) {
  uint32_t length = 0;
  if (!LeggiVarLen(data, size, pos, length, maxVarLen)) return false;
  // Data points into the file buffer and does not own it, so a sink that wants the bytes after its
  // callback must copy them.
  e.Data = data + pos;
  // LeggiVarLen leaves pos at most at size, so the subtraction cannot wrap. A declared 100 bytes
  // with 40 left gives a block of 40.
  e.Length = uint32_t(std::min<size_t>(length, size - pos));
  pos += e.Length;
  return true;
}

// One track body; any short read ends the track. Answers the tick reached.
int64_t WalkTrack(const uint8_t* data, size_t size, const TTrackScanSink& sink) {
  const int maxVarLen = sink.Rules.MaxVarLenBytes;
  size_t pos = 0;
  int64_t tick = 0;
  uint8_t running = 0;
  while (pos < size) {
    uint32_t delta = 0;
    // Leaving in mid-event still answers the ticks added so far, and the events already sent to
    // the sink stand.
    if (!LeggiVarLen(data, size, pos, delta, maxVarLen)) return tick;
    tick += delta;
    if (pos >= size) return tick;
    const uint8_t first = data[pos++];
    TMessaggioCanale m;
    m.Tick = tick;
    const uint8_t status = EventStatus(first, running);
    // A byte below 0x80 is data, so the status comes from the running one and this byte is already
    // the first data byte; the read further down is then skipped.
    if (first < 0x80) {
      if (status == 0 && sink.Rules.DataWithoutStatusEndsTrack) return tick;
      m.Data1 = first;
    }
    // Everything from 0xF0 up is read as a length and its bytes; a meta event has its type byte
    // before the length.
    if (status >= 0xF0) {
      TEventoSistema e;
      e.Tick = tick;
      e.Status = status;
      if (status == 0xFF) {
        if (pos >= size) return tick;
        e.MetaType = data[pos++];
      }
      if (!ReadBlock(data, size, pos, maxVarLen, e)) return tick;
      if (sink.System) sink.System(e);
      // The sink has seen the end-of-track event by now; bytes after it in the chunk are ignored.
      if (status == 0xFF && e.MetaType == 0x2F) return tick;
      continue;
    }
    if (first >= 0x80) {
      if (pos >= size) return tick;
      m.Data1 = data[pos++];
    }
    // Data with no status before it also passes here and loses a second byte, so such stray bytes
    // are consumed in pairs.
    if (!TakesOneDataByte(status)) {
      if (pos >= size) return tick;
      m.Data2 = data[pos++];
    }
    // Data without any status before it has no channel message to be.
    if (status < 0x80) continue;
    m.Kind = status & 0xF0;
    m.Channel = status & 0x0F;
    // Called without a test, unlike System, so a sink must set Message.
    sink.Message(m);
  }
  return tick;
}

}  // namespace

// Seven bits per byte, highest group first: 0x81 0x48 is 1 × 128 + 72 = 200. Reading ends at a
// byte without the top bit or after maxBytes bytes, whichever comes first; maxBytes of 0 or less
// sets no limit. False means the buffer ran out, with pos then at its end.
bool LeggiVarLen(const uint8_t* data, size_t size, size_t& pos, uint32_t& value,
                 int maxBytes) {
  value = 0;
  for (int n = 1; pos < size; ++n) {
    const uint8_t b = data[pos++];
    value = value * 128u + (b & 0x7Fu);  // higher bits drop out
    if (b < 0x80 || n == maxBytes) return true;
  }
  return false;
}

// True means the header could be read, not that the tracks were complete: a missing or damaged
// chunk just ends the loop, and what the sink received stays valid.
bool ScanMidiTracks(const std::string& fileName, const TTrackScanSink& sink,
                    uint16_t* rawDivision) {
  try {
    if (fileName.empty() || !FileExists(fileName)) return false;
    const std::optional<std::string> file = ReadWholeFile(fileName, kMaxFileBytes);
    if (!file || file->size() < 14 || file->compare(0, 4, "MThd") != 0) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(file->data());
    const size_t size = file->size();
    const int tracks = bytes[10] << 8 | bytes[11];
    const uint16_t division = uint16_t(bytes[12] << 8 | bytes[13]);
    // Stored before the Header callback, so the caller has it even when that callback stops the
    // scan.
    if (rawDivision) *rawDivision = division;
    // A Header callback that answers false ends the scan early and still counts as success.
    if (sink.Header && !sink.Header(uint16_t(bytes[8] << 8 | bytes[9]), uint16_t(tracks), division))
      return true;

    // The header's own length is not trusted: the first chunk is at 14.
    size_t pos = 14;
    for (int t = 0; t < tracks; ++t) {
      // pos does not pass size, so size - pos cannot wrap. Fewer chunks than the header announces
      // end the loop here.
      if (size - pos < 8 || file->compare(pos, 4, "MTrk") != 0) break;
      // A chunk that claims more than the file holds is cut to what is left.
      const size_t length = std::min<size_t>(Be32(bytes + pos + 4), size - pos - 8);
      pos += 8;
      if (sink.TrackStart) sink.TrackStart();
      const int64_t end = WalkTrack(bytes + pos, length, sink);
      if (sink.TrackEnd) sink.TrackEnd(end);
      // Moves on by the chunk's length and not by where the walk stopped, so an early end inside
      // one track does not disturb the next.
      pos += length;
    }
    return true;
  } catch (...) {
    // Exceptions from the sinks arrive here too; LeggiNoteMidi and ScanBarFile rely on it when
    // they throw at their note limit.
    return false;
  }
}

// Converts a length given at 480 ticks per quarter: 120 becomes 24 at a division of 96. The result
// is at least 1, so a length does not vanish at coarse divisions, and a huge one is capped before
// the cast could overflow. A division of 0 counts as 480.
int64_t ScalaTick(int64_t ticks480, uint16_t division) {
  const float resolution = division == 0 ? 480.0f : float(division);
  const float scaled = std::nearbyint(resolution / 480.0f * float(ticks480));
  if (!(scaled >= 1.0f)) return 1;
  if (scaled >= 9.2e18f) return std::numeric_limits<int64_t>::max();
  return int64_t(scaled);
}

// Programs 64 to 79 share family 8, so the groups above move down by one: 80 to 87 become 9 and
// 120 to 127 become 14.
int32_t FamigliaGM(int32_t program) {
  if (program < 0 || program > 127) return -1;
  if (program >= 64 && program <= 79) return 8;
  return program < 64 ? program / 8 : program / 8 - 1;
}

bool LeggiInfoCanali(const std::string& fileName, TCanaliInfoArray& info) {
  info.fill(TCanaleInfo{});
  TTrackScanSink sink;
  sink.Message = [&info](const TMessaggioCanale& m) {
    // The first program is the first in reading order. When a channel is spread over tracks, the
    // earlier track decides, whatever the ticks say.
    TCanaleInfo& c = info[m.Channel];
    if (m.Kind == 0x90 && m.Data2 > 0) c.HasNotes = true;
    if (m.Kind == 0xC0 && c.FirstProgram < 0) c.FirstProgram = m.Data1;
  };
  return ScanMidiTracks(fileName, sink);
}

// Pairs note-ons with their ends while scanning. A note enters the list at its onset with Fine at
// -1 and is completed through its slot in sounding, so the list keeps the order of onsets as read
// and a note without an end keeps -1.
bool LeggiNoteMidi(const std::string& fileName, TNoteMidiIntArray& notes, uint16_t& division,
                   const TTrackScanRules& rules) {
  notes.clear();
  division = 480;
  // Index of the note still sounding per channel and note number.
  std::vector<int64_t> sounding(16 * 128, -1);
  TTrackScanSink sink;
  sink.Rules = rules;
  // Slots are cleared at each track start, so a note-off in one track cannot end a note begun in
  // another.
  sink.TrackStart = [&sounding] { std::fill(sounding.begin(), sounding.end(), -1); };
  sink.Message = [&](const TMessaggioCanale& m) {
    const bool on = m.Kind == 0x90 && m.Data2 > 0;
    const bool off = m.Kind == 0x80 || (m.Kind == 0x90 && m.Data2 == 0);
    if (!on && !off) return;
    int64_t& slot = sounding[size_t(m.Channel) * 128 + (m.Data1 & 0x7F)];
    // A new note-on for a sounding pitch ends the old note as a note-off would, so one pitch of a
    // channel does not overlap itself within a track.
    if (slot >= 0) notes[size_t(slot)].Fine = m.Tick;
    slot = -1;
    if (!on) return;
    if (notes.size() >= kMaxAnalysisNotes) throw std::bad_alloc();  // the scan fails the read
    if (notes.capacity() == notes.size()) notes.reserve(std::max<size_t>(256, notes.size() * 2));
    slot = int64_t(notes.size());
    notes.push_back({m.Tick, -1, m.Channel, uint8_t(m.Data1 & 0x7F), m.Data2});
  };
  uint16_t raw = 0;
  if (!ScanMidiTracks(fileName, sink, &raw)) {
    // Notes read before the failure are dropped, so a false answer comes with an empty list.
    notes.clear();
    return false;
  }
  // A zero or SMPTE division leaves the default of 480.
  if (raw != 0 && !(raw & 0x8000)) division = raw;
  notes.shrink_to_fit();
  return true;
}

namespace {

// Eight notes let a channel take part in the comparison; the winner needs 32 to be accepted.
constexpr int kMinNotesToCompare = 8;
constexpr int kMinMelodyNotes = 32;

}  // namespace

// Cells are a sixteenth long, and longer when the piece would need over 400,000 of them. At 480
// per quarter a cell is 120 ticks; an end at 48,000,000 would need 400,001 cells, so the cell
// grows to 121 ticks and 396,695 suffice. Divisions below 4 get cells of one tick.
TGrigliaCelle GrigliaCelle(uint16_t ppq, int64_t lastEnd) {
  constexpr int64_t kMaxCells = 400'000;
  TGrigliaCelle g;
  g.Cella = std::max<int64_t>(ppq / 4, 1);
  if (lastEnd / g.Cella + 1 > kMaxCells) g.Cella = lastEnd / kMaxCells + 1;
  g.Celle = lastEnd / g.Cella + 1;
  return g;
}

void TGrigliaCelle::CelleDellaNota(int64_t start, int64_t end, int64_t& first,
                                   int64_t& last) const {
  // Rounds the start up and the end down to cell starts. With cells of 120, a note from 100 to 250
  // covers cells 1 and 2; one from 130 to 200 contains no cell start, first exceeds last, and it
  // takes cell 1.
  first = (start + Cella - 1) / Cella;
  last = (end - 1) / Cella;
  if (first > last) first = last = start / Cella;
  last = std::min(last, Celle - 1);
}

namespace {

struct TChannelPitch {
  int64_t Count = 0;
  int64_t PitchSum = 0;
};

// The candidate with the highest mean pitch among those with enough notes
// (the lower channel on a tie); -1 unless at least two could be compared
// and the choice has enough notes to be a melody.
int32_t HighestCandidate(const std::array<TChannelPitch, 16>& channels) {
  int32_t choice = -1;
  double best = -1;
  int compared = 0;
  for (int32_t ch = 0; ch < 16; ++ch) {
    const TChannelPitch& c = channels[size_t(ch)];
    // Channels that are not candidates arrive with a count of 0 and drop out here.
    if (c.Count < kMinNotesToCompare) continue;
    ++compared;
    const double mean = double(c.PitchSum) / double(c.Count);
    if (mean > best) {
      best = mean;
      choice = ch;
    }
  }
  // When the highest channel has fewer than 32 notes the answer is -1; the next highest is not
  // tried.
  if (compared < 2 || choice < 0 || channels[size_t(choice)].Count < kMinMelodyNotes) return -1;
  return choice;
}

// Whether the channel sounds a single note in at least 85 % of the grid
// cells it occupies. A cell counts for a note when the cell starts inside
// the note; a note too short to hold a cell start takes the cell of its
// beginning.
bool MostlyMonophonic(const TNoteMidiIntArray& notes, int32_t channel, uint16_t division,
                      int64_t latestEnd) {
  const TGrigliaCelle cells = GrigliaCelle(division, latestEnd);
  std::vector<uint8_t> grid(size_t(cells.Celle), 0);
  for (const TNotaMidiInt& n : notes) {
    if (n.Canale != channel) continue;
    int64_t first = 0, last = 0;
    cells.CelleDellaNota(n.Inizio, n.Fine, first, last);
    // Counting stops at 255, because a wrap to 0 or 1 would make a crowded cell look empty or
    // single.
    for (int64_t k = first; k <= last; ++k)
      if (grid[size_t(k)] < 255) ++grid[size_t(k)];
  }
  // With 100 occupied cells, 85 single ones pass: 85 × 20 and 100 × 17 are both 1700.
  int64_t occupied = 0, single = 0;
  for (uint8_t g : grid) {
    occupied += g >= 1;
    single += g == 1;
  }
  // single / occupied >= 0.85, kept exact in integers.
  return occupied > 0 && single * 20 >= occupied * 17;
}

}  // namespace

// Picks the highest channel first and then checks that one for single notes; if it plays mostly
// chords the answer is -1, with no second choice.
int32_t RilevaCanaleMelodia(const std::string& fileName, const std::vector<int32_t>& candidates) {
  if (candidates.size() < 2) return -1;
  TNoteMidiIntArray notes;
  uint16_t division = 480;
  if (!LeggiNoteMidi(fileName, notes, division) || notes.empty()) return -1;

  // Marking channels in an array drops the drum channel, numbers out of range and repeats, so a
  // list naming one channel twice still cannot be compared.
  std::array<bool, 16> candidate{};
  for (int32_t ch : candidates)
    if (ch >= 0 && ch < 16 && ch != 9) candidate[size_t(ch)] = true;
  std::array<TChannelPitch, 16> channels{};
  int64_t latestEnd = 0;
  for (TNotaMidiInt& n : notes) {
    // Must come before latestEnd is taken and the grid is filled, since both need an end after the
    // start.
    if (n.Fine <= n.Inizio) n.Fine = n.Inizio + division;  // no end read: one quarter
    if (!candidate[n.Canale]) continue;
    ++channels[n.Canale].Count;
    channels[n.Canale].PitchSum += n.Nota;
    // Covers the candidates alone, which is enough because the chosen channel is one of them and
    // the grid holds no other notes.
    latestEnd = std::max(latestEnd, n.Fine);
  }
  const int32_t choice = HighestCandidate(channels);
  if (choice < 0 || !MostlyMonophonic(notes, choice, division, latestEnd)) return -1;
  return choice;
}

// Gains that pull each channel's mean velocity toward the average of the channel means, where a
// channel with few notes weighs as much as a busy one. Means of 60 and 100 give a reference of 80
// and gains of 1.33 and 0.8. Channels without notes, or a file that cannot be scanned, stay at
// 1.0.
TGainCanaliArray GuadagniCanali(const std::string& fileName, const TCanaliInfoArray& info) {
  TGainCanaliArray gains;
  gains.fill(1.0);
  std::array<int64_t, 16> count{}, sum{};
  TTrackScanSink sink;
  sink.Message = [&](const TMessaggioCanale& m) {
    if (m.Kind != 0x90 || m.Data2 == 0) return;
    ++count[m.Channel];
    sum[m.Channel] += m.Data2;
  };
  if (!ScanMidiTracks(fileName, sink)) return gains;
  std::array<double, 16> mean{};
  double total = 0;
  int playing = 0;
  for (size_t ch = 0; ch < 16; ++ch) {
    if (count[ch] == 0) continue;
    mean[ch] = double(sum[ch]) / double(count[ch]);
    // The caller's info decides who counts: a channel it reports as silent neither moves the
    // reference nor gets a gain.
    if (!info[ch].HasNotes) continue;
    total += mean[ch];
    ++playing;
  }
  if (playing == 0) return gains;
  const double reference = total / playing;
  for (size_t ch = 0; ch < 16; ++ch) {
    if (!info[ch].HasNotes || count[ch] == 0 || !(mean[ch] > 0)) continue;
    const bool drums = ch == 9;
    gains[ch] = std::clamp(reference / mean[ch], drums ? 0.8 : 0.7, drums ? 1.3 : 1.5);
  }
  return gains;
}

// ---- Bar map ----

namespace {

struct TFirmaEvento {
  int64_t Tick = 0;
  int32_t Numeratore = 4;
  // Power of two of the denominator, as the file stores it: 2 means quarters, 3 eighths.
  int32_t Esponente = 2;
  // Place in reading order, which settles two signatures on the same tick.
  int32_t Ordine = 0;
};

struct TNotaBasso {
  int64_t Inizio = 0;
  int64_t Durata = -1;  // -1 while no note-off was seen
  int32_t Nota = 0;
};

// Highest pitch that counts as a low note for the pickup detection.
constexpr int kNotaBassaMax = 54;

// What one scan of a file gives the bar map.
struct TScansioneBattute {
  int32_t PPQ = 480;
  std::vector<TFirmaEvento> Firme;  // in the order read
  std::vector<TNotaBasso> Bassi;    // in the order read
  int64_t PrimoNoteOn = -1;         // -1: no note-on off the drum channel
  int64_t UltimoTick = 0;           // last channel or meta event
};

bool ScanBarFile(const std::string& fileName, bool withNotes, TScansioneBattute& out) {
  // Index into Bassi of the low note still open per channel and pitch, or -1.
  std::vector<int32_t> open(16 * 128, -1);
  TTrackScanSink sink;
  sink.Rules.DataWithoutStatusEndsTrack = true;
  sink.Header = [&](uint16_t, uint16_t, uint16_t division) {
    if (division != 0 && !(division & 0x8000)) out.PPQ = division;
    return true;
  };
  sink.TrackStart = [&] { std::fill(open.begin(), open.end(), -1); };
  sink.System = [&](const TEventoSistema& e) {
    if (e.Status != 0xFF) return;
    // End-of-track events count as well, so silence up to them gets bars.
    out.UltimoTick = std::max(out.UltimoTick, e.Tick);
    if (e.MetaType != 0x58 || e.Length < 2) return;
    int32_t num = e.Data[0], power = e.Data[1];
    if (num < 1 || power > 6) return;
    // Changes the length too: a 4/2 bar is laid out as four quarters, not eight.
    if ((num == 2 || num == 4) && power == 1) num = 4, power = 2;  // 2/2, 4/2 as 4/4
    if (out.Firme.size() == out.Firme.capacity()) out.Firme.reserve(out.Firme.size() * 2 + 8);
    out.Firme.push_back({e.Tick, num, power, int32_t(out.Firme.size())});
  };
  sink.Message = [&](const TMessaggioCanale& m) {
    out.UltimoTick = std::max(out.UltimoTick, m.Tick);
    if (!withNotes || m.Channel == 9 || m.Data1 >= 128) return;
    const bool on = m.Kind == 0x90 && m.Data2 > 0;
    const bool off = m.Kind == 0x80 || (m.Kind == 0x90 && m.Data2 == 0);
    // Tracks follow one another from tick 0, so the first note-on read need not be the earliest.
    if (on && (out.PrimoNoteOn < 0 || m.Tick < out.PrimoNoteOn)) out.PrimoNoteOn = m.Tick;
    if ((!on && !off) || m.Data1 > kNotaBassaMax) return;
    int32_t& slot = open[size_t(m.Channel) * 128 + m.Data1];
    if (off) {
      if (slot >= 0) out.Bassi[size_t(slot)].Durata = m.Tick - out.Bassi[size_t(slot)].Inizio;
      slot = -1;
      return;
    }
    if (out.Bassi.size() >= kMaxAnalysisNotes) throw std::bad_alloc();
    if (out.Bassi.size() == out.Bassi.capacity()) out.Bassi.reserve(out.Bassi.size() * 2 + 64);
    // A repeated note-on takes over the slot without closing the earlier note, whose Durata stays
    // -1. The slots are 32-bit, so kMaxAnalysisNotes must fit in int32_t.
    slot = int32_t(out.Bassi.size());
    out.Bassi.push_back({m.Tick, -1, m.Data1});
  };
  return ScanMidiTracks(fileName, sink);
}

// The signatures by tick, only the last read of each tick kept.
std::vector<TFirmaEvento> KeptSignatures(std::vector<TFirmaEvento> all) {
  // Ordering equal ticks by Ordine puts the last read at the end of its run, which is the entry
  // the loop keeps.
  std::stable_sort(all.begin(), all.end(), [](const TFirmaEvento& a, const TFirmaEvento& b) {
    return a.Tick != b.Tick ? a.Tick < b.Tick : a.Ordine < b.Ordine;
  });
  std::vector<TFirmaEvento> kept;
  kept.reserve(all.size());
  for (size_t k = 0; k < all.size(); ++k)
    if (k + 1 == all.size() || all[k + 1].Tick != all[k].Tick) kept.push_back(all[k]);
  return kept;
}

// The current metre while the bars are laid out.
struct TMetro {
  int32_t Numeratore = 4;
  int32_t Esponente = 2;
};

// The bar length of the metre; a bar shorter than the tolerance makes the
// metre 4/4.
int64_t BarLengthOf(int32_t ppq, int64_t tolerance, TMetro& metre) {
  // An unusable metre has length 0 and falls back as well. At 480 per quarter, with a tolerance of
  // 60, a 1/64 bar is 30 ticks and becomes 1920. The caller's metre is changed with it, so label
  // and length stay in step.
  const int64_t length = DurataBattuta(ppq, metre.Numeratore, metre.Esponente);
  if (length >= tolerance) return length;
  metre = TMetro{};
  return int64_t(ppq) * 4;
}

struct TPunteggio {
  int64_t Score = 0;
  int64_t Weight = 0;
};

// How much of the notes' weight falls on the bar lines of a grid shifted
// by offset: each note weighs its length up to one beat, doubled when its
// pitch class differs from the note before.
TPunteggio PunteggioBattere(const std::vector<TNotaBasso>& notes, size_t first, size_t end,
                            int64_t offset, int64_t barLength, int64_t beat,
                            int64_t tolerance) {
  TPunteggio p;
  int32_t previousClass = -1;
  for (size_t k = first; k < end; ++k) {
    const TNotaBasso& n = notes[k];
    // A note whose end was not seen weighs one full beat.
    int64_t weight = n.Durata <= 0 ? beat : std::min(n.Durata, beat);
    weight = std::max<int64_t>(weight, 1);
    // No pitch class equals the initial -1, so the first note is doubled too.
    if (n.Nota % 12 != previousClass) weight *= 2;
    previousClass = n.Nota % 12;
    p.Weight += weight;
    // Notes before the offset give a negative remainder, brought back into the bar. With bars of
    // 1920, offset 480 and tolerance 60, a note at 2380 has phase 1900 and counts for the coming
    // bar line, while one at 0 has phase 1440 and does not.
    int64_t phase = (n.Inizio - offset) % barLength;
    if (phase < 0) phase += barLength;
    if (phase <= tolerance || phase >= barLength - tolerance) p.Score += weight;
  }
  return p;
}

// Chords of low notes become their lowest note, at the chord's first onset.
std::vector<TNotaBasso> MergeLowChords(std::vector<TNotaBasso> notes, int64_t tolerance) {
  std::stable_sort(notes.begin(), notes.end(),
                   [](const TNotaBasso& a, const TNotaBasso& b) { return a.Inizio < b.Inizio; });
  std::vector<TNotaBasso> merged;
  merged.reserve(notes.size());
  for (size_t i = 0; i < notes.size();) {
    size_t lowest = i, j = i + 1;
    // The window is measured from the group's first note, so a run of close notes cannot chain
    // into one endless chord.
    for (; j < notes.size() && notes[j].Inizio <= notes[i].Inizio + tolerance; ++j)
      if (notes[j].Nota < notes[lowest].Nota) lowest = j;
    merged.push_back({notes[i].Inizio, notes[lowest].Durata, notes[lowest].Nota});
    i = j;
  }
  return merged;
}

// The pickup length that puts the most low-note weight on bar lines, or 0.
int64_t DetectPickup(const TScansioneBattute& scan, int64_t barLength, const TMetro& metre,
                     int64_t tolerance) {
  const std::vector<TNotaBasso> notes = MergeLowChords(scan.Bassi, tolerance);
  const int32_t beats =
      std::max(MovimentiBattuta(scan.PPQ, barLength, metre.Numeratore, metre.Esponente), 1);
  const int64_t beat = barLength / beats;
  // Sixteen notes must remain after chords are merged; BuildBars tested the count before merging.
  if (notes.size() <= 15) return 0;
  const size_t half = notes.size() / 2;
  auto score = [&](int64_t offset, size_t first, size_t end) {
    return PunteggioBattere(notes, first, end, offset, barLength, beat, tolerance);
  };
  const TPunteggio s0 = score(0, 0, notes.size());
  // Each half is scored apart, so that one section with a displaced bass cannot decide for the
  // song.
  const int64_t s0First = score(0, 0, half).Score, s0Second = score(0, half, notes.size()).Score;
  int64_t best = s0.Score, pickup = 0;
  if (beats < 2 || beat < tolerance || s0.Weight <= 0) return 0;
  for (int32_t l = 1; l < beats; ++l) {
    // A bar of four beats tries shifts of one and three, a bar of three tries one and two.
    if (beats % 2 == 0 && l == beats / 2) continue;  // a half-bar shift is no pickup
    const int64_t offset = l * beat;
    // Without a note before the shifted bar line there would be nothing in the pickup.
    if (scan.PrimoNoteOn >= offset) continue;
    const int64_t s = score(offset, 0, notes.size()).Score;
    const int64_t first = score(offset, 0, half).Score;
    const int64_t second = score(offset, half, notes.size()).Score;
    // A shift needs twice the unshifted score overall and in both halves, and half of the total
    // weight on its bar lines. With weight 1000 and 240 unshifted, 480 doubles the score but 500
    // is required.
    if (s > 0 && s >= 2 * s0.Score && s > best && 2 * s >= s0.Weight && first > 0 &&
        first >= 2 * s0First && second > 0 && second >= 2 * s0Second) {
      pickup = offset;
      best = s;
    }
  }
  return pickup;
}

// The four lists run in parallel, one index per bar, so they must grow together.
void AggiungiBattuta(TMappaBattute& map, int64_t start, int64_t length, int32_t numerator,
                     int32_t power) {
  map.Inizi.push_back(start);
  map.Lunghezze.push_back(length);
  map.Numeratori.push_back(numerator);
  map.EspDenominatori.push_back(power);
}

void AddFittedBar(TMappaBattute& map, int64_t start, int64_t length, const TMetro& metre) {
  int32_t num = 0, power = 0;
  AdattaMetro(map.PPQ, length, metre.Numeratore, metre.Esponente, num, power);
  AggiungiBattuta(map, start, length, num, power);
}

void LayOutBars(TMappaBattute& map, const std::vector<TFirmaEvento>& signatures, size_t next,
                TMetro metre, int64_t start, int64_t end, int64_t tolerance) {
  // A guess of one bar per two quarters, capped at the bar limit, to avoid regrowing the lists.
  const size_t reserve = size_t(std::min<int64_t>(kMaxBattute, (end - start) / (map.PPQ * 2) + 2));
  map.Inizi.reserve(reserve);
  map.Lunghezze.reserve(reserve);
  map.Numeratori.reserve(reserve);
  map.EspDenominatori.reserve(reserve);
  for (int64_t pos = start; pos < end && map.Inizi.size() < size_t(kMaxBattute);) {
    // A signature a little after a bar line belongs to that bar.
    for (; next < signatures.size() && signatures[next].Tick < pos + tolerance; ++next)
      metre = {signatures[next].Numeratore, signatures[next].Esponente};
    const int64_t length = BarLengthOf(map.PPQ, tolerance, metre);
    int64_t barEnd = pos + length;
    // A signature in mid-bar cuts the bar there.
    if (next < signatures.size()) barEnd = std::min(barEnd, signatures[next].Tick);
    // Signatures closer than the tolerance were taken by the loop above, so even a cut bar is at
    // least that long and pos moves forward every time.
    AddFittedBar(map, pos, barEnd - pos, metre);
    pos = barEnd;
  }
}

bool AllBarsLikeTheFirst(const TMappaBattute& map) {
  for (size_t k = 1; k < map.Inizi.size(); ++k)
    if (map.Lunghezze[k] != map.Lunghezze[0] || map.Numeratori[k] != map.Numeratori[0] ||
        map.EspDenominatori[k] != map.EspDenominatori[0])
      return false;
  return true;
}

void BuildBars(const TScansioneBattute& scan, TMappaBattute& map, int64_t minEndTick) {
  map.PPQ = scan.PPQ;
  const std::vector<TFirmaEvento> signatures = KeptSignatures(scan.Firme);
  // The extra tick puts an event lying exactly on a bar line inside a bar of its own.
  const int64_t end = std::max(minEndTick, scan.UltimoTick + 1);
  // A thirty-second note, 60 ticks at 480 per quarter, and at least 1 so that bar lengths stay
  // positive.
  const int64_t tolerance = std::max<int64_t>(scan.PPQ / 8, 1);
  TMetro metre;
  size_t next = 0;
  for (; next < signatures.size() && signatures[next].Tick < tolerance; ++next)
    metre = {signatures[next].Numeratore, signatures[next].Esponente};
  const int64_t barLength = BarLengthOf(scan.PPQ, tolerance, metre);

  // A pickup is looked for under one lasting metre, since the scoring uses a single bar length for
  // the whole song.
  const bool metreNeverChanges =
      signatures.empty() || (signatures.size() == 1 && signatures[0].Tick < tolerance);
  if (metreNeverChanges && scan.Bassi.size() > 15 && scan.PrimoNoteOn >= 0)
    map.Anacrusi = DetectPickup(scan, barLength, metre, tolerance);
  // The pickup becomes a bar of its own at tick 0, with the metre adapted to its length.
  if (map.Anacrusi > 0) AddFittedBar(map, 0, map.Anacrusi, metre);
  LayOutBars(map, signatures, next, metre, map.Anacrusi, end, tolerance);
  map.Regolare = map.Anacrusi == 0 && AllBarsLikeTheFirst(map);
}

}  // namespace

bool CostruisciMappaBattute(const std::string& fileName, TMappaBattute& map, int64_t minEndTick) {
  map = TMappaBattute{};
  // ScanBarFile's reading errors already come back as false; this also covers running out of
  // memory while the bars are built, and the half-filled map is then emptied.
  try {
    TScansioneBattute scan;
    if (!ScanBarFile(fileName, true, scan)) return false;
    BuildBars(scan, map, minEndTick);
    return true;
  } catch (...) {
    map = TMappaBattute{};
    return false;
  }
}

bool LeggiPrimaFirma(const std::string& fileName, int32_t& numerator, int32_t& denominatorPower) {
  numerator = 4;
  denominatorPower = 2;
  TScansioneBattute scan;
  if (!ScanBarFile(fileName, false, scan) || scan.Firme.empty()) return false;
  const TFirmaEvento* first = &scan.Firme[0];
  // The strict comparison keeps the first read among equal ticks, while the bar map keeps the last
  // read.
  for (const TFirmaEvento& f : scan.Firme)
    if (f.Tick < first->Tick) first = &f;
  numerator = first->Numeratore;
  denominatorPower = first->Esponente;
  return true;
}

int64_t DurataBattuta(int32_t ppq, int32_t numerator, int32_t denominatorPower) {
  if (ppq <= 0 || numerator <= 0 || denominatorPower < 0 || denominatorPower > 6) return 0;
  // Multiplies before dividing so that little is lost: 6/8 at 480 per quarter is 1920 × 6 / 8 =
  // 1440.
  return int64_t(ppq) * 4 * numerator / (int64_t(1) << denominatorPower);
}

void AdattaMetro(int32_t ppq, int64_t length, int32_t numerator, int32_t denominatorPower,
                 int32_t& outNumerator, int32_t& outDenominatorPower) {
  outNumerator = numerator;
  outDenominatorPower = denominatorPower;
  if (length == DurataBattuta(ppq, numerator, denominatorPower)) return;
  const int64_t whole = int64_t(ppq) * 4;
  // Tries the given denominator and then finer ones until the length is a whole number of notes.
  // At 480 per quarter, a 4/4 bar cut to 720 ticks is not whole in quarters but is three eighths,
  // so it becomes 3/8. Once a note value does not divide the whole note evenly, finer ones cannot
  // either.
  for (int32_t i = std::max(denominatorPower, 0); i <= 6; ++i) {
    if (whole % (int64_t(1) << i) != 0) break;
    const int64_t note = whole / (int64_t(1) << i);
    if (note > 0 && length % note == 0 && length / note >= 1 && length / note <= 255) {
      outNumerator = int32_t(length / note);
      outDenominatorPower = i;
      return;
    }
  }
  // No exact metre exists, so the nearest count in the given denominator is used: 500 ticks at 480
  // per quarter is labelled 1/4. The label is then approximate, and the true length must be taken
  // from the bar itself.
  const int32_t shift = std::clamp(denominatorPower, 0, 62);
  const int64_t note = std::max<int64_t>(whole / (int64_t(1) << shift), 1);
  outNumerator = int32_t(std::clamp<int64_t>(RoundHalfEven(double(length) / double(note)), 1, 255));
}

int32_t MovimentiBattuta(int32_t ppq, int64_t barLength, int32_t numerator,
                         int32_t denominatorPower) {
  int64_t beats = numerator;
  // Compound metres count groups of three: 6/8 gives 2 and 9/8 gives 3. Other bars count quarters
  // when they hold a whole number of them, so 6/4 gives 6; a 3/8 bar does not and keeps its
  // numerator, 3.
  if (denominatorPower >= 3 && numerator >= 6 && numerator % 3 == 0)
    beats = numerator / 3;
  else if (ppq >= 1 && barLength >= ppq && barLength % ppq == 0)
    beats = barLength / ppq;
  return int32_t(std::clamp<int64_t>(beats, 1, std::numeric_limits<int32_t>::max()));
}

// starts must be ascending. With 0, 1920 and 3840, tick 1920 belongs to bar 1 and tick 1919 to bar
// 0. A tick before the first start, or an empty list, gives -1.
int32_t IndiceBattuta(const std::vector<int64_t>& starts, int64_t tick) {
  const auto it = std::upper_bound(starts.begin(), starts.end(), tick);
  return int32_t(it - starts.begin()) - 1;
}

bool CanaleInElenco(uint8_t channel, const std::vector<int32_t>& list) {
  return std::find(list.begin(), list.end(), int32_t(channel)) != list.end();
}

}  // namespace vek
