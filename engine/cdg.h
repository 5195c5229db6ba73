// CD+G decoder: 24-byte packets, 300 per second, drawn into a 300 x 216
// frame.
#pragma once
#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

namespace vek {

class TCdgDecoder {
 public:
  TCdgDecoder();
  bool LoadFromFile(const std::string& path);
  void Reset();
  void Rewind();
  void AdvanceTo(double seconds);
  bool RenderTo(QImage& frame);
  bool ScreenChanged() const { return screenChanged_; }

 private:
  std::vector<uint8_t> data_;
  bool screenChanged_ = false;
};

}  // namespace vek
