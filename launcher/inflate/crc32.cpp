// CRC-32 as ZIP uses it (ISO 3309 / ITU-T V.42): reflected polynomial 0xEDB88320, register
// started at all ones and inverted on output. The register is process-wide and kept in its
// inverted form between calls, so one entry's data may be passed in any number of pieces.
//
// CrcTable is the classic one-byte table. For speed, seven more tables are derived from it so
// that eight bytes are folded in per step ("slicing by eight"): CrcSlice[k][b] is the CRC
// contribution of byte b followed by k + 1 zero bytes. And long buffers are split into four
// lanes of kLaneBytes that are run side by side, each lane from a zero register, so that the
// processor overlaps their table lookups; the lanes are then joined, using that the register
// after A then B is crc(B from zero) XOR (register after A) * x^(8 |B|) mod P.
#include "launcher/inflate/crc32.h"

#include "launcher/inflate/work_buffers.h"

// Zero until the first reset; every extraction resets it before use. Zero keeps it out of the
// initialised data.
uint32_t CrcRegister;

// Zero-initialised data lands in .data (with file contents) when the freestanding image is
// built with -fdata-sections; a common symbol keeps these tables in .bss.
#ifdef _WIN32
__attribute__((common))
#endif
uint32_t CrcSlice[7][256];

namespace {

const uint32_t kCrcPolynomial = 0xEDB88320u;
const uint32_t kLaneBytes = 4096;
const uint32_t kLanes = 4;

// x^(8 * kLaneBytes) mod P in the reflected representation (bit 31 is x^0): what a register
// is multiplied by when it is run over one lane of zero bytes.
uint32_t LaneShift;

inline uint32_t LoadLittle32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Eight bytes: the first four meet the register, the last four are looked up as they are.
inline uint32_t Fold8(uint32_t c, const uint8_t* p, const uint32_t* t) {
  c ^= LoadLittle32(p);
  return CrcSlice[6][c & 0xFF] ^ CrcSlice[5][(c >> 8) & 0xFF] ^ CrcSlice[4][(c >> 16) & 0xFF] ^
         CrcSlice[3][c >> 24] ^ CrcSlice[2][p[4]] ^ CrcSlice[1][p[5]] ^ CrcSlice[0][p[6]] ^
         t[p[7]];
}

// a * b mod P, both reflected.
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t term = 0x80000000u; term; term >>= 1) {  // x^0, x^1, ... of a
    if (a & term) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kCrcPolynomial : b >> 1;  // b *= x
  }
  return product;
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
  // Running a register over a zero byte multiplies it by x^8; start from x^0.
  uint32_t shift = 0x80000000u;
  for (uint32_t i = 0; i < kLaneBytes; ++i) shift = CrcTable[shift & 0xFF] ^ (shift >> 8);
  LaneShift = shift;
}

uint32_t WINAPI CrcUpdate(const void* buffer, uint32_t length) {
  if (!buffer) {
    CrcRegister = 0xFFFFFFFFu;
    return 0;
  }
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  const uint32_t* t = CrcTable;
  uint32_t c = CrcRegister;
  for (; length >= kLanes * kLaneBytes; length -= kLanes * kLaneBytes, p += kLanes * kLaneBytes) {
    uint32_t c1 = 0, c2 = 0, c3 = 0;
    for (uint32_t i = 0; i < kLaneBytes; i += 8) {
      c = Fold8(c, p + i, t);
      c1 = Fold8(c1, p + kLaneBytes + i, t);
      c2 = Fold8(c2, p + 2 * kLaneBytes + i, t);
      c3 = Fold8(c3, p + 3 * kLaneBytes + i, t);
    }
    c = MultiplyModP(c, LaneShift) ^ c1;
    c = MultiplyModP(c, LaneShift) ^ c2;
    c = MultiplyModP(c, LaneShift) ^ c3;
  }
  for (; length >= 8; length -= 8, p += 8) c = Fold8(c, p, t);
  while (length--) c = t[(c ^ *p++) & 0xFF] ^ (c >> 8);
  CrcRegister = c;
  return c ^ 0xFFFFFFFFu;
}
