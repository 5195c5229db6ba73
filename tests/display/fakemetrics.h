// A text measure that is easy to reckon with by hand: every character is as
// wide as the font size in pixels, and a line is twice the size high.
#pragma once
#include <string_view>

#include "app/karaokelayout.h"

namespace vektest {

class FakeMetrics : public vek::TTextMetrics {
 public:
  int TextWidth(std::string_view utf8, int size) const override {
    int chars = 0;
    for (unsigned char c : utf8)
      if ((c & 0xC0) != 0x80) ++chars;
    return chars * size;
  }
  int TextHeight(int size) const override { return 2 * size; }
};

}  // namespace vektest
