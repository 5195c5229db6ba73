/*
 * Counts note-ons per channel over all tracks, switches qualifying programs, then rewrites
 * velocities and reverb in a separate pass, because a channel's events may be spread over several
 * tracks or precede its program change.
 */
#include "midi/family/lowguitars.h"

#include <algorithm>
#include <array>

namespace vek {

void CleanLowDistortedGuitars(TTracceMidi& tracks, const TChannelMask& mask, int32_t& count) {
  std::array<int64_t, 16> notes{}, low{};
  for (const TArrayEventi& track : tracks)
    for (const TEventoMidi& e : track)
      if (IsNoteOn(e)) {
        ++notes[e.Channel & 0x0F];
        if ((e.Data1 & 0x7F) <= 45) ++low[e.Channel & 0x0F];
      }

  std::array<bool, 16> switched{};
  for (TArrayEventi& track : tracks)
    for (TEventoMidi& e : track) {
      const size_t ch = e.Channel & 0x0F;
      if (e.Status != 0xC0 || ch == 9 || !mask[ch]) continue;
      const int program = e.Data1 & 0x7F;
      // Integer form of the 90 % test: of 20 notes, 18 low ones pass (1800 >= 1800) and 17 do not.
      if ((program == 29 || program == 30) && notes[ch] >= 20 && low[ch] * 100 >= notes[ch] * 90) {
        e.Data1 = 27;
        switched[ch] = true;
      }
    }
  if (std::none_of(switched.begin(), switched.end(), [](bool s) { return s; })) return;

  for (TArrayEventi& track : tracks)
    for (TEventoMidi& e : track) {
      if (!switched[e.Channel & 0x0F]) continue;
      // A velocity of 0 would turn the note-on into a note-off, hence the floor of 1.
      if (IsNoteOn(e))
        e.Data2 = uint8_t(std::max(1, (e.Data2 & 0x7F) / 2));
      else if (IsControlChange(e, 91))
        e.Data2 = uint8_t(std::max(e.Data2 & 0x7F, 100));
    }
  for (bool s : switched) count += s ? 1 : 0;
}

}  // namespace vek
