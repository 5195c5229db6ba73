#include "analysis/rearrangement/events.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

#include "analysis/midianalysis.h"
#include "common/files.h"
#include "midi/family/toolkit.h"

namespace vek {

namespace {

// The track's event for a channel message, with its status always written.
void AddChannelMessage(TTracciaR& track, const TMessaggioCanale& m) {
  const uint8_t status = uint8_t(m.Kind | m.Channel);
  const bool oneDataByte = m.Kind == 0xC0 || m.Kind == 0xD0;
  const uint8_t bytes[3] = {status, m.Data1, m.Data2};
  AggiungiEvR(track, m.Tick, 1, bytes, oneDataByte ? 2 : 3);
  TEvR& e = track.Eventi[size_t(track.Conteggio - 1)];
  e.Canale = m.Channel;
  if (m.Kind == 0x90 && m.Data2 > 0) {
    e.Tipo = kTipoNoteOn;
    e.Nota = m.Data1;
  } else if (m.Kind == 0x80 || m.Kind == 0x90) {
    e.Tipo = kTipoNoteOff;
    e.Nota = m.Data1;
  }
}

// A meta or system event with its status, meta type, length and data.
void AddSystemEvent(TTracciaR& track, const TEventoSistema& s) {
  // The written length can have at most four bytes: longer data (over
  // 256 MiB, only from a crafted file) is cut with it.
  const uint32_t length = std::min(s.Length, kMaxVLQ);
  TByteArr bytes;
  const TByteArr vlq = CodificaVLQ(length);
  bytes.reserve(2 + vlq.size() + length);
  bytes.push_back(s.Status);
  if (s.Status == 0xFF) bytes.push_back(s.MetaType);
  bytes.insert(bytes.end(), vlq.begin(), vlq.end());
  bytes.insert(bytes.end(), s.Data, s.Data + length);
  AggiungiEvR(track, s.Tick, 1, bytes.data(), bytes.size());
}

// The sort key of one event: its place in PrecedeEvR's order, then its
// index, so that the key order is the stable order even for equal events.
struct TChiaveEvR {
  int64_t Tick;
  int32_t Priorita, Ordine;
  uint32_t Indice;
  bool operator<(const TChiaveEvR& b) const {
    if (Tick != b.Tick) return Tick < b.Tick;
    if (Priorita != b.Priorita) return Priorita < b.Priorita;
    if (Ordine != b.Ordine) return Ordine < b.Ordine;
    return Indice < b.Indice;
  }
};

// Puts events[keys[k].Indice] at k for every k by following the cycles of
// the permutation, one move per event and no second array of events.
void ApplicaPermutazione(TEvArr& events, std::vector<TChiaveEvR>& keys) {
  constexpr uint32_t kFatto = UINT32_MAX;
  for (size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].Indice == kFatto || keys[start].Indice == start) continue;
    TEvR held = std::move(events[start]);
    size_t at = start;
    while (keys[at].Indice != start) {
      const size_t from = keys[at].Indice;
      events[at] = std::move(events[from]);
      keys[at].Indice = kFatto;
      at = from;
    }
    events[at] = std::move(held);
    keys[at].Indice = kFatto;
  }
}

TTrackScanRules RegoleLettura() {
  TTrackScanRules rules;
  rules.DataWithoutStatusEndsTrack = true;
  rules.MaxVarLenBytes = 5;
  return rules;
}

bool DivisioneValida(uint16_t division) { return division != 0 && !(division & 0x8000); }

// The events each track of the file will hold, counted by a scan of its
// own: every track's array is then made once at its size instead of being
// grown by doubling, which moves every event again and again. Empty when
// the file will not read or holds more events than a read may keep.
std::vector<size_t> ContaEventi(const std::string& fileName) {
  std::vector<size_t> counts;
  size_t total = 0;
  TTrackScanSink sink;
  sink.Rules = RegoleLettura();
  sink.Header = [](uint16_t, uint16_t, uint16_t division) { return DivisioneValida(division); };
  sink.TrackStart = [&] { counts.push_back(0); };
  sink.Message = [&](const TMessaggioCanale&) {
    ++counts.back();
    ++total;
  };
  sink.System = [&](const TEventoSistema& s) {
    if (s.Status == 0xFF && s.MetaType == 0x2F) return;
    ++counts.back();
    ++total;
  };
  if (!ScanMidiTracks(fileName, sink) || total > kMaxEventiR) counts.clear();
  return counts;
}

}  // namespace

