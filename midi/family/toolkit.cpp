/*
 * Supplies the shared mechanics for correcting MIDI tracks: it converts between ticks and
 * milliseconds, follows bend ranges, pairs note-ons with note-offs, applies edits and keeps notes
 * of one key from colliding. Notes and bends are described by event indices, so these go stale
 * once a track is sorted, merged or rebuilt. A typical pass sorts the track, lists its notes,
 * marks deletions or queues additions in an edit buffer, moves notes through the same-key guard,
 * and finally rebuilds the track once. The guard keeps the links found at build time but reads
 * ticks from the live track, which lets several moves follow one build.
 */
#include "midi/family/toolkit.h"

#include <algorithm>
#include <climits>

namespace vek {

// ---- Time ------------------------------------------------------------------

double MsBetween(const TTempoMap& tempo, int32_t ppq, int64_t a, int64_t b) {
  // Tempo counts microseconds per quarter: 480 ticks at 480 per quarter and tempo 500000 give 480
  // × 500000 ÷ 480 ÷ 1000 = 500 ms. A tempo change inside the span has no effect on the result.
  return double(b - a) * double(TempoAt(tempo, a)) / double(SubPassPpq(ppq)) / 1000.0;
}

int64_t TicksForMs(const TTempoMap& tempo, int32_t ppq, double ms, int64_t at) {
  // At 480 per quarter and tempo 500000, 10 ms give 480 × 10 × 1000 ÷ 500000 = 9.6, which rounds
  // to 10 ticks.
  return RoundHalfEven(double(SubPassPpq(ppq)) * ms * 1000.0 / double(TempoAt(tempo, at)));
}

// ---- Pitch bends -----------------------------------------------------------

TEventoMidi PitchBendEvent(int64_t tick, int channel, int64_t value, int32_t order) {
  TEventoMidi e;
  e.Tick = tick;
  e.Status = 0xE0;
  e.Channel = uint8_t(channel & 15);
  SetBendValue(e, value);
  e.Order = order;
  return e;
}

bool TBendRangeTracker::Feed(const TEventoMidi& e) {
  // The status is compared whole because the channel is held in a field of its own; the caller
  // must pass in one channel's events only.
  if (e.Status != 0xB0) return false;
  switch (e.Data1) {
    case 101: RpnMsb = e.Data2; return true;
    case 100: RpnLsb = e.Data2; return true;
    case 98:
    case 99:
      if (!ResetOnNrpn) return false;
      // 127/127 is the null parameter, so a data entry that follows a non-registered parameter
      // number is not mistaken for a bend range.
      RpnMsb = RpnLsb = 127;
      return true;
    case 6:
      // A zero data entry leaves the earlier range in force. The answer is true even when the
      // range does not change, since it reports a controller that was handled, not a new range.
      if (RpnMsb == 0 && RpnLsb == 0 && e.Data2 > 0) Range = e.Data2;
      return true;
    default: return false;
  }
}

int32_t BuildBendList(const TArrayEventi& track, int channel, bool resetOnNrpn,
                      std::vector<TBendEntry>& bends) {
  bends.clear();
  TBendRangeTracker range;
  range.ResetOnNrpn = resetOnNrpn;
  for (size_t i = 0; i < track.size(); ++i) {
    const TEventoMidi& e = track[i];
    if (e.Channel != channel || !IsChannelMessage(e)) continue;
    // The range is updated before the bend is stored, so each entry carries the range at its own
    // place. With a bend first and a range of 12 set after it, the entry says 2 while the function
    // returns 12.
    range.Feed(e);
    if (IsPitchBend(e)) bends.push_back({int32_t(i), e.Tick, BendOffset(e), range.Range});
  }
  return range.Range;
}

// ---- Note lists ------------------------------------------------------------

namespace {

// Unmatched note-ons of one pitch, for first-in-first-out matching: a ring
// would do, but notes held at once per pitch are few, so a vector with a
// read position suffices and stays linear.
struct TPitchQueue {
  std::vector<int32_t> Items;
  // Items before Head are already matched; the oldest waiting note-on is at Items[Head].
  size_t Head = 0;
};

}  // namespace

namespace {

// Matches the note events of one channel fed in track order.
class TNoteListBuilder {
 public:
  // With EveryNoteOn, store_ is the caller's own list, so entries are completed in place.
  // Otherwise entries wait in pending_ and the caller's list receives just the closed ones. The
  // caller's list is emptied first in either case.
  TNoteListBuilder(TNoteMatch match, TNoteListing listing, std::vector<TNote>& notes)
      : match_(match), listing_(listing), notes_(notes),
        store_(listing == TNoteListing::EveryNoteOn ? notes : pending_) {
    notes.clear();
    open_.fill(-1);
    if (match == TNoteMatch::FirstInFirstOut) queues_.resize(128);
  }

