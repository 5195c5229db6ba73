/*
 * Gives tests a scratch folder and an environment override that their destructors undo, and
 * resolves /proc/self/fd paths to folder names.
 */
#include "tests/support/testenv.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/files.h"

namespace vektest {

TempDir::TempDir() {
  std::string tmpl = vek::TempFolder() + "vektest-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string FolderName(const std::string& folder) {
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.rfind("/proc/self/fd/", 0) != 0) return name;
  std::error_code ec;
  // With a final '/' the path would name the folder itself, not the link, and read_symlink would
  // fail.
  return std::filesystem::read_symlink(name, ec).string();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* o = std::getenv(name);
  // Tells an unset variable from an empty one, so the destructor restores either state.
  had_ = o != nullptr;
  if (o) old_ = o;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace vektest
