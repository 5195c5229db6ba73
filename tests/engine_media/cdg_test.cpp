// CD+G decoder: packets built in code, written to files and played back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "common/files.h"
#include "engine/cdg.h"
#include "tests/support/testenv.h"

using namespace vek;

namespace {

using Data = std::array<uint8_t, 16>;

// A CD+G stream built packet by packet.
struct CdgStream {
  // Packets lie back to back, 24 bytes each, so packet k starts at byte 24 * k as long as whole
  // packets are appended.
  std::string bytes;

  // Byte 0 is the command, byte 1 the instruction and bytes 4 to 19 the data; bytes 2, 3 and 20 to
  // 23 stay zero. A shorter data list is filled up with zeros. The default command 9 is the one
  // the decoder draws from.
  void Packet(uint8_t instruction, const Data& data, uint8_t command = 9) {
    std::string p(24, '\0');
    p[0] = char(command);
    p[1] = char(instruction);
    for (int i = 0; i < 16; ++i) p[4 + i] = char(data[i]);
    bytes += p;
  }
  // Command 0 draws nothing but still takes up its place in the stream. The decoder runs 300
  // packets a second, so these packets serve to pass time: Nothing(3000) lasts 10 s.
  void Nothing(int count = 1) {
    for (int i = 0; i < count; ++i) Packet(0, {}, 0);
  }
  void MemoryPreset(uint8_t colour) { Packet(1, {colour}); }
  void BorderPreset(uint8_t colour) { Packet(2, {colour}); }
  // lines: 12 six-bit pixel rows, bit 5 leftmost.
  void Tile(uint8_t c0, uint8_t c1, uint8_t row, uint8_t column,
            const std::array<uint8_t, 12>& lines, bool useXor = false) {
    // The first four data bytes are set here and the twelve pixel rows fill the rest, bytes 4 to
    // 15.
    Data d{c0, c1, row, column};
    for (int i = 0; i < 12; ++i) d[4 + i] = lines[i];
    Packet(useXor ? 38 : 6, d);
  }
  // The commands go in the upper four bits, so command 2 is sent as 0x20 and the fine offset in
  // the lower bits is 0. Horizontally 1 moves the picture right and 2 left; vertically 1 moves it
  // down and 2 up.
  void Scroll(bool copy, uint8_t colour, int hCommand, int vCommand) {
    Packet(copy ? 24 : 20, {colour, uint8_t(hCommand << 4), uint8_t(vCommand << 4)});
  }
  // Instruction 30 sets palette entries 0 to 7 and 31 sets entries 8 to 15, two data bytes an
  // entry.
  void ColourTable(bool high, const Data& d) { Packet(high ? 31 : 30, d); }
};

// The same pixel row for the whole tile height; 63 sets all six bits, so the tile is filled with
// its second colour.
std::array<uint8_t, 12> Lines(uint8_t bits) {
  std::array<uint8_t, 12> l;
  l.fill(bits);
  return l;
}

class CdgTest : public ::testing::Test {
 protected:
  // Loads the stream and interprets all of it.
  void Play(const CdgStream& s) {
    const std::string path = dir_.File("song.cdg");
    ASSERT_TRUE(WriteWholeFile(path, s.bytes));
    ASSERT_TRUE(cdg_.LoadFromFile(path));
    // A time far past the end: the decoder stops at the last whole packet.
    cdg_.AdvanceTo(1e6);
  }
  // A screen where pixel (x, y) holds (x / 6 + y / 12) & 15, drawn with tiles
  // so every tile has its own colour; the palette is left black.
  static void Checkerboard(CdgStream& s) {
    // 18 rows of 50 tiles cover all 216 by 300 pixels, so nothing of an earlier picture shows
    // through.
    for (uint8_t row = 0; row < 18; ++row)
      for (uint8_t col = 0; col < 50; ++col) s.Tile(0, uint8_t((row + col) & 15), row, col, Lines(63));
  }
  // The integer divisions turn a pixel into its tile: (13, 25) is in column 2, row 2, and holds 4.
  static uint8_t CheckerAt(int x, int y) { return uint8_t((x / 6 + y / 12) & 15); }

