// Start-up steps of the program block.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <xmmintrin.h>

#include "app/program.h"
#include "tests/support/testenv.h"

using namespace vek;
using vektest::ScopedEnv;

namespace {
// The x87 unit has its own control word, separate from the MXCSR register that SSE arithmetic
// uses, so both must be read and set.
unsigned short X87ControlWord() {
  unsigned short cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void SetX87ControlWord(unsigned short cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }
}  // namespace

TEST(Program, MasksAllSixFloatingPointExceptions) {
  const unsigned mxcsr = _mm_getcsr();
  const unsigned short cw = X87ControlWord();
  // Unmask a few first, as a plug-in might.
  _mm_setcsr(mxcsr & ~0x0A00u);  // divide by zero and denormal
  SetX87ControlWord(cw & ~0x0005u);
  MaskFloatingPointExceptions();
  // MXCSR keeps its six mask bits at 7 to 12 (0x1F80), the x87 word at 0 to 5 (0x3F).
  EXPECT_EQ(_mm_getcsr() & 0x1F80u, 0x1F80u);
  EXPECT_EQ(X87ControlWord() & 0x3Fu, 0x3Fu);
  EXPECT_EQ(fegetexcept(), 0);
  // Volatile keeps the compiler from folding the division, so it really runs under the new masks.
  volatile double zero = 0;
  EXPECT_TRUE(std::isinf(1.0 / zero));  // no trap
  // Both registers outlive the test, so the saved values go back for whatever runs next on this
  // thread.
  _mm_setcsr(mxcsr);
  SetX87ControlWord(cw);
}

TEST(Program, X11PlatformOnlyWhenNoneChosenAndADisplayExists) {
  struct Case {
    const char *platform, *display, *expected;
  } cases[] = {
      {nullptr, ":1", "xcb"},
      {"", ":1", "xcb"},
      {"offscreen", ":1", "offscreen"},
      {"wayland", ":1", "wayland"},
      {nullptr, nullptr, nullptr},
      {nullptr, "", nullptr},
  };
  // An empty platform counts as none chosen, and an empty display as no display.
  for (const Case& c : cases) {
    ScopedEnv p("QT_QPA_PLATFORM", c.platform), d("DISPLAY", c.display);
    PreferX11Platform();
    const char* now = std::getenv("QT_QPA_PLATFORM");
    if (c.expected)
      EXPECT_STREQ(now, c.expected) << (c.platform ? c.platform : "-");
    else
      EXPECT_TRUE(now == nullptr) << now;
  }
}
