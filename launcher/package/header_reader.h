// Reads the overlay header into the shared state block.
#pragma once

#include "launcher/host/platform.h"

enum {
  kHeaderReadOk = 0,
  kHeaderReadShort = -1,  // the file ended inside the header
};

// Reads the header from file (positioned at the overlay) into SharedState's header fields,
// the display text into displayText (kDisplayTextSize bytes, always terminated), points
// DisplayText at it and sets ShowBackground when the header asks for it.
int ReadOverlayHeader(HFILE file, char* displayText);