  vektest::TempDir dir_;
  // GoogleTest builds a new fixture for each test, so the decoder starts blank there, but within a
  // test it keeps its state from one load to the next.
  TCdgDecoder cdg_;
};

TEST_F(CdgTest, LoadCountsWholePacketsOnly) {
  // The count is the size divided by 24, rounded down: 50 bytes give 2 packets and 7205 give 300.
  // Less than one packet fails to load.
  struct Case { size_t size; bool ok; int32_t packets; } cases[] = {
      {0, false, 0}, {23, false, 0}, {24, true, 1}, {50, true, 2}, {24 * 300 + 5, true, 300}};
  for (const Case& c : cases) {
    const std::string path = dir_.File("f" + std::to_string(c.size) + ".cdg");
    ASSERT_TRUE(WriteWholeFile(path, std::string(c.size, '\0')));
    EXPECT_EQ(cdg_.LoadFromFile(path), c.ok) << c.size;
    EXPECT_EQ(cdg_.PacketCount(), c.packets) << c.size;
  }
  EXPECT_FALSE(cdg_.LoadFromFile(dir_.File("missing.cdg")));
  EXPECT_FALSE(cdg_.LoadFromFile(dir_.path()));  // a folder is not a file
  EXPECT_EQ(cdg_.PacketCount(), 0);
}

TEST_F(CdgTest, TrailingPartialPacketIsNeverInterpreted) {
  CdgStream s;
  s.MemoryPreset(3);
  s.Nothing();
  // Half a memory-preset packet at the end.
  s.bytes += std::string("\x09\x01\0\0\x05", 5) + std::string(7, '\0');
  // The partial packet carries colour 5, so the screen would turn from 3 to 5 if it were
  // interpreted.
  Play(s);
  EXPECT_EQ(cdg_.PacketCount(), 2);
  EXPECT_EQ(cdg_.Position(), 2);
  EXPECT_EQ(cdg_.ScreenIndex(100, 100), 3);
}

TEST_F(CdgTest, FailedLoadDropsPacketsButKeepsThePicture) {
  CdgStream s;
  s.MemoryPreset(7);
  Play(s);
  EXPECT_FALSE(cdg_.LoadFromFile(dir_.File("missing.cdg")));
  EXPECT_EQ(cdg_.PacketCount(), 0);
  EXPECT_EQ(cdg_.ScreenIndex(150, 100), 7);
  cdg_.AdvanceTo(0);  // nothing loaded: no reset, no crash
  EXPECT_EQ(cdg_.ScreenIndex(150, 100), 7);
}

TEST_F(CdgTest, AdvanceToInterpretsPacketsUpToTheTime) {
  CdgStream s;
  s.Nothing(3000);
  const std::string path = dir_.File("t.cdg");
  ASSERT_TRUE(WriteWholeFile(path, s.bytes));
  ASSERT_TRUE(cdg_.LoadFromFile(path));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The position is the time times 300, rounded down and held between 0 and the packet count:
  // 0.999 s gives 299.7, so 299. NaN counts as 0. The times jump both ways, so the result must not
  // depend on the step before.
  struct Step { double seconds; int32_t position; } steps[] = {
      {1.0, 300}, {0.999, 299}, {10.0, 3000}, {5.0, 1500}, {-2.0, 0},   {1e300, 3000},
      {nan, 0},   {inf, 3000},  {-inf, 0},    {1e-9, 0},   {9.999, 2999}};
  for (const Step& st : steps) {
    cdg_.AdvanceTo(st.seconds);
    EXPECT_EQ(cdg_.Position(), st.position) << st.seconds;
  }
}

TEST_F(CdgTest, GoingBackReplaysFromTheStart) {
  CdgStream s;
  s.ColourTable(false, {0, 0, 60, 0});  // entry 1 red
  s.MemoryPreset(1);
  // The two packets above and these 298 make 300, which puts the border preset exactly at 1 s.
  s.Nothing(298);
  s.BorderPreset(4);  // packet 300
  s.Tile(0, 2, 5, 5, Lines(63));
  s.Nothing(298);
  s.MemoryPreset(3);  // packet 600
  const std::string path = dir_.File("b.cdg");
  ASSERT_TRUE(WriteWholeFile(path, s.bytes));
  ASSERT_TRUE(cdg_.LoadFromFile(path));

  // All 601 packets are interpreted. Pixel (33, 66) lies in the tile at row 5, column 5, which the
  // last preset paints over.
  cdg_.AdvanceTo(5);
  EXPECT_EQ(cdg_.ScreenIndex(33, 66), 3);
  cdg_.AdvanceTo(1.5);  // back: the tile and border are drawn again on the red screen
  EXPECT_EQ(cdg_.Position(), 450);
  EXPECT_EQ(cdg_.ScreenIndex(33, 66), 2);
  EXPECT_EQ(cdg_.ScreenIndex(100, 100), 1);
  EXPECT_EQ(cdg_.Border(), 4);
  EXPECT_EQ(cdg_.PaletteEntry(1), 0xFF0000u);
  // At packet 150 neither border nor tile has come yet, so going back must also reset the border
  // to 0, not just redraw the screen.
  cdg_.AdvanceTo(0.5);
  EXPECT_EQ(cdg_.Border(), 0);
  EXPECT_EQ(cdg_.ScreenIndex(33, 66), 1);
}

TEST_F(CdgTest, OnlyTheLowSixBitsOfCommandAndInstructionCount) {
  CdgStream s;
  s.Packet(1, {5}, 201);         // 201 & 63 == 9
  s.Packet(1, {6}, 8);           // not graphics
  s.Packet(64 + 2, {0x1c}, 73);  // border preset, colour 0x1c & 15
  Play(s);
  EXPECT_EQ(cdg_.ScreenIndex(0, 0), 5);
  EXPECT_EQ(cdg_.Border(), 12);
}

TEST_F(CdgTest, PresetsFillScreenAndBorder) {
  CdgStream s;
  s.MemoryPreset(0x39);  // colour 9
  s.BorderPreset(0xf2);  // colour 2
  Play(s);
  // The points include the outer strip that RenderTo covers with the border: the preset fills the
  // stored pixels there as well.
  for (int y : {0, 11, 12, 203, 215})
    for (int x : {0, 5, 6, 293, 299}) EXPECT_EQ(cdg_.ScreenIndex(x, y), 9);
  EXPECT_EQ(cdg_.Border(), 2);
}

TEST_F(CdgTest, TileBlockDrawsBitsLeftmostFirst) {
  CdgStream s;
  s.MemoryPreset(15);
  // Line i is bit (5 - i % 6) only: a diagonal of colour 3 on colour 1.
  std::array<uint8_t, 12> lines;
  for (int i = 0; i < 12; ++i) lines[i] = uint8_t((1 << (5 - i % 6)) | 0xc0);  // high bits ignored
  // The unused upper bits are set on purpose: 0x23 & 15 is 3, 0x22 & 31 is 2 and 0x47 & 63 is 7.
  s.Tile(0x11, 0x23, 0x22, 0x47, lines);  // colours 1 and 3, row 2, column 7
  Play(s);
  const int x0 = 7 * 6, y0 = 2 * 12;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 6; ++j)
      EXPECT_EQ(cdg_.ScreenIndex(x0 + j, y0 + i), j == i % 6 ? 3 : 1) << i << "," << j;
  EXPECT_EQ(cdg_.ScreenIndex(x0 - 1, y0), 15);
  EXPECT_EQ(cdg_.ScreenIndex(x0 + 6, y0), 15);
  EXPECT_EQ(cdg_.ScreenIndex(x0, y0 + 12), 15);
}

