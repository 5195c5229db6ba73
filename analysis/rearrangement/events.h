// The event model of the rearrangement and the touch-up: a song's tracks
// kept apart, every event with the bytes it was read with, events of the
// song marked removed rather than deleted, and one new track of generated
// events written after the song's own tracks.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vek {

using TByteArr = std::vector<uint8_t>;

// The bytes of one event. Nearly every event is a channel message or a
// short meta event: up to 16 bytes are kept inside the event, so reading a
// song does not allocate once per event; longer data go to the heap.
class TDatiEvR {
 public:
  TDatiEvR() noexcept : Interni_{} {}
  TDatiEvR(std::initializer_list<uint8_t> bytes) : TDatiEvR() { assign(bytes.begin(), bytes.end()); }
  TDatiEvR(const TDatiEvR& o) : TDatiEvR() { assign(o.begin(), o.end()); }
  TDatiEvR(TDatiEvR&& o) noexcept : TDatiEvR() { Prendi(o); }
  TDatiEvR& operator=(const TDatiEvR& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  TDatiEvR& operator=(TDatiEvR&& o) noexcept {
    if (this != &o) {
      Libera();
      Prendi(o);
    }
    return *this;
  }
  ~TDatiEvR() { Libera(); }

  void assign(const uint8_t* first, const uint8_t* last);
  size_t size() const { return Size_; }
  bool empty() const { return Size_ == 0; }
  const uint8_t* data() const { return Size_ > kInterni ? Heap_ : Interni_; }
  uint8_t* data() { return Size_ > kInterni ? Heap_ : Interni_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + Size_; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + Size_; }
  const uint8_t& operator[](size_t i) const { return data()[i]; }
  uint8_t& operator[](size_t i) { return data()[i]; }
  TByteArr ToVector() const { return TByteArr(begin(), end()); }

  friend bool operator==(const TDatiEvR& a, const TDatiEvR& b) {
    return a.Size_ == b.Size_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const TDatiEvR& a, const TByteArr& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static constexpr size_t kInterni = 16;
  void Libera() noexcept {
    if (Size_ > kInterni) delete[] Heap_;
    Size_ = 0;
    Heap_ = nullptr;
  }
  // The inline bytes or the heap pointer, whichever is in use, move in one
  // copy of the whole union; the source is left empty.
  void Prendi(TDatiEvR& o) noexcept {
    Size_ = o.Size_;
    __builtin_memcpy(Interni_, o.Interni_, kInterni);
    o.Size_ = 0;
  }
  union {
    uint8_t Interni_[kInterni];
    uint8_t* Heap_;
  };
  uint32_t Size_ = 0;
};

struct TEvR {
  int64_t Tick = 0;       // absolute, from the start of the track
  int32_t Ordine = 0;     // index at which it was appended; last sort key
  // Orders events of equal tick, lower first. Read events have 1;
  // generated ones 0 for a note-off, 1 for set-up, 2 for a note-on.
  int32_t Priorita = 0;
  int32_t Canale = -1;    // 0..15 for a channel message read from a file
  uint8_t Tipo = 0;       // 0 other, 1 note-on (velocity > 0), 2 note-off
  uint8_t Nota = 0;       // note number of a note-on or note-off
  bool Rimosso = false;   // left out when the track is written
  TDatiEvR Dati;          // complete bytes, status byte always present
};
using TEvArr = std::vector<TEvR>;

// Types of TEvR::Tipo.
constexpr uint8_t kTipoAltro = 0;
constexpr uint8_t kTipoNoteOn = 1;
constexpr uint8_t kTipoNoteOff = 2;

// Priorities of generated events at one tick.
constexpr int32_t kPrioritaNoteOff = 0;
constexpr int32_t kPrioritaImpostazione = 1;
constexpr int32_t kPrioritaNoteOn = 2;

struct TTracciaR {
  int32_t Conteggio = 0;  // events in use: the first Conteggio of Eventi
  int64_t TickFine = 0;   // tick of the end-of-track event
  TEvArr Eventi;          // its length is a capacity
};
using TTracceR = std::vector<TTracciaR>;
using TI64Arr = std::vector<int64_t>;

// Largest number of events one read may hold: a crafted file of two-byte
// running-status events would otherwise ask for many gigabytes. A read past
// it fails as if memory had run out.
constexpr size_t kMaxEventiR = 8'000'000;

// The file's tracks in file order, every event stored with its full bytes
// (running status expanded). format and ppq are header bytes 8-9 and 12-13
// (1 and 480 until a header is read). True when at least one track was
// read; False with no tracks for a missing file, a header that is not
// "MThd", a division of 0 or in SMPTE form, or any read error. A damaged
// event ends its own track only.
bool LeggiTracceR(const std::string& fileName, uint16_t& format, uint16_t& ppq,
                  TTracceR& tracks);

// The ticks of the note-ons (velocity above 0) of the channels set in
// mask, in file order, read as LeggiTracceR reads the file but without
// keeping its events. ppq as there; False when LeggiTracceR would fail.
bool LeggiTickNoteOnR(const std::string& fileName, uint16_t mask, uint16_t& ppq,
                      std::vector<int64_t>& ticks);

// Writes the song's tracks (less removed events) and then the new track as
// one format 1 file: built under the destination name + ".riarr.tmp", then
// moved onto the destination. True when the file is in place; on a failed
// write the destination is untouched; when even a second move fails, the
// destination is gone too.
bool ScriviMidiR(const std::string& fileName, uint16_t ppq, const TTracceR& tracks,
                 const TTracciaR& newTrack);

// Appends one event (Canale -1, Tipo 0, Nota 0), growing the array to twice
// its length (at least 64) when Conteggio has reached it.
void AggiungiEvR(TTracciaR& track, int64_t tick, int32_t priority, const uint8_t* bytes,
                 size_t count);
inline void AggiungiEvR(TTracciaR& track, int64_t tick, int32_t priority,
                        std::initializer_list<uint8_t> bytes) {
  AggiungiEvR(track, tick, priority, bytes.begin(), bytes.size());
}
inline void AggiungiEvR(TTracciaR& track, int64_t tick, int32_t priority, const TByteArr& bytes) {
  AggiungiEvR(track, tick, priority, bytes.data(), bytes.size());
}

// Whether a comes before b: tick, then priority, then append order.
bool PrecedeEvR(const TEvR& a, const TEvR& b);

// Stable sorts of the first count entries; entries past count are left.
void OrdinaEvR(TEvArr& events, int32_t count);
void OrdinaI64(TI64Arr& values, int32_t count);

// The family steps' same-key rule on a sorted track of generated notes,
// each note-on appended right before its note-off (AggiungiEvR order):
// where a note starts on a channel and key whose previous note still
// sounds, that note ends first, at the new strike and sorting just before
// it (a strike at the very tick of the earlier one leaves it a note of no
// length). Without it the first note-off would end the later note too.
// True when a note-off moved: the track must be sorted again.
bool ChiudiNoteRibattute(TTracciaR& track);

// Set bits of the value taken as unsigned 32 bits.
int32_t ContaBit(int32_t value);

// Variable-length quantities and big-endian numbers, appended to a byte
// buffer. CodificaVLQ clamps to the four-byte maximum (see the .cpp).
constexpr uint32_t kMaxVLQ = 0x0FFFFFFF;
TByteArr CodificaVLQ(uint32_t value);
void ScriviVLQ(std::string& out, uint32_t value);
void ScriviBE32(std::string& out, uint32_t value);
void ScriviBE16(std::string& out, uint16_t value);
// Reads at most five bytes (the fifth ends it whatever its top bit); false
// when the data end first.
bool LeggiVLQ(const uint8_t* data, size_t size, size_t& pos, uint32_t& value);

// One track chunk: the kept events with their deltas (a removed event's
// time passes to the next written one; an event before the running time is
// written at it), then the end of track at TickFine or after the last event.
void ScriviTracciaR(std::string& out, const TTracciaR& track);

}  // namespace vek
