// Validation of the bitmap entry before it is painted or a palette is built from it. The
// bitmap comes from the package, so it is outside input.
#pragma once

#include <stdint.h>

struct BitmapLayout {
  int32_t width;            // biWidth, > 0
  int32_t height;           // biHeight, nonzero (negative: top-down)
  uint32_t colourEntries;   // entries the painter takes the pixel bits to start behind
  uint32_t paletteEntries;  // entries BuildBitmapPalette reads (1 << biBitCount for <= 8 bits, else 0)
  uint32_t bitsOffset;      // offset of the pixel rows from the start of the bitmap
  uint32_t bitsSize;        // bytes of pixel rows the width, height and depth imply
};

// Returns 1 and fills layout when the header, colour table and pixel rows all lie inside the
// size bytes at bitmap and the bitmap is one the painter supports; 0 otherwise.
int CheckBitmap(const uint8_t* bitmap, uint32_t size, BitmapLayout* layout);
