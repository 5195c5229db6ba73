// Helpers of the application tests.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

namespace vektest {

// The text of /proc/self/maps: which shared objects the process has mapped.
inline std::string MappedLibraries() {
  std::ifstream in("/proc/self/maps");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vektest
