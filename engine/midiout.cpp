/*
 * Fills the device list with nothing, so every lookup by name ends at -1 and every open is
 * refused.
 */
#include "engine/midiout.h"

#include "common/i18n.h"

namespace vek {

void ListMidiOutDevices(TMidiOutDeviceList& list) { list.clear(); }

int32_t FindMidiOutDevice(const std::string& name) {
  if (name.empty()) return -1;
  TMidiOutDeviceList list;
  ListMidiOutDevices(list);
  for (const TMidiOutDeviceInfo& d : list)
    if (d.Name == name) return d.Index;
  return -1;
}

// Leaves a translated reason for LastError.
bool TMidiOutPort::Open(int32_t) {
  lastError_ = Tr("Uscita MIDI esterna non ancora disponibile su questo sistema");
  return false;
}

}  // namespace vek
