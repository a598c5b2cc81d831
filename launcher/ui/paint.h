// Painting of the two windows and the bitmap's palette; used by the window procedure and by
// window creation.
#pragma once

#include "launcher/host/platform.h"
#include "launcher/package/bitmap_check.h"

// Size of the status window when the bitmap entry cannot be shown (the usual picture's size).
enum { kStatusFallbackWidth = 300, kStatusFallbackHeight = 110 };

// Stores the background window's client size in ScreenWidth and ScreenHeight.
void UpdateClientSize();
// Replaces BitmapPalette with a palette made from the colour table of the bitmap entry
// (EntrySizes[15] bytes at bitmap), when it passes CheckBitmap and has 8 bits or fewer.
void BuildBitmapPalette(const uint8_t* bitmap);
// Checks the bitmap entry: 1 when it can be painted. Either way picture->width and
// picture->height then hold the status window's size (height as a positive row count).
int StatusPicture(BitmapLayout* picture);
// The status window: bitmap at 1:1 (black without one), product title, status text.
void PaintStatusWindow(HDC dc);
// The background window: its client size, then the 96 gradient bands unless DisplayOptions
// bits 0-1 turn them off.
void PaintBackground(HDC dc);
