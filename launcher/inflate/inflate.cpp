// The DEFLATE decoder (RFC 1951). DecodeBlock decodes one block into the sliding window; the
// extractor calls it until the last block and owns everything around it (refills, flushes,
// CRC). Huffman codes are decoded through multi-level lookup tables cut from the table arena.
//
// Bit input. Block headers, stored blocks and the code lengths of dynamic blocks read the
// process-wide BitBuffer/BitCount pair directly, one input byte at a time, exactly as far as
// each request needs (PullBits). Symbol decoding, the hot part, works on a local BitInput that
// may be wider (64 bits on 64-bit hosts). Two rules keep the wider buffer invisible:
//   - Bytes are taken many at a time only while at least a whole word is left in InputBuffer;
//     otherwise the local state is stored back and PullBits takes them one at a time. RefillInput
//     is therefore called at the same points, and as often, as in a decoder that only ever
//     reads byte by byte.
//   - On storing back, whole bytes that were taken from the current InputBuffer fill but not
//     used are handed back (InputPos moves back), so the rest always fits in 32 bits.
//
// Fast loop. While enough input is left in InputBuffer and enough room below the window's end
// that no refill and no flush can happen, FastSymbols decodes symbols without those checks,
// its bit buffer in registers; its budgets (FastBudget) follow from the format's limits and
// the bit word of the variant built. Near either end one symbol at a time is decoded with
// every request checked. AbortFlag changes only inside a refill or a flush,
// so one check before a fast loop stands for every symbol it decodes.
//
// Input that runs out. RefillInput answers -1 when nothing can be read, and the byte then
// reads as 0xFF. Looking ahead past the end of an entry's stream is normal and costs at most
// two bytes (no request is wider than 16 bits); InputOverrun counts such bytes. A block fails
// with kDecodeInputEnded when a third byte is taken past the end, when input appears again after
// a failed refill (the stream has a hole), or when a block ends having used any of those 0xFF
// bits. A truncated stream therefore always fails, and fails quickly.
#include "launcher/inflate/inflate.h"

#include "launcher/inflate/hooks.h"
#include "launcher/inflate/table_arena.h"
#include "launcher/inflate/work_buffers.h"

