// CD+G decoder: 24-byte packets, 300 per second, drawn into a 300 x 216
// frame.
//
// The whole file is held in memory and interpreted incrementally: each call
// of AdvanceTo runs only the packets since the previous call, and going back
// in time replays from the first packet. The picture is an indexed screen
// with a 16-colour palette and a border colour; RenderTo turns it into the
// frame image (Format_RGB32, bytes blue, green, red, 255).
#pragma once
#include <QImage>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

class TCdgDecoder {
 public:
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 216;
  static constexpr int kPacketSize = 24;
  static constexpr int kPacketsPerSecond = 300;

  TCdgDecoder();

  // Reads the whole file; false (with no packets kept) when it is missing,
  // unreadable or shorter than one packet. The picture is reset on success
  // and left alone on failure.
  bool LoadFromFile(const std::string& path);
  // The same from bytes already in memory.
  bool LoadFromBytes(std::string_view bytes);
  // Black screen and palette, border 0, position 0, picture marked changed.
  void Reset();
  // Called when playback of the song starts.
  void Rewind();
  // Interprets the packets up to the given playback time.
  void AdvanceTo(double seconds);
  // Draws the picture with its border into frame (300 x 216, RGB32) and
  // clears the changed flag.
  bool RenderTo(QImage& frame);
  // The picture changed since the last RenderTo.
  bool ScreenChanged() const { return dirty_; }

  int32_t PacketCount() const { return packetCount_; }
  int32_t Position() const { return position_; }
  int Border() const { return border_; }
  // Colour as red * 65536 + green * 256 + blue.
  uint32_t PaletteEntry(int index) const { return palette_[index & 15]; }
  // Palette index of the screen pixel, border area included.
  uint8_t ScreenIndex(int x, int y) const { return screen_[size_t(y) * kWidth + size_t(x)]; }

 private:
  void ExecutePacket(const uint8_t* packet);
  void DrawTileBlock(const uint8_t* data, bool useXor);
  void ScrollScreen(const uint8_t* data, bool copy);
  void LoadColourTable(const uint8_t* data, int first);

  std::vector<uint8_t> packets_;
  int32_t packetCount_ = 0;
  int32_t position_ = 0;
  std::vector<uint8_t> screen_;
  std::vector<uint8_t> scrollScratch_;  // target of a scroll, swapped in afterwards
  uint32_t palette_[16] = {};
  uint8_t border_ = 0;
  bool dirty_ = true;
};

}  // namespace vek