TEST_F(CdgTest, TileOutsideTheScreenChangesNothing) {
  for (auto [row, col] : {std::pair<uint8_t, uint8_t>{0, 50}, {18, 0}, {31, 63}}) {
    CdgStream s;
    s.MemoryPreset(4);
    const std::string path = dir_.File("o.cdg");
    s.Tile(1, 2, row, col, Lines(63));
    ASSERT_TRUE(WriteWholeFile(path, s.bytes));
    ASSERT_TRUE(cdg_.LoadFromFile(path));
    // Interprets the preset alone. Rendering then clears the changed flag, so the check below sees
    // only what the tile does.
    cdg_.AdvanceTo(1.0 / 300);
    QImage frame;
    ASSERT_TRUE(cdg_.RenderTo(frame));
    cdg_.AdvanceTo(1);
    EXPECT_FALSE(cdg_.ScreenChanged()) << int(row) << "," << int(col);
    for (int y = 0; y < 216; y += 5)
      for (int x = 0; x < 300; x += 7) ASSERT_EQ(cdg_.ScreenIndex(x, y), 4);
  }
  // The last tile that fits: row 17, column 49.
  CdgStream s;
  s.Tile(0, 6, 17, 49, Lines(63));
  Play(s);
  EXPECT_EQ(cdg_.ScreenIndex(299, 215), 6);
  EXPECT_EQ(cdg_.ScreenIndex(294, 204), 6);
}

