/*
 * Tidies channel 9 in a single walk per track. FixDrumTrack edits values in place but only marks
 * events for removal, since kept hits are remembered by index and an early removal would shift
 * them. FixDrumChannel adds up the changes and writes a file only if there are any.
 */
#include "midi/drumpass.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "midi/songrandom.h"

namespace vek {

int FixDrumTrack(TArrayEventi& track) {
  struct TKept {
    bool Present = false;
    int64_t Tick = 0;
    size_t Position = 0;
  };
  std::array<TKept, 128> kept{};
  // Note-offs still to drop per key, one for each merged hit: velocities 90 and 110 on one tick
  // leave a single hit at 110, and the first note-off after them goes.
  std::array<int, 128> offsToRemove{};
  std::vector<char> remove(track.size(), 0);
  int changes = 0;

  for (size_t k = 0; k < track.size(); ++k) {
    TEventoMidi& e = track[k];
    if (!IsChannelMessage(e) || e.Channel != 9) continue;
    const uint8_t note = e.Data1 & 0x7F;
    if (IsControlChange(e, 8)) {
      remove[k] = 1;
      ++changes;
    } else if (IsControlChange(e, 10)) {
      // Pans of 44 to 84 stay; 43 or 85 becomes 64.
      if (std::abs(int(e.Data2) - 64) > 20) {
        e.Data2 = 64;
        ++changes;
      }
    } else if (IsNoteOn(e)) {
      TKept& hit = kept[note];
      if (hit.Present && hit.Tick == e.Tick) {
        // A doubled hit: one note with the louder velocity, which ends at
        // the later of the two note-offs.
        uint8_t& velocity = track[hit.Position].Data2;
        velocity = std::max(velocity, e.Data2);
        remove[k] = 1;
        ++offsToRemove[note];
        ++changes;
      } else {
        hit = {true, e.Tick, k};
      }
    } else if (IsNoteOff(e) && offsToRemove[note] > 0) {
      remove[k] = 1;
      // Not counted as a change, because the merge that called for it already was.
      --offsToRemove[note];
    }
  }

  if (changes > 0) RemoveMarkedEvents(track, remove);
  return changes;
}

bool FixDrumChannel(const std::string& inFile, std::string& outFile) {
  outFile.clear();
  try {
    TMidiHeader header;
    TTracceMidi tracks;
    if (!ReadTrackFile(inFile, header, tracks)) return false;

    int changes = 0;
    for (TArrayEventi& t : tracks) changes += FixDrumTrack(t);
    // Nothing to change: no file and no draw from the song's generator.
    if (changes == 0) return false;

    return WriteSongTempTrackFile("batteria_", header, tracks, outFile);
  } catch (...) {
    return false;
  }
}

}  // namespace vek
