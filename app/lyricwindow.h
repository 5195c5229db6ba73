// What the lyric display asks of one text window. The text windows implement
// it; the lyric timing talks to windows only through it.
#pragma once
#include <cstdint>
#include <string>

namespace vek {

class TLyricWindow {
 public:
  virtual ~TLyricWindow() = default;
  // Plain text, no highlight, page layout.
  virtual void SetText(const std::string& text) = 0;
  // Text with a highlighted byte range; three lines or the page layout.
  virtual void SetKaraokeText(const std::string& text, int32_t hlStart, int32_t hlLength,
                              bool threeLines) = 0;
  // Up to four lines, the first one current.
  virtual void SetPlainText(const std::string& text) = 0;
  virtual void SetSmoothScroll(bool value) = 0;
  virtual void SetPreview(bool value) = 0;
  // Reference text the font must fit (empty = none).
  virtual void SetFitText(const std::string& text) = 0;
};

}  // namespace vek