namespace {

// Results of BuildDecodeTable beside kDecodeOk.
const int kBuildIncomplete = kDecodeIncompleteCode;  // tables built, but the code is incomplete

// Bytes that a well-formed stream may take past its end while looking ahead.
const uint32_t kLookAheadBytes = 2;

// RFC 1951 §3.2.5: base lengths and extra bits of the literal/length symbols 257..287, and
// base distances and extra bits of the distance symbols 0..29. Filled once by FillBaseTables:
// a few bytes of code where the constant tables would take 244 bytes of the launcher's image.
uint16_t LengthBase[31], LengthExtra[31], DistBase[30], DistExtra[30];
// RFC 1951 §3.2.7: the order in which the code-length code's lengths are stored.
const uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

template <typename T, uint32_t N>
constexpr uint32_t CountOf(const T (&)[N]) { return N; }
static_assert(CountOf(LengthBase) == 31 && CountOf(LengthExtra) == 31, "lengths 257..287");
static_assert(CountOf(DistBase) == 30 && CountOf(DistExtra) == 30, "distances 0..29");
static_assert(CountOf(CodeLengthOrder) == 19, "code-length symbols 0..18");

// Code lengths of the fixed code (RFC 1951 §3.2.6).
const uint32_t kFixedLitCount = 288;
const uint32_t kFixedDistCount = 30;
const int kFixedLitBits = 7;
const int kFixedDistBits = 5;

// Dynamic block header limits (RFC 1951 §3.2.7).
const uint32_t kMaxLitCount = 286;
const uint32_t kMaxDistCount = 30;
const int kCodeLengthBits = 7;

const uint32_t kMaxCodeLength = 16;  // longest code length the table builder accepts

// The table builder's symbols sorted by code length, and the running offset of each length.
// Static rather than on the stack: the builder's frame then stays small enough for short
// addressing of its locals in the 32-bit launcher, and the builder is never re-entered.
uint16_t SortedSymbols[288];
uint32_t LengthOffset[kMaxCodeLength + 1];

// The code lengths of a fixed or dynamic block's two codes, static for the same reason.
uint32_t CodeLengths[kFixedLitCount + kFixedDistCount];
static_assert(kFixedLitCount + kFixedDistCount >= kMaxLitCount + kMaxDistCount, "room for both");

// The low n bits (n at most 16).
inline uint32_t LowBits(uint32_t n) { return (1u << n) - 1; }

// ---- Byte-wise bit input on the shared state (block headers, stored blocks, code lengths) ----

// Takes input bytes one at a time into BitBuffer until it holds `need` (at most 16) bits; the
// only caller of RefillInput. False when the input has run out for good.
__attribute__((noinline)) bool PullBits(uint32_t need) {
  while (Decoder.BitCount < need) {
    uint32_t byte;
    if (Decoder.InputPos < Decoder.InputCount) {
      byte = Decoder.InputBuffer[Decoder.InputPos++];
    } else {
      int next = RefillInput();
      if (next < 0) {
        if (++Decoder.InputOverrun > kLookAheadBytes) return false;
        byte = 0xFF;
      } else {
        if (Decoder.InputOverrun) return false;  // data after a failed refill: a hole in the stream
        byte = next & 0xFF;
      }
    }
    Decoder.BitBuffer |= byte << Decoder.BitCount;
    Decoder.BitCount += 8;
  }
  return true;
}

inline void DropBits(uint32_t n) {
  Decoder.BitBuffer >>= n;
  Decoder.BitCount -= n;
}

// The next n (at most 16) bits, or -1 when the input has run out for good.
__attribute__((noinline)) int32_t ReadBits(uint32_t n) {
  if (!PullBits(n)) return -1;
  uint32_t value = Decoder.BitBuffer & LowBits(n);
  DropBits(n);
  return static_cast<int32_t>(value);
}

// True when a block that just ended used bits that were only 0xFF stand-ins for missing
// input. Those bytes were the last ones taken, so they are the top 8 * InputOverrun bits.
inline bool UsedMissingInput(uint32_t count) { return count < 8 * Decoder.InputOverrun; }

// Returns whether AbortFlag is now set: the flush is where a failed write sets it.
__attribute__((noinline)) bool FlushFullWindow(uint32_t* w) {
  Decoder.WindowPos = WindowSize;
  FlushWindow();
  *w = 0;
  return SharedState.AbortFlag != 0;
}

// ---- Word-wise bit input in locals (symbol decoding) ----

// The two variants of the bit input and of match copying, chosen once here: 64-bit words on
// 64-bit hosts (tarnpkg and the tests), 32-bit words in the launcher (and in the narrow host
// builds that test its path). Code that differs between them asks Variant::kWide; the fast
// loop is one template instantiated for the variant built.
struct NarrowVariant {
  typedef uint32_t Word;
  static constexpr bool kWide = false;
};
struct WideVariant {
  typedef uint64_t Word;
  static constexpr bool kWide = true;
};
#if (defined(__x86_64__) || defined(__aarch64__)) && !defined(TARN_INFLATE_NARROW_BITS)
typedef WideVariant Variant;
#else
typedef NarrowVariant Variant;
#endif
typedef Variant::Word BitWord;

// The bit input of one routine, held in locals so that it stays in registers. Bits above
// `count` are either zero or the next input bits themselves (a wide fill leaves part of the
// byte after its last whole one there); StoreBits clears them.
struct BitInput {
  BitWord bits;         // input bits not yet used, next bit lowest
  uint32_t count;       // valid bits in `bits`
  const uint8_t* next;  // next byte of InputBuffer (InputPos while the routine runs)
  const uint8_t* end;   // end of the valid bytes of InputBuffer (InputCount)
};

// Bytes of InputBuffer from here up to `next` were taken during the current routine from the
// current fill, and so may be handed back. Kept out of BitInput: the hot loop has no register
// to spare for it.
const uint8_t* HandBackFrom;

BitInput LoadBits() {
  BitInput in = {Decoder.BitBuffer, Decoder.BitCount, Decoder.InputBuffer + Decoder.InputPos, Decoder.InputBuffer + Decoder.InputCount};
  HandBackFrom = in.next;
  return in;
}

// Hands back the whole bytes of the current fill that are still unused, then publishes the
// state. What stays is at most the bits carried in plus those of one byte-wise request.
void StoreBits(BitInput& in) {
  uint32_t back = in.count >> 3;
  if (back > static_cast<uint32_t>(in.next - HandBackFrom)) back = in.next - HandBackFrom;
  in.next -= back;
  in.count -= back * 8;
  Decoder.BitBuffer = static_cast<uint32_t>(in.bits) & (in.count < 32 ? LowBits(in.count) : ~0u);
  Decoder.BitCount = in.count;
  Decoder.InputPos = static_cast<uint32_t>(in.next - Decoder.InputBuffer);
}

// Takes as many whole bytes as fit; needs a whole word left in InputBuffer. The bits shifted
// in above the new count belong to the next byte, which the next fill ORs in again unchanged.
template <typename Word>
__attribute__((always_inline)) inline void FillWord(Word& bits, uint32_t& count, const uint8_t*& next) {
  const uint32_t wordBits = sizeof(Word) * 8;
  Word word;
  __builtin_memcpy(&word, next, sizeof(word));
  bits |= word << count;
  next += (wordBits - 1 - count) >> 3;
  count |= wordBits - 8;  // plus 8 bits for each byte taken
}

__attribute__((always_inline)) inline void FillWide(BitInput& in) { FillWord(in.bits, in.count, in.next); }

// Ensures `need` (at most 16) bits when fewer are there: a wide fill while a word is left,
// or else the byte-wise input. False when the input has run out for good.
__attribute__((noinline)) bool FillBits(BitInput& in, uint32_t need) {
  if (in.end - in.next >= static_cast<intptr_t>(sizeof(BitWord))) {
    FillWide(in);
    return true;
  }
  StoreBits(in);
  bool ok = PullBits(need);
  in = LoadBits();
  return ok;
}

// Ensures `need` (at most 16) bits. A refill may call out of the launcher (a disk prompt), so
// `aborted` is brought up to date after any fill.
__attribute__((always_inline)) inline bool EnsureBits(BitInput& in, uint32_t need, bool* aborted) {
  if (in.count >= need) return true;
  bool ok = FillBits(in, need);
  if (Variant::kWide) *aborted = SharedState.AbortFlag != 0;
  return ok;
}

__attribute__((always_inline)) inline void DiscardBits(BitInput& in, uint32_t n) {
  in.bits >>= n;
  in.count -= n;
}

__attribute__((always_inline)) inline uint32_t PeekBits(const BitInput& in, uint32_t mask) {
  return static_cast<uint32_t>(in.bits) & mask;
}

// Follows link entries into sub-tables until `entry` is a symbol; false on an invalid code.
// For symbols decoded one at a time (the fast loop follows links with FollowLinks).
bool ResolveLinks(BitInput& in, const DecodeEntry*& entry, bool* aborted) {
  while (entry->op > kOpLiteral) {
    if (entry->op == kOpInvalid) return false;
    DiscardBits(in, entry->bits);
    uint32_t width = entry->op - kOpLiteral;
    if (!EnsureBits(in, width, aborted)) return false;
    entry = &entry->next[PeekBits(in, LowBits(width))];
  }
  return true;
}

typedef BitWord CopyWord;  // matches are copied a bit-buffer word at a time

inline CopyWord LoadWord(const uint8_t* p) {
  CopyWord v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}

inline void StoreWord(uint8_t* p, CopyWord v) { __builtin_memcpy(p, &v, sizeof(v)); }

// Copies n bytes by whole words, where the destination runs at least a word ahead of the
// source or behind it (a copy across the wrap). Each word is read before it is written, and
// no write reaches a source byte that is still to be read, so this matches the byte-by-byte
// copy. The last word may run up to a word less one byte past the copy. Those bytes are
// history still needed by later distances, so they are saved first and put back; the block
// behind the sliding window (the upper half of Window) makes the word reads and writes there
// safe.
__attribute__((always_inline)) inline void CopyWords(uint8_t* dst, const uint8_t* src, uint32_t n) {
  uint8_t* const end = dst + n;
  const CopyWord behind = LoadWord(end);
  do {
    StoreWord(dst, LoadWord(src));
    dst += sizeof(CopyWord);
    src += sizeof(CopyWord);
  } while (dst < end);
  StoreWord(end, behind);
}

// Copies n bytes forwards within the sliding window, one byte after another as far as the
// result is concerned: where the destination runs less than a word ahead of the source,
// earlier output is repeated. Neither range may cross the end of the sliding window.
__attribute__((always_inline)) inline void CopyMatch(uint8_t* dst, const uint8_t* src, uint32_t n) {
  uintptr_t ahead = reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src);
  if (ahead >= sizeof(CopyWord)) {
    CopyWords(dst, src, n);
  } else if (!Variant::kWide && ahead != 0) {
    // 1..3 bytes behind: the first word, copied byte by byte, holds the repeating pattern
    // from its start; stored again every whole number of periods it lays down the rest.
    // The bytes past the copy are saved and put back as in CopyWords.
    static_assert(Variant::kWide || sizeof(CopyWord) == 4, "periods of 1, 2 and 3 bytes");
    uint8_t* const end = dst + n;
    const CopyWord behind = LoadWord(end);
    for (uint32_t i = 0; i < sizeof(CopyWord); ++i) dst[i] = src[i];
    const CopyWord pattern = LoadWord(dst);
    const uint32_t stride = ahead == 3 ? 3 : 4;
    while ((dst += stride) < end) StoreWord(dst, pattern);
    StoreWord(end, behind);
  } else if (!Variant::kWide) {
    // No distance: a distance of a whole window copies the bytes onto themselves.
  } else if (ahead == 1) {
    __builtin_memset(dst, *src, n);
  } else {
    while (n--) *dst++ = *src++;
  }
}

