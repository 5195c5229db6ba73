// The external MIDI output port. No external device is offered on this
// system: the list is always empty and a port never opens, so every song
// plays on the internal synthesisers whatever name the settings hold.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vek {

struct TMidiOutDeviceInfo {
  int32_t Index = 0;
  std::string Name;
};
using TMidiOutDeviceList = std::vector<TMidiOutDeviceInfo>;

void ListMidiOutDevices(TMidiOutDeviceList& list);
// Index of the device with exactly this name; -1 for an empty or unknown one.
int32_t FindMidiOutDevice(const std::string& name);

class TMidiOutPort {
 public:
  bool IsOpen() const { return false; }
  bool Open(int32_t deviceIndex);
  void Close() {}
  void SendShortMessage(uint8_t, uint8_t, uint8_t) {}
  void Reset() {}
  const std::string& LastError() const { return lastError_; }

 private:
  std::string lastError_;
};

}  // namespace vek
