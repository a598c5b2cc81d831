// Validation of the bitmap entry before it is painted or a palette is built from it. The
// bitmap comes from the package, so it is outside input: everything the painter, GDI and
// BuildBitmapPalette read must lie inside the block the entry was inflated into. tarnpkg
// uses the same check to refuse bitmaps the launcher could not show.
//
// Accepted: a BITMAPINFOHEADER (or a longer header of the same family) of biSize bytes,
// 40 <= biSize <= block; biWidth > 0; biHeight nonzero (negative = top-down, painted the
// right way up); biCompression BI_RGB; 1, 4, 8, 16, 24 or 32 bits per pixel; biClrUsed at
// most 1 << biBitCount (256 for deeper bitmaps, whose optional table GDI only uses to
// optimise palettes); header, colour table and pixel rows all inside the block.
#pragma once

#include <stdint.h>

struct BitmapLayout {
  int32_t width;            // biWidth, > 0
  int32_t height;           // biHeight, nonzero (negative: top-down)
  uint32_t colourEntries;   // entries the painter takes the pixel bits to start behind
  uint32_t paletteEntries;  // entries BuildBitmapPalette reads: the colour table (<= 8 bits), else 0
  uint32_t bitsOffset;      // offset of the pixel rows from the start of the bitmap
  uint32_t bitsSize;        // bytes of pixel rows the width, height and depth imply
};

// Returns 1 and fills layout when the header, colour table and pixel rows all lie inside the
// size bytes at bitmap and the bitmap is one the painter supports; 0 otherwise.
int CheckBitmap(const uint8_t* bitmap, uint32_t size, BitmapLayout* layout);