// A match whose source or destination crosses the end of the window: copied in chunks that
// cross it at neither, flushing the window whenever it is full. Returns the new position.
__attribute__((noinline)) uint32_t CopyAcrossEnd(uint32_t w, uint32_t from, uint32_t length, bool* aborted) {
  uint8_t* const window = Decoder.Window;
  for (;;) {
    uint32_t chunk = WindowSize - (from > w ? from : w);
    if (chunk > length) chunk = length;
    length -= chunk;
    CopyMatch(window + w, window + from, chunk);
    w += chunk;
    if (w == WindowSize) {
      const bool flagSet = FlushFullWindow(&w);
      if (Variant::kWide) *aborted = flagSet;
    }
    if (length == 0) return w;
    from = (from + chunk) & (WindowSize - 1);
  }
}

// Copies a match of `length` bytes from `distance` back, flushing a full window. No check
// against the output so far: a distance that reaches back before the entry's first byte
// copies whatever the window holds there.
__attribute__((always_inline)) inline uint32_t CopyDistance(uint8_t* window, uint32_t w, uint32_t distance,
                                                            uint32_t length, bool* aborted) {
  const uint32_t from = (w - distance) & (WindowSize - 1);
  // The 32-bit launcher keeps one copy of the copying code: the chunked copy serves every
  // match there.
  if (!Variant::kWide || (from > w ? from : w) + length > WindowSize)
    return CopyAcrossEnd(w, from, length, aborted);
  // The usual case: neither the source nor the destination reaches the window's end.
  CopyMatch(window + w, window + from, length);
  w += length;
  if (w == WindowSize) *aborted = FlushFullWindow(&w);
  return w;
}

