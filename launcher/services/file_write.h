// The launcher's write routine for extraction output; exported as "_StubFileWrite@12".
#pragma once

#include "launcher/host/platform.h"

// Passes its arguments to _lwrite and returns its result unchanged.
extern "C" UINT WINAPI StubFileWrite(HFILE file, LPCCH buffer, UINT count);
