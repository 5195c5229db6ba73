// The pieces every step of the instrument-family corrections stands on:
// the run context, time conversions, pitch-bend values and the bend range,
// note lists, bend lists, the track edit buffer, the same-key guard and a
// few small musical tests. The steps are plain functions over one track;
// what they share lives here, once.
//
// Conventions of every step:
// - "Rounded" is RoundHalfEven (common/text.h), never std::round.
// - Every sort of events is SortEvents; note lists, and the events a step
//   adds before MergeInWrittenOrder puts them in, are ordered with stable
//   sorts of their own (std::stable_sort gives what a stable insertion sort
//   gives).
// - Lengths are written for 480 ticks per quarter and scaled with
//   TFamilyContext::Ticks (ScaleTicks of the run's resolution).
// - Event indices are int32_t: a track never holds more than
//   kMaxMidiEvents events.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/text.h"
#include "midi/family/types.h"
#include "midi/midicorrector.h"

namespace vek {

// ---- Run context -----------------------------------------------------------

struct TSusChordIndex;

// What the driver knows of the file for the whole run. Programs and
// profiles follow each channel's first program change; they never change
// during the run.
struct TFamilyContext {
  int32_t Ppq = 480;  // 0 or above 30000 already read as 480
  TTempoMap Tempo;
  std::array<int32_t, 16> Programs{};
  std::array<TFamilyProfile, 16> Profiles{};
  // Every track of the file while the per-track stage runs (the same
  // array, so it sees every change); null outside a run.
  const TTracceMidi* AllTracks = nullptr;
  TEventBudget Budget;
  // What the guitar sus-chord check learns of AllTracks, kept for the
  // checks of the run's later tracks.
  std::shared_ptr<TSusChordIndex> SusChords;

  // n ticks at 480 per quarter, at this file's resolution.
  int64_t Ticks(int32_t n) const { return ScaleTicks(Ppq, n); }
  int32_t TempoAt(int64_t tick) const { return vek::TempoAt(Tempo, tick); }
  // A melodic channel whose program lies in lo..hi.
  bool ProgramIn(int channel, int32_t lo, int32_t hi) const {
    return channel != 9 && Programs[size_t(channel & 15)] >= lo &&
           Programs[size_t(channel & 15)] <= hi;
  }
};

// ---- Time ------------------------------------------------------------------

// The resolution a sub-pass works with: below 1 counts as 480.
inline int32_t SubPassPpq(int32_t ppq) { return ppq < 1 ? 480 : ppq; }

// Milliseconds from tick a to tick b with the tempo at a holding for the
// whole span: (b − a) × tempo(a) ÷ ppq ÷ 1000, in double; negative when b
// is before a.
double MsBetween(const TTempoMap& tempo, int32_t ppq, int64_t a, int64_t b);
// ms milliseconds as ticks at the tempo of tick at: ppq × ms × 1000 ÷
// tempo(at), rounded halves to even.
int64_t TicksForMs(const TTempoMap& tempo, int32_t ppq, double ms, int64_t at);

// ---- Pitch bends -----------------------------------------------------------

inline bool IsPitchBend(const TEventoMidi& e) { return e.Status == 0xE0; }
// The 14-bit value, 0..16383 (centre 8192).
inline int32_t BendValue(const TEventoMidi& e) {
  return int32_t(e.Data2 & 0x7F) * 128 + int32_t(e.Data1 & 0x7F);
}
// The offset from the centre, −8192..8191.
inline int32_t BendOffset(const TEventoMidi& e) { return BendValue(e) - 8192; }
inline int32_t ClampBend(int64_t v) { return int32_t(v < 0 ? 0 : v > 16383 ? 16383 : v); }
// Sets the 14-bit value, clamped to 0..16383.
inline void SetBendValue(TEventoMidi& e, int64_t value) {
  const int32_t v = ClampBend(value);
  e.Data1 = uint8_t(v & 127);
  e.Data2 = uint8_t((v >> 7) & 127);
}
// A new pitch-bend event (value clamped), zero meta type, empty payload.
TEventoMidi PitchBendEvent(int64_t tick, int channel, int64_t value, int32_t order);

// Follows the registered parameter number and data entry of one channel:
// controller 101 sets the parameter's high byte, 100 its low byte, and
// data entry (6) of parameter 0/0 with a value above 0 sets the range in
// semitones. Steps differ on controllers 98 and 99: some reset the
// parameter to 127/127 there, some ignore them.
struct TBendRangeTracker {
  bool ResetOnNrpn = false;  // 98/99 set the parameter back to 127/127
  int32_t Range = 2;
  int32_t RpnMsb = 127;
  int32_t RpnLsb = 127;

