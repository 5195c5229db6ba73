// A PulseAudio server of the test's own, for tests that change server-wide
// state (the default sink) and must not disturb other tests playing on the
// harness's shared server. PULSE_SERVER points at it for the object's life.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/testenv.h"

namespace vektest {

class PrivatePulse {
 public:
  PrivatePulse();  // starts the server with one null sink "vek_private"
  ~PrivatePulse();
  bool Running() const { return pid_ > 0 && ready_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::unique_ptr<ScopedEnv> server_;
};

}  // namespace vektest
