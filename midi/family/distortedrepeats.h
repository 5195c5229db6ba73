// Distorted-guitar repeat merge and guitar sus-chord check, the last steps
// of the family corrections' per-track stage.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "midi/family/types.h"

namespace vek {

struct TSusChordIndex;

// Joins a distorted guitar note struck again on its pitch after a gap of
// at most maxGap ticks, when the gap is at most tieGap, or the first note
// is shorter than shortNote, or the string is held bent across the gap:
// the first note's note-off and the second's note-on are marked. Does
// nothing unless marks covers the whole track; marked events are skipped.
void MergeDistortedRepeats(const TArrayEventi& track, const TChannelMask& mask,
                           std::vector<char>& marks, int64_t maxGap, int64_t tieGap,
                           int64_t shortNote);

// In a three-class guitar chord of root, fourth and fifth, when another
// channel plays a third of that root nearby, the fourth is lowered to the
// third. allTracks holds every track of the file (track among them) or is
// empty; marked events of track are neither grouped nor re-pitched.
void FixGuitarSusChords(TArrayEventi& track, const TChannelMask& mask,
                        const std::vector<char>& marks, const TTracceMidi& allTracks,
                        int64_t chordWindow, int64_t searchWindow);
// The same, keeping what it learns of allTracks in index for the checks of
// the following tracks of the run (made on first use).
void FixGuitarSusChords(TArrayEventi& track, const TChannelMask& mask,
                        const std::vector<char>& marks, const TTracceMidi& allTracks,
                        int64_t chordWindow, int64_t searchWindow,
                        std::shared_ptr<TSusChordIndex>& index);

}  // namespace vek
