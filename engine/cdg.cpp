/*
 * Plays a CD+G packet stream into an indexed picture and paints it into a QImage. Loading copies
 * the bytes and resets the picture; AdvanceTo then turns a time into a packet number and executes
 * the packets up to it, each changing the screen, the palette or the border. Drawing commands
 * store palette indices, and colours are looked up only in RenderTo, so a new colour table
 * recolours what is already on screen. The dirty flag links the two halves: picture changes raise
 * it and a successful RenderTo lowers it.
 */
#include "engine/cdg.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/files.h"

namespace vek {

namespace {

constexpr int kTileWidth = 6;
constexpr int kTileHeight = 12;
// The drawable area inside the border.
constexpr int kInnerLeft = 6, kInnerRight = 294;  // x in [left, right)
constexpr int kInnerTop = 12, kInnerBottom = 204;  // y in [top, bottom)
constexpr size_t kScreenBytes = size_t(TCdgDecoder::kWidth) * TCdgDecoder::kHeight;
// A ten-hour song is 260 MB of packets; anything larger is not a CD+G file.
constexpr uint64_t kMaxFileBytes = 256ull << 20;

constexpr uint8_t kGraphicsCommand = 9;
enum : uint8_t {
  kMemoryPreset = 1,
  kBorderPreset = 2,
  kTileBlock = 6,
  kScrollPreset = 20,
  kScrollCopy = 24,
  kColourTableLow = 30,
  kColourTableHigh = 31,
  kTileBlockXor = 38,
};
// Bytes 0 and 1 hold the command and the instruction, 2 and 3 are skipped, and the instruction's
// 16 data bytes start here.
constexpr int kDataOffset = 4;

// Scroll commands 1 and 2 move by one tile; 0 and 3 do not move.
int ScrollStep(uint8_t command, int tile) {
  // Bits 4 and 5 hold the direction: 0x10 gives +tile, 0x20 gives -tile.
  const int c = (command & 48) >> 4;
  return c == 1 ? tile : (c == 2 ? -tile : 0);
}

// One row of a scroll: dst[x] = src[x - dx], the uncovered strip taken from
// the other end of the row (wrap) or filled with the scroll colour.
void MoveRow(const uint8_t* src, uint8_t* dst, int dx, bool wrap, uint8_t fill) {
  // With dx = 6, pixels 0 to 293 move to 6 to 299, and the strip 0 to 5 takes old pixels 294 to
  // 299 or the fill. src and dst must be different buffers, because memcpy does not allow overlap.
  constexpr int w = TCdgDecoder::kWidth;
  if (dx > 0) {
    std::memcpy(dst + dx, src, size_t(w - dx));
    if (wrap)
      std::memcpy(dst, src + (w - dx), size_t(dx));
    else
      std::memset(dst, fill, size_t(dx));
  } else if (dx < 0) {
    const int n = -dx;
    std::memcpy(dst, src + n, size_t(w - n));
    if (wrap)
      std::memcpy(dst + (w - n), src, size_t(n));
    else
      std::memset(dst + (w - n), fill, size_t(n));
  } else {
    std::memcpy(dst, src, size_t(w));
  }
}

}  // namespace

// Both buffers have the same size, which the swap in ScrollScreen relies on.
TCdgDecoder::TCdgDecoder() : screen_(kScreenBytes), scrollScratch_(kScreenBytes) { Reset(); }

// Keeps the loaded packets, so AdvanceTo can replay them. The scratch buffer needs no clearing: a
// scroll writes all of its rows before it is shown.
void TCdgDecoder::Reset() {
  std::fill(screen_.begin(), screen_.end(), uint8_t(0));
  std::fill(std::begin(palette_), std::end(palette_), 0u);
  border_ = 0;
  position_ = 0;
  dirty_ = true;
}

void TCdgDecoder::Rewind() { Reset(); }

bool TCdgDecoder::LoadFromFile(const std::string& path) {
  // Emptied before the read, so a failed one does not leave the former song's packets playable.
  packetCount_ = 0;
  packets_.clear();
  const std::optional<std::string> bytes = ReadWholeFile(path, kMaxFileBytes);
  if (!bytes) return false;
  return LoadFromBytes(*bytes);
}

bool TCdgDecoder::LoadFromBytes(std::string_view bytes) {
  packetCount_ = 0;
  packets_.clear();
  if (bytes.size() < size_t(kPacketSize) || bytes.size() > kMaxFileBytes) return false;
  packets_.assign(bytes.begin(), bytes.end());
  // An incomplete packet at the end is ignored: 50 bytes make 2 packets. The size limit keeps the
  // count well inside int32_t.
  packetCount_ = int32_t(bytes.size() / kPacketSize);
  Reset();
  return true;
}

void TCdgDecoder::AdvanceTo(double seconds) {
  if (packetCount_ == 0) return;
  // Clamped in floating point first: a huge or NaN time must not reach the
  // integer conversion.
  const double packets = seconds * kPacketsPerSecond;
  // A NaN fails both comparisons and a negative time fails the second, so both leave the target at
  // 0. A time of 2.5 s gives packet 750.
  int32_t target = 0;
  if (packets >= double(packetCount_))
    target = packetCount_;
  else if (packets > 0)
    target = int32_t(packets);
  // Packets change the picture in place and cannot be undone, so going from packet 900 back to 750
  // clears the picture and runs the first 750 again.
  if (position_ > target) Reset();
  while (position_ < target) {
    ExecutePacket(&packets_[size_t(position_) * kPacketSize]);
    ++position_;
  }
}

void TCdgDecoder::ExecutePacket(const uint8_t* packet) {
  // The top two bits of a packet byte are not part of the value and are masked off here and in the
  // handlers.
  if ((packet[0] & 63) != kGraphicsCommand) return;
  const uint8_t* data = packet + kDataOffset;
  switch (packet[1] & 63) {
    case kMemoryPreset:
      std::fill(screen_.begin(), screen_.end(), uint8_t(data[0] & 15));
      dirty_ = true;
      break;
    case kBorderPreset:
      border_ = data[0] & 15;
      dirty_ = true;
      break;
    case kTileBlock:
      DrawTileBlock(data, false);
      break;
    case kTileBlockXor:
      DrawTileBlock(data, true);
      break;
    case kScrollPreset:
      ScrollScreen(data, false);
      break;
    case kScrollCopy:
      ScrollScreen(data, true);
      break;
    case kColourTableLow:
      LoadColourTable(data, 0);
      break;
    case kColourTableHigh:
      LoadColourTable(data, 8);
      break;
    default:
      break;  // the transparent colour and the rest: not drawn by this decoder
  }
}

void TCdgDecoder::DrawTileBlock(const uint8_t* d, bool useXor) {
  const uint8_t colour0 = d[0] & 15, colour1 = d[1] & 15;
  const int x0 = (d[3] & 63) * kTileWidth;
  const int y0 = (d[2] & 31) * kTileHeight;
  // The fields can address more than the screen holds. Columns 0 to 49 and rows 0 to 17 fit; a
  // tile beyond them is dropped whole, which keeps the writes below inside screen_.
  if (x0 + kTileWidth > kWidth || y0 + kTileHeight > kHeight) return;
  for (int i = 0; i < kTileHeight; ++i) {
    const uint8_t bits = d[4 + i] & 63;
    uint8_t* row = &screen_[size_t(y0 + i) * kWidth + size_t(x0)];
    for (int j = 0; j < kTileWidth; ++j) {
      // Bit 5 is the leftmost pixel: a row value of 32 sets the first pixel to colour1 and the
      // other five to colour0.
      const uint8_t colour = ((bits >> (5 - j)) & 1) ? colour1 : colour0;
      // Both operands are below 16, so the result stays a valid palette index; drawing the same
      // XOR tile twice restores the picture.
      row[j] = useXor ? uint8_t(row[j] ^ colour) : colour;
    }
  }
  dirty_ = true;
}

// Builds the scrolled screen in the second buffer by row moves, then swaps.
void TCdgDecoder::ScrollScreen(const uint8_t* d, bool copy) {
  const uint8_t colour = d[0] & 15;
  const int dx = ScrollStep(d[1], kTileWidth);
  const int dy = ScrollStep(d[2], kTileHeight);
  if (dx == 0 && dy == 0) return;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* dst = &scrollScratch_[size_t(y) * kWidth];
    // With dy = 12, row 0 looks for row -12: a copy scroll takes row 204 instead, a preset scroll
    // fills the row with the colour.
    int sy = y - dy;
    if (sy < 0 || sy >= kHeight) {
      if (!copy) {
        std::memset(dst, colour, size_t(kWidth));
        continue;
      }
      sy = (sy + kHeight) % kHeight;
    }
    MoveRow(&screen_[size_t(sy) * kWidth], dst, dx, copy, colour);
  }
  // The old screen becomes the scratch buffer of the next scroll, so no pixels are copied back and
  // nothing is allocated.
  screen_.swap(scrollScratch_);
  dirty_ = true;
}

