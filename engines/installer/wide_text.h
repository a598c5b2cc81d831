// Text between the script's UTF-8 and the system's UTF-16: every name the engine makes,
// removes or shows goes through the wide calls, whatever the system's ANSI code page.
#pragma once

#include <windows.h>

// 1 when `utf8` (NUL-terminated) is valid UTF-8: the system refuses stray or missing
// continuation bytes, overlong forms, encoded surrogates and code points above U+10FFFF.
int IsUtf8(const char* utf8);
// Converts `utf8` into `out` (`capacity` units, terminator included); a character outside
// the Basic Multilingual Plane takes two units. Returns the units before the terminator, or
// -1 when the text is not valid UTF-8 or does not fit (out is then empty when capacity > 0).
int Utf8ToWide(const char* utf8, WCHAR* out, int capacity);