TEST_F(CdgTest, XorTileTwiceRestoresThePixels) {
  CdgStream s;
  Checkerboard(s);
  const auto lines = std::array<uint8_t, 12>{1, 2, 4, 8, 16, 32, 63, 0, 21, 42, 7, 56};
  s.Tile(5, 10, 3, 4, lines, true);
  const std::string path = dir_.File("x.cdg");
  ASSERT_TRUE(WriteWholeFile(path, s.bytes));
  ASSERT_TRUE(cdg_.LoadFromFile(path));
  cdg_.AdvanceTo(1e6);
  const int x0 = 4 * 6, y0 = 3 * 12;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 6; ++j) {
      // A set bit XORs the pixel with 10, a clear one with 5. This tile holds 7 before, so its
      // pixels become 13 or 2.
      const uint8_t c = ((lines[i] >> (5 - j)) & 1) ? 10 : 5;
      EXPECT_EQ(cdg_.ScreenIndex(x0 + j, y0 + i), CheckerAt(x0 + j, y0 + i) ^ c);
    }

  // The stream now holds the tile twice and is replayed whole; XOR with the same value twice gives
  // the first value back.
  s.Tile(5, 10, 3, 4, lines, true);
  Play(s);
  for (int y = 0; y < 216; ++y)
    for (int x = 0; x < 300; ++x) ASSERT_EQ(cdg_.ScreenIndex(x, y), CheckerAt(x, y)) << x << "," << y;
}

