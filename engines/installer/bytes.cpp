// The growing byte buffer.
#include "engines/installer/bytes.h"

#include <windows.h>

void Append(Bytes* bytes, const void* data, uint32_t size) {
  if (bytes->failed) return;
  if (bytes->size + size > bytes->capacity) {
    // Twice the need plus 4096 keeps reallocations rare: a first append of 5 bytes allocates 4106.
    uint32_t capacity = (bytes->size + size) * 2 + 4096;
    // LMEM_MOVEABLE lets a fixed block move when it cannot grow in place, so pointers into the old
    // data may go stale.
    void* grown = bytes->data ? LocalReAlloc(bytes->data, capacity, LMEM_MOVEABLE)
                              : LocalAlloc(LMEM_FIXED, capacity);
    if (!grown) {
      bytes->failed = 1;
      return;
    }
    bytes->data = static_cast<uint8_t*>(grown);
    bytes->capacity = capacity;
  }
  memcpy(bytes->data + bytes->size, data, size);
  bytes->size += size;
}

void AppendString(Bytes* bytes, const char* text) { Append(bytes, text, lstrlenA(text) + 1); }

void AppendLe32(Bytes* bytes, uint32_t value) { Append(bytes, &value, 4); }
