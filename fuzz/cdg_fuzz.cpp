// CD+G decoder fuzz target: the input's head chooses a sequence of playback
// times (forward and backward jumps), the rest is the packet file.
#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/cdg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t steps = size_t(data[0] % 8) + 1;
  const bool render = data[0] & 0x80;
  if (size < 1 + 2 * steps) return 0;
  const uint8_t* times = data + 1;
  const std::string_view file(reinterpret_cast<const char*>(data + 1 + 2 * steps),
                              size - 1 - 2 * steps);

  vek::TCdgDecoder cdg;
  const bool loaded = cdg.LoadFromBytes(file);
  if (loaded != (file.size() >= 24)) std::abort();
  QImage frame;
  for (size_t i = 0; i < steps; ++i) {
    int16_t raw;
    std::memcpy(&raw, times + 2 * i, 2);
    // Hundredths of a second from -327 s to +327 s: negative times, jumps
    // past the end and back to the start.
    cdg.AdvanceTo(raw / 100.0);
    if (cdg.Position() < 0 || cdg.Position() > cdg.PacketCount()) std::abort();
    // Rendering converts the whole screen: once, after the last step, and
    // only for inputs whose first byte has its top bit set, so that most of
    // the time goes to the decoder's packets and jumps.
    if (render && i + 1 == steps && cdg.ScreenChanged()) {
      if (!cdg.RenderTo(frame) || cdg.ScreenChanged()) std::abort();
      if (frame.width() != vek::TCdgDecoder::kWidth || frame.height() != vek::TCdgDecoder::kHeight)
        std::abort();
    }
  }
  if (!render) return 0;
  for (int y = 0; y < vek::TCdgDecoder::kHeight; ++y)
    for (int x = 0; x < vek::TCdgDecoder::kWidth; ++x)
      if (cdg.ScreenIndex(x, y) > 15) std::abort();
  return 0;
}