TEST_F(CdgTest, ScrollsMoveByWholeTiles) {
  // Each case: copy?, horizontal and vertical command, and where the pixel at
  // (x, y) comes from (or -1: the scroll colour).
  struct Case {
    bool copy;
    int h, v;
    int dx, dy;
  } cases[] = {
      {true, 2, 0, -6, 0},  {true, 1, 0, 6, 0},   {true, 0, 1, 0, 12},
      {true, 0, 2, 0, -12}, {true, 1, 2, 6, -12}, {false, 2, 0, -6, 0},
      {false, 1, 0, 6, 0},  {false, 0, 1, 0, 12}, {false, 0, 2, 0, -12},
      {false, 2, 1, -6, 12}};
  for (const Case& c : cases) {
    CdgStream s;
    Checkerboard(s);
    s.Scroll(c.copy, 14, c.h, c.v);
    Play(s);
    int mismatches = 0;
    for (int y = 0; y < 216; ++y)
      for (int x = 0; x < 300; ++x) {
        // The pixel's source before the scroll: with dx = -6 the picture moves left and pixel 0
        // comes from pixel 6.
        int sx = x - c.dx, sy = y - c.dy;
        int expected;
        // A copying scroll wraps round, and adding the size first keeps the remainder from going
        // negative. A scroll without copy fills the uncovered strip: at dx = -6, pixel 299 would
        // come from 305 and so takes colour 14.
        if (c.copy)
          expected = CheckerAt((sx + 300) % 300, (sy + 216) % 216);
        else if (sx < 0 || sx >= 300 || sy < 0 || sy >= 216)
          expected = 14;
        else
          expected = CheckerAt(sx, sy);
        // Counted rather than checked one by one, so a wrong scroll gives one failure and not up
        // to 64800.
        mismatches += cdg_.ScreenIndex(x, y) != expected;
      }
    EXPECT_EQ(mismatches, 0) << "copy=" << c.copy << " h=" << c.h << " v=" << c.v;
  }
}

TEST_F(CdgTest, ScrollCopyLeftWrapsTheFirstColumnsToTheEnd) {
  CdgStream s;
  s.Tile(0, 1, 0, 0, Lines(63));   // columns 0..5 colour 1
  s.Tile(0, 2, 0, 1, Lines(63));   // columns 6..11 colour 2
  s.Scroll(true, 0, 2, 0);
  Play(s);
  EXPECT_EQ(cdg_.ScreenIndex(0, 0), 2);
  EXPECT_EQ(cdg_.ScreenIndex(5, 11), 2);
  for (int x = 294; x < 300; ++x) EXPECT_EQ(cdg_.ScreenIndex(x, 0), 1);
}

TEST_F(CdgTest, ScrollWithoutMovementChangesNothing) {
  CdgStream s;
  s.MemoryPreset(2);
  const std::string path = dir_.File("n.cdg");
  ASSERT_TRUE(WriteWholeFile(path, s.bytes));
  // Commands 0 and 3 both mean no movement. Were the strip filled all the same, colour 9 would
  // show.
  for (auto [h, v] : {std::pair{0, 0}, {3, 3}, {0, 3}, {3, 0}}) {
    CdgStream t = s;
    t.Scroll(false, 9, h, v);
    t.Packet(20, {9, uint8_t(0x0f), uint8_t(0x0f)});  // fine offsets only
    ASSERT_TRUE(WriteWholeFile(path, t.bytes));
    ASSERT_TRUE(cdg_.LoadFromFile(path));
    cdg_.AdvanceTo(1.0 / 300);
    QImage frame;
    cdg_.RenderTo(frame);
    cdg_.AdvanceTo(1);
    EXPECT_FALSE(cdg_.ScreenChanged());
    EXPECT_EQ(cdg_.ScreenIndex(0, 0), 2);
  }
}

TEST_F(CdgTest, ColourTableComponentsScaleBy17) {
  // The first byte holds four bits of red and the upper two of green, the second the lower two of
  // green and four of blue. For {5, 20} that is red 1, green 5, blue 4, each times 17: 0x115544.
  // 255 gives the same as 63, as the top two bits are ignored.
  struct Case { uint8_t hi, lo; uint32_t rgb; } cases[] = {
      {63, 63, 0xFFFFFF}, {60, 0, 0xFF0000}, {48, 0, 0xCC0000}, {3, 48, 0x00FF00},
      {0, 15, 0x0000FF},  {0, 0, 0x000000},  {255, 255, 0xFFFFFF}, {5, 20, 0x115544}};
  Data low{}, high{};
  for (int i = 0; i < 8; ++i) {
    low[2 * i] = cases[i].hi;
    low[2 * i + 1] = cases[i].lo;
    // The upper half takes the cases in reverse, so that mixing up the two tables would be
    // noticed.
    high[2 * i] = cases[7 - i].hi;
    high[2 * i + 1] = cases[7 - i].lo;
  }
  CdgStream s;
  s.ColourTable(false, low);
  s.ColourTable(true, high);
  Play(s);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(cdg_.PaletteEntry(i), cases[i].rgb) << i;
    EXPECT_EQ(cdg_.PaletteEntry(8 + i), cases[7 - i].rgb) << i;
  }
}