__attribute__((noinline)) int EndOfSymbols(BitInput& in, uint32_t w) {
  if (UsedMissingInput(in.count)) return kDecodeInputEnded;
  Decoder.WindowPos = w;
  StoreBits(in);
  return kDecodeOk;
}

// ---- The fast loop and its budgets ----

// Limits of the format (RFC 1951 §3.2.5, §3.2.7) that the fast loop's budgets come from.
const uint32_t kMaxCodeBits = 15;         // longest literal/length or distance code
const uint32_t kMaxLengthExtraBits = 5;   // extra bits of a length
const uint32_t kMaxDistanceExtraBits = 13;  // extra bits of a distance
const uint32_t kMaxMatch = 258;           // longest match

// What the fast loop may take and give without a check, for the bit word of variant V. A fill
// (FillWord) leaves at least kFillBits in the buffer, taking at most kFillBytes whole bytes
// and reading a whole word. A literal/length code with its extra bits fits one fill, a
// distance code a second and its extra bits a third, so one symbol takes at most
// kSymbolInputBytes; the last fill may read kOverReadBytes beyond what it takes. One symbol
// writes at most kMaxMatch bytes.
template <typename V>
struct FastBudget {
  static constexpr uint32_t kFillBits = sizeof(typename V::Word) * 8 - 8;
  static constexpr uint32_t kFillBytes = kFillBits / 8;
  static constexpr uint32_t kFillsPerSymbol = 3;
  static constexpr uint32_t kSymbolInputBytes = kFillsPerSymbol * kFillBytes;
  static constexpr uint32_t kOverReadBytes = sizeof(typename V::Word) - kFillBytes;
  // Input bytes the fast loop needs left in InputBuffer to decode one more symbol.
  static constexpr intptr_t kFastInputBytes = kSymbolInputBytes + kOverReadBytes;
  static_assert(kMaxCodeBits + kMaxLengthExtraBits <= kFillBits, "first fill: code and length");
  static_assert(kMaxCodeBits <= kFillBits, "second fill: distance code");
  static_assert(kMaxDistanceExtraBits <= kFillBits, "third fill: distance extra bits");
};
static_assert(FastBudget<NarrowVariant>::kSymbolInputBytes == 9 &&
                  FastBudget<NarrowVariant>::kFastInputBytes == 10,
              "the launcher's budgets: three fills of at most 3 bytes, each reading 4");

// What FastSymbols returns beside kDecodeBadData.
const int kFastPaused = 1;  // stopped near the window's or the input's end
const int kFastEnded = 2;   // the end-of-block symbol was taken

// The fast loop is compiled at -Os inside the -Oz launcher (and as the rest where the build
// optimises for speed): -Oz keeps the bit buffer and its
// count in memory, -Os keeps them in registers, and scheduling for register pressure makes it
// 46 bytes shorter for 0.3 % more instructions. (-O1 and -O2 run 4-7 % more instructions on
// i686 and take 200 bytes more.) Loops and jumps stay unaligned, which saves the padding.
#if defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE_SIZE__)
#define TARN_INFLATE_FAST_CODE                                                                 \
  __attribute__((noinline, optimize("Os", "sched-pressure", "schedule-insns",                 \
                                    "no-align-functions", "no-align-jumps", "no-align-loops",  \
                                    "no-align-labels")))
#else
#define TARN_INFLATE_FAST_CODE __attribute__((noinline))
#endif

// Takes the bits of a link entry just looked up (op > kOpLiteral) and follows its links while
// a whole code is in `bits`; returns the op of the symbol, or kOpInvalid on an invalid code.
template <typename Word>
__attribute__((always_inline)) inline uint32_t FollowLinks(Word& bits, uint32_t& count, const DecodeEntry*& entry) {
  uint32_t op = entry->op;
  do {
    if (op == kOpInvalid) break;
    entry = &entry->next[bits & LowBits(op - kOpLiteral)];
    op = entry->op;
    bits >>= entry->bits;
    count -= entry->bits;
  } while (op > kOpLiteral);
  return op;
}