  void Reset() { Range = 2, RpnMsb = 127, RpnLsb = 127; }
  // Feeds one event of the tracked channel; answers whether it was a
  // controller the tracker used.
  bool Feed(const TEventoMidi& e);
};

// One pitch bend of a channel, with the range in force when it was met.
struct TBendEntry {
  int32_t Index;   // into the track
  int64_t Tick;
  int32_t Offset;  // value − 8192
  int32_t Range;
};

// The channel's pitch bends in track order, the range tracked along the
// way. Answers the range in force after the channel's last event.
int32_t BuildBendList(const TArrayEventi& track, int channel, bool resetOnNrpn,
                      std::vector<TBendEntry>& bends);

// ---- Note lists ------------------------------------------------------------

// How a note-off finds its note-on.
enum class TNoteMatch {
  LatestOpen,        // the latest unmatched note-on of its pitch; a new note-on
                     // of a pitch forgets an unmatched one, which keeps no note-off
  FirstInFirstOut,   // the oldest unmatched note-on of its pitch
};
// Which notes the list holds and in what order.
enum class TNoteListing {
  EveryNoteOn,       // one entry per note-on, in track order (Off −1 while none)
  ClosedInOffOrder,  // only notes with a note-off, appended as they close
};

struct TNote {
  int32_t On;      // index of the note-on in the track
  int32_t Off;     // index of the note-off, −1 when none
  int64_t OnTick;
  int64_t OffTick;  // the note-on tick when there is no note-off
  int32_t Pitch;    // Data1 and 127
};

// The notes of one channel. skip, when given, holds one flag per event:
// flagged events are passed over (events already marked for deletion).
void BuildNoteList(const TArrayEventi& track, int channel, TNoteMatch match,
                   TNoteListing listing, std::vector<TNote>& notes,
                   const std::vector<char>* skip = nullptr);
// The same from the indices of the channel's events (IndexChannelEvents),
// without walking the rest of the track.
void BuildNoteList(const TArrayEventi& track, const std::vector<int32_t>& events,
                   TNoteMatch match, TNoteListing listing, std::vector<TNote>& notes,
                   const std::vector<char>* skip = nullptr);

// The indices of each channel's messages, in track order: a step that
// works channel by channel walks only its own channel's events.
using TChannelEventIndex = std::array<std::vector<int32_t>, 16>;
void IndexChannelEvents(const TArrayEventi& track, TChannelEventIndex& index);

// For every event of the track: when it is a note-on, the index of the
// note-off that ends it, each channel and pitch matched as match says
// (first in, first out: two strikes of one key at one tick end at two
// note-offs, in the order written; latest open: a strike is heard until
// its key's next note-off, and a strike struck over before any note-off
// keeps none); −1 for a note-on never ended and for every other event. For
// the passes outside the family step that pair notes by key.
void PairNoteOffs(const TArrayEventi& track, std::vector<int32_t>& offOf,
                  TNoteMatch match = TNoteMatch::FirstInFirstOut);

// Orders notes by note-on tick, stable: equal ticks keep their order.
void StableSortByOnTick(std::vector<TNote>& notes);

// Groups of notes (indices into a list ordered by onset) whose onsets lie
// within maxMs of the group's first onset: a note starts a new group when
// MsBetween(first onset of the group, its onset) is above maxMs.
struct TNoteGroup {
  int32_t First;
  int32_t Last;
};
void GroupOnsets(const std::vector<TNote>& notes, const TTempoMap& tempo, int32_t ppq,
                 double maxMs, std::vector<TNoteGroup>& groups);

// ---- Sounding notes --------------------------------------------------------

// Per pitch of one channel: how many strikes sound and the tick of the
// latest note-on; fed with the channel's events in track order.
struct TSoundingNotes {
  std::array<int32_t, 128> Count{};
  std::array<int64_t, 128> LatestOn{};
  int32_t Total = 0;