TEST_F(CdgTest, IgnoredInstructionsLeaveTheChangedFlagClear) {
  CdgStream s;
  s.MemoryPreset(1);
  s.Packet(28, {3});  // transparent colour: not drawn
  s.Packet(0, {3});
  s.Packet(63, {3});
  s.Packet(1, {3}, 10);
  const std::string path = dir_.File("i.cdg");
  ASSERT_TRUE(WriteWholeFile(path, s.bytes));
  ASSERT_TRUE(cdg_.LoadFromFile(path));
  // Loading alone sets the flag, before any packet is interpreted; rendering clears it.
  EXPECT_TRUE(cdg_.ScreenChanged());
  cdg_.AdvanceTo(1.0 / 300);
  QImage frame;
  ASSERT_TRUE(cdg_.RenderTo(frame));
  EXPECT_FALSE(cdg_.ScreenChanged());
  cdg_.AdvanceTo(1);
  // Ignored packets still count in the position, which keeps it in step with time.
  EXPECT_EQ(cdg_.Position(), 5);
  EXPECT_FALSE(cdg_.ScreenChanged());
  EXPECT_EQ(cdg_.ScreenIndex(10, 10), 1);
}

TEST_F(CdgTest, RenderDrawsBorderAroundTheInnerArea) {
  QImage frame;
  ASSERT_TRUE(cdg_.RenderTo(frame));  // after creation: all black
  ASSERT_EQ(frame.size(), QSize(300, 216));
  ASSERT_EQ(frame.format(), QImage::Format_RGB32);
  EXPECT_EQ(frame.pixel(150, 100), 0xFF000000u);

  CdgStream s;
  // Entry 1 = (0x12, 0x34, 0x56) rounded to 4 bits: 0x11, 0x33, 0x55; entry 2 green.
  s.ColourTable(false, {0, 0, 0x04, 0x35, 3, 0x30});
  s.MemoryPreset(1);
  s.BorderPreset(2);
  Play(s);
  ASSERT_TRUE(cdg_.RenderTo(frame));
  // The coordinates stand in pairs on either side of each edge: the border is 6 pixels wide at the
  // left and right and 12 high at the top and bottom.
  const int xs[] = {0, 5, 6, 293, 294, 299};
  const int ys[] = {0, 11, 12, 203, 204, 215};
  for (int y : ys)
    for (int x : xs) {
      const bool inner = x >= 6 && x < 294 && y >= 12 && y < 204;
      // RGB32 takes four bytes a pixel, in memory blue, green, red and 255 on a little-endian
      // machine, hence the order of the wanted bytes.
      const uint8_t* px = frame.constScanLine(y) + 4 * x;
      const uint8_t want[4] = {uint8_t(inner ? 0x55 : 0), uint8_t(inner ? 0x33 : 0xFF),
                               uint8_t(inner ? 0x11 : 0), 255};
      EXPECT_EQ(std::vector<uint8_t>(px, px + 4), std::vector<uint8_t>(want, want + 4))
          << x << "," << y;
    }
  // A frame of another size or format is replaced by the picture.
  QImage other(10, 10, QImage::Format_ARGB32);
  ASSERT_TRUE(cdg_.RenderTo(other));
  EXPECT_EQ(other.size(), QSize(300, 216));
  EXPECT_EQ(other.format(), QImage::Format_RGB32);
}

}  // namespace