// The fast loop, with the bit input in locals so that it stays in registers. A fill leaves at
// least kFillBits (24 bits in the launcher): enough for a literal/length code and its extra
// bits, and after a second fill for a distance code; only a distance's extra bits may need a
// third. Symbols are decoded in rounds of as many as certainly fit: each takes at most
// kSymbolInputBytes of input and writes at most a longest match, so no refill and no flush can
// happen inside a round, and AbortFlag, checked before the loop is called, cannot change
// inside it. Counting symbols down costs less than testing both limits after each.
template <typename V>
TARN_INFLATE_FAST_CODE int FastSymbols(BitInput& in, uint32_t* w, const DecodeEntry* litTable,
                                       uint32_t litMask, const DecodeEntry* distTable,
                                       uint32_t distMask) {
  typedef FastBudget<V> Budget;
  typename V::Word bits = in.bits;
  uint32_t count = in.count;
  const uint8_t* next = in.next;
  uint8_t* const window = Decoder.Window;
  uint8_t* out = window + *w;
  int result = kFastPaused;
  for (;;) {
    // Round r may take (r - 1) * kSymbolInputBytes before its last symbol and then
    // kFastInputBytes at most; it may write r * kMaxMatch and must leave the window unfilled.
    const intptr_t input = in.end - Budget::kFastInputBytes - next;
    if (input < 0) break;
    uint32_t round = static_cast<uint32_t>(input) / Budget::kSymbolInputBytes + 1;
    const uint32_t room = static_cast<uint32_t>(window + WindowSize - 1 - out) / kMaxMatch;
    if (round > room) round = room;
    if (!round) break;
    do {
      // A fill where the bits are there already takes no byte and changes nothing, and costs
      // less than the test whether to make it.
      FillWord(bits, count, next);
      static_assert(kMaxCodeBits + kMaxLengthExtraBits <= Budget::kFillBits, "fill 1");
      const DecodeEntry* entry = &litTable[bits & litMask];
      bits >>= entry->bits;
      count -= entry->bits;
      uint32_t op = entry->op;
      if (op != kOpLiteral) {
        if (op > kOpLiteral && (op = FollowLinks(bits, count, entry)) == kOpInvalid) goto bad;
        if (op != kOpLiteral) {
          if (op == kOpEndOfBlock) {
            result = kFastEnded;
            goto done;
          }
          const uint32_t length = entry->value + static_cast<uint32_t>(bits & LowBits(op));
          bits >>= op;
          count -= op;
          if (count < kMaxCodeBits) FillWord(bits, count, next);
          static_assert(kMaxCodeBits <= Budget::kFillBits, "fill 2");
          entry = &distTable[bits & distMask];
          bits >>= entry->bits;
          count -= entry->bits;
          op = entry->op;
          if (op > kOpLiteral && (op = FollowLinks(bits, count, entry)) == kOpInvalid) goto bad;
          if (count < op) FillWord(bits, count, next);
          static_assert(kMaxDistanceExtraBits <= Budget::kFillBits, "fill 3");
          const uint32_t distance = entry->value + static_cast<uint32_t>(bits & LowBits(op));
          bits >>= op;
          count -= op;
          if (distance >= sizeof(CopyWord) && out - window >= static_cast<intptr_t>(distance)) {
            // Only the usual copy is inline: a source that wraps, or that runs less than a
            // word behind, takes the general one. The output cannot reach the window's end.
            CopyWords(out, out - distance, length);
            out += length;
          } else {
            const uint32_t at = static_cast<uint32_t>(out - window);
            bool unused;
            out = window + CopyAcrossEnd(at, (at - distance) & (WindowSize - 1), length, &unused);
          }
          continue;
        }
      }
      // A literal: the usual symbol falls straight through to the next.
      *out++ = static_cast<uint8_t>(entry->value);
      if (V::kWide) {
        // A wide fill holds several literals: those found in the root table are taken while a
        // whole code is left, without a fill, each counting as a symbol of the round.
        while (count >= kMaxCodeBits && round > 1) {
          entry = &litTable[bits & litMask];
          if (entry->op != kOpLiteral) break;
          bits >>= entry->bits;
          count -= entry->bits;
          *out++ = static_cast<uint8_t>(entry->value);
          --round;
        }
      }
    } while (--round);
  }
  goto done;
bad:
  result = kDecodeInvalidCode;
done:
  in.bits = bits;
  in.count = count;
  in.next = next;
  *w = static_cast<uint32_t>(out - window);
  return result;
}

}  // namespace

// Each base is the one before plus the span of the one before's extra bits. Lengths 257..264
// and distances 0..3 have none; from there every group of four lengths, or two distances,
// takes one bit more. Symbol 285 breaks the rule (258, no extra bits), and the fixed code
// also gives 286 and 287 a code: base 0 with the invalid op makes them a data error.
void FillBaseTables() {
  uint32_t length = 3, distance = 1;
  for (uint32_t i = 0; i < 30; ++i) {
    const uint32_t lengthExtra = i < 8 ? 0 : (i >> 2) - 1;
    const uint32_t distanceExtra = i < 4 ? 0 : (i >> 1) - 1;
    LengthBase[i] = static_cast<uint16_t>(length);
    LengthExtra[i] = static_cast<uint16_t>(lengthExtra);
    DistBase[i] = static_cast<uint16_t>(distance);
    DistExtra[i] = static_cast<uint16_t>(distanceExtra);
    length += 1u << lengthExtra;
    distance += 1u << distanceExtra;
  }
  LengthBase[28] = 258;
  LengthExtra[28] = 0;
  LengthBase[29] = LengthBase[30] = 0;
  LengthExtra[29] = LengthExtra[30] = kOpInvalid;
}

int DecodeBlock(int* isLast) {
  const int32_t last = ReadBits(1);
  *isLast = last != 0;  // no bit to be had (-1): no block may follow either
  if (last < 0) return kDecodeInputEnded;
  switch (ReadBits(2)) {
    case 0: return DecodeStoredBlock();
    case 1: return DecodeFixedBlock();
    case 2: return DecodeDynamicBlock();
    case 3: return kDecodeReservedBlockType;
    default: return kDecodeInputEnded;
  }
}

