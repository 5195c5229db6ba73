/*
 * Stateless helpers that turn paths, option sets, channels and positions into the decisions,
 * captions and numbers the transport shows or acts on. Captions are built from translated pieces,
 * while the arithmetic bounds its results before narrowing them to 32 bits. Unusable lengths and
 * NaN positions give 0 instead of an error.
 */
#include "app/transportrules.h"

#include <algorithm>
#include <cmath>

#include "common/files.h"
#include "common/i18n.h"
#include "common/text.h"

namespace vek {

bool IsMediaFile(const std::string& path) {
  const std::string ext = AsciiLower(ExtractFileExt(path));
  return ext == ".mp4" || ext == ".mov" || ext == ".avi" || ext == ".mp3" || ext == ".cdg";
}

bool IsMidiFile(const std::string& path) {
  const std::string ext = AsciiLower(ExtractFileExt(path));
  return ext == ".mid" || ext == ".midi" || ext == ".kar";
}

std::string IrCaption(const std::string& file) {
  const std::string name = ChangeFileExt(file, "");
  // The names resources/ir/makeir.cpp gives the files it writes.
  if (name == "Stanza piccola") return Tr("Stanza piccola");
  if (name == "Sala grande") return Tr("Sala grande");
  if (name == "Piastra") return Tr("Piastra");
  return name;
}

// A file of neither kind also gets 12, since only the media extensions are tested.
int TransposeRange(const std::string& path) { return IsMediaFile(path) ? 3 : 12; }

std::string FormatSemitones(int n) { return (n > 0 ? "+" : "") + std::to_string(n); }

// The singular goes with both +1 and -1: "+1 semitono", but "-2 semitoni".
std::string TransposeCaption(int n) {
  if (n == 0) return Tr("Originale");
  return FormatSemitones(n) + Tr(n == 1 || n == -1 ? " semitono" : " semitoni");
}

// An option that changes how the song is prepared has to be compared here, or changing it will not
// be reported as needing a new preparation.
bool OptionsNeedReprocess(const TPlayerOptions& a, const TPlayerOptions& b) {
  return a.MidiCleanup != b.MidiCleanup || a.InstrumentCorrections != b.InstrumentCorrections ||
         a.Humanization != b.Humanization || a.Groove != b.Groove ||
         a.ChannelBalance != b.ChannelBalance || a.ReduceDoublings != b.ReduceDoublings ||
         a.ChoirToStrings != b.ChoirToStrings || a.GuitarLevel != b.GuitarLevel ||
         a.PianoDynamics != b.PianoDynamics || a.DrumStereo != b.DrumStereo ||
         a.DoubleMelodic != b.DoubleMelodic || a.WindBreath != b.WindBreath ||
         a.MidiStyle != b.MidiStyle || a.MidiRearrange != b.MidiRearrange ||
         a.MidiKeepInstr != b.MidiKeepInstr || a.MidiRitocco != b.MidiRitocco ||
         a.MidiOutDevice != b.MidiOutDevice || a.DrumKit != b.DrumKit ||
         a.DryDrums != b.DryDrums;
}

int KitRow(int program) {
  int row = 0;
  // The loop runs on after a match, which is what makes the last row win. Program 25 gives row 5.
  for (size_t i = 0; i < KitPrograms.size(); ++i)
    if (KitPrograms[i] == program) row = int(i);
  return row;
}

std::string MuteCaption(const std::string& label, int channel) {
  if (channel <= 0) return label + Tr(": nessuno");
  return label + Tr(": canale ") + std::to_string(channel);
}

int32_t SeekTick(int32_t totalTicks, double fraction) {
  // Also keeps the upper bound of the last clamp from falling below its lower bound.
  if (totalTicks <= 0) return 0;
  // NaN is replaced first because clamp would let it through to the integer conversion.
  const double f = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
  const int64_t tick = RoundHalfEven(double(totalTicks) * f);
  // The end itself is not a valid target: 1000 ticks at fraction 1.0 round to 1000 and become 999.
  return int32_t(std::clamp<int64_t>(tick, 0, int64_t(totalTicks) - 1));
}

int32_t MediaProgress(double positionSeconds, double durationSeconds) {
  // Written as a negation so that a NaN duration is caught too.
  if (!(durationSeconds > 0) || std::isnan(positionSeconds)) return 0;
  const double p = std::nearbyint(positionSeconds * 1000.0 / durationSeconds);
  // Clamped while still a double, so a huge value cannot overflow the cast. 30 s of 240 s gives
  // 125.
  return int32_t(std::clamp(p, 0.0, 1000.0));
}

}  // namespace vek
