// Channels that double one part: same instrument family, same notes in the
// same rhythm, one entering a little after the other. The detector proposes
// per channel a pan position, a gain factor and a replacement program; the
// channel-tuning pass writes them into the song.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "analysis/midianalysis.h"

namespace vek {

constexpr int32_t kPanInvariato = -999;  // leave the channel's pan alone

using TPanCanaliArray = std::array<int32_t, 16>;       // -100 (left) .. +100 (right)
using TProgrammiCanaliArray = std::array<int32_t, 16>;  // -1: keep the program

// The partner timbre of a guitar program (24<->25, 26<->27, 28->27,
// 29<->30), -1 for every other program.
int32_t ProgrammaGemello(int32_t program);

// Fills the three per-channel proposals, which are reset first (pan -999,
// gain 1.0, program -1) so they hold whatever the answer. info holds the
// channel facts of the same file; defaultDivision stands for an SMPTE
// division. Doubled parts are spread across the stereo image, a duplicate
// entering very close behind is softened and a doubling guitar takes the
// partner timbre; a part that a fuller channel of its family covers note
// for note is softened, and a piano much louder than the main piano comes
// down. False when the file cannot be read (bad header, missing file,
// error while reading); True otherwise, doubling found or not.
bool RilevaPartiRaddoppiate(const std::string& fileName, const TCanaliInfoArray& info,
                            TPanCanaliArray& pans, TGainCanaliArray& gains,
                            TProgrammiCanaliArray& programs, uint16_t defaultDivision);

}  // namespace vek
