// CRC-32 as ZIP uses it (ISO 3309 / ITU-T V.42): reflected polynomial 0xEDB88320, register
// started at all ones and inverted on output. The register is process-wide and kept in its
// inverted form between calls, so one entry's data may be passed in any number of pieces.
//
// CrcTable is the classic one-byte table. For speed, seven more tables are derived from it so
// that eight bytes are folded in per step ("slicing by eight"): CrcSlice[k][b] is the CRC
// contribution of byte b followed by k + 1 zero bytes. And long buffers are split into four
// lanes of kLaneBytes that are run side by side, each lane from a zero register, so that the
// processor overlaps their table lookups; the lanes are then joined, using that the register
// after A then B is crc(B from zero) XOR (register after A) * x^(8 |B|) mod P. The lanes are
// built on 64-bit hosts only: in the 32-bit launcher their code costs more image bytes than
// their speed is worth.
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

#if defined(__x86_64__) || defined(__aarch64__)
#define TARN_CRC_LANES 1
#else
#define TARN_CRC_LANES 0
#endif

namespace {

const uint32_t kCrcPolynomial = 0xEDB88320u;
#if TARN_CRC_LANES
const uint32_t kLaneBytes = 4096;
const uint32_t kLanes = 4;

// x^(8 * kLaneBytes) mod P in the reflected representation (bit 31 is x^0): what a register
// is multiplied by when it is run over one lane of zero bytes.
uint32_t LaneShift;
#endif

// Four bytes as one little-endian word (the launcher and its hosts are little-endian).
inline uint32_t LoadLittle32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are read as little-endian");

// Eight bytes: the first four meet the register, the last four are looked up as they are.
inline uint32_t Fold8(uint32_t c, const uint8_t* p, const uint32_t* t) {
  c ^= LoadLittle32(p);
  return CrcSlice[6][c & 0xFF] ^ CrcSlice[5][(c >> 8) & 0xFF] ^ CrcSlice[4][(c >> 16) & 0xFF] ^
         CrcSlice[3][c >> 24] ^ CrcSlice[2][p[4]] ^ CrcSlice[1][p[5]] ^ CrcSlice[0][p[6]] ^
         t[p[7]];
}

#if TARN_CRC_LANES
// a * b mod P, both reflected.
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t term = 0x80000000u; term; term >>= 1) {  // x^0, x^1, ... of a
    if (a & term) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kCrcPolynomial : b >> 1;  // b *= x
  }
  return product;
}
#endif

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
#if TARN_CRC_LANES
  // Running a register over a zero byte multiplies it by x^8; start from x^0.
  uint32_t shift = 0x80000000u;
  for (uint32_t i = 0; i < kLaneBytes; ++i) shift = CrcTable[shift & 0xFF] ^ (shift >> 8);
  LaneShift = shift;
#endif
}

uint32_t WINAPI CrcUpdate(const void* buffer, uint32_t length) {
  if (!buffer) {
    CrcRegister = 0xFFFFFFFFu;
    return 0;
  }
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  const uint32_t* t = CrcTable;
  uint32_t c = CrcRegister;
#if TARN_CRC_LANES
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
#endif
  for (; length >= 8; length -= 8, p += 8) c = Fold8(c, p, t);
  while (length--) c = t[(c ^ *p++) & 0xFF] ^ (c >> 8);
  CrcRegister = c;
  return c ^ 0xFFFFFFFFu;
}
