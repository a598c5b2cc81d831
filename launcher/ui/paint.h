// Painting helpers of the window procedure, used by window creation too.
#pragma once

#include "launcher/host/platform.h"

// Stores the background window's client size in ScreenWidth and ScreenHeight.
void UpdateClientSize();
// Replaces BitmapPalette with a palette made from the bitmap's colour table (8 bits or fewer).
void BuildBitmapPalette(const uint8_t* bitmap);
