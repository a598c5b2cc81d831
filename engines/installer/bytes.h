// A growing byte buffer in local memory, for the uninstall list and the uninstaller's script
// entry. A failed allocation is remembered in `failed`, and further appends do nothing, so
// that a writer appends freely and checks once at the end.
#pragma once

#include <stdint.h>

struct Bytes {
  uint8_t* data;
  uint32_t size, capacity;
  int failed;
};

void Append(Bytes* bytes, const void* data, uint32_t size);
void AppendString(Bytes* bytes, const char* text);  // with its terminator
void AppendLe32(Bytes* bytes, uint32_t value);
