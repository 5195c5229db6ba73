/*
 * Lowers the velocities of wind and mallet channels in place and centres wide wheel bends in wind
 * chords. The balancing passes start from per-channel note-on statistics: two of them derive a
 * level from the channels outside their masks and pull louder channels towards it, the third goes
 * by how many channels of its mask play. Because velocities are overwritten, a later pass measures
 * what an earlier one left, so the order of the calls affects the result.
 */
#include "midi/family/windbalance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

namespace {

bool Selected(const TChannelMask& mask, int ch) { return ch != 9 && mask[size_t(ch)]; }

// v × factor rounded halves to even, kept within 1..127.
uint8_t ScaledVelocity(double v) {
  // nearbyint follows the current rounding mode, by default halves to even, so 62.5 becomes 62.
  // The lower bound of 1 matters because a note-on of velocity 0 means note-off in MIDI.
  const double r = std::nearbyint(v);
  return uint8_t(std::clamp(r, 1.0, 127.0));
}

// Mean of the mean velocities of the channels of at least 8 note-ons that
// are neither flat loud nor excluded; 0 when there is none.
double BandLevel(const TChannelStatsArray& stats, const TChannelMask& flat,
                 const TChannelMask& excluded) {
  double sum = 0.0;
  int n = 0;
  for (int ch = 0; ch < 16; ++ch) {
    if (ch == 9 || flat[size_t(ch)] || excluded[size_t(ch)] || stats[size_t(ch)].Count < 8) continue;
    sum += stats[size_t(ch)].Mean();
    ++n;
  }
  return n > 0 ? sum / double(n) : 0.0;
}

// Also hands the statistics back through stats, so the caller derives its factors from the same
// velocities that gave the level.
double BandLevel(const TTracceMidi& tracks, const TChannelMask& excluded, TChannelStatsArray& stats) {
  stats = ChannelNoteStats(tracks);
  return BandLevel(stats, FindFlatLoudChannels(stats), excluded);
}

TChannelMask Union(const TChannelMask& a, const TChannelMask& b) {
  TChannelMask m{};
  for (size_t c = 0; c < 16; ++c) m[c] = a[c] || b[c];
  return m;
}

// Scales every note-on of the channels whose factor is below 1.
void ScaleChannels(TTracceMidi& tracks, const std::array<double, 16>& factor) {
  for (TArrayEventi& track : tracks)
    for (TEventoMidi& e : track) {
      const size_t ch = e.Channel & 0x0F;
      if (IsNoteOn(e) && ch != 9 && factor[ch] < 1.0)
        e.Data2 = ScaledVelocity(double(e.Data2) * factor[ch]);
    }
}

// For each selected channel of at least minNotes note-ons whose mean lies
// above target: target ÷ mean, at least floor (count + 1); 1 for the rest.
std::array<double, 16> LevelFactors(const TChannelStatsArray& stats, const TChannelMask& mask,
                                    int64_t minNotes, double target, double floor,
                                    int32_t& count) {
  std::array<double, 16> factor;
  factor.fill(1.0);
  for (int ch = 0; ch < 16; ++ch) {
    const TChannelNoteStats& s = stats[size_t(ch)];
    if (!Selected(mask, ch) || s.Count < minNotes || s.Mean() <= target) continue;
    // With target 80 and mean 100 the factor is 0.8; with target 60 and floor 0.7 it stops at 0.7.
    // The mean is above target here, so the factor stays below 1 for a positive target.
    factor[size_t(ch)] = std::max(floor, target / s.Mean());
    ++count;
  }
  return factor;
}

}  // namespace

TChannelStatsArray ChannelNoteStats(const TTracceMidi& tracks) {
  TChannelStatsArray stats{};
  for (const TArrayEventi& track : tracks)
    for (const TEventoMidi& e : track) {
      if (!IsNoteOn(e)) continue;
      TChannelNoteStats& s = stats[e.Channel & 0x0F];
      const int32_t v = e.Data2 & 0x7F;
      ++s.Count;
      s.Sum += v;
      s.Lowest = std::min(s.Lowest, v);
      s.Highest = std::max(s.Highest, v);
    }
  return stats;
}

TChannelMask FindFlatLoudChannels(const TChannelStatsArray& stats) {
  TChannelMask flat{};
  for (size_t ch = 0; ch < 16; ++ch) {
    const TChannelNoteStats& s = stats[ch];
    // A channel without notes keeps Lowest 127 and Highest 0, a spread of -127 that would pass as
    // flat; the count test rules it out.
    flat[ch] = ch != 9 && s.Count >= 20 && s.Highest - s.Lowest < 4 && s.Mean() >= 95.0;
  }
  return flat;
}