// RFC 1951 §3.2.4: LEN and NLEN at the next byte boundary, then LEN bytes as they are.
int DecodeStoredBlock() {
  DropBits(Decoder.BitCount & 7);
  int32_t length = ReadBits(16);
  if (length < 0) return kDecodeInputEnded;
  if ((ReadBits(16) ^ length) != 0xFFFF) return kDecodeBadStoredLength;  // also no bits (-1)
  uint8_t* const window = Decoder.Window;
  uint32_t w = Decoder.WindowPos;
  while (length > 0) {
    // AbortFlag changes only inside FlushWindow and RefillInput, so checking it before each
    // run of bytes copied without those calls is checking it before each byte.
    if (SharedState.AbortFlag) return kDecodeAborted;
    if (Decoder.BitCount == 0 && Decoder.InputPos < Decoder.InputCount) {
      uint32_t run = Decoder.InputCount - Decoder.InputPos;
      if (run > static_cast<uint32_t>(length)) run = length;
      if (run > WindowSize - w) run = WindowSize - w;
      __builtin_memcpy(window + w, Decoder.InputBuffer + Decoder.InputPos, run);
      Decoder.InputPos += run;
      w += run;
      length -= run;
    } else {
      // Bytes read ahead before the block began pass through the bit buffer.
      int32_t byte = ReadBits(8);
      if (byte < 0) return kDecodeInputEnded;
      window[w++] = static_cast<uint8_t>(byte);
      --length;
    }
    if (w == WindowSize) FlushFullWindow(&w);
  }
  if (UsedMissingInput(Decoder.BitCount)) return kDecodeInputEnded;
  Decoder.WindowPos = w;
  return kDecodeOk;
}

namespace {

// Builds the literal/length code from CodeLengths[0, litCount) and the distance code from the
// distCount lengths behind them, decodes the block's symbols, and releases both codes. The
// fixed distance code is incomplete by nature (30 codes of 5 bits leave two patterns, which
// decode as invalid); a dynamic one may be incomplete only as one code of length 1, which
// the builder accepts by itself. A code the builder refuses leaves no table behind (null), so
// releasing both covers every way out but one: when decoding fails, the tables stay counted in
// the arena until the extractor empties it.
int DecodeWithCodes(uint32_t litCount, uint32_t distCount, int litBits, int distBits, bool fixed) {
  DecodeEntry* lit;
  DecodeEntry* dist = nullptr;
  int result = BuildDecodeTable(litCount, 257, CodeLengths, LengthBase, LengthExtra, &lit, &litBits);
  if (result == kDecodeOk) {
    result = BuildDecodeTable(distCount, 0, CodeLengths + litCount, DistBase, DistExtra, &dist, &distBits);
    if (fixed && result == kBuildIncomplete) result = kDecodeOk;
    if (result == kDecodeOk && DecodeSymbols(lit, litBits, dist, distBits) != kDecodeOk)
      return kDecodeBadData;
  }
  ReleaseDecodeTable(lit);
  ReleaseDecodeTable(dist);
  return result;
}

}  // namespace

// RFC 1951 §3.2.6. The tables are built anew for every fixed block; they come from the arena,
// so this costs no platform allocation once the arena holds a block.
int DecodeFixedBlock() {
  uint32_t* const lengths = CodeLengths;
  for (uint32_t i = 0; i < kFixedLitCount + kFixedDistCount; ++i)
    lengths[i] = i >= kFixedLitCount ? 5 : i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return DecodeWithCodes(kFixedLitCount, kFixedDistCount, kFixedLitBits, kFixedDistBits, true);
}