  void Reset();
  // Note-on counts its pitch once more; note-off of a sounding pitch once less.
  void Feed(const TEventoMidi& e);
  // Of the sounding pitches, the lowest 16 in ascending order: true when two
  // of them have latest note-ons at most maxMs apart (from the earlier to
  // the later).
  bool ChordWithin(const TTempoMap& tempo, int32_t ppq, double maxMs) const;
};

// ---- Track edit buffer -----------------------------------------------------

// The delete marks and the insert queue of the track in hand. Marks are
// indices into the track as it stood when Reset sized them.
struct TTrackEdit {
  std::vector<char> Deleted;
  TArrayEventi Inserts;
  TArrayEventi Scratch;  // reused by Rebuild

  // Marks sized to n events, all clear; the insert queue emptied.
  void Reset(size_t n);
  // Marks sized to n, all clear; the queue stays.
  void ResetMarks(size_t n);
  void Mark(size_t index) {
    if (index < Deleted.size()) Deleted[index] = 1;
  }
  bool Marked(size_t index) const { return index < Deleted.size() && Deleted[index]; }
};

// Where the insert queue goes when a track is rebuilt, and whether the
// result is sorted: these decide where equal keys land.
struct TRebuildPlan {
  bool InsertsFirst = false;   // queue, then kept events; else kept events, then queue
  bool Sort = true;            // SortEvents afterwards
};
// Replaces the track by its unmarked events and the queue as planned; the
// queue is emptied and the marks are sized to the new track, all clear.
void RebuildTrack(TArrayEventi& track, TTrackEdit& edit, const TRebuildPlan& plan);

// The Order just before order, without wrapping below the smallest key.
inline int32_t OrderBefore(int32_t order) { return order == INT32_MIN ? order : order - 1; }

// SortEvents, then every event's Order := step × its index, so an added
// event can take an Order one (or step − 1) below the event it must
// precede without tying with the event before it.
void SortAndRenumber(TArrayEventi& track, int32_t step = 4);

// SortEvents keeps no order among equal keys, so events a step adds that
// can share a tick and an Order key (values of one curve that round to one
// tick) go in here instead: the track is sorted, each added event placed
// after every event of the track whose key is not above its own, added
// events of one key in the order they were written; then every event's
// Order := step × its index, so later sorts keep that order. added is
// emptied.
void MergeInWrittenOrder(TArrayEventi& track, TArrayEventi& added, int32_t step);

// ---- Same-key guard --------------------------------------------------------

// Keeps moved and re-pitched notes from colliding with other notes of the
// same channel and key. Build it on the track before a series of edits;
// indices and keys are those of that moment, ticks are read live.
// Only colliding cases change: a move that stays clear is done as asked.
class TSameKeyGuard {
 public:
  void Build(const TArrayEventi& track);

  // Moves the note-off at off (of the note-on at on) to tick. A later tick
  // never passes the next note-on of the same channel and key after the
  // note's own note-on: it stops there, sorting before it; when the
  // note-off already stands beyond that note-on it stays. An earlier tick
  // never passes the note's own note-on.
  // Note-ons flagged in deleted (one flag per event, when given) are
  // passed over: they will not sound.
  void MoveNoteOff(TArrayEventi& track, int32_t on, int32_t off, int64_t tick,
                   const std::vector<char>* deleted = nullptr) const;
  // The latest tick MoveNoteOff would give the note-off for a wanted tick.
  int64_t NoteOffLimit(const TArrayEventi& track, int32_t on, int64_t wanted,
                       const std::vector<char>* deleted = nullptr) const;
  // Moves the note-on at on to tick with a new Order, never past its own
  // note-off (off, −1 when none). When it lands inside a note of the same
  // channel and key sounding at the new tick, that note ends there.
  void MoveNoteOn(TArrayEventi& track, int32_t on, int32_t off, int64_t tick,
                  int32_t order) const;
  // Gives the note-on at on and its note-off (−1 when none) the pitch key;
  // a note of that key sounding at the note-on's tick ends there.
  void Repitch(TArrayEventi& track, int32_t on, int32_t off, int32_t key) const;

