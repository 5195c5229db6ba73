#include "engine/fluidsynth_prepare.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "common/files.h"
#include "common/i18n.h"

namespace vek {

namespace {

// Texts go through Tr at the call, where the dictionary check finds them.
[[noreturn]] void Fail(const std::string& text) { throw TMidiPrepareError(text); }

uint8_t At(const std::string& b, size_t i) { return uint8_t(b[i]); }

uint32_t Be32(const std::string& b, size_t i) {
  return uint32_t(At(b, i)) << 24 | uint32_t(At(b, i + 1)) << 16 | uint32_t(At(b, i + 2)) << 8 |
         uint32_t(At(b, i + 3));
}

void PutBe32(std::string& out, uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

bool IsTag(const std::string& b, size_t i, const char* tag) {
  return std::memcmp(b.data() + i, tag, 4) == 0;
}

// Required data length of a meta type, -1 when any length is fine.
int MetaRequiredLength(uint8_t type) {
  switch (type) {
    case 0x51: return 3;  // tempo
    case 0x58: return 4;  // time signature
    case 0x59: return 2;  // key signature
    default: return -1;
  }
}

// A meta event FluidSynth's player must not be given: one of the wrong
// length, or a tempo that states no tempo (a zero would make the player
// play everything after it at once).
bool MetaMalformed(uint8_t type, const std::string& b, size_t data, uint64_t len) {
  const int required = MetaRequiredLength(type);
  if (required >= 0 && len != uint64_t(required)) return true;
  return type == 0x51 &&
         TempoOfMetaData(reinterpret_cast<const uint8_t*>(b.data()) + data, size_t(len)) == 0;
}

int ChannelDataBytes(uint8_t status) {
  const uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// The sanitiser's walk gives up on any damage it cannot step over.
struct TGiveUp {};

// The largest number kMaxVarLenBytes bytes hold.
constexpr uint64_t kLargestReadableNumber = (uint64_t(1) << (7 * kMaxVarLenBytes)) - 1;

class TTrackSanitiser {
 public:
  // The track's events start at begin and it states its end at stated;
  // last is the status of the event read before the track, carried from
  // one track to the next as FluidSynth's reader carries it.
  TTrackSanitiser(const std::string& bytes, size_t begin, size_t stated, uint8_t& last)
      : b_(bytes), p_(begin), stated_(stated), end_(bytes.size()), last_(last) {}

  // Rebuilds one track body into out; true when the content changed.
  // FluidSynth reads an event that starts before the track's stated end
  // whole, past that end too, so this walk does the same: the rebuilt
  // track states its true length.
  bool Run(std::string& out) {
    bool changed = false;
    uint64_t carried = 0;
    uint8_t running = 0;
    // Our readers carry no status into a track, nor a system one over an
    // event: a data byte where the status stands is only read the same
    // everywhere with its status written out.
    bool statusUnsure = true;
    while (p_ < stated_) {
      const uint64_t delta = uint64_t(Vlq()) + carried;
      carried = 0;
      // Two deltas joined over a dropped event may outgrow the four bytes
      // every reader takes: written so, no reader would read on.
      if (delta > kLargestReadableNumber) throw TGiveUp{};
      if (p_ >= end_) break;
      const uint8_t first = At(b_, p_);
      const uint8_t status = Status(first, running);
      if (first >= 0x80) ++p_;
      const size_t data = p_;
      if (status == 0 || (status > 0xF0 && status != 0xF7 && status != 0xFF)) throw TGiveUp{};
      if (first < 0x80 && statusUnsure) changed = true;
      statusUnsure = status >= 0xF0;
      if (status == 0xFF) {
        if (p_ >= end_) throw TGiveUp{};
        const uint8_t type = At(b_, p_++);
        const uint64_t len = uint64_t(Vlq());
        SkipData(len);
        if (MetaMalformed(type, b_, p_ - size_t(len), len)) {
          carried = delta;  // the event goes, its time stays with the next one
          changed = true;
          continue;
        }
        Emit(out, delta, status, data);
        if (type == 0x2F) {
          if (p_ < stated_) changed = true;  // whatever follows the end is dropped
          break;
        }
      } else if (status >= 0xF0) {
        SkipData(uint64_t(Vlq()));
        Emit(out, delta, status, data);
      } else {
        const size_t n = size_t(ChannelDataBytes(status));
        if (n > end_ - p_) throw TGiveUp{};
        p_ += n;
        Emit(out, delta, status, data);  // explicit status: no running status in the output
      }
    }
    if (p_ > stated_) changed = true;  // the track was longer than it said
    return changed;
  }

  // Where the next chunk starts: after the track's last event read, and
  // never before the track's stated end.
  size_t End() const { return std::max(p_, stated_); }

 private:
  // A data byte where the status stands takes our readers' running status,
  // the track's channel status carried over metas and SysEx. Where the
  // track has none yet, FluidSynth's reader gives it the status of the
  // event before, a meta's or that of the track before included; so does
  // this walk, so that what it keeps is what FluidSynth would play.
  uint8_t Status(uint8_t first, uint8_t& running) {
    const uint8_t status = first < 0x80 && running == 0 ? last_ : first < 0x80 ? running : first;
    if (status >= 0x80 && status < 0xF0) running = status;
    last_ = status;
    return status;
  }
  int64_t Vlq() {
    try {
      return ReadVlqLimited(b_, p_, end_);
    } catch (const TMidiPrepareError&) {
      throw TGiveUp{};
    }
  }
  void SkipData(uint64_t len) {
    if (len > end_ - p_) throw TGiveUp{};
    p_ += size_t(len);
  }
  // The event's delta, its status byte and its bytes from data on.
  void Emit(std::string& out, uint64_t delta, uint8_t status, size_t data) {
    WriteVlq(out, delta);
    out.push_back(char(status));
    out.append(b_, data, p_ - data);
  }

  const std::string& b_;
  size_t p_;
  size_t stated_;
  size_t end_;
  uint8_t& last_;
};

// Writes the rebuilt file into out; true when it differs in content from
// the bytes. Throws TGiveUp.
bool SanitizeOrGiveUp(const std::string& bytes, std::string& out) {
  out.clear();
  out.reserve(bytes.size());
  out.append(bytes, 0, 14);
  bool changed = false;
  size_t pos = 14;
  uint8_t last = 0;
  // FluidSynth's reader, as ours, reads the tracks the header declares and
  // nothing after them: chunks past them are copied as they stand, so that
  // damage there does not keep the tracks played from being made sound.
  size_t tracksLeft = size_t(At(bytes, 10)) << 8 | At(bytes, 11);
  while (bytes.size() - pos >= 8) {
    const uint64_t declared = Be32(bytes, pos + 4);
    size_t end = declared > bytes.size() - pos - 8 ? bytes.size() : pos + 8 + size_t(declared);
    // FluidSynth's reader takes a length with its top bit set as negative,
    // an empty track, and reads the next chunk's header from the track's
    // body. Our readers take no such length: the track runs to its
    // end-of-track event, or up to the next track's header.
    if ((declared & 0x80000000u) && IsTag(bytes, pos, "MTrk"))
      end = std::min(bytes.find("MTrk", pos + 8), bytes.size());
    if (!IsTag(bytes, pos, "MTrk") || tracksLeft == 0) {
      out.append(bytes, pos, end - pos);
      pos = end;
      continue;
    }
    --tracksLeft;
    std::string track;
    TTrackSanitiser walk(bytes, pos + 8, end, last);
    if (walk.Run(track)) changed = true;
    out.append("MTrk");
    PutBe32(out, uint32_t(track.size()));
    out.append(track);
    pos = walk.End();
  }
  return changed;
}

// The sanitiser's rewrite of bytes into out; true when it changed the
// content (out is then the song to hand on), false when it did not or gave up.
bool Sanitised(const std::string& bytes, std::string& out) {
  if (bytes.size() <= 13) return false;
  try {
    return SanitizeOrGiveUp(bytes, out);
  } catch (const TGiveUp&) {
    return false;
  } catch (const std::exception&) {
    return false;  // e.g. no memory for the copy: play the file as it is
  }
}

// Writes the file again with every note outside channel 10 moved, and
// every status byte written out; chunks that are not tracks and stray bytes
// between them are copied as they stand. It reads the tracks the header
// declares, as every reader of the song does: what follows them no reader
// plays, and it stays as it stands, so that a song plays at every key
// when it plays at its own.
class TTransposer {
 public:
  TTransposer(std::string& bytes, int semitones) : b_(bytes), semitones_(semitones) {}

  void Run() {
    if (b_.size() < 14) Fail(Tr("File MIDI non valido"));
    if (!IsTag(b_, 0, "MThd")) Fail(Tr("Intestazione MIDI non valida"));
    // Running status makes a channel event two bytes; written out it is three.
    out_.reserve(b_.size() + b_.size() / 2);
    // The header is taken as 14 bytes whatever its length field says, as
    // every reader here and FluidSynth's take it.
    uint64_t pos = 14;
    out_.append(b_, 0, 14);
    size_t tracksLeft = size_t(At(b_, 10)) << 8 | At(b_, 11);
    while (tracksLeft > 0 && pos <= b_.size() && b_.size() - pos >= 8) {
      if (IsTag(b_, size_t(pos), "MTrk")) {
        pos = Chunk(size_t(pos));
        --tracksLeft;
      } else {
        out_.push_back(b_[size_t(pos)]);
        ++pos;  // stray bytes: look for the next track one byte further
      }
    }
    if (pos < b_.size()) out_.append(b_, size_t(pos));
    b_.swap(out_);
  }

 private:
  size_t Chunk(size_t pos) {
    const uint64_t declared = Be32(b_, pos + 4);
    if (declared > b_.size() - pos - 8) Fail(Tr("Traccia MIDI troncata"));
    const size_t end = pos + 8 + size_t(declared);
    out_.append("MTrk");
    const size_t lengthAt = out_.size();
    PutBe32(out_, 0);
    size_t p = pos + 8;
    uint8_t running = 0;
    while (p < end) {
      const size_t deltaAt = p;
      ReadVlqChecked(b_, p, end);
      if (p >= end) Fail(Tr("Evento MIDI troncato"));
      out_.append(b_, deltaAt, p - deltaAt);
      const size_t eventAt = p;
      const uint8_t first = At(b_, p);
      const uint8_t status = EventStatus(first, running);
      if (first >= 0x80) {
        ++p;
      } else if (status == 0) {
        Fail(Tr("Evento MIDI senza stato"));
      }
      if (status == 0xFF) {
        if (p >= end) Fail(Tr("Meta-evento MIDI troncato"));
        ++p;
        Skip(p, end, uint64_t(ReadVlqChecked(b_, p, end)));
        out_.append(b_, eventAt, p - eventAt);
      } else if (status == 0xF0 || status == 0xF7) {
        Skip(p, end, uint64_t(ReadVlqChecked(b_, p, end)));
        out_.append(b_, eventAt, p - eventAt);
      } else if (status >= 0xF1) {
        Fail(Tr("Evento di sistema MIDI non supportato"));
      } else {
        const size_t n = size_t(ChannelDataBytes(status));
        if (n > end - p) Fail(Tr("Dati MIDI troncati"));
        out_.push_back(char(status));
        const size_t keyAt = out_.size();
        out_.append(b_, p, n);
        const uint8_t kind = status & 0xF0;
        if ((kind == 0x80 || kind == 0x90) && (status & 0x0F) != 9) ShiftKey(keyAt);
        p += n;
      }
    }
    const uint64_t length = out_.size() - lengthAt - 4;
    for (int i = 0; i < 4; ++i) out_[lengthAt + size_t(i)] = char(length >> (24 - 8 * i));
    return end;
  }

  static void Skip(size_t& p, size_t end, uint64_t len) {
    if (p > end || len > end - p) Fail(Tr("Evento MIDI oltre la traccia"));
    p += size_t(len);
  }

  void ShiftKey(size_t at) {
    int key = uint8_t(out_[at]) + semitones_;
    key = key < 0 ? 0 : key > 127 ? 127 : key;
    out_[at] = char(key);
  }

  std::string& b_;
  std::string out_;
  int semitones_;
};

// ---- What FluidSynth 2.3.1's file reader and player take as we read it ----

// Its player keeps at most 128 tracks and reads the header's count with the
// low byte as a signed char (128 to 255 read as negative: no track at all)
// and the high byte shifted 16 bits: 127 is the most it reads as written.
constexpr int kFluidMaxTracks = 127;

// Its player turns time into ticks as the tick of the last tempo change plus
// (int)(ms since that change / (tempo / division / 1000)), on a clock of
// milliseconds of sample time. That clock runs on after the last event,
// while voices ring and for 2000 ms of grace after them. We grant the run-on
// a minute: a tempo is countable when a minute of the clock at it, from the
// song's last tick, stays within an int:
//   tempo >= division * 1000 * 60000 / (INT32_MAX - songTicks).
// At 480 ticks a quarter that is 14 us a quarter, at 32,767 about 916 us;
// music is written hundreds of times slower.
constexpr int64_t kFluidClockRunOnMs = 60000;
// Songs longer than this in ticks leave the run-on too little room.
constexpr int64_t kMaxSongTicks = int64_t(1) << 30;

int64_t SmallestCountableTempo(int64_t division, int64_t songTicks) {
  const int64_t room = int64_t(std::numeric_limits<int32_t>::max()) - songTicks;
  const int64_t need = division * 1000 * kFluidClockRunOnMs;
  return room <= 0 ? std::numeric_limits<int64_t>::max() : (need + room - 1) / room;
}

// Data lengths FluidSynth's reader requires of a meta type (it refuses the
// whole file otherwise), -1 when any length is read.
int FluidMetaLength(uint8_t type) {
  return type == 0x2F ? 0 : type == 0x54 ? 5 : MetaRequiredLength(type);
}

// The meta events FluidSynth's reader keeps as events of its track (text,
// lyric, end of track, tempo); it keeps channel events and SysEx events
// that hold data too. The delta of any other event passes to the next event
// kept, and at the track's end it is lost: the track ends, for its player,
// at its last event kept.
bool FluidKeepsMeta(uint8_t type) {
  return type == 0x01 || type == 0x05 || type == 0x2F || type == 0x51;
}
bool FluidKeepsEvent(const TEventoMidi& e) {
  if (e.Status == 0xFF) return FluidKeepsMeta(e.MetaType);
  return IsChannelMessage(e) || (e.Status == 0xF0 && !e.Payload.empty());
}

// Walks a file as FluidSynth's reader would and answers whether it reads
// what ours reads, within its limits: a header of length 6 declaring 1 to
// 127 tracks in ticks, then that many "MTrk" chunks of true lengths, every
// event whole inside its chunk, numbers of at most 4 bytes, channel, SysEx
// (0xF0) and meta events only, metas of the lengths it requires, data bytes
// where the status stands only right after a channel event of the track
// (elsewhere its running status differs from ours), no data byte above 127,
// and every tempo countable. What follows the declared tracks it never reads.
class TFluidReadCheck {
 public:
  explicit TFluidReadCheck(const std::string& b) : b_(b) {}

  bool Run() {
    if (b_.size() < 14 || !IsTag(b_, 0, "MThd") || Be32(b_, 4) != 6) return false;
    if (At(b_, 8) != 0 || At(b_, 9) > 2) return false;
    const int tracks = int(At(b_, 10)) << 8 | At(b_, 11);
    const int division = int(At(b_, 12)) << 8 | At(b_, 13);
    if (tracks < 1 || tracks > kFluidMaxTracks || division == 0) return false;
    size_t pos = 14;
    for (int t = 0; t < tracks; ++t) {
      if (b_.size() - pos < 8 || !IsTag(b_, pos, "MTrk")) return false;
      const uint32_t length = Be32(b_, pos + 4);
      if (length > b_.size() - pos - 8) return false;  // a top bit set too: its lengths are signed
      if (!Track(pos + 8, pos + 8 + length)) return false;
      pos += 8 + length;
    }
    if (songTicks_ > kMaxSongTicks) return false;
    return (division & 0x8000) != 0 || minTempo_ >= SmallestCountableTempo(division, songTicks_);
  }

  // After Run answered true: whether the song holds a note to play, and
  // its length in ticks as FluidSynth's player counts it (its last event
  // kept); with the channel events, FluidSynth's reading in brief.
  bool Notes() const { return notes_; }
  int64_t SongTicks() const { return songTicks_; }
  TMidiReadingDigest Reading() const { return {digest_.Value(), songTicks_, notes_}; }

 private:
  bool Track(size_t p, size_t end) {
    digest_.BeginTrack();
    int64_t tick = 0, kept = 0;
    bool afterChannelEvent = false;
    uint8_t running = 0;
    while (p < end) {
      uint32_t delta = 0;
      if (!Number(p, end, delta)) return false;
      tick += delta;
      if (p >= end) return false;
      uint8_t status = At(b_, p);
      if (status < 0x80) {
        if (!afterChannelEvent) return false;
        status = running;
      } else {
        ++p;
      }
      afterChannelEvent = status < 0xF0;
      if (status == 0xFF) {
        if (p >= end) return false;
        const uint8_t type = At(b_, p++);
        uint32_t len = 0;
        if (!Number(p, end, len) || len > end - p) return false;
        const int required = FluidMetaLength(type);
        if (required >= 0 && len != uint32_t(required)) return false;
        if (type == 0x51) minTempo_ = std::min<int64_t>(minTempo_, int64_t(Be24(p)));
        if (FluidKeepsMeta(type)) kept = tick;
        p += len;
        // Its reader stops the track here; ours would read on.
        if (type == 0x2F && p != end) return false;
      } else if (status == 0xF0) {
        uint32_t len = 0;
        if (!Number(p, end, len) || len > end - p) return false;
        if (len > 0) kept = tick;
        p += len;
      } else if (status > 0xF0) {
        return false;  // it refuses the file
      } else {
        running = status;
        const size_t n = size_t(ChannelDataBytes(status));
        if (n > end - p) return false;
        for (size_t k = 0; k < n; ++k)
          if (At(b_, p + k) >= 0x80) return false;
        notes_ = notes_ || ((status & 0xF0) == 0x90 && At(b_, p + 1) > 0);
        digest_.Event(tick, status, At(b_, p), n == 2 ? At(b_, p + 1) : 0);
        kept = tick;
        p += n;
      }
    }
    songTicks_ = std::max(songTicks_, kept);
    return true;
  }

  // A variable-length number as FluidSynth reads it: 4 bytes at most.
  bool Number(size_t& p, size_t end, uint32_t& value) {
    value = 0;
    for (int i = 0; i < kMaxVarLenBytes; ++i) {
      if (p >= end) return false;
      const uint8_t c = At(b_, p++);
      value = value << 7 | (c & 0x7F);
      if (!(c & 0x80)) return true;
    }
    return false;
  }
  uint32_t Be24(size_t i) const {
    return uint32_t(At(b_, i)) << 16 | uint32_t(At(b_, i + 1)) << 8 | At(b_, i + 2);
  }

  const std::string& b_;
  int64_t songTicks_ = 0;
  int64_t minTempo_ = std::numeric_limits<int64_t>::max();
  bool notes_ = false;
  TChannelEventDigest digest_;
};

// Events of our reading that FluidSynth's reader would refuse or the
// player could not count go; the time of a dropped event stays in the
// ticks of the events after it.
bool FluidCannotTake(const TEventoMidi& e, int64_t smallestTempo) {
  if (e.Status == 0xF0 || IsChannelMessage(e)) return false;
  if (e.Status != 0xFF) return true;  // 0xF7 and other system statuses
  const int required = FluidMetaLength(e.MetaType);
  if (required >= 0 && e.Payload.size() != size_t(required)) return true;
  return e.MetaType == 0x51 && TempoOf(e) < smallestTempo;
}

// Tracks beyond what FluidSynth keeps are merged into its last one: at one
// tick the tracks' events keep their file order, each its channel, and one
// end-of-track closes the merged track at the latest tick.
void MergeTracksBeyondTheLimit(TTracceMidi& tracks) {
  if (tracks.size() <= size_t(kFluidMaxTracks)) return;
  TArrayEventi merged;
  int64_t last = 0;
  for (size_t t = size_t(kFluidMaxTracks) - 1; t < tracks.size(); ++t) {
    for (TEventoMidi& e : tracks[t]) {
      last = std::max(last, e.Tick);
      if (IsEndOfTrack(e)) continue;
      e.Order = int32_t(merged.size());
      merged.push_back(std::move(e));
    }
  }
  merged.push_back(MetaEvent(last, 0x2F, {}, int32_t(merged.size())));
  tracks.resize(size_t(kFluidMaxTracks) - 1);
  tracks.push_back(std::move(merged));
}

// FluidSynth's player ends a track at its last event kept: a track that
// ends on events it does not keep (a marker, a key signature, no end of
// track after them) would play shorter than we read it, a song of length 0
// at worst. Such a track is ended where our reader ends it.
void EndWhereOurReaderEnds(TArrayEventi& track, int64_t last) {
  const auto kept = std::find_if(track.rbegin(), track.rend(), FluidKeepsEvent);
  if ((kept == track.rend() ? 0 : kept->Tick) >= last) return;
  track.push_back(MetaEvent(last, 0x2F, {}, track.empty() ? 0 : track.back().Order + 1));
}

// Our reader may read a gap longer than one delta holds, its time carried
// by events it drops (a data byte above 127) or FluidSynth's reader
// refuses; written as one delta it would be cut short. Markers, which no
// player plays and whose time FluidSynth's reader passes to the next
// event, carry the time over it.
void BridgeLongGaps(TArrayEventi& track) {
  int64_t previous = 0;
  bool gap = false;
  for (const TEventoMidi& e : track) {
    gap = gap || e.Tick - previous > int64_t(kLargestReadableNumber);
    previous = std::max(previous, e.Tick);
  }
  if (!gap) return;
  TArrayEventi bridged;
  bridged.reserve(track.size() + 8);
  previous = 0;
  for (TEventoMidi& e : track) {
    while (e.Tick - previous > int64_t(kLargestReadableNumber)) {
      previous += int64_t(kLargestReadableNumber);
      bridged.push_back(MetaEvent(previous, 0x06, {}, e.Order));
    }
    previous = std::max(previous, e.Tick);
    bridged.push_back(std::move(e));
  }
  track.swap(bridged);
}

[[noreturn]] void FailDamaged() { Fail(Tr("Il file MIDI è danneggiato e non si può suonare")); }

// What the song FluidSynth is handed must hold to be played: a note, and
// a note's end after the first tick (a song cut before any note ends has
// nothing to play as a song, and would play at length 0), within the
// ticks the player's clock can count.
bool SongToPlay(bool notes, int64_t songTicks) {
  return notes && songTicks > 0 && songTicks <= kMaxSongTicks;
}

// Writes the song afresh from our own reading, within FluidSynth's reader:
// the header of length 6, the tracks it keeps, true lengths, every status
// byte written out. A song our reader finds no note in, or too long to
// count, is refused.
void RewriteFromOwnReading(std::string& bytes) {
  TMidiHeader header;
  if (!ReadMidiHeader(bytes, header)) FailDamaged();
  TTracceMidi tracks;
  if (!ReadTracksPresent(bytes, 14, header.TrackCount, tracks)) FailDamaged();
  // A division of 0 counts as 480, as our readers count it (FluidSynth's
  // player would keep its own clock); SMPTE timing stays for it to refuse.
  const uint16_t division = header.Division == 0 ? 480 : header.Division;
  int64_t songTicks = 0;
  bool notes = false;
  for (const TArrayEventi& t : tracks)
    for (const TEventoMidi& e : t) {
      songTicks = std::max(songTicks, e.Tick);
      notes = notes || IsNoteOn(e);
    }
  if (!SongToPlay(notes, songTicks)) FailDamaged();
  const int64_t smallest =
      (division & 0x8000) ? 0 : SmallestCountableTempo(division, songTicks);
  for (TArrayEventi& t : tracks) {
    const int64_t last = t.empty() ? 0 : t.back().Tick;
    std::erase_if(t, [smallest](const TEventoMidi& e) { return FluidCannotTake(e, smallest); });
    EndWhereOurReaderEnds(t, last);
    BridgeLongGaps(t);
  }
  MergeTracksBeyondTheLimit(tracks);

  std::string out = "MThd";
  PutBe32(out, 6);
  out.push_back(0);
  out.push_back(char(At(bytes, 8) == 0 && At(bytes, 9) <= 2 ? At(bytes, 9) : 1));
  out.push_back(char(tracks.size() >> 8));
  out.push_back(char(tracks.size()));
  out.push_back(char(division >> 8));
  out.push_back(char(division));
  for (TArrayEventi& t : tracks) WriteTrackChunk(out, t);
  bytes.swap(out);
}

}  // namespace

int64_t ReadVlqChecked(const std::string& bytes, size_t& pos, size_t limit) {
  constexpr uint64_t kCap = uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  limit = std::min(limit, bytes.size());
  while (true) {
    if (pos >= limit) Fail(Tr("File MIDI troncato"));
    const uint8_t b = At(bytes, pos++);
    // Absurdly long quantities saturate instead of overflowing.
    value = value > (kCap >> 7) ? kCap : (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return int64_t(value);
  }
}

int64_t ReadVlqLimited(const std::string& bytes, size_t& pos, size_t limit) {
  uint64_t value = 0;
  limit = std::min(limit, bytes.size());
  for (int i = 0; i < kMaxVarLenBytes; ++i) {
    if (pos >= limit) Fail(Tr("File MIDI troncato"));
    const uint8_t b = At(bytes, pos++);
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return int64_t(value);
  }
  Fail(Tr("Numero MIDI più lungo di quattro byte"));
}

void WriteVlq(std::string& out, uint64_t value) {
  char groups[10];
  int n = 0;
  groups[n++] = char(value & 0x7F);
  while ((value >>= 7) != 0) groups[n++] = char((value & 0x7F) | 0x80);
  while (n > 0) out.push_back(groups[--n]);
}

bool SanitizeMidi(std::string& bytes) {
  std::string out;
  if (!Sanitised(bytes, out)) return false;
  bytes.swap(out);
  return true;
}

void TransposeMidi(std::string& bytes, int semitones) { TTransposer(bytes, semitones).Run(); }

std::string RequirePrivateTempFolder() {
  std::string folder = PrivateTempFolder();
  if (folder.empty())
    Fail(Tr("Impossibile creare una cartella temporanea privata in ") + TempFolder());
  return folder;
}

std::string WriteTempMidiFile(const std::string& bytes) {
  const std::string folder = RequirePrivateTempFolder();
  char name[32];
  for (int i = 0; i <= 99999; ++i) {
    std::snprintf(name, sizeof name, "vek%05d.tmp", i);
    const std::string path = folder + name;
    if (CreateExclusive(path, bytes)) return path;
    // Whatever stands at the name takes the number, a dangling link too.
    if (NameTaken(path)) continue;
    break;  // the folder refuses writes
  }
  Fail(Tr("Impossibile scrivere il file MIDI temporaneo"));
}

bool WithinFluidSynthReader(const std::string& bytes) { return TFluidReadCheck(bytes).Run(); }

bool FluidSynthReading(const std::string& bytes, TMidiReadingDigest& reading) {
  TFluidReadCheck check(bytes);
  if (!check.Run()) return false;
  reading = check.Reading();
  return true;
}

bool PrepareMidiBytes(std::string& bytes, int transpose) {
  bool changed = false;
  // One reading decides what the song holds: our own reader's, of the
  // file as it stands. The sanitiser's repairs are handed on where
  // FluidSynth reads from them what our reader reads from the original:
  // the same channel events at the same ticks, track by track, and the
  // same length. Where it would read otherwise (damage the sanitiser walks
  // as FluidSynth does, into the next track or past a track's end) or
  // outside its limits, the song is written afresh from our reading.
  // A file that does not start as a MIDI file goes on as it is, for
  // FluidSynth to refuse with its reason.
  // Either way the song handed on is judged by one rule, as FluidSynth
  // reads it: where it holds no note to play, or every note at its first
  // tick, it is refused as a damaged song is.
  if (bytes.size() >= 4 && IsTag(bytes, 0, "MThd")) {
    std::string repaired;
    const bool sanitised = Sanitised(bytes, repaired);
    TFluidReadCheck check(sanitised ? repaired : bytes);
    TMidiReadingDigest own;
    if (!check.Run() || !DigestMidiFile(bytes, own) || check.Reading() != own) {
      RewriteFromOwnReading(bytes);
      changed = true;
    } else if (!SongToPlay(check.Notes(), check.SongTicks())) {
      FailDamaged();
    } else if (sanitised) {
      bytes.swap(repaired);
      changed = true;
    }
  } else {
    changed = SanitizeMidi(bytes);
  }
  if (transpose != 0) TransposeMidi(bytes, transpose);
  return changed || transpose != 0;
}

void PrepareMidi(std::string& currentFile, const std::string& songPath, int transpose,
                 std::string& tempFile) {
  currentFile = songPath;
  tempFile.clear();
  const int64_t size = FileSize(songPath);
  if (size < 0) Fail(Tr("File MIDI non trovato"));
  if (uint64_t(size) > kMaxMidiFileBytes) Fail(Tr("File MIDI troppo grande (limite 512 MB)"));
  std::optional<std::string> bytes = ReadWholeFile(songPath, kMaxMidiFileBytes);
  if (!bytes) Fail(Tr("File MIDI non trovato"));
  if (!PrepareMidiBytes(*bytes, transpose)) return;
  tempFile = WriteTempMidiFile(*bytes);
  currentFile = tempFile;
}

}  // namespace vek
