// CheckBitmap guards the painter, GDI and BuildBitmapPalette against bitmap entries whose
// header, colour table or pixel rows would send them outside the entry's block.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/package/bitmap_check.h"

namespace {

struct Fields {
  uint32_t headerSize = 40;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t depth = 0;
  uint32_t compression = 0;
  uint32_t used = 0;
  uint16_t planes = 1;
};

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A block of `size` bytes whose first 40 hold a BITMAPINFOHEADER with the given fields.
std::vector<uint8_t> Block(const Fields& f, size_t size) {
  std::vector<uint8_t> b(size < 40 ? 40 : size, 0);
  Put32(b, 0, f.headerSize);
  Put32(b, 4, static_cast<uint32_t>(f.width));
  Put32(b, 8, static_cast<uint32_t>(f.height));
  b[12] = static_cast<uint8_t>(f.planes);  // biPlanes
  b[13] = static_cast<uint8_t>(f.planes >> 8);
  b[14] = static_cast<uint8_t>(f.depth);
  b[15] = static_cast<uint8_t>(f.depth >> 8);
  Put32(b, 16, f.compression);
  Put32(b, 32, f.used);
  b.resize(size);
  return b;
}

struct Accepted {
  const char* name;
  Fields fields;
  uint32_t colourEntries, paletteEntries, bitsOffset, bitsSize;
};

// Each accepted bitmap is checked in a block of exactly bitsOffset + bitsSize bytes, then
// refused one byte shorter: the last pixel row is counted in full, padding included.
TEST(CheckBitmap, AcceptsSupportedBitmapsInBlocksThatHoldThem) {
  const Accepted cases[] = {
      // 300 x 110 at 4 bits: 16 colours, rows of 150 bytes padded to 152.
      {"4-bit reference", {40, 300, 110, 4, 0, 0}, 16, 16, 104, 152 * 110},
      {"8-bit full table", {40, 7, 3, 8, 0, 0}, 256, 256, 40 + 1024, 8 * 3},
      // A short table moves the pixel rows forward; the palette takes only the real table.
      {"8-bit biClrUsed 20", {40, 4, 2, 8, 0, 20}, 20, 20, 120, 4 * 2},
      {"1-bit, 33 pixels", {40, 33, 2, 1, 0, 0}, 2, 2, 48, 8 * 2},
      {"24-bit, 3 pixels", {40, 3, 2, 24, 0, 0}, 0, 0, 40, 12 * 2},
      {"24-bit optional table", {40, 1, 1, 24, 0, 256}, 256, 0, 40 + 1024, 4},
      {"16-bit", {40, 3, 1, 16, 0, 0}, 0, 0, 40, 8},
      {"32-bit", {40, 2, 2, 32, 0, 0}, 0, 0, 40, 16},
      {"top-down rows", {40, 4, -3, 4, 0, 0}, 16, 16, 104, 4 * 3},
      // A longer header of the same family: the colour table follows it.
      {"124-byte header", {124, 8, 1, 4, 0, 0}, 16, 16, 124 + 64, 4},
      {"108-byte header", {108, 8, 1, 4, 0, 0}, 16, 16, 108 + 64, 4},
      {"52-byte header", {52, 8, 1, 4, 0, 0}, 16, 16, 52 + 64, 4},
      {"56-byte header", {56, 8, 1, 4, 0, 0}, 16, 16, 56 + 64, 4},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = Block(c.fields, c.bitsOffset + c.bitsSize);
    BitmapLayout layout;
    ASSERT_EQ(1, CheckBitmap(b.data(), static_cast<uint32_t>(b.size()), &layout));
    EXPECT_EQ(c.fields.width, layout.width);
    EXPECT_EQ(c.fields.height, layout.height);
    EXPECT_EQ(c.colourEntries, layout.colourEntries);
    EXPECT_EQ(c.paletteEntries, layout.paletteEntries);
    EXPECT_EQ(c.bitsOffset, layout.bitsOffset);
    EXPECT_EQ(c.bitsSize, layout.bitsSize);
    EXPECT_EQ(0, CheckBitmap(b.data(), static_cast<uint32_t>(b.size() - 1), &layout));
  }
}

struct Refused {
  const char* name;
  Fields fields;
  uint32_t size;  // the block's size
};

TEST(CheckBitmap, RefusesMalformedHeaders) {
  const uint32_t kRoomy = 64 * 1024;  // room for every sane reading of these headers
  const Refused cases[] = {
      {"header size 0", {0, 8, 8, 8, 0, 0}, kRoomy},
      {"header size 39", {39, 8, 8, 8, 0, 0}, kRoomy},
      // Sizes between and beyond the bitmap versions' headers.
      {"header size 41", {41, 8, 8, 8, 0, 0}, kRoomy},
      {"header size 64", {64, 8, 8, 8, 0, 0}, kRoomy},
      {"header size 66", {66, 8, 8, 8, 0, 0}, kRoomy},
      {"header size 125", {125, 8, 8, 8, 0, 0}, kRoomy},
      {"planes 0", {40, 8, 8, 8, 0, 0, 0}, kRoomy},
      {"planes 2", {40, 8, 8, 8, 0, 0, 2}, kRoomy},
      {"planes 0x101 (1 in the low byte)", {40, 8, 8, 8, 0, 0, 0x101}, kRoomy},
      {"header larger than the block", {kRoomy + 1, 8, 8, 8, 0, 0}, kRoomy},
      {"block shorter than a header", {40, 1, 1, 24, 0, 0}, 39},
      {"width 0", {40, 0, 8, 8, 0, 0}, kRoomy},
      {"negative width", {40, -8, 8, 8, 0, 0}, kRoomy},
      {"height 0", {40, 8, 0, 8, 0, 0}, kRoomy},
      {"height INT32_MIN", {40, 8, INT32_MIN, 8, 0, 0}, kRoomy},
      {"depth 0", {40, 8, 8, 0, 0, 0}, kRoomy},
      {"depth 2", {40, 8, 8, 2, 0, 0}, kRoomy},
      {"depth 15", {40, 8, 8, 15, 0, 0}, kRoomy},
      {"depth 64", {40, 8, 8, 64, 0, 0}, kRoomy},
      {"depth 0x108 (8 in the low byte)", {40, 8, 8, 0x108, 0, 0}, kRoomy},
      {"RLE8", {40, 8, 8, 8, 1, 0}, kRoomy},
      {"bit fields", {40, 8, 8, 32, 3, 0}, kRoomy},
      {"biClrUsed 0xFFFFFFFF", {40, 8, 8, 8, 0, 0xFFFFFFFFu}, kRoomy},
      {"biClrUsed 0x10000 (zero low half)", {40, 8, 8, 8, 0, 0x10000}, kRoomy},
      {"4-bit with 17 colours", {40, 8, 8, 4, 0, 17}, kRoomy},
      {"24-bit with 257 colours", {40, 1, 1, 24, 0, 257}, kRoomy},
      {"colour table past the block", {40, 1, 1, 8, 0, 0}, 40 + 1023},
      {"height far beyond the block", {40, 8, 0x7FFFFFFF, 8, 0, 0}, kRoomy},
      {"top-down, far beyond the block", {40, 8, -0x7FFFFFFF, 8, 0, 0}, kRoomy},
      // 0x08000000 pixels of 32 bits are 2^32 bits: a 32-bit row size would wrap to 0.
      {"row size wraps 32 bits", {40, 0x08000000, 1, 32, 0, 0}, kRoomy},
      // 4-byte rows times 0x40000001 rows wrap to 4 bytes in 32 bits.
      {"image size wraps 32 bits", {40, 1, 0x40000001, 32, 0, 0}, kRoomy},
      {"widest row", {40, 0x7FFFFFFF, 1, 32, 0, 0}, kRoomy},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = Block(c.fields, c.size);
    BitmapLayout layout;
    EXPECT_EQ(0, CheckBitmap(b.data(), c.size, &layout));
  }
}

TEST(CheckBitmap, RefusesMissingBitmap) {
  BitmapLayout layout;
  EXPECT_EQ(0, CheckBitmap(nullptr, 1000, &layout));
}

}  // namespace
