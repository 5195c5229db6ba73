/*
 * Turns the player's settings into the options of one rewrite run, tells whether those options
 * call for a run, and starts it with the table of steps. The two status texts are shared state
 * kept here: the steps set them during a run and the getters hand them out until the next
 * clearing. Two file copies complete it, one through a buffer and one through memory.
 */
#include "pipeline/midifix.h"

#include <cstdio>

#include "common/files.h"
#include "common/playeroptions.h"
#include "midi/midicorrector.h"
#include "pipeline/midifixsteps.h"

namespace vek {

namespace {

// The two status-line texts; written by the pipeline on the interface
// thread and read there after the play routine returns.
std::string g_rearrangeMessage;
std::string g_ritoccoMessage;

bool SliderChannel(int slider) { return slider >= 1 && slider <= 16; }

}  // namespace

TMidiFixOptions BuildMidiFixOptions(const TPlayerOptions& p, int muteGuideChannel,
                                    int muteAccompanimentChannel) {
  TMidiFixOptions o;
  o.MuteMask = 0;
  o.MuteLive = false;
  // Sliders count channels from 1, bits from 0: slider 4 sets bit 3 (mask 0x0008) and slider 16
  // sets bit 15, the last that fits. Any other value mutes nothing.
  if (SliderChannel(muteGuideChannel)) o.MuteMask |= uint16_t(1u << (muteGuideChannel - 1));
  if (SliderChannel(muteAccompanimentChannel))
    o.MuteMask |= uint16_t(1u << (muteAccompanimentChannel - 1));

  o.MidiCleanup = p.MidiCleanup;
  o.DrumStereo = p.DrumStereo;
  o.Groove = p.Groove;
  o.InstrumentCorrections = p.InstrumentCorrections;
  o.Humanization = p.Humanization;
  o.PianoDynamics = p.PianoDynamics;
  o.ChannelBalance = p.ChannelBalance;
  o.ReduceDoublings = p.ReduceDoublings;
  // An external MIDI device plays its own choir: the substitution is for
  // the internal synthesiser only.
  o.ChoirToStrings = p.ChoirToStrings && p.MidiOutDevice.empty();
  o.GuitarLevel = p.GuitarLevel;
  o.WindBreath = p.WindBreath;

  o.GuideChannel = SliderChannel(muteGuideChannel) ? muteGuideChannel - 1 : -1;
  o.Transpose = 0;
  o.MidiStyle = p.MidiStyle;
  o.MidiKeepInstr = p.MidiKeepInstr;
  o.MidiRitocco = p.MidiRitocco;
  o.Rearrange = true;  // the MidiRearrange setting does not reach the pipeline
  return o;
}

// Rearrange needs no test of its own, since it also requires MidiStyle > 0. The controller
// smoothing runs in every run but does not make this True by itself.
bool NeedsMidiFix(const TMidiFixOptions& o) {
  return (o.MuteMask != 0 && !o.MuteLive) || o.Transpose < 0 || o.MidiStyle > 0 ||
         o.MidiCleanup || o.DrumStereo || o.Groove || o.InstrumentCorrections ||
         o.Humanization || o.PianoDynamics || o.ChannelBalance || o.ReduceDoublings ||
         o.ChoirToStrings || o.WindBreath || o.MidiRitocco;
}

bool RearrangementRequested(const TMidiFixOptions& o) {
  return o.Rearrange && !o.MidiKeepInstr && o.MidiStyle > 0;
}

bool MidiFix(const std::string& inFile, const std::string& songPath, const TMidiFixOptions& opts,
             std::string& outFile) {
  // Built on the first call and shared by later ones; what changes during a run is kept in
  // TMidiFixRun, not in the table.
  static const std::vector<TMidiFixStep> steps = MidiFixSteps();
  return RunMidiFixSteps(steps, inFile, songPath, opts, outFile);
}

std::string RearrangeMessage() { return g_rearrangeMessage; }
std::string RitoccoMessage() { return g_ritoccoMessage; }

void ClearMidiFixMessages() {
  g_rearrangeMessage.clear();
  g_ritoccoMessage.clear();
}

void SetRearrangeMessage(const std::string& text) { g_rearrangeMessage = text; }
void SetRitoccoMessage(const std::string& text) { g_ritoccoMessage = text; }

bool CopyMidiFileAfresh(const std::string& source, const std::string& destination) {
  std::string bytes;
  return ReadMidiFileBytes(source, bytes) && ReplaceFile(destination, bytes);
}

bool CopyMidiFile(const std::string& source, const std::string& destination) {
  // Opening the same name for writing would empty the source before it is read.
  if (source == destination) return FileExists(source);
  std::FILE* in = std::fopen(source.c_str(), "rb");
  if (!in) return false;
  std::FILE* out = std::fopen(destination.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, in);
    if (n > 0 && std::fwrite(buf, 1, n, out) != n) {
      ok = false;
      break;
    }
    // A short read means the end or an error, and ferror tells which. A file of exactly 65536
    // bytes takes a second read of 0 bytes to end here.
    if (n < sizeof buf) {
      ok = !std::ferror(in);
      break;
    }
  }
  std::fclose(in);
  // Closing flushes what is still buffered, so a full disk may show only now.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) DeleteFileIfExists(destination);
  return ok;
}

}  // namespace vek