void CentreWindChordBends(TArrayEventi& track, const TChannelMask& windMask,
                          const TChannelMask& sectionMask, const TTempoMap& tempo, int32_t ppq,
                          int32_t& count) {
  if (ppq < 1) ppq = 480;
  // The sounding notes are followed event by event, so the events have to be in order first.
  SortEvents(track);
  std::array<TSoundingNotes, 16> sounding;
  for (TSoundingNotes& s : sounding) s.Reset();
  for (TEventoMidi& e : track) {
    const int ch = e.Channel & 0x0F;
    if (!IsChannelMessage(e) || !Selected(windMask, ch)) continue;
    // Fed before the bend test below, which skips the notes: they must still update the chord
    // state.
    sounding[size_t(ch)].Feed(e);
    // The stage's own glides and vibrato are meant to swing this far.
    if (!IsPitchBend(e) || std::abs(BendOffset(e)) <= 250 || e.Origin == kOriginFamilyStage) continue;
    if (sectionMask[size_t(ch)] || sounding[size_t(ch)].ChordWithin(tempo, ppq, 30.0)) {
      // The two data bytes are the low and high seven bits of the wheel value: 64 × 128 + 0 =
      // 8192, the centre.
      e.Data1 = 0;
      e.Data2 = 64;
      ++count;
    }
  }
}

void BalanceWindSection(TTracceMidi& tracks, const TChannelMask& windMask,
                        const TChannelMask& otherMask, int32_t& count, int32_t ppq) {
  if (ppq < 1) ppq = 480;
  TChannelStatsArray stats;
  // Both masks are left out, so the winds are measured against the rest of the band and not
  // against themselves. With no usable channel left, 85 stands in.
  double reference = BandLevel(tracks, Union(windMask, otherMask), stats);
  if (reference <= 0.0) reference = 85.0;
  reference = std::clamp(reference, 60.0, 100.0);

  const int64_t twoBeats = 2 * int64_t(ppq);
  std::vector<int64_t> lyrics;
  for (const TArrayEventi& track : tracks)
    for (const TEventoMidi& e : track)
      if (e.Status == 0xFF && e.MetaType == 0x05 && e.Tick > twoBeats) lyrics.push_back(e.Tick);
  std::sort(lyrics.begin(), lyrics.end());

  // Adds to count the channels brought down; notes softened only for a lyric are not counted.
  const std::array<double, 16> factor = LevelFactors(stats, windMask, 8, reference, 0.7, count);

  for (TArrayEventi& track : tracks)
    for (TEventoMidi& e : track) {
      const int ch = e.Channel & 0x0F;
      if (!IsNoteOn(e) || !Selected(windMask, ch)) continue;
      const double f = factor[size_t(ch)];
      // The entry before after is the latest syllable at or before the note. At ppq 480 a syllable
      // at tick 2000 covers notes from 2000 to 2959. Both factors go into one rounding: velocity
      // 100 at f = 0.8 becomes 60.
      const auto after = std::upper_bound(lyrics.begin(), lyrics.end(), e.Tick);
      if (after != lyrics.begin() && e.Tick - *(after - 1) < twoBeats)
        e.Data2 = ScaledVelocity(double(e.Data2) * f * 0.75);
      else if (f < 1.0)
        e.Data2 = ScaledVelocity(double(e.Data2) * f);
    }
}

void BalanceChromaticPercussion(TTracceMidi& tracks, const TChannelMask& mask, int32_t& count) {
  TChannelStatsArray stats;
  const double level = BandLevel(tracks, mask, stats);
  if (level <= 0.0) return;
  // A band level of 90 gives a target of 54, so a channel with a mean of 100 is scaled by 0.54.
  ScaleChannels(tracks, LevelFactors(stats, mask, 4, 0.6 * level, 0.4, count));
}

void CompressWindSection(TTracceMidi& tracks, const TChannelMask& mask, int32_t& count) {
  const TChannelStatsArray stats = ChannelNoteStats(tracks);
  int32_t n = 0;
  for (int ch = 0; ch < 16; ++ch)
    if (Selected(mask, ch) && stats[size_t(ch)].Count >= 8) ++n;
  if (n <= 3) return;
  // Five channels give 1 / 1.12, about 0.89; from eleven on the floor of 0.7 holds.
  const double factor = std::max(0.7, 1.0 / (1.0 + 0.06 * double(n - 3)));
  // Overwrites count instead of adding to it; with three channels or fewer it keeps the caller's
  // value.
  count = n;
  for (TArrayEventi& track : tracks)
    for (TEventoMidi& e : track) {
      if (!IsNoteOn(e) || !Selected(mask, e.Channel & 0x0F)) continue;
      int32_t v = e.Data2 & 0x7F;
      // Halves the part above 105 before scaling: 125 becomes 115, then 103 with five channels.
      // Masked channels of fewer than 8 notes are softened too, though they do not count towards
      // n.
      if (v > 105) v = 105 + (v - 105) / 2;
      e.Data2 = ScaledVelocity(double(v) * factor);
    }
}

}  // namespace vek
