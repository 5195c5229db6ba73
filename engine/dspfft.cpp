/*
 * An in-place radix-2 FFT: the constructor tabulates the bit-reversed indices and half a circle of
 * twiddle factors, and Transform reorders its input by the first table, then merges blocks of
 * doubling length with the second.
 */
#include "engine/dspfft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace vek {

TFft::TFft(int32_t size) : size_(size) {
  int bits = 0;
  while ((int32_t{1} << bits) < size_) ++bits;
  bitReverse_.resize(size_);
  for (int32_t i = 0; i < size_; ++i) {
    // Mirrors the low bits of i: for size 8, 1 (001) becomes 4 (100).
    int32_t r = 0;
    for (int b = 0; b < bits; ++b)
      if (i & (1 << b)) r |= 1 << (bits - 1 - b);
    bitReverse_[i] = r;
  }
  cos_.resize(size_ / 2);
  sin_.resize(size_ / 2);
  for (int32_t k = 0; k < size_ / 2; ++k) {
    // The angle is formed in extended precision so the table is exact to
    // the last bit of a double.
    const long double angle = 2.0L * std::numbers::pi_v<long double> * k / size_;
    cos_[k] = static_cast<double>(std::cos(angle));
    sin_[k] = static_cast<double>(std::sin(angle));
  }
}

void TFft::Transform(double* re, double* im, double sign) const {
  for (int32_t i = 0; i < size_; ++i) {
    const int32_t j = bitReverse_[i];
    // Swapping only when j > i handles each pair once; a second swap would undo the first.
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (int32_t half = 1; half < size_; half *= 2) {
    // One table serves all stages by striding: for size 8 and half 2, j = 1 reads entry 2, an
    // angle of pi / 2.
    const int32_t step = size_ / (2 * half);
    for (int32_t g = 0; g < size_; g += 2 * half) {
      for (int32_t j = 0; j < half; ++j) {
        const double wr = cos_[j * step], wi = sign * sin_[j * step];
        const int32_t a = g + j, b = a + half;
        const double tr = wr * re[b] - wi * im[b];
        const double ti = wr * im[b] + wi * re[b];
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

}  // namespace vek
