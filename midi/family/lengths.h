// Note lengths of the family corrections: a key struck again while it
// sounds is ended just before the new strike, then each channel's notes are
// paired and their note-offs moved by the channel's family profile (legato
// gaps closed, minimum lengths, pad releases).
#pragma once
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

// One channel's notes as the length and articulation steps see them: the
// pairs of note-on and note-off, by note-on tick. Ticks are read from and
// written to the track in place.
struct TChannelNotes {
  TArrayEventi& Track;
  std::vector<TNote>& Pairs;
  TFamilyContext& Ctx;  // its budget counts generated events
  const TSameKeyGuard& Guard;  // built on the track before the channel loop
  int Channel;

  TEventoMidi& On(size_t k) { return Track[size_t(Pairs[k].On)]; }
  TEventoMidi& Off(size_t k) { return Track[size_t(Pairs[k].Off)]; }
  int Pitch(size_t k) const { return Pairs[k].Pitch; }
};

// Ends each re-struck note of a channel just before the new strike when
// enough note-offs of that key follow; queues the new note-offs in
// edit.Inserts and marks the note-offs they replace. Answers whether it
// queued any.
// events are the indices of the channel's events (IndexChannelEvents).
bool FixSamePitchOverlaps(const TArrayEventi& track, const std::vector<int32_t>& events,
                          TTrackEdit& edit);

// The channel's closed notes (a note-off ends the latest open note-on of
// its key), by note-on tick; equal ticks keep the order of their note-offs.
void PairNotes(const TArrayEventi& track, const std::vector<int32_t>& events,
               std::vector<TNote>& pairs);

// Moves note-offs by the channel's profile.
void ShapeNoteLengths(TChannelNotes& notes, const TFamilyProfile& profile);

}  // namespace vek
