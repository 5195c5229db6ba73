// Colours in the design are $00BBGGRR values.
#pragma once
#include <QColor>
#include <cstdint>

namespace vek {

QColor BgrColor(uint32_t bgr);

}  // namespace vek