  void Feed(size_t i, const TEventoMidi& e) {
    const int pitch = e.Data1 & 127;
    if (IsNoteOn(e)) {
      // Open notes are remembered by position, not by pointer, because store_ may reallocate as it
      // grows.
      const int32_t entry = int32_t(store_.size());
      store_.push_back({int32_t(i), -1, e.Tick, e.Tick, pitch});
      if (match_ == TNoteMatch::LatestOpen)
        open_[size_t(pitch)] = entry;
      else
        queues_[size_t(pitch)].Items.push_back(entry);
    } else if (IsNoteOff(e)) {
      // A note-off that finds no open note of its pitch is ignored.
      const int32_t entry = Close(pitch);
      if (entry < 0) return;
      TNote& n = store_[size_t(entry)];
      n.Off = int32_t(i);
      n.OffTick = e.Tick;
      // The finished entry is copied in note-off order, so this list need not be ordered by onset;
      // GroupOnsets needs it sorted first.
      if (listing_ == TNoteListing::ClosedInOffOrder) notes_.push_back(n);
    }
  }

 private:
  int32_t Close(int pitch) {
    if (match_ == TNoteMatch::LatestOpen) {
      const int32_t entry = open_[size_t(pitch)];
      // Clearing the slot keeps a second note-off of the same pitch from overwriting the end
      // already found.
      open_[size_t(pitch)] = -1;
      return entry;
    }
    TPitchQueue& q = queues_[size_t(pitch)];
    const int32_t entry = q.Head < q.Items.size() ? q.Items[q.Head++] : -1;
    // A drained queue goes back to its start, so its storage is reused instead of growing with
    // each strike.
    if (q.Head == q.Items.size()) q.Items.clear(), q.Head = 0;
    return entry;
  }

