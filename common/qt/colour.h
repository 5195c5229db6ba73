// Colours in the design are $00BBGGRR values.
#pragma once
#include <QColor>
#include <QPalette>
#include <cstdint>

namespace vek {

QColor BgrColor(uint32_t bgr);

// Gives a text role its colour in the active and inactive groups and a
// dimmer one in the disabled group: setting the role for every group would
// make a disabled control look exactly like an enabled one.
void SetTextColours(QPalette& palette, QPalette::ColorRole role, const QColor& text,
                    const QColor& disabled);

}  // namespace vek
