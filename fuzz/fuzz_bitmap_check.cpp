// CheckBitmap on arbitrary bitmap entries. Whenever it accepts one, everything that the
// painter, GDI and BuildBitmapPalette would read must lie inside the block: the fuzzer
// works out those extents from the raw header on its own, in 128-bit arithmetic, and
// touches every byte so that AddressSanitizer sees any read past the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "launcher/package/bitmap_check.h"

namespace {

uint32_t Read32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  std::vector<uint8_t> block(data, data + size);  // exactly the block, nothing behind it
  BitmapLayout layout;
  if (!CheckBitmap(block.data(), static_cast<uint32_t>(size), &layout)) return 0;

  const uint8_t* b = block.data();
  unsigned __int128 headerSize = Read32(b);
  int64_t width = static_cast<int32_t>(Read32(b + 4));
  int64_t height = static_cast<int32_t>(Read32(b + 8));
  unsigned depth = b[14] | b[15] << 8;
  uint32_t used = Read32(b + 32);

  Require(width > 0 && height != 0);
  Require(layout.width == width && layout.height == height);
  // GDI reads the header, biClrUsed entries (or the full table for 8 bits or fewer), and
  // every padded row.
  unsigned __int128 table = used ? used : (depth <= 8 ? 1u << depth : 0);
  unsigned __int128 rows = height < 0 ? -height : height;
  unsigned __int128 stride = (static_cast<unsigned __int128>(width) * depth + 31) / 32 * 4;
  Require(headerSize + 4 * table <= layout.bitsOffset);
  Require(layout.bitsOffset + stride * rows <= size);
  Require(layout.bitsSize == stride * rows);
  // The palette is made from entries of the colour table that lies in front of the rows.
  Require(layout.paletteEntries <= layout.colourEntries && layout.paletteEntries <= 256);
  Require(layout.bitsOffset - 4 * layout.colourEntries >= headerSize);

  volatile uint8_t sink = 0;
  for (uint32_t i = 0; i < layout.bitsOffset + layout.bitsSize; ++i) sink ^= b[i];
  (void)sink;
  return 0;
}