bool LeggiTracceR(const std::string& fileName, uint16_t& format, uint16_t& ppq,
                  TTracceR& tracks) {
  tracks.clear();
  format = 1;
  ppq = 480;
  size_t events = 0;
  const std::vector<size_t> counts = ContaEventi(fileName);
  TTrackScanSink sink;
  sink.Rules = RegoleLettura();
  sink.Header = [&](uint16_t f, uint16_t, uint16_t division) {
    format = f;
    ppq = division;
    return DivisioneValida(division);
  };
  sink.TrackStart = [&] {
    tracks.emplace_back();
    if (tracks.size() <= counts.size()) tracks.back().Eventi.reserve(counts[tracks.size() - 1]);
  };
  sink.Message = [&](const TMessaggioCanale& m) {
    if (++events > kMaxEventiR) throw std::bad_alloc();
    AddChannelMessage(tracks.back(), m);
  };
  sink.System = [&](const TEventoSistema& s) {
    if (s.Status == 0xFF && s.MetaType == 0x2F) return;
    if (++events > kMaxEventiR) throw std::bad_alloc();
    AddSystemEvent(tracks.back(), s);
  };
  sink.TrackEnd = [&](int64_t tick) { tracks.back().TickFine = tick; };
  if (!ScanMidiTracks(fileName, sink) || tracks.empty()) {
    tracks.clear();
    return false;
  }
  return true;
}

bool LeggiTickNoteOnR(const std::string& fileName, uint16_t mask, uint16_t& ppq,
                      std::vector<int64_t>& ticks) {
  ticks.clear();
  ppq = 480;
  bool traccia = false;
  TTrackScanSink sink;
  sink.Rules = RegoleLettura();
  sink.Header = [&](uint16_t, uint16_t, uint16_t division) {
    ppq = division;
    return DivisioneValida(division);
  };
  sink.TrackStart = [&] { traccia = true; };
  sink.Message = [&](const TMessaggioCanale& m) {
    if (m.Kind == 0x90 && m.Data2 > 0 && (mask & (1u << m.Channel))) ticks.push_back(m.Tick);
  };
  if (!ScanMidiTracks(fileName, sink) || !traccia) {
    ticks.clear();
    return false;
  }
  return true;
}

void TDatiEvR::assign(const uint8_t* first, const uint8_t* last) {
  const size_t n = size_t(last - first);
  if (n > UINT32_MAX) throw std::bad_alloc();
  if (n <= kInterni) {
    // The source may lie in this array's own heap block: copy, then free.
    uint8_t copy[kInterni];
    for (size_t i = 0; i < n; ++i) copy[i] = first[i];
    Libera();
    for (size_t i = 0; i < n; ++i) Interni_[i] = copy[i];
  } else {
    uint8_t* block = new uint8_t[n];
    std::copy(first, last, block);
    Libera();
    Heap_ = block;
  }
  Size_ = uint32_t(n);
}

void AggiungiEvR(TTracciaR& track, int64_t tick, int32_t priority, const uint8_t* bytes,
                 size_t count) {
  if (size_t(track.Conteggio) >= track.Eventi.size()) {
    // Room made ahead (a read knows its tracks' sizes) is used in place.
    if (track.Eventi.size() < track.Eventi.capacity())
      track.Eventi.emplace_back();
    else
      track.Eventi.resize(std::max<size_t>(64, track.Eventi.size() * 2));
  }
  TEvR& e = track.Eventi[size_t(track.Conteggio)];
  e.Tick = tick;
  e.Ordine = track.Conteggio;
  e.Priorita = priority;
  e.Canale = -1;
  e.Tipo = kTipoAltro;
  e.Nota = 0;
  e.Rimosso = false;
  e.Dati.assign(bytes, bytes + count);
  ++track.Conteggio;
}

bool PrecedeEvR(const TEvR& a, const TEvR& b) {
  if (a.Tick != b.Tick) return a.Tick < b.Tick;
  if (a.Priorita != b.Priorita) return a.Priorita < b.Priorita;
  return a.Ordine < b.Ordine;
}