  TNoteMatch match_;
  TNoteListing listing_;
  std::vector<TNote>& notes_;
  std::vector<TNote> pending_;  // entries waiting for their note-off
  std::vector<TNote>& store_;
  std::array<int32_t, 128> open_;  // LatestOpen: note-list entry or −1
  std::vector<TPitchQueue> queues_;
};

// A missing flag array, or an index beyond its end, counts as not skipped.
bool Skipped(const std::vector<char>* skip, size_t i) {
  return skip && i < skip->size() && (*skip)[i];
}

}  // namespace

void BuildNoteList(const TArrayEventi& track, int channel, TNoteMatch match,
                   TNoteListing listing, std::vector<TNote>& notes,
                   const std::vector<char>* skip) {
  TNoteListBuilder builder(match, listing, notes);
  for (size_t i = 0; i < track.size(); ++i)
    if (track[i].Channel == channel && !Skipped(skip, i)) builder.Feed(i, track[i]);
}

void BuildNoteList(const TArrayEventi& track, const std::vector<int32_t>& events,
                   TNoteMatch match, TNoteListing listing, std::vector<TNote>& notes,
                   const std::vector<char>* skip) {
  // The builder matches by pitch alone, so the indices must belong to a single channel and be in
  // track order.
  TNoteListBuilder builder(match, listing, notes);
  for (int32_t i : events)
    if (!Skipped(skip, size_t(i))) builder.Feed(size_t(i), track[size_t(i)]);
}

void IndexChannelEvents(const TArrayEventi& track, TChannelEventIndex& index) {
  // Clearing keeps each list's capacity, which is what lets PairNoteOffs reserve the lists before
  // calling this.
  for (auto& list : index) list.clear();
  for (size_t i = 0; i < track.size(); ++i)
    if (IsChannelMessage(track[i])) index[track[i].Channel & 15].push_back(int32_t(i));
}

void PairNoteOffs(const TArrayEventi& track, std::vector<int32_t>& offOf, TNoteMatch match) {
  offOf.assign(track.size(), -1);
  // Sized first, so no list regrows on a large song.
  std::array<size_t, 16> counts{};
  for (const TEventoMidi& e : track)
    if (IsChannelMessage(e)) ++counts[e.Channel & 15];
  TChannelEventIndex index;
  for (size_t ch = 0; ch < 16; ++ch) index[ch].reserve(counts[ch]);
  IndexChannelEvents(track, index);
  std::vector<TNote> notes;
  notes.reserve(*std::max_element(counts.begin(), counts.end()));
  for (const std::vector<int32_t>& events : index) {
    BuildNoteList(track, events, match, TNoteListing::EveryNoteOn, notes);
    // Unended notes carry Off −1, so the default already in the table remains for them.
    for (const TNote& n : notes) offOf[size_t(n.On)] = n.Off;
  }
}

void StableSortByOnTick(std::vector<TNote>& notes) {
  std::stable_sort(notes.begin(), notes.end(),
                   [](const TNote& a, const TNote& b) { return a.OnTick < b.OnTick; });
}

void GroupOnsets(const std::vector<TNote>& notes, const TTempoMap& tempo, int32_t ppq,
                 double maxMs, std::vector<TNoteGroup>& groups) {
  // The span is measured from the group's first onset, not from the previous note, so a slow roll
  // cannot chain on without end. With maxMs 30, onsets at 0, 20 and 40 ms give one group of the
  // first two and a new group at 40. Notes out of onset order would give negative spans and join
  // the current group.
  groups.clear();
  for (size_t i = 0; i < notes.size(); ++i) {
    if (groups.empty() ||
        MsBetween(tempo, ppq, notes[size_t(groups.back().First)].OnTick, notes[i].OnTick) > maxMs)
      groups.push_back({int32_t(i), int32_t(i)});
    else
      groups.back().Last = int32_t(i);
  }
}

// ---- Sounding notes --------------------------------------------------------

void TSoundingNotes::Reset() {
  Count.fill(0);
  LatestOn.fill(0);
  Total = 0;
}

void TSoundingNotes::Feed(const TEventoMidi& e) {
  const size_t pitch = e.Data1 & 127;
  if (IsNoteOn(e)) {
    ++Count[pitch];
    ++Total;
    LatestOn[pitch] = e.Tick;
  } else if (IsNoteOff(e) && Count[pitch] > 0) {
    // A note-off is counted only while its pitch sounds, so neither count falls below zero and
    // Total stays the sum of Count. LatestOn keeps its tick, even when the strike that ended was
    // the latest.
    --Count[pitch];
    --Total;
  }
}

bool TSoundingNotes::ChordWithin(const TTempoMap& tempo, int32_t ppq, double maxMs) const {
  std::array<int64_t, 16> ticks;
  size_t n = 0;
  for (size_t p = 0; p < 128 && n < 16; ++p)
    if (Count[p] > 0) ticks[n++] = LatestOn[p];
  // The ticks were gathered in pitch order and must be put in time order before neighbours are
  // compared. With fewer than two sounding pitches the loop below does not run and the answer is
  // false.
  std::sort(ticks.begin(), ticks.begin() + ptrdiff_t(n));
  // For a fixed earlier onset the span only grows with the later one, so
  // neighbours in tick order decide.
  for (size_t i = 0; i + 1 < n; ++i)
    if (MsBetween(tempo, ppq, ticks[i], ticks[i + 1]) <= maxMs) return true;
  return false;
}

// ---- Track edit buffer -----------------------------------------------------

void TTrackEdit::Reset(size_t n) {
  ResetMarks(n);
  Inserts.clear();
}

void TTrackEdit::ResetMarks(size_t n) { Deleted.assign(n, 0); }

void RebuildTrack(TArrayEventi& track, TTrackEdit& edit, const TRebuildPlan& plan) {
  // Events are moved into the scratch array, which is then swapped with the track, so the old
  // track's storage serves the next rebuild. Indices and any guard taken before this call no
  // longer fit the track.
  TArrayEventi& out = edit.Scratch;
  out.clear();
  out.reserve(track.size() + edit.Inserts.size());
  auto queue = [&] {
    for (TEventoMidi& e : edit.Inserts) out.push_back(std::move(e));
  };
  if (plan.InsertsFirst) queue();
  for (size_t i = 0; i < track.size(); ++i)
    if (!edit.Marked(i)) out.push_back(std::move(track[i]));
  if (!plan.InsertsFirst) queue();
  track.swap(out);
  out.clear();
  edit.Inserts.clear();
  if (plan.Sort) SortEvents(track);
  edit.ResetMarks(track.size());
}

void SortAndRenumber(TArrayEventi& track, int32_t step) {
  SortEvents(track);
  // The product is formed in 64 bits before it is narrowed. With step 4 the Orders run 0, 4, 8, so
  // an added event can take 7 to land just before the third.
  for (size_t i = 0; i < track.size(); ++i) track[i].Order = int32_t(step * int64_t(i));
}

void MergeInWrittenOrder(TArrayEventi& track, TArrayEventi& added, int32_t step) {
  const auto byKey = [](const TEventoMidi& a, const TEventoMidi& b) {
    return a.Tick != b.Tick ? a.Tick < b.Tick : a.Order < b.Order;
  };
  // The merge below needs both sequences ordered by tick and then Order. The comparison is strict,
  // so an added event at tick 10, Order 4 goes after a track event with the same key.
  std::stable_sort(added.begin(), added.end(), byKey);
  SortEvents(track);
  TArrayEventi merged;
  merged.reserve(track.size() + added.size());
  size_t a = 0;
  for (TEventoMidi& e : track) {
    while (a < added.size() && byKey(added[a], e)) merged.push_back(std::move(added[a++]));
    merged.push_back(std::move(e));
  }
  while (a < added.size()) merged.push_back(std::move(added[a++]));
  for (size_t k = 0; k < merged.size(); ++k) merged[k].Order = int32_t(step * int64_t(k));
  track.swap(merged);
  added.clear();
}

// ---- Same-key guard --------------------------------------------------------

namespace {

// Slots run from 0 to 2047: channel 2, key 60 gives 2 × 128 + 60 = 316.
size_t KeySlot(const TEventoMidi& e) { return size_t(e.Channel & 15) * 128 + (e.Data1 & 127); }

}  // namespace

void TSameKeyGuard::Build(const TArrayEventi& track) {
  const size_t n = track.size();
  nextOn_.assign(n, -1);
  nextOff_.assign(n, -1);
  std::vector<int32_t> lastOn(2048, -1), lastOff(2048, -1);
  keyStart_.assign(2049, 0);
  // Walking backwards means lastOn and lastOff hold the nearest later events of the slot. They are
  // read before the current event is entered, so an event is never linked to itself.
  for (size_t i = n; i-- > 0;) {
    const TEventoMidi& e = track[i];
    const bool on = IsNoteOn(e), off = IsNoteOff(e);
    if (!on && !off) continue;
    const size_t slot = KeySlot(e);
    nextOn_[i] = lastOn[slot];
    nextOff_[i] = lastOff[slot];
    if (on) {
      lastOn[slot] = int32_t(i);
      // Counting one slot further on lets the running sum below turn the counts into start
      // offsets: slot s occupies keyStart_[s] up to keyStart_[s + 1].
      ++keyStart_[slot + 1];
    } else {
      lastOff[slot] = int32_t(i);
    }
  }
  for (size_t s = 0; s < 2048; ++s) keyStart_[s + 1] += keyStart_[s];
  keyOns_.assign(size_t(keyStart_[2048]), 0);
  // These are write positions per slot, copied so that keyStart_ stays intact. The forward walk
  // leaves each slot's indices ascending, which the binary search in EndSoundingAt needs.
  std::vector<int32_t> fill(keyStart_.begin(), keyStart_.end() - 1);
  for (size_t i = 0; i < n; ++i)
    if (IsNoteOn(track[i])) keyOns_[size_t(fill[KeySlot(track[i])]++)] = int32_t(i);
}

int32_t TSameKeyGuard::NextOn(int32_t on, const std::vector<char>* deleted) const {
  if (on < 0 || size_t(on) >= nextOn_.size()) return -1;
  // Follows the chain past deleted strikes. An index outside the built track answers −1, which
  // NoteOffLimit reads as no limit.
  int32_t next = nextOn_[size_t(on)];
  while (next >= 0 && deleted && size_t(next) < deleted->size() && (*deleted)[size_t(next)])
    next = nextOn_[size_t(next)];
  return next;
}

int64_t TSameKeyGuard::NoteOffLimit(const TArrayEventi& track, int32_t on, int64_t wanted,
                                    const std::vector<char>* deleted) const {
  const int32_t next = NextOn(on, deleted);
  if (next < 0) return wanted;
  return std::min(wanted, track[size_t(next)].Tick);
}

void TSameKeyGuard::MoveNoteOff(TArrayEventi& track, int32_t on, int32_t off, int64_t tick,
                                const std::vector<char>* deleted) const {
  TEventoMidi& e = track[size_t(off)];
  // Shortening cannot meet a later strike, so just the note's own start bounds it, and the Order
  // is kept.
  if (tick <= e.Tick) {
    if (on >= 0) tick = std::max(tick, track[size_t(on)].Tick);
    e.Tick = tick;
    return;
  }
  const int64_t limit = NoteOffLimit(track, on, tick, deleted);
  if (limit <= e.Tick) return;  // already at or past the next strike: leave it
  e.Tick = limit;
  // At the next strike's tick the note-off must sort before it, whether
  // the limit stopped it there or it was asked for exactly that tick.
  const int32_t next = NextOn(on, deleted);
  // If the next strike is at tick 960 with Order 8 and the note-off arrives there with Order 12,
  // it takes Order 7; otherwise the old note's end would sort after the new strike.
  if (next >= 0 && track[size_t(next)].Tick == limit && e.Order >= track[size_t(next)].Order)
    e.Order = OrderBefore(track[size_t(next)].Order);
}

void TSameKeyGuard::MoveNoteOn(TArrayEventi& track, int32_t on, int32_t off, int64_t tick,
                               int32_t order) const {
  TEventoMidi& e = track[size_t(on)];
  // A tick equal to the note-off's counts as well: there the note-on must take the lower Order, or
  // the note would end before it starts.
  if (off >= 0 && tick >= track[size_t(off)].Tick) {
    tick = track[size_t(off)].Tick;
    if (order >= track[size_t(off)].Order) order = OrderBefore(track[size_t(off)].Order);
  }
  e.Tick = tick;
  e.Order = order;
  EndSoundingAt(track, e.Channel, e.Data1 & 127, on, tick, order);
}

void TSameKeyGuard::Repitch(TArrayEventi& track, int32_t on, int32_t off, int32_t key) const {
  TEventoMidi& e = track[size_t(on)];
  // Both ends change key together so that they still pair. The guard's index is not updated: the
  // note stays filed under the key it had when the guard was built.
  e.Data1 = uint8_t(key & 127);
  if (off >= 0) track[size_t(off)].Data1 = uint8_t(key & 127);
  EndSoundingAt(track, e.Channel, key & 127, on, e.Tick, e.Order);
}

void TSameKeyGuard::EndSoundingAt(TArrayEventi& track, int channel, int key, int32_t before,
                                  int64_t tick, int32_t order) const {
  // A guard that was never built has no offsets, so nothing is ended.
  if (keyStart_.size() != 2049) return;
  const size_t slot = size_t(channel & 15) * 128 + size_t(key & 127);
  const auto first = keyOns_.begin() + keyStart_[slot];
  // Finds the strikes of the key that precede the moved note in the built order, then steps back
  // to the last one that starts before the new tick.
  auto it = std::lower_bound(first, keyOns_.begin() + keyStart_[slot + 1], before);
  // Strikes of the key between the new tick and the old place start after
  // the moved note and are not sounding at its new tick.
  while (it != first && track[size_t(*(it - 1))].Tick >= tick) --it;
  if (it == first) return;
  const int32_t sounding = *(it - 1);
  if (sounding == before) return;
  const int32_t off = nextOff_[size_t(sounding)];
  // A note without a note-off, or already over by the new tick, is left alone. If a note lasts
  // from 0 to 960 and another of its key moves from 1000 to 720, the first now ends at 720, just
  // before the moved strike.
  if (off < 0 || track[size_t(off)].Tick <= tick) return;
  track[size_t(off)].Tick = tick;
  track[size_t(off)].Order = OrderBefore(order);
}

namespace {

// Re-pitched notes of one channel as strikes of the same-key rule. Notes
// written on one key that overlapped stay so: only a re-pitch may make a
// collision the rule ends.
struct TRepitchedStrikes {
  TArrayEventi& Track;
  const std::vector<TNote>& Notes;

