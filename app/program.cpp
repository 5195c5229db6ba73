#include "app/program.h"

#include <QCoreApplication>
#include <cfenv>
#include <cstdlib>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace vek {

void MaskFloatingPointExceptions() {
  std::feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__) || defined(__i386__)
  // FE_ALL_EXCEPT has no denormal-operand bit: set every mask bit directly.
  _mm_setcsr(_mm_getcsr() | 0x1F80u);  // MXCSR IM DM ZM OM UM PM
  unsigned short cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  cw |= 0x3Fu;  // x87 IM DM ZM OM UM PM
  __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

void PreferX11Platform() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  if ((!chosen || !*chosen) && display && *display) setenv("QT_QPA_PLATFORM", "xcb", 1);
}

void EnableScaledForms() {
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}

}  // namespace vek
