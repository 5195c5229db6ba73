// Wind and chromatic-percussion balance of the instrument-family
// corrections: large bends under wind chords are centred, wind sections and
// mallet channels are brought down to the band, and dense wind sections are
// softened. Only note-on velocities and pitch-bend values change.
#pragma once
#include <array>
#include <cstdint>

#include "midi/family/types.h"
#include "midi/midicorrector.h"

namespace vek {

// Note-on (velocity above 0) statistics of one channel over the whole file.
struct TChannelNoteStats {
  int64_t Count = 0;
  int64_t Sum = 0;
  int32_t Lowest = 127;
  int32_t Highest = 0;
  double Mean() const { return Count > 0 ? double(Sum) / double(Count) : 0.0; }
};
using TChannelStatsArray = std::array<TChannelNoteStats, 16>;

TChannelStatsArray ChannelNoteStats(const TTracceMidi& tracks);

// Channels (never the drum channel) of at least 20 note-ons written at one
// loud velocity: spread below 4 and a mean of 95 or more. They never serve
// as a reference level.
TChannelMask FindFlatLoudChannels(const TChannelStatsArray& stats);

// Large bends (more than 250 off centre) of the wind channels are centred
// on brass-section channels always, on the others while two sounding notes
// began within 30 ms of each other. Bends the per-track stage generated
// keep their values.
void CentreWindChordBends(TArrayEventi& track, const TChannelMask& windMask,
                          const TChannelMask& sectionMask, const TTempoMap& tempo, int32_t ppq,
                          int32_t& count);

// Wind channels louder than the rest of the band come down to it (to no
// less than 0.7), and wind notes starting within two beats after a lyric
// syllable are softened by a further 0.75.
void BalanceWindSection(TTracceMidi& tracks, const TChannelMask& windMask,
                        const TChannelMask& otherMask, int32_t& count, int32_t ppq);

// Mallet and bell channels come down to 0.6 of the band's level.
void BalanceChromaticPercussion(TTracceMidi& tracks, const TChannelMask& mask, int32_t& count);

// With more than three wind channels playing, every wind channel is softened
// and velocities above 105 are compressed.
void CompressWindSection(TTracceMidi& tracks, const TChannelMask& mask, int32_t& count);

}  // namespace vek
