// The rewrite pipeline: options of one run and the driver that chains the
// file-to-file passes before a MIDI song plays.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vek {

struct TPlayerOptions;

struct TMidiFixOptions {
  bool MidiCleanup = false;
  bool DrumStereo = false;
  bool Groove = false;
  bool InstrumentCorrections = false;
  bool Humanization = false;
  bool PianoDynamics = false;
  bool ChannelBalance = false;
  bool ReduceDoublings = false;
  bool ChoirToStrings = false;
  bool WindBreath = false;
  int32_t GuideChannel = -1;
  int32_t Transpose = 0;
  int32_t MidiStyle = 0;
  bool Rearrange = false;
  bool MidiKeepInstr = false;
  bool MidiRitocco = false;
  uint16_t MuteMask = 0;
  bool MuteLive = false;
  int32_t GuitarLevel = 5;
};

TMidiFixOptions BuildMidiFixOptions(const TPlayerOptions& opts, int muteGuideChannel,
                                    int muteAccompanimentChannel);
bool NeedsMidiFix(const TMidiFixOptions& opts);
// The pipeline will rearrange the song: rearrangement allowed, a style
// chosen and the instruments not kept. The rearrangement step and the
// engine's balance (which then measures the rewritten file at play time)
// both decide by this.
bool RearrangementRequested(const TMidiFixOptions& opts);
// Runs the enabled passes in their fixed order; True when the final file
// differs from the input (outFile then names a temporary file).
bool MidiFix(const std::string& inFile, const std::string& songPath, const TMidiFixOptions& opts,
             std::string& outFile);

// The two texts a run leaves for the status line: why the rearrangement
// was not applied, and what the touch-up did. MidiFix clears both when it
// starts; the engine clears them when it skips the pipeline.
std::string RearrangeMessage();
std::string RitoccoMessage();
void ClearMidiFixMessages();

// Byte copy, replacing any file of the destination's name; a partial copy
// is deleted when it fails. For a destination the user chose.
bool CopyMidiFile(const std::string& source, const std::string& destination);
// The same copy made in the private temporary folder: whatever stood at
// the destination is removed, never written through, and the copy is a
// new file (ReplaceFile). Nothing is left when it fails.
bool CopyMidiFileAfresh(const std::string& source, const std::string& destination);

}  // namespace vek