namespace {

// The generated notes of a sorted track as strikes of the same-key rule.
struct TColpiGenerati {
  TEvArr& Eventi;
  struct TColpo {
    int32_t On, Off;  // sorted indices; Off −1 when the note has none
  };
  std::vector<TColpo> Colpi;
  bool Cambiato = false;

  static bool NoteOn(const TEvR& e) {
    return e.Dati.size() == 3 && (e.Dati[0] & 0xF0) == 0x90 && e.Dati[2] > 0;
  }
  static bool NoteOffDi(const TEvR& off, const TEvR& on) {
    if (off.Dati.size() != 3 || (off.Dati[0] & 0x0F) != (on.Dati[0] & 0x0F) ||
        off.Dati[1] != on.Dati[1])
      return false;
    const uint8_t kind = off.Dati[0] & 0xF0;
    return kind == 0x80 || (kind == 0x90 && off.Dati[2] == 0);
  }

  size_t Count() const { return Colpi.size(); }
  size_t Key(size_t i) const {
    const TEvR& e = Eventi[size_t(Colpi[i].On)];
    return size_t(e.Dati[0] & 0x0F) * 128 + (e.Dati[1] & 0x7F);
  }
  bool StillSounds(size_t earlier, size_t i) const {
    const int32_t off = Colpi[earlier].Off;
    return off >= 0 && !PrecedeEvR(Eventi[size_t(off)], Eventi[size_t(Colpi[i].On)]);
  }
  void EndAt(size_t earlier, size_t i) {
    TEvR& off = Eventi[size_t(Colpi[earlier].Off)];
    const TEvR& on = Eventi[size_t(Colpi[i].On)];
    const TEvR& primo = Eventi[size_t(Colpi[earlier].On)];
    off.Tick = on.Tick;
    // At the earlier note's own tick the note-off must still follow its
    // note-on: it takes the note-on's priority, and its append index,
    // right after its note-on's, lies before the later strike's.
    if (primo.Tick == on.Tick) off.Priorita = primo.Priorita;
    Cambiato = true;
  }
};

}  // namespace

bool ChiudiNoteRibattute(TTracciaR& track) {
  const size_t n = std::min(size_t(std::max(track.Conteggio, 0)), track.Eventi.size());
  TColpiGenerati colpi{track.Eventi, {}};
  // Where each appended event stands in the sorted track.
  std::vector<int32_t> posto(n, -1);
  for (size_t i = 0; i < n; ++i) {
    const int32_t o = track.Eventi[i].Ordine;
    if (o >= 0 && size_t(o) < n) posto[size_t(o)] = int32_t(i);
  }
  for (size_t i = 0; i < n; ++i) {
    const TEvR& e = track.Eventi[i];
    if (!TColpiGenerati::NoteOn(e)) continue;
    const size_t dopo = size_t(e.Ordine) + 1;
    int32_t off = e.Ordine >= 0 && dopo < n ? posto[dopo] : -1;
    if (off >= 0 && !TColpiGenerati::NoteOffDi(track.Eventi[size_t(off)], e)) off = -1;
    colpi.Colpi.push_back({int32_t(i), off});
  }
  EndStrikesOverSoundingKeys<16 * 128>(colpi);
  return colpi.Cambiato;
}

void OrdinaEvR(TEvArr& events, int32_t count) {
  const size_t n = std::min(size_t(std::max(count, 0)), events.size());
  if (n < 2) return;
  // A track read from a file is already in order: a stable sort of it
  // changes nothing, so the merge passes and their scratch copy are skipped.
  if (std::is_sorted(events.begin(), events.begin() + long(n), PrecedeEvR)) return;
  // The keys are sorted apart from the events, whose byte arrays would
  // otherwise be moved once per merge level.
  std::vector<TChiaveEvR> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const TEvR& e = events[i];
    keys[i] = {e.Tick, e.Priorita, e.Ordine, uint32_t(i)};
  }
  std::sort(keys.begin(), keys.end());
  ApplicaPermutazione(events, keys);
}

void OrdinaI64(TI64Arr& values, int32_t count) {
  const size_t n = std::min(size_t(std::max(count, 0)), values.size());
  // Equal integers cannot be told apart, so any stable order is the order.
  std::stable_sort(values.begin(), values.begin() + long(n));
}

int32_t ContaBit(int32_t value) { return __builtin_popcount(uint32_t(value)); }

