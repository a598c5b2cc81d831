// CRC-32 as ZIP uses it (ISO 3309 / ITU-T V.42): reflected polynomial 0xEDB88320, register
// started at all ones and inverted on output. The register is process-wide and kept in its
// inverted form between calls, so one entry's data may be passed in any number of pieces.
//
// CrcTable is the classic one-byte table. For speed, seven more tables are derived from it so
// that eight bytes can be folded in per step ("slicing by eight"): CrcSlice[k][b] is the CRC
// contribution of byte b followed by k + 1 zero bytes.
#include "launcher/inflate/crc32.h"

#include "launcher/inflate/work_buffers.h"

uint32_t CrcRegister = 0xFFFFFFFFu;

namespace {

const uint32_t kCrcPolynomial = 0xEDB88320u;

}  // namespace

// Zero-initialised data lands in .data (with file contents) when the freestanding image is
// built with -fdata-sections; a common symbol keeps these 7 KiB in .bss.
#ifdef _WIN32
__attribute__((common))
#endif
uint32_t CrcSlice[7][256];

namespace {

inline uint32_t LoadLittle32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void BuildCrcTables() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    CrcTable[i] = c;
  }
  const uint32_t* previous = CrcTable;
  for (int k = 0; k < 7; ++k) {
    for (uint32_t i = 0; i < 256; ++i)
      CrcSlice[k][i] = (previous[i] >> 8) ^ CrcTable[previous[i] & 0xFF];
    previous = CrcSlice[k];
  }
}

uint32_t WINAPI CrcUpdate(const void* buffer, uint32_t length) {
  if (!buffer) {
    CrcRegister = 0xFFFFFFFFu;
    return 0;
  }
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t c = CrcRegister;
  const uint32_t* t = CrcTable;
  while (length >= 8) {
    uint32_t low = c ^ LoadLittle32(p);
    uint32_t high = LoadLittle32(p + 4);
    c = CrcSlice[6][low & 0xFF] ^ CrcSlice[5][(low >> 8) & 0xFF] ^
        CrcSlice[4][(low >> 16) & 0xFF] ^ CrcSlice[3][low >> 24] ^
        CrcSlice[2][high & 0xFF] ^ CrcSlice[1][(high >> 8) & 0xFF] ^
        CrcSlice[0][(high >> 16) & 0xFF] ^ t[high >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) c = t[(c ^ *p++) & 0xFF] ^ (c >> 8);
  CrcRegister = c;
  return c ^ 0xFFFFFFFFu;
}