 private:
  // The next note-on of the key of the note-on at on that is not flagged
  // in deleted, or −1.
  int32_t NextOn(int32_t on, const std::vector<char>* deleted) const;
  // Ends a note of channel/key begun before index before and sounding at
  // tick: its note-off moves to tick, sorting just before order.
  void EndSoundingAt(TArrayEventi& track, int channel, int key, int32_t before, int64_t tick,
                     int32_t order) const;
  // Per event: the next note-on and the next note-off of its channel and
  // key after it (−1 when none; −1 for events that are not notes).
  std::vector<int32_t> nextOn_;
  std::vector<int32_t> nextOff_;
  // Note-on indices grouped by channel × 128 + key, in track order.
  std::vector<int32_t> keyStart_;  // 2049 offsets into keyOns_
  std::vector<int32_t> keyOns_;
};

// The same-key rule, whatever the event model: walking strikes in order, a
// strike of a key whose previous strike still sounds ends that note first.
// Strikes describes the notes of one model:
//   size_t Count() const;                       strikes, in strike order
//   size_t Key(size_t i) const;                 0 .. Keys − 1
//   bool StillSounds(size_t earlier, size_t i) const;
//                      the earlier strike's note is still on at strike i
//   void EndAt(size_t earlier, size_t i);
//                      its note-off moves to strike i, sorting just before it
// The family steps use it on the notes of one channel (128 keys), the
// rearrangement on its generated track (16 × 128 keys).
template <size_t Keys, class Strikes>
void EndStrikesOverSoundingKeys(Strikes& strikes) {
  std::array<int32_t, Keys> latest;  // per key, the strike that struck it last
  latest.fill(-1);
  for (size_t i = 0; i < strikes.Count(); ++i) {
    const size_t key = strikes.Key(i);
    const int32_t before = latest[key];
    latest[key] = int32_t(i);
    if (before >= 0 && strikes.StillSounds(size_t(before), i)) strikes.EndAt(size_t(before), i);
  }
}

// After notes of one channel (notes, in note-on order) were re-pitched in
// place: where a note starts while the previous strike of its key still
// sounds, and the two were written on different keys, the earlier one
// ends there, sorting just before the new strike. Notes that overlapped
// on one key as written stay so.
void EndRepitchCollisions(TArrayEventi& track, const std::vector<TNote>& notes);

// ---- Sub-pass on one track ------------------------------------------------

// Calls work(channel) for each channel 0..15 the mask selects, in order,
// never the drum channel (index 9).
template <class W>
void ForEachMaskedChannel(const TChannelMask& mask, W&& work) {
  for (int ch = 0; ch < 16; ++ch)
    if (ch != 9 && mask[size_t(ch)]) work(ch);
}

// What a sub-pass that deletes, moves or adds notes and bends keeps for one
// track: built after the track is sorted, so the guard and the marks index
// the sorted track.
class TSubPassTrack {
 public:
  TSubPassTrack(TArrayEventi& track, const TTempoMap& tempo, int32_t ppq, int32_t& count);

  TArrayEventi& Track;
  const TTempoMap& Tempo;
  const int32_t Ppq;
  int32_t& Count;
  TTrackEdit Edit;
  bool Changed = false;

  // The same-key guard of the track, built when first asked for: most
  // tracks of most sub-passes never move a note, and the guard costs a
  // walk and three arrays the size of the track. Until then the sub-pass
  // changes no event's place, channel, key or note-on/note-off kind (it
  // may mark, queue, and change ticks and velocities), so the guard is
  // the one a build at the start would give.
  TSameKeyGuard& Guard() {
    if (!guardBuilt_) guard_.Build(Track), guardBuilt_ = true;
    return guard_;
  }

  double Ms(int64_t a, int64_t b) const { return MsBetween(Tempo, Ppq, a, b); }
  // Marks the note's note-on and note-off (when it has one) for deletion.
  void Delete(const TNote& n);
  // Moves the note's note-on to tick through the guard (its Order kept) and
  // raises its velocity to at least velocity.
  void StartAt(const TNote& n, int64_t tick, uint8_t velocity);
  // When anything changed or was queued: the unmarked events in their
  // order, then the queue, sorted.
  void Finish();

 private:
  TSameKeyGuard guard_;
  bool guardBuilt_ = false;
};

}  // namespace vek
