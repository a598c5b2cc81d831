// The probe's report file: ASCII lines "key=value", appended in the order things happen.
// Every line goes to the file with its own write, so that whatever the probe saw before a
// crash is on disk. Numbers are written in hex (0x...), signed values in decimal, text in
// double quotes with '"', control and non-ASCII bytes, and a backslash that precedes an 'x',
// written as \xHH (so "\x" always starts an escape and every other byte is itself).
#pragma once

#include <stdint.h>

// Creates (or empties) the report file; without a call every Report* does nothing.
void ReportOpen(const char* path);
// Nonzero once a report file is open.
int ReportIsOpen();
// The directory of the report file, with its trailing separator ("" when none).
const char* ReportDirectory();

// Each writes one line "prefix.key=value" ("key=value" when prefix is empty or null).
void ReportHex(const char* prefix, const char* key, uint32_t value);
void ReportSigned(const char* prefix, const char* key, int32_t value);
void ReportText(const char* prefix, const char* key, const char* text);  // null: 0x0
void ReportBytes(const char* prefix, const char* key, const uint8_t* bytes, uint32_t count);
void ReportRaw(const char* prefix, const char* key, const char* value);  // written as is

// Small freestanding string helpers shared by the probe's files.
uint32_t TextLength(const char* text);
int TextEqual(const char* a, const char* b);
// Copies at most capacity - 1 characters and terminates.
void TextCopy(char* dest, const char* src, uint32_t capacity);
// Appends to dest (capacity bytes), cutting what does not fit.
void TextAppend(char* dest, const char* src, uint32_t capacity);
// Appends the decimal form of value.
void TextAppendSigned(char* dest, int32_t value, uint32_t capacity);
