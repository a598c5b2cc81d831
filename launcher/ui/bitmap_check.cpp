// Placeholder until the window code lands.
#include "launcher/ui/bitmap_check.h"
int CheckBitmap(const uint8_t*, uint32_t, BitmapLayout*) { return 0; }
