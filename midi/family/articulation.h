// Articulation of guitars and winds, on the note pairs the length shaping
// left: clean guitars ring on, distorted guitars stop where the next note
// starts, quick wind notes are slurred, and short chromatic approaches
// into a wind note become a glide of that note.
#pragma once
#include "midi/family/lengths.h"

namespace vek {

// Clean guitars: a held note rings on after a pause, and the notes of an
// arpeggio ring until their pitch returns (note-offs only move later).
void GuitarLetRing(TChannelNotes& notes);
// Overdriven and distortion guitars: a note overlapping the next single
// note is cut where it starts.
void ClipDistortedLegato(TChannelNotes& notes);
// Winds: notes within 120 ticks are evened in velocity and overlap by 12.
void WindLegato(TChannelNotes& notes);
// Winds: one or two chromatic grace notes into a longer note. Rising, the
// target starts at the first grace note bent down to it and glides up;
// falling, the grace notes are dropped. Glide bends go to the end of the
// track (the stage sorts it after the channel loop).
void WindGraceRuns(TChannelNotes& notes);

// Order keys of the events the grace runs make and move. A glide's steps
// take kGlideBendOrder, kGlideBendOrder + 1, ... in the order they are
// written: several can fall on one tick, and there the last written must
// stay last. The bend that returns the wheel to rest where the target
// stood takes the key just below the target's own there.
constexpr int32_t kGlideBendOrder = 2147483627;
// The most steps one glide writes: eight per grace note (two at most).
constexpr int32_t kMaxGlideBends = 2 * 8;
static_assert(kGlideBendOrder <= INT32_MAX - (kMaxGlideBends - 1));
constexpr int32_t kGraceEventOrder = 2147483617;
constexpr int32_t kGlideTargetOrder = 2147483607;

// Appends to the track a pitch bend of the channel (value clamped) with
// the Order key given (the glide's first by default), marked as made by
// the per-track stage.
void AddPitchBend(TArrayEventi& track, int channel, int64_t tick, int64_t value,
                  int32_t order = kGlideBendOrder);

}  // namespace vek
