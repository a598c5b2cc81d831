// Conversions of the script's UTF-8 text.
#include "engines/installer/wide_text.h"

int IsUtf8(const char* utf8) { return Utf8ToWide(utf8, nullptr, 0) >= 0; }

int Utf8ToWide(const char* utf8, WCHAR* out, int capacity) {
  // Without a buffer the system only counts (IsUtf8); with a buffer of 0 units it would count
  // too, and write nothing.
  if (out && capacity <= 0) return -1;
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, capacity);
  if (out && !units) out[0] = 0;
  return units - 1;
}
