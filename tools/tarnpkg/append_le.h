// Little-endian fields appended to a growing buffer (tarnpkg's writers and the tests' package
// makers). Reading and writing fields in place is launcher/package/byte_order.h.
#pragma once

#include <cstdint>
#include <vector>

inline void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
