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

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* o = std::getenv(name);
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
