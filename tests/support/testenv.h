// Helpers shared by tests: temporary folders and environment overrides.
#pragma once
#include <string>

namespace vektest {

// A fresh folder under the test's TMPDIR, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the scope, restoring the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value nullptr = unset
  ~ScopedEnv();

 private:
  std::string name_, old_;
  bool had_;
};

// The name a folder the program reaches through a hold on it
// ("/proc/self/fd/<n>/", as the private temporary folder) has in its parent
// folder, without a final '/'; any other folder name without its final '/'.
std::string FolderName(const std::string& folder);

// The SoundFont used by engine tests.
inline const char* TestSoundFont() { return "/usr/share/sounds/sf2/TimGM6mb.sf2"; }

}  // namespace vektest
