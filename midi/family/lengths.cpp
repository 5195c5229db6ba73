/*
 * Repairs and reshapes one channel's note-offs. Overlap fixing only queues its edits, so pairing
 * sees the separated notes once those edits are in the track and the event indices match it.
 * Shaping then walks the pairs by note-on tick, measures the gap to the following pair and moves
 * note-offs through the same-key guard.
 */
#include "midi/family/lengths.h"

#include <array>

namespace vek {

bool FixSamePitchOverlaps(const TArrayEventi& track, const std::vector<int32_t>& events,
                          TTrackEdit& edit) {
  // Note-offs of each key still to come: all of them, less those passed.
  std::array<int64_t, 128> later{};
  for (int32_t i : events)
    if (IsNoteOff(track[size_t(i)])) ++later[track[size_t(i)].Data1 & 127];
  std::array<int64_t, 128> sounding{}, pending{};
  bool inserted = false;
  for (int32_t at : events) {
    const size_t i = size_t(at);
    const TEventoMidi& e = track[i];
    const size_t n = e.Data1 & 127;
    if (IsNoteOn(e)) {
      // The offs still ahead must cover those already owed, the notes cut here and the new strike.
      // For on, on, off, off the test is 0 + 1 + 1 <= 2: the first note is cut, the first off
      // dropped, and the second ends the new note. For on, on, off it fails and nothing changes.
      if (sounding[n] > 0 && pending[n] + sounding[n] + 1 <= later[n]) {
        edit.Inserts.push_back(
            ChannelEvent(e.Tick, 0x80, e.Channel, uint8_t(n), 64, OrderBefore(e.Order)));
        pending[n] += sounding[n];
        sounding[n] = 0;
        inserted = true;
      }
      ++sounding[n];
    } else if (IsNoteOff(e)) {
      --later[n];
      if (pending[n] >= 1) {
        edit.Mark(i);
        --pending[n];
      } else if (sounding[n] > 0) {
        --sounding[n];
      }
    }
  }
  return inserted;
}

void PairNotes(const TArrayEventi& track, const std::vector<int32_t>& events,
               std::vector<TNote>& pairs) {
  BuildNoteList(track, events, TNoteMatch::LatestOpen, TNoteListing::ClosedInOffOrder, pairs);
  // Shaping takes pair k + 1 as the next note, so note-off order will not do.
  StableSortByOnTick(pairs);
}

namespace {

// The last note of a channel has no next note: every test on its gap
// passes, and sums with it cannot overflow.
constexpr int64_t kNoNextNote = (int64_t(1) << 61) - 1;

// The new note-off tick for a note of length dur followed by gap, or −1
// when the profile leaves it.
int64_t ShapedOff(const TFamilyContext& c, const TFamilyProfile& p, int64_t on, int64_t off,
                  int64_t gap, int64_t nextOn) {
  const int64_t dur = off - on;
  // Stops c.Ticks(10) short of the next strike: at one tick per unit, length 50, gap 40 and
  // minimum 100 give on + 80.
  auto atLeast = [&](int32_t minimum) {
    const int64_t sum = dur + gap - c.Ticks(10);
    return sum < c.Ticks(minimum) ? on + sum : on + c.Ticks(minimum);
  };
  if (p.Legato) {
    if (gap > c.Ticks(3) && gap < c.Ticks(p.LegatoGap)) return nextOn - c.Ticks(3);
    if (p.MinLegatoLength > 0 && gap >= c.Ticks(p.LegatoGap) && dur < c.Ticks(p.MinLegatoLength))
      return atLeast(p.MinLegatoLength);
    return -1;
  }
  if (p.MinPluckLength > 0 && dur < c.Ticks(p.MinPluckLength) && gap > c.Ticks(10))
    return atLeast(p.MinPluckLength);
  if (p.ReleaseExtension > 0 && gap > c.Ticks(10)) {
    const int64_t extra = gap - c.Ticks(10);
    return extra < c.Ticks(p.ReleaseExtension) ? off + extra : off + c.Ticks(p.ReleaseExtension);
  }
  return -1;
}

}  // namespace

void ShapeNoteLengths(TChannelNotes& notes, const TFamilyProfile& profile) {
  const size_t count = notes.Pairs.size();
  for (size_t k = 0; k < count; ++k) {
    const int64_t on = notes.On(k).Tick, off = notes.Off(k).Tick;
    const int64_t nextOn = k + 1 < count ? notes.On(k + 1).Tick : kNoNextNote;
    // Negative when the next note starts before this one ends, so the c.Ticks(3) and c.Ticks(10)
    // tests fail.
    const int64_t gap = k + 1 < count ? nextOn - off : kNoNextNote;
    const int64_t shaped = ShapedOff(notes.Ctx, profile, on, off, gap, nextOn);
    if (shaped >= 0 && shaped != off)
      notes.Guard.MoveNoteOff(notes.Track, notes.Pairs[k].On, notes.Pairs[k].Off, shaped);
  }
}

}  // namespace vek
