// Little-endian fields of the package format and of the records inside it (entry records,
// bitmap headers, the installer's scripts), read and written in place. Freestanding: the
// launcher, the engines and tarnpkg share it.
#pragma once

#include <stdint.h>

// Always inlined: each is one load or store on x86, and -Oz would otherwise call them.
#define TARN_BYTE_ORDER inline __attribute__((always_inline))

TARN_BYTE_ORDER uint16_t GetLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
TARN_BYTE_ORDER uint32_t GetLe32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
TARN_BYTE_ORDER void SetLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
TARN_BYTE_ORDER void SetLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
