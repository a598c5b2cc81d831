// Placeholder until the window code lands.
#include "launcher/ui/paint.h"
void UpdateClientSize() {}
void BuildBitmapPalette(const uint8_t*) {}
