// Conversions of the script's UTF-8 text.
#include "engines/installer/wide_text.h"

#include "engines/installer/report.h"

int IsUtf8(const char* utf8) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0) != 0;
}

int Utf8ToWide(const char* utf8, WCHAR* out, int capacity) {
  if (capacity <= 0) return -1;  // 0 would ask the system for the size instead
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, capacity);
  out[0] = units ? out[0] : 0;
  return units - 1;
}

const WCHAR* Wide(const char* utf8) {
  static WCHAR text[kMessageSize];
  Utf8ToWide(utf8, text, kMessageSize);
  return text;
}
