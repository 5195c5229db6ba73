/*
 * Rewrites a MIDI file with a new pan, program and loudness for the channels that call for it.
 * Proposals are first gathered per channel over the whole file, starting from neutral values, and
 * the pass ends early when none differs from neutral. Otherwise each track is rebuilt event by
 * event, with one set of per-channel flags shared by all tracks.
 */
#include "pipeline/doublingreduction.h"

#include <algorithm>
#include <cmath>

namespace vek {

namespace {

bool GainApplies(double gain) { return std::fabs(gain - 1.0) > 0.01; }

// The square root tempers the gain: 0.25 halves a velocity, so 100 becomes 50. The floor of 1
// matters because a note-on with velocity 0 means note-off.
uint8_t ScaledVelocity(uint8_t velocity, double gain) {
  const double scaled = std::nearbyint(std::sqrt(gain) * double(velocity));
  return uint8_t(std::clamp(scaled, 1.0, 127.0));
}

}  // namespace

// Maps -100..100 to 1..127 around the centre 64: -100 gives -63 + 64 = 1.
uint8_t PanControllerValue(int32_t pan) {
  const double steps = std::nearbyint(double(pan) * 63.0 / 100.0);
  return uint8_t(std::clamp(steps + 64.0, 1.0, 127.0));
}

bool ApplyChannelTuning(TArrayEventi& track, const TCanaliInfoArray& info,
                        const TPanCanaliArray& pans, const TGainCanaliArray& gains,
                        const TProgrammiCanaliArray& programs, std::array<bool, 16>& inserted) {
  TArrayEventi tuned;
  tuned.reserve(track.size());
  bool changed = false;
  for (TEventoMidi& e : track) {
    if (!IsChannelMessage(e)) {
      tuned.push_back(std::move(e));
      continue;
    }
    const uint8_t ch = e.Channel & 0x0F;
    const bool hasPan = pans[ch] != kPanInvariato;
    const bool hasProgram = programs[ch] >= 0;
    // Old pans would override the new one, so they go wherever they occur; only program changes
    // equal to the channel's first program go, and later switches to other programs stay.
    if ((hasPan && IsControlChange(e, 10)) ||
        (hasProgram && e.Status == 0xC0 && e.Data1 == info[ch].FirstProgram)) {
      changed = true;
      continue;
    }
    // The flag outlives the track, so a channel spread over several tracks gets its new settings
    // once.
    if (!inserted[ch]) {
      if (hasPan) tuned.push_back(ChannelEvent(0, 0xB0, ch, 10, PanControllerValue(pans[ch]), -1));
      if (hasProgram) tuned.push_back(ChannelEvent(0, 0xC0, ch, uint8_t(programs[ch]), 0, -1));
      changed = changed || hasPan || hasProgram;
      inserted[ch] = true;
    }
    if (IsNoteOn(e) && GainApplies(gains[ch])) {
      const uint8_t velocity = ScaledVelocity(e.Data2, gains[ch]);
      changed = changed || velocity != e.Data2;
      e.Data2 = velocity;
    }
    tuned.push_back(std::move(e));
  }
  track = std::move(tuned);
  return changed;
}

bool ApplyChannelTuningPass(const std::string& inFile, std::string& outFile,
                            const TChannelTuningOptions& options) {
  outFile.clear();
  TCanaliInfoArray info;
  if (!LeggiInfoCanali(inFile, info)) return false;
  TPanCanaliArray pans;
  TGainCanaliArray gains;
  TProgrammiCanaliArray programs;
  pans.fill(kPanInvariato);
  gains.fill(1.0);
  programs.fill(-1);
  if (options.DoubledParts) RilevaPartiRaddoppiate(inFile, info, pans, gains, programs, 480);
  if (options.ChannelGains) {
    const TGainCanaliArray levels = GuadagniCanali(inFile, info);
    // Gains multiply, so 0.8 and 1.25 cancel out and leave velocities alone.
    for (size_t ch = 0; ch < 16; ++ch) gains[ch] *= levels[ch];
  }
  bool proposals = false;
  for (size_t ch = 0; ch < 16; ++ch)
    proposals = proposals || GainApplies(gains[ch]) || pans[ch] != kPanInvariato ||
                programs[ch] >= 0;
  if (!proposals) return false;

  std::array<bool, 16> inserted{};
  TTrackPassSpec spec;
  spec.Prefix = "vek_tune_";
  return RunTrackPass(inFile, spec, [&](TArrayEventi& track, size_t, int32_t) {
    return ApplyChannelTuning(track, info, pans, gains, programs, inserted);
  }, outFile);
}

bool ApplyDoublingReduction(const std::string& inFile, std::string& outFile) {
  return ApplyChannelTuningPass(inFile, outFile, TChannelTuningOptions{});
}

}  // namespace vek
