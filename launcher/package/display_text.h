// The display text of the overlay header: three NUL-terminated strings (font face, product
// title, status text) in a buffer of kDisplayTextSize bytes that DisplayText points to.
#pragma once

#include "launcher/abi/engine_interface.h"

enum { kTextFontFace = 0, kTextTitle = 1, kTextStatus = 2 };

// String number index of the text buffer. Scans no further than the buffer's
// kDisplayTextSize bytes: a string that is not terminated inside it, and every string after
// it, is empty.
const char* DisplayString(const char* text, int index);
