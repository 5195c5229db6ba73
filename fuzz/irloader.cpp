// Impulse-response files come from the user's "ir" folder: the loader must
// survive any bytes, and a kernel it builds must run.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/dspirloader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VEK_NOPAR", "1", 1);  // no worker thread per input
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<vek::TIrKernel> kernel = vek::BuildImpulseResponse(bytes, 44100, error);
  if (!kernel && error.empty()) __builtin_trap();  // a failure must say why
  if (kernel) {
    double l = 0, r = 0;
    for (int i = 0; i < vek::TIrKernel::BlockSize + 1; ++i)
      kernel->ProcessSample(i == 0 ? 1.0 : 0.0, 0.5, l, r);
  }
  return 0;
}