// RFC 1951 §3.2.7: the code-length code, the code lengths, then the two codes.
int DecodeDynamicBlock() {
  // HLIT (5 bits), HDIST (5) and HCLEN (4) in one request: the same bytes are taken as for
  // three.
  const int32_t counts = ReadBits(14);
  if (counts < 0) return kDecodeInputEnded;
  const uint32_t litCount = 257 + (counts & 31);
  const uint32_t distCount = 1 + ((counts >> 5) & 31);
  const uint32_t clCount = 4 + (counts >> 10);
  if (litCount > kMaxLitCount || distCount > kMaxDistCount) return kDecodeBadHeader;

  uint32_t* const lengths = CodeLengths;
  for (uint32_t i = 0; i < 19; ++i) {
    int32_t length = 0;
    if (i < clCount && (length = ReadBits(3)) < 0) return kDecodeInputEnded;
    lengths[CodeLengthOrder[i]] = length;
  }
  DecodeEntry* cl;
  int clBits = kCodeLengthBits;
  int result = BuildDecodeTable(19, 19, lengths, nullptr, nullptr, &cl, &clBits);
  if (result != kDecodeOk) {
    ReleaseDecodeTable(cl);  // an incomplete code's tables; null when none were left
    return result;
  }
  if (!cl) return kDecodeBadHeader;  // no code-length code at all: nothing to look up in

  // Code lengths are at most 7 bits, so the root table covers them all. The entry's op is not
  // examined: a lone code of length 1 pads its table with an entry that repeats its value.
  const uint32_t total = litCount + distCount;
  uint32_t i = 0, last = 0;
  while (i < total) {
    if (!PullBits(clBits)) return kDecodeInputEnded;
    const DecodeEntry& entry = cl[Decoder.BitBuffer & LowBits(clBits)];
    DropBits(entry.bits);
    const uint32_t symbol = entry.value;
    if (symbol < 16) {
      lengths[i++] = last = symbol;
      continue;
    }
    // 16: the previous length 3..6 times (0 before any length was read); 17: zero 3..10
    // times; 18: zero 11..138 times.
    const int32_t extra = ReadBits(symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
    if (extra < 0) return kDecodeInputEnded;
    uint32_t repeat = extra + (symbol == 18 ? 11 : 3);
    if (symbol != 16) last = 0;
    if (repeat > total - i) return kDecodeBadHeader;
    while (repeat--) lengths[i++] = last;
  }
  ReleaseDecodeTable(cl);
  return DecodeWithCodes(litCount, distCount, LitLookupBits, DistLookupBits, false);
}

// RFC 1951 §3.2.5: literal/length symbols, each length followed by a distance, up to the
// end-of-block symbol.
int DecodeSymbols(DecodeEntry* litTable, int litBits, DecodeEntry* distTable, int distBits) {
  // A code without any codes has no table; looking a symbol up in it is a data error. For the
  // distance code a table of one invalid entry stands in, so that no lookup needs a test.
  if (!litTable) return kDecodeInvalidCode;
  static const DecodeEntry kNoCodes = {nullptr, 0, 0, kOpInvalid};
  if (!distTable) distTable = const_cast<DecodeEntry*>(&kNoCodes);
  const uint32_t litMask = LowBits(litBits);
  const uint32_t distMask = LowBits(distBits);
  uint8_t* const window = Decoder.Window;
  uint32_t w = Decoder.WindowPos;
  BitInput in = LoadBits();
  // AbortFlag is checked before every literal/length symbol. It changes only inside the calls
  // this loop makes (FlushWindow, and RefillInput on the byte-wise input path), so a copy
  // brought up to date after each of them is the flag itself. The 32-bit launcher reads the
  // flag itself instead: fewer bytes than keeping the copy up to date.
  bool aborted = SharedState.AbortFlag != 0;
  for (;;) {
    if (Variant::kWide ? aborted : SharedState.AbortFlag != 0) return kDecodeAborted;
    const DecodeEntry* entry;
    uint32_t op;
    // Far enough from the window's end and the input's end, the fast loop decodes without
    // those checks.
    if (w < WindowSize - kMaxMatch &&
        in.end - in.next >= FastBudget<Variant>::kFastInputBytes) {
      static_assert(kMaxMatch < WindowSize, "a longest match fits below the window's end");
      const int fast = FastSymbols<Variant>(in, &w, litTable, litMask, distTable, distMask);
      if (fast == kFastEnded) return EndOfSymbols(in, w);
      if (fast != kFastPaused) return fast;
    }
    // One symbol, each request checked: near the window's end and the input's end.
    if (!EnsureBits(in, litBits, &aborted)) return kDecodeInputEnded;
    entry = &litTable[PeekBits(in, litMask)];
    if (entry->op > kOpLiteral && !ResolveLinks(in, entry, &aborted)) return kDecodeBadData;
    DiscardBits(in, entry->bits);
    op = entry->op;
    if (op == kOpLiteral) {
      window[w++] = static_cast<uint8_t>(entry->value);
      if (w == WindowSize) aborted = FlushFullWindow(&w);
      continue;
    }
    if (op == kOpEndOfBlock) return EndOfSymbols(in, w);
    if (!EnsureBits(in, op, &aborted)) return kDecodeInputEnded;
    const uint32_t length = entry->value + PeekBits(in, LowBits(op));
    DiscardBits(in, op);

    if (!EnsureBits(in, distBits, &aborted)) return kDecodeInputEnded;
    entry = &distTable[PeekBits(in, distMask)];
    if (entry->op > kOpLiteral && !ResolveLinks(in, entry, &aborted)) return kDecodeBadData;
    DiscardBits(in, entry->bits);
    op = entry->op;
    if (!EnsureBits(in, op, &aborted)) return kDecodeInputEnded;
    const uint32_t distance = entry->value + PeekBits(in, LowBits(op));
    DiscardBits(in, op);
    w = CopyDistance(window, w, distance, length, &aborted);
  }
}

// Builds the lookup tables of one canonical Huffman code (RFC 1951 §3.2.2).
//
// The root table is indexed by the first l input bits (l = the wanted width, clamped to the
// shortest and longest code lengths); longer codes continue in sub-tables reached through link
// entries. Codes are taken in canonical order (by length, then by symbol) while a bit-reversed
// counter gives each code's table index, since the input is read least significant bit first.
// Each code walks down from the root through the links its first bits lead to; a table that
// is not there yet is made on the way (a new table holds no links: its ops are cleared). The
// first code below a new link is its prefix followed by zeros, so the link's index is the
// code's next l bits. Patterns that no symbol uses become padding codes of the longest length,
// which decode as invalid. All tables of one code form a chain through their chain entries
// (the entry just before each table), so that ReleaseDecodeTable finds them all from the root.
int BuildDecodeTable(uint32_t count, uint32_t simpleCount, const uint32_t* lengths,
                     const uint16_t* baseValues, const uint16_t* extraBits, DecodeEntry** table,
                     int* lookupBits) {
  // Loops here test at the bottom: every one runs at least once, and the launcher's -Oz would
  // otherwise test at the top and jump back from the bottom, two branches a turn.
  uint32_t lengthCount[kMaxCodeLength + 1] = {};
  uint32_t s = 0;
  do ++lengthCount[lengths[s]];
  while (++s < count);
  *table = nullptr;
  if (lengthCount[0] == count) {  // no codes at all: no table
    *lookupBits = 0;
    return kDecodeOk;
  }
  uint32_t shortest = 1, longest = kMaxCodeLength;
  while (!lengthCount[shortest]) ++shortest;
  while (!lengthCount[longest]) --longest;
  int rootBits = *lookupBits;
  if (rootBits < static_cast<int>(shortest)) rootBits = shortest;
  if (rootBits > static_cast<int>(longest)) rootBits = longest;
  *lookupBits = rootBits;
  const uint32_t l = rootBits;

  // Check the counts against the patterns each length has; what is left over at the longest
  // length becomes padding codes. Symbols are sorted by code length, in symbol order within a
  // length, through the running offset of each length.
  int32_t unused = 1;
  uint32_t symbolCount = 0;
  for (uint32_t k = 1; k <= kMaxCodeLength; ++k) {
    unused = unused * 2 - lengthCount[k];
    if (unused < 0) return kDecodeOversubscribed;
    LengthOffset[k] = symbolCount;
    symbolCount += lengthCount[k];
  }
  unused >>= kMaxCodeLength - longest;  // counted in patterns of the longest length
  s = 0;
  do
    if (lengths[s]) SortedSymbols[LengthOffset[lengths[s]]++] = static_cast<uint16_t>(s);
  while (++s < count);
  lengthCount[longest] += unused;

  uint32_t value = 0, op = 0;  // of the entry made last: a padding code keeps its value
  DecodeEntry* newest = nullptr;  // table made last, to chain the next one behind it
  const uint16_t* symbol = SortedSymbols;
  uint32_t code = 0;  // the current code, bit-reversed: its table index
  for (uint32_t k = shortest; k <= longest; ++k) {
    for (uint32_t left = lengthCount[k]; left > 0; --left) {
      DecodeEntry* link = nullptr;  // the entry that leads to `current`
      DecodeEntry* current = *table;
      uint32_t width = l;
      uint32_t done = 0;  // code bits handled by the tables above `current`
      for (;;) {
        if (!current) {
          // Width of the new table: k - done bits, widened while the patterns left over at
          // each further length are not yet used up, but never past l or the longest code.
          uint32_t limit = longest - done;
          if (limit > l) limit = l;
          width = k - done;
          uint32_t patterns = 1u << width;
          if (patterns > left) {
            patterns -= left;
            for (uint32_t length = k; width < limit;) {
              ++width;
              ++length;
              patterns <<= 1;
              if (patterns <= lengthCount[length]) break;
              patterns -= lengthCount[length];
            }
          }
          const uint32_t size = 1u << width;
          DecodeEntry* block = static_cast<DecodeEntry*>(TableArenaAlloc((size + 1) * sizeof(DecodeEntry)));
          if (!block) {
            ReleaseDecodeTable(*table);
            *table = nullptr;
            return kDecodeNoMemory;
          }
          Decoder.TableEntryCount += size + 1;
          block->next = nullptr;  // the chain entry
          current = block + 1;
          uint32_t i = 0;
          do current[i].op = 0;
          while (++i < size);
          if (newest)
            newest[-1].next = current;
          else
            *table = current;
          newest = current;
          if (link) {
            link->next = current;
            link->bits = static_cast<uint8_t>(l);
            link->op = static_cast<uint8_t>(kOpLiteral + width);
          }
        }
        if (k - done <= l) break;
        link = &current[(code >> done) & LowBits(l)];
        done += l;
        current = nullptr;
        if (link->op > kOpLiteral) {
          current = link->next;
          width = link->op - kOpLiteral;
        }
      }

      if (symbol == SortedSymbols + symbolCount) {
        op = kOpInvalid;  // padding code; the value stays as it was
      } else if (*symbol < simpleCount) {
        value = *symbol;
        op = *symbol == 256 ? kOpEndOfBlock : kOpLiteral;
        ++symbol;
      } else {
        value = baseValues[*symbol - simpleCount];
        op = extraBits[*symbol - simpleCount] & 0xFF;
        ++symbol;
      }
      // Every index of the current table whose low bits are this code gets the entry. Its
      // value, bits and op go in as one word, as they lie in memory (little-endian).
      const uint32_t fields = value | (k - done) << 16 | op << 24;
      DecodeEntry* const tableEnd = current + (1u << width);
      const uint32_t step = 1u << (k - done);
      DecodeEntry* at = current + (code >> done);
      do {
        at->next = nullptr;
        __builtin_memcpy(&at->value, &fields, sizeof(fields));
      } while ((at += step) < tableEnd);

      // Next code of k bits, counting in bit-reversed order.
      uint32_t bit = 1u << (k - 1);
      while (code & bit) {
        code ^= bit;
        bit >>= 1;
      }
      code ^= bit;
    }
  }
  // A single code of length 1 is accepted although it leaves one pattern unused.
  return unused != 0 && longest != 1 ? kBuildIncomplete : kDecodeOk;
}

void ReleaseDecodeTable(DecodeEntry* table) {
  while (table) {
    DecodeEntry* next = table[-1].next;
    TableArenaRelease();
    table = next;
  }
}