  size_t Count() const { return Notes.size(); }
  // The key is read live from the track, while TNote.Pitch still holds the key from when the list
  // was built. The list must therefore be built before the re-pitching, or the two could not be
  // told apart.
  size_t Key(size_t i) const { return Track[size_t(Notes[i].On)].Data1 & 127; }
  bool StillSounds(size_t earlier, size_t i) const {
    const TNote& e = Notes[earlier];
    if (e.Off < 0 || e.Pitch == Notes[i].Pitch) return false;
    const TEventoMidi& off = Track[size_t(e.Off)];
    const TEventoMidi& on = Track[size_t(Notes[i].On)];
    // At one tick the Order decides: a note-off sorting before the new strike has already ended
    // its note.
    return !(off.Tick < on.Tick || (off.Tick == on.Tick && off.Order < on.Order));
  }
  void EndAt(size_t earlier, size_t i) {
    // Relies on StillSounds having ruled out a missing note-off.
    TEventoMidi& off = Track[size_t(Notes[earlier].Off)];
    const TEventoMidi& on = Track[size_t(Notes[i].On)];
    off.Tick = on.Tick;
    off.Order = OrderBefore(on.Order);
  }
};

}  // namespace

void EndRepitchCollisions(TArrayEventi& track, const std::vector<TNote>& notes) {
  TRepitchedStrikes strikes{track, notes};
  EndStrikesOverSoundingKeys<128>(strikes);
}

// ---- Sub-pass on one track ------------------------------------------------

TSubPassTrack::TSubPassTrack(TArrayEventi& track, const TTempoMap& tempo, int32_t ppq,
                             int32_t& count)
    : Track(track), Tempo(tempo), Ppq(SubPassPpq(ppq)), Count(count) {
  // The marks are sized to the track as it stands now, so it must not be sorted or resized again
  // before Finish.
  Edit.Reset(track.size());
}

void TSubPassTrack::Delete(const TNote& n) {
  Edit.Mark(size_t(n.On));
  if (n.Off >= 0) Edit.Mark(size_t(n.Off));
  // Marking alone does not make Finish rebuild; this flag or a queued insert does.
  Changed = true;
}

void TSubPassTrack::StartAt(const TNote& n, int64_t tick, uint8_t velocity) {
  TEventoMidi& on = Track[size_t(n.On)];
  // The first call builds the guard here. The reference to the note-on stays valid because the
  // guard edits events in place and does not resize the track.
  Guard().MoveNoteOn(Track, n.On, n.Off, tick, on.Order);
  // Velocity is only ever raised: 64 becomes 80 when 80 is asked for, while 90 stays.
  if (on.Data2 < velocity) on.Data2 = velocity;
  Changed = true;
}

void TSubPassTrack::Finish() {
  // An untouched track is neither copied nor sorted again. After a rebuild, the note lists and the
  // guard still refer to the old indices and must not be used further.
  if (Changed || !Edit.Inserts.empty()) RebuildTrack(Track, Edit, TRebuildPlan{});
}

}  // namespace vek