// Standard MIDI readers take at most four bytes of a variable-length
// quantity (28 bits); a fifth byte would make them misread every event
// after it. Larger values are written as the largest four-byte value.
TByteArr CodificaVLQ(uint32_t value) {
  value = std::min(value, kMaxVLQ);
  uint8_t groups[4];
  int n = 0;
  do {
    groups[n++] = uint8_t(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  TByteArr out;
  out.reserve(size_t(n));
  for (int k = n - 1; k >= 0; --k) out.push_back(uint8_t(groups[k] | (k > 0 ? 0x80 : 0)));
  return out;
}

void ScriviVLQ(std::string& out, uint32_t value) {
  // As CodificaVLQ, straight into the output: it runs once per event.
  value = std::min(value, kMaxVLQ);
  char groups[4];
  int n = 0;
  do {
    groups[n++] = char(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  for (int k = n - 1; k >= 0; --k) out.push_back(char(groups[k] | (k > 0 ? 0x80 : 0)));
}

void ScriviBE32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((value >> shift) & 0xFF));
}

void ScriviBE16(std::string& out, uint16_t value) {
  out.push_back(char(value >> 8));
  out.push_back(char(value & 0xFF));
}

bool LeggiVLQ(const uint8_t* data, size_t size, size_t& pos, uint32_t& value) {
  return LeggiVarLen(data, size, pos, value, 5);
}

// The events in use of a track, removed ones included.
static size_t EventiScritti(const TTracciaR& track) {
  return std::min(size_t(std::max(track.Conteggio, 0)), track.Eventi.size());
}

void ScriviTracciaR(std::string& out, const TTracciaR& track) {
  // The chunk is written in place and its length filled in at the end.
  out += "MTrk";
  const size_t lengthAt = out.size();
  ScriviBE32(out, 0);
  int64_t running = 0;
  // A delta past the four-byte maximum is written clamped; the running
  // time grows only by what was written, so the next events catch up.
  auto writeDelta = [&](int64_t tick) {
    const int64_t delta = std::clamp<int64_t>(tick - running, 0, kMaxVLQ);
    ScriviVLQ(out, uint32_t(delta));
    running += delta;
  };
  const size_t count = EventiScritti(track);
  for (size_t k = 0; k < count; ++k) {
    const TEvR& e = track.Eventi[k];
    if (e.Rimosso) continue;
    writeDelta(e.Tick);
    out.append(reinterpret_cast<const char*>(e.Dati.data()), e.Dati.size());
  }
  writeDelta(track.TickFine);
  out.append("\xFF\x2F\x00", 3);
  const uint32_t length = uint32_t(out.size() - lengthAt - 4);
  for (int i = 0; i < 4; ++i) out[lengthAt + size_t(i)] = char(length >> (24 - 8 * i));
}

bool ScriviMidiR(const std::string& fileName, uint16_t ppq, const TTracceR& tracks,
                 const TTracciaR& newTrack) {
  // The header counts tracks in 16 bits.
  if (fileName.empty() || tracks.size() + 1 > 0xFFFF) return false;
  const std::string tmp = fileName + ".riarr.tmp";
  try {
    std::string file = "MThd";
    ScriviBE32(file, 6);
    ScriviBE16(file, 1);
    ScriviBE16(file, uint16_t(tracks.size() + 1));
    ScriviBE16(file, ppq);
    // Room for every chunk at once: four bytes an event is the usual most.
    size_t room = file.size() + 12 + EventiScritti(newTrack) * 4;
    for (const TTracciaR& t : tracks) room += 12 + EventiScritti(t) * 4;
    file.reserve(room);
    for (const TTracciaR& t : tracks) ScriviTracciaR(file, t);
    ScriviTracciaR(file, newTrack);
    // Whatever stood at the temporary name is replaced, never written
    // through (it could be a link planted there).
    DeleteFileIfExists(tmp);
    if (!CreateExclusive(tmp, file)) {
      DeleteFileIfExists(tmp);
      return false;
    }
  } catch (...) {
    DeleteFileIfExists(tmp);
    return false;
  }
  if (MoveFileOnto(tmp, fileName)) return true;
  DeleteFileIfExists(fileName);
  if (MoveFileOnto(tmp, fileName)) return true;
  DeleteFileIfExists(tmp);
  return false;
}

}  // namespace vek
