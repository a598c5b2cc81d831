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
//
// Where the processor multiplies without carries (PCLMULQDQ, checked at start-up), long
// buffers are folded 16 bytes at a time instead: a 16-byte block A and a block B that follows
// D bits later have, in front of whatever follows B, the CRC of the one block A * x^D + B
// mod P, and that product of A's two halves with x^(D + 32) and x^(D - 32) mod P takes two
// multiplications. The last folded block then goes through the tables like any other 16 bytes.
// Like the lanes, the fold is built on 64-bit hosts only: the 32-bit launcher spends its bytes
// elsewhere, and its CRC runs many times faster than its decoding either way.
#include "launcher/inflate/crc32.h"

#include "launcher/inflate/work_buffers.h"

#if defined(__x86_64__)
#include <cpuid.h>
#define TARN_CRC_CLMUL 1
#else
#define TARN_CRC_CLMUL 0
#endif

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
  const uint32_t (*const s)[256] = Decoder.CrcSlice;
  return s[6][c & 0xFF] ^ s[5][(c >> 8) & 0xFF] ^ s[4][(c >> 16) & 0xFF] ^ s[3][c >> 24] ^
         s[2][p[4]] ^ s[1][p[5]] ^ s[0][p[6]] ^ t[p[7]];
}

#if TARN_CRC_CLMUL
typedef long long Vector128 __attribute__((vector_size(16)));

// x^(D + 32) and x^(D - 32) mod P for a fold over D = 128 bits (the next block) and over
// D = 512 bits (four blocks on), reflected and shifted left by one so that the carry-less
// products of a block's reflected halves come out aligned with the block they fold into.
const uint32_t kFoldNext[4] = {0x751997D0u, 0x00000001u, 0xCCAA009Eu, 0x00000000u};
const uint32_t kFoldFour[4] = {0x54442BD4u, 0x00000001u, 0xC6E41596u, 0x00000001u};

__attribute__((target("pclmul,sse2"))) inline Vector128 Load16(const uint8_t* p) {
  Vector128 v;
  __builtin_memcpy(&v, p, 16);
  return v;
}

// x moved forward over D bits, then added to the block found there.
__attribute__((target("pclmul,sse2"))) inline Vector128 Fold(Vector128 x, Vector128 k,
                                                             Vector128 next) {
  return __builtin_ia32_pclmulqdq128(x, k, 0x00) ^ __builtin_ia32_pclmulqdq128(x, k, 0x11) ^ next;
}

// Folds the 16-byte blocks at p (blocks >= 2, the first one meeting the register c) into one
// block and returns the register after it: the CRC of everything folded. Four chains run side
// by side while there is enough input, since each multiplication waits for the one before.
__attribute__((target("pclmul,sse2"))) uint32_t FoldBlocks(uint32_t c, const uint8_t* p,
                                                           uint32_t blocks) {
  const Vector128 next = Load16(reinterpret_cast<const uint8_t*>(kFoldNext));
  Vector128 x = Load16(p) ^ Vector128{static_cast<long long>(c), 0};
  if (blocks >= 8) {
    const Vector128 four = Load16(reinterpret_cast<const uint8_t*>(kFoldFour));
    Vector128 y1 = Load16(p + 16), y2 = Load16(p + 32), y3 = Load16(p + 48);
    for (; blocks >= 8; blocks -= 4) {
      p += 64;
      x = Fold(x, four, Load16(p));
      y1 = Fold(y1, four, Load16(p + 16));
      y2 = Fold(y2, four, Load16(p + 32));
      y3 = Fold(y3, four, Load16(p + 48));
    }
    x = Fold(Fold(Fold(x, next, y1), next, y2), next, y3);
    p += 48;
    blocks -= 3;
  }
  while (--blocks) {
    p += 16;
    x = Fold(x, next, Load16(p));
  }
  uint8_t folded[16];
  __builtin_memcpy(folded, &x, 16);
  return Fold8(Fold8(0, folded, Decoder.CrcTable), folded + 8, Decoder.CrcTable);
}
#endif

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
    Decoder.CrcTable[i] = c;
  }
  const uint32_t* previous = Decoder.CrcTable;
  for (int k = 0; k < 7; ++k) {
    for (uint32_t i = 0; i < 256; ++i)
      Decoder.CrcSlice[k][i] = (previous[i] >> 8) ^ Decoder.CrcTable[previous[i] & 0xFF];
    previous = Decoder.CrcSlice[k];
  }
#if TARN_CRC_LANES
  // Running a register over a zero byte multiplies it by x^8; start from x^0.
  uint32_t shift = 0x80000000u;
  for (uint32_t i = 0; i < kLaneBytes; ++i) shift = Decoder.CrcTable[shift & 0xFF] ^ (shift >> 8);
  LaneShift = shift;
#endif
#if TARN_CRC_CLMUL
  unsigned a, b, c, d;
  Decoder.CrcFoldAvailable = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2);
#endif
}

uint32_t WINAPI CrcUpdate(const void* buffer, uint32_t length) {
  if (!buffer) {
    Decoder.CrcRegister = 0xFFFFFFFFu;
    return 0;
  }
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  const uint32_t* t = Decoder.CrcTable;
  uint32_t c = Decoder.CrcRegister;
#if TARN_CRC_CLMUL
  if (Decoder.CrcFoldAvailable && length >= 32) {
    const uint32_t blocks = length / 16;
    c = FoldBlocks(c, p, blocks);
    p += 16 * blocks;
    length -= 16 * blocks;
  }
#endif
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
  // Up to an end pointer, tested at the bottom: the launcher's -Oz then spends one compare
  // and one branch per step, where the length tested at the top took five instructions.
  if (length >= 8) {
    const uint8_t* const end = p + (length & ~7u);
    do c = Fold8(c, p, t);
    while ((p += 8) != end);
    length &= 7;
  }
  while (length--) c = t[(c ^ *p++) & 0xFF] ^ (c >> 8);
  Decoder.CrcRegister = c;
  return c ^ 0xFFFFFFFFu;
}
