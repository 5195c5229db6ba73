// The one radix-2 complex transform of the audio chain, used by the
// convolution reverb (2048 points) and the stereo compensation (4096).
#pragma once
#include <cstdint>
#include <vector>

namespace vek {

// Decimation in time with precomputed twiddles; unscaled in both
// directions. Immutable after construction, so one instance may serve
// several threads.
class TFft {
 public:
  explicit TFft(int32_t size);  // a power of two, at least 2

  int32_t Size() const { return size_; }
  void Forward(double* re, double* im) const { Transform(re, im, -1); }
  void Inverse(double* re, double* im) const { Transform(re, im, +1); }

 private:
  void Transform(double* re, double* im, double sign) const;

  int32_t size_;
  std::vector<int32_t> bitReverse_;
  std::vector<double> cos_, sin_;  // size / 2 entries: angle 2*pi*k / size
};

}  // namespace vek
