/*
 * Builds each report line in one static buffer and hands it to the file in a single write.
 * BeginLine resets the buffer, the value goes in one character at a time through Put, and EndLine
 * adds the newline and writes. Buffer and fill count are shared, so a line must be finished before
 * the next one begins. The text helpers at the end keep no state.
 */
#include "engines/probe/report.h"

#include <windows.h>

namespace {

HFILE ReportFile = HFILE_ERROR;
char Directory[MAX_PATH];
// One line at a time; the longest value is a quoted 320-byte path with every byte escaped.
char Line[2048];
uint32_t LineUsed;

const char kHexDigits[] = "0123456789abcdef";

void Put(char c) {
  if (LineUsed + 1 < sizeof Line) Line[LineUsed++] = c;
}

void PutText(const char* text) {
  while (*text) Put(*text++);
}

void PutHex(uint32_t value) {
  PutText("0x");
  // Skips leading zero digits but stops at shift 0, so 0 still gives "0x0"; 0x1F0 starts at shift
  // 8 and gives "0x1f0".
  int shift = 28;
  while (shift > 0 && ((value >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) Put(kHexDigits[(value >> shift) & 0xF]);
}

void PutEscaped(uint8_t c, uint8_t next) {
  // A backslash before 'x' becomes \x5c, so a literal "\x41" in the data cannot be read back as an
  // escape.
  if (c == '"' || c < 0x20 || c >= 0x7F || (c == '\\' && next == 'x')) {
    Put('\\');
    Put('x');
    Put(kHexDigits[c >> 4]);
    Put(kHexDigits[c & 0xF]);
  } else {
    Put(static_cast<char>(c));
  }
}

void BeginLine(const char* prefix, const char* key) {
  LineUsed = 0;
  if (prefix && *prefix) {
    PutText(prefix);
    Put('.');
  }
  PutText(key);
  Put('=');
}

void EndLine() {
  Put('\n');
  if (ReportFile != HFILE_ERROR) _lwrite(ReportFile, Line, LineUsed);
}

}  // namespace

void ReportOpen(const char* path) {
  ReportFile = _lcreat(path, 0);
  TextCopy(Directory, path, sizeof Directory);
  // Ends up just behind the last separator: "C:\a\r.txt" gives 5 and leaves "C:\a\", while a bare
  // file name gives 0 and an empty string.
  uint32_t cut = 0;
  for (uint32_t i = 0; Directory[i]; ++i)
    if (Directory[i] == '\\' || Directory[i] == '/' || Directory[i] == ':') cut = i + 1;
  Directory[cut] = 0;
}

int ReportIsOpen() { return ReportFile != HFILE_ERROR; }

const char* ReportDirectory() { return Directory; }

void ReportHex(const char* prefix, const char* key, uint32_t value) {
  if (!ReportIsOpen()) return;
  BeginLine(prefix, key);
  PutHex(value);
  EndLine();
}

void ReportSigned(const char* prefix, const char* key, int32_t value) {
  if (!ReportIsOpen()) return;
  BeginLine(prefix, key);
  char digits[16];
  digits[0] = 0;
  TextAppendSigned(digits, value, sizeof digits);
  PutText(digits);
  EndLine();
}

void ReportText(const char* prefix, const char* key, const char* text) {
  // Null is written as an unquoted 0x0, which keeps it distinct from an empty string, written as
  // "".
  if (!text) {
    ReportHex(prefix, key, 0);
    return;
  }
  ReportBytes(prefix, key, reinterpret_cast<const uint8_t*>(text), TextLength(text));
}

void ReportBytes(const char* prefix, const char* key, const uint8_t* bytes, uint32_t count) {
  if (!ReportIsOpen()) return;
  BeginLine(prefix, key);
  Put('"');
  for (uint32_t i = 0; i < count; ++i) PutEscaped(bytes[i], i + 1 < count ? bytes[i + 1] : 0);
  Put('"');
  EndLine();
}

void ReportRaw(const char* prefix, const char* key, const char* value) {
  if (!ReportIsOpen()) return;
  BeginLine(prefix, key);
  PutText(value);
  EndLine();
}

uint32_t TextLength(const char* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

int TextEqual(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

void TextCopy(char* dest, const char* src, uint32_t capacity) {
  uint32_t i = 0;
  // The terminator is written in any case, so capacity must be at least 1.
  for (; src[i] && i + 1 < capacity; ++i) dest[i] = src[i];
  dest[i] = 0;
}

void TextAppend(char* dest, const char* src, uint32_t capacity) {
  uint32_t used = TextLength(dest);
  // Without this test the unsigned subtraction could wrap to a huge capacity.
  if (used < capacity) TextCopy(dest + used, src, capacity - used);
}

void TextAppendSigned(char* dest, int32_t value, uint32_t capacity) {
  char digits[12];
  int n = 0;
  // Negating as unsigned gives 2147483648 for INT32_MIN, where signed negation would overflow.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : value;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  char text[13];
  int used = 0;
  if (value < 0) text[used++] = '-';
  while (n) text[used++] = digits[--n];
  text[used] = 0;
  TextAppend(dest, text, capacity);
}