void TCdgDecoder::LoadColourTable(const uint8_t* d, int first) {
  for (int i = 0; i < 8; ++i) {
    // Two six-bit values form a 12-bit colour, four bits each for red, green and blue; green
    // straddles the two bytes. Multiplying by 17 stretches 0..15 to 0..255: bytes 0x3C and 0x0F
    // make 0xF0F, so red 255, green 0, blue 255.
    const uint32_t v = (uint32_t(d[2 * i] & 63) << 6) | uint32_t(d[2 * i + 1] & 63);
    const uint32_t red = ((v >> 8) & 15) * 17, green = ((v >> 4) & 15) * 17, blue = (v & 15) * 17;
    palette_[first + i] = red * 65536 + green * 256 + blue;
  }
  dirty_ = true;
}

bool TCdgDecoder::RenderTo(QImage& frame) {
  if (frame.width() != kWidth || frame.height() != kHeight ||
      frame.format() != QImage::Format_RGB32)
    frame = QImage(kWidth, kHeight, QImage::Format_RGB32);
  // The image is null when its allocation failed; returning here leaves dirty_ set, so the picture
  // still counts as changed.
  if (frame.isNull()) return false;
  // Format_RGB32 pixels are 0xFFRRGGBB words: bytes blue, green, red, 255.
  QRgb colours[16];
  for (int i = 0; i < 16; ++i) colours[i] = 0xFF000000u | palette_[i];
  const QRgb border = colours[border_ & 15];
  for (int y = 0; y < kHeight; ++y) {
    auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
    // The border is painted over the picture at this point only. Pixels beneath it stay in screen_
    // and a scroll can bring them into view.
    if (y < kInnerTop || y >= kInnerBottom) {
      std::fill(out, out + kWidth, border);
      continue;
    }
    const uint8_t* row = &screen_[size_t(y) * kWidth];
    std::fill(out, out + kInnerLeft, border);
    for (int x = kInnerLeft; x < kInnerRight; ++x) out[x] = colours[row[x] & 15];
    std::fill(out + kInnerRight, out + kWidth, border);
  }
  dirty_ = false;
  return true;
}

}  // namespace vek
