/*
 * Converts colour words to QColor and sets a palette role per group.
 */
#include "common/qt/colour.h"

namespace vek {

// Red is the low byte: 0x00FF8000 gives red 0, green 128, blue 255.
QColor BgrColor(uint32_t bgr) {
  return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

void SetTextColours(QPalette& palette, QPalette::ColorRole role, const QColor& text,
                    const QColor& disabled) {
  palette.setColor(QPalette::Active, role, text);
  palette.setColor(QPalette::Inactive, role, text);
  palette.setColor(QPalette::Disabled, role, disabled);
}

}  // namespace vek
