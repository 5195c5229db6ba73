// The balanced copy of a prepared MIDI song. The dynamic rewrite (the file
// the engine plays) makes the drums follow the level of the band in windows
// of 8 beats and softens pads that play in an instrumental introduction
// before the singer enters; the static rewrite (the export copy) scales each
// channel's volume by its balance gain relative to the loudest channel.
// Both write one format-0 track.
#pragma once
#include <cstdint>
#include <string>

#include "engine/endfade.h"
#include "midi/midicorrector.h"

namespace vek {

// Reads source, rewrites it and writes destination (whatever stood at that
// name is removed, never written through: ReplaceFile). False when both
// name the same file, the source cannot be read or the destination cannot
// be written. guideChannel and songFile are read only by the dynamic
// rewrite: the introduction ends at the first note of the guide channel in
// songFile.
bool WriteBalancedMidi(const std::string& source, const std::string& destination,
                       const TBalanceGains& gains, int32_t highestChannel, bool dynamic,
                       int32_t guideChannel, const std::string& songFile);
bool WriteDrumContextMidi(const std::string& source, const std::string& destination,
                          const TBalanceGains& gains, int32_t highestChannel,
                          int32_t guideChannel, const std::string& songFile);
bool WriteGainBalancedMidi(const std::string& source, const std::string& destination,
                           const TBalanceGains& gains, int32_t highestChannel);

// Tick of the first sounding note-on of channel in the file; -1 for the
// drum channel, a channel outside 0..15, an unreadable file or no such note.
int64_t FirstNoteOnTick(const std::string& fileName, int32_t channel);

// Controller-7 values scaled by each channel's gain relative to the
// loudest; a channel without its own volume gets one before its first note,
// again after every General MIDI system SysEx. Sorts and renumbers Order.
void ApplyChannelGains(TArrayEventi& events, const TBalanceGains& gains, int32_t highestChannel);

// Drum velocities follow the band's level per 8-beat window (within ±3 dB);
// pad velocities before introEnd (0 = no introduction) lose up to 5.5 dB.
// Sorts the events; changes only note-on velocities.
void ApplyDynamicBalance(TArrayEventi& events, int32_t ppq, const TBalanceGains& gains,
                         int32_t highestChannel, int32_t guideChannel, int64_t introEnd);

}  // namespace vek
