#include "launcher/package/bitmap_check.h"

#include "launcher/package/byte_order.h"
#include "launcher/package/overlay_header.h"

namespace {

// BITMAPINFOHEADER fields, little-endian.
enum {
  kBiSize = 0,
  kBiWidth = 4,
  kBiHeight = 8,
  kBiPlanes = 12,
  kBiBitCount = 14,
  kBiCompression = 16,
  kBiClrUsed = 32,
  kBiRgb = 0,  // uncompressed
};

}  // namespace

int CheckBitmap(const uint8_t* bitmap, uint32_t size, BitmapLayout* layout) {
  if (!bitmap || size < kBitmapInfoHeaderSize) return 0;
  uint32_t headerSize = GetLe32(bitmap + kBiSize);
  int32_t width = static_cast<int32_t>(GetLe32(bitmap + kBiWidth));
  int32_t height = static_cast<int32_t>(GetLe32(bitmap + kBiHeight));
  uint32_t depth = GetLe16(bitmap + kBiBitCount);
  uint32_t used = GetLe32(bitmap + kBiClrUsed);
  if (headerSize > size) return 0;
  // The header sizes of the bitmap versions that GDI reads as a BITMAPINFOHEADER family:
  // 40, 52 and 56 (the first with colour masks), 108 and 124. Anything else is not a bitmap
  // header, and GDI would read its colour table from a place the check did not.
  if (headerSize != kBitmapInfoHeaderSize && headerSize != 52 && headerSize != 56 &&
      headerSize != 108 && headerSize != 124)
    return 0;
  if (GetLe16(bitmap + kBiPlanes) != 1) return 0;
  // INT32_MIN has no positive row count.
  if (width <= 0 || height == 0 || height == INT32_MIN) return 0;
  if (GetLe32(bitmap + kBiCompression) != kBiRgb) return 0;
  // The depths the painter supports, 1, 4, 8, 16, 24 and 32, as bits of one mask.
  if (depth > 32 || !((0x101010112ull >> depth) & 1)) return 0;

  // A table longer than the depth can index is malformed; GDI would read it all.
  uint32_t depthColours = depth <= 8 ? 1u << depth : 0;
  if (used > (depth <= 8 ? depthColours : 256)) return 0;
  uint32_t entries = used ? used : depthColours;
  uint32_t bitsOffset = headerSize + 4 * entries;  // <= size + 1024: no wrap

  // Rows are padded to 32 bits. In 64 bits: width * depth reaches 2^36, and the rows, at
  // most 2^33 bytes each and fewer than 2^31 of them, stay below 2^64.
  uint32_t rows = height < 0 ? 0u - static_cast<uint32_t>(height) : height;
  uint64_t stride = (static_cast<uint64_t>(width) * depth + 31) / 32 * 4;
  uint64_t bitsSize = stride * rows;
  if (bitsOffset > size || bitsSize > size - bitsOffset) return 0;

  layout->width = width;
  layout->height = height;
  layout->colourEntries = entries;
  layout->paletteEntries = depth <= 8 ? entries : 0;
  layout->bitsOffset = bitsOffset;
  layout->bitsSize = static_cast<uint32_t>(bitsSize);
  return 1;
}
