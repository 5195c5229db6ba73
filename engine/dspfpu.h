// Floating-point control of the audio threads: denormals are flushed so that
// decaying filter states and reverb tails never fall into the slow
// subnormal range.
#pragma once
#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace vek {

// MXCSR bits: flush-to-zero (0x8000), denormals-are-zero (0x0040), and the
// six exception masks (0x1F80).
inline constexpr uint32_t kMxcsrFlushDenormals = 0x8040;
inline constexpr uint32_t kMxcsrMaskAll = 0x1F80;

inline uint32_t ReadFpControl() {
#if defined(__SSE__) || defined(__x86_64__)
  return _mm_getcsr();
#else
  return 0;
#endif
}

inline void WriteFpControl([[maybe_unused]] uint32_t word) {
#if defined(__SSE__) || defined(__x86_64__)
  _mm_setcsr(word);
#endif
}

// Set at every audio block; not restored afterwards (the thread is ours).
inline void SetFlushDenormals() { WriteFpControl(ReadFpControl() | kMxcsrFlushDenormals); }

// Worker threads, once at their start.
inline void SetWorkerFpControl() {
  WriteFpControl(ReadFpControl() | kMxcsrMaskAll | kMxcsrFlushDenormals);
}

}  // namespace vek
