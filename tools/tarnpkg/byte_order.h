// Little-endian fields appended to a growing buffer; reading and writing in place is the
// launcher's byte-order header, which this one brings along.
#pragma once

#include <cstdint>
#include <vector>

#include "launcher/package/byte_order.h"

inline void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
