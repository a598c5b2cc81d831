// Hand-built DEFLATE blocks on top of DeflateWriter: canonical codes from code lengths
// (RFC 1951 §3.2.2), length/distance symbols with their extra bits (§3.2.5), stored, fixed
// (§3.2.6) and dynamic (§3.2.7) blocks. Every field can be set wrong on purpose. Header-only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "support/deflate_writer.h"

namespace blocks {

using Lengths = std::vector<uint32_t>;

// RFC 1951 §3.2.5, kept here independently of the decoder's own tables.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A prefix code: each symbol's length and canonical code.
struct Code {
  Lengths lengths;
  std::vector<uint32_t> codes;
  explicit Code(Lengths l) : lengths(std::move(l)), codes(lengths.size()) {
    uint32_t count[17] = {}, next[17] = {};
    for (uint32_t len : lengths)
      if (len) ++count[len];
    for (uint32_t bits = 1, code = 0; bits <= 16; ++bits) {
      code = (code + count[bits - 1]) << 1;
      next[bits] = code;
    }
    for (size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s]) codes[s] = next[lengths[s]]++;
  }
  void Put(DeflateWriter& w, uint32_t symbol) const { w.PutCode(codes[symbol], static_cast<int>(lengths[symbol])); }
};

inline Code FixedLitCode() {
  Lengths l(288);
  for (uint32_t s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return Code(l);
}
inline Code FixedDistCode() { return Code(Lengths(32, 5)); }  // 30 and 31 included

// One symbol of a Huffman block: a literal, a match, the end of block, or a raw symbol.
struct Symbol {
  enum Kind { kLiteral, kMatch, kEnd, kRawLit, kBits } kind;
  uint32_t a = 0, b = 0;  // literal / length / symbol / code, distance / code length
};
inline Symbol Lit(uint8_t byte) { return {Symbol::kLiteral, byte, 0}; }
inline Symbol Match(uint32_t length, uint32_t distance) { return {Symbol::kMatch, length, distance}; }
inline Symbol End() { return {Symbol::kEnd, 0, 0}; }
// Any literal/length symbol, without extra bits.
inline Symbol RawLit(uint32_t symbol) { return {Symbol::kRawLit, symbol, 0}; }
// A Huffman code as it stands (most significant bit first), e.g. a pattern no symbol owns.
inline Symbol Bits(uint32_t code, uint32_t length) { return {Symbol::kBits, code, length}; }

inline void PutLength(DeflateWriter& w, const Code& lit, uint32_t length) {
  int i = 28;
  while (kLengthBase[i] > length) --i;
  lit.Put(w, 257 + i);
  w.PutBits(length - kLengthBase[i], kLengthExtra[i]);
}

inline void PutSymbols(DeflateWriter& w, const Code& lit, const Code& dist, const std::vector<Symbol>& symbols) {
  for (const Symbol& s : symbols) {
    switch (s.kind) {
      case Symbol::kLiteral: lit.Put(w, s.a); break;
      case Symbol::kEnd: lit.Put(w, 256); break;
      case Symbol::kRawLit: lit.Put(w, s.a); break;
      case Symbol::kBits: w.PutCode(s.a, static_cast<int>(s.b)); break;
      case Symbol::kMatch: {
        PutLength(w, lit, s.a);
        int i = 29;
        while (kDistBase[i] > s.b) --i;
        dist.Put(w, i);
        w.PutBits(s.b - kDistBase[i], kDistExtra[i]);
        break;
      }
    }
  }
}

inline void PutStored(DeflateWriter& w, bool last, const std::vector<uint8_t>& bytes,
                      int complement = -1) {
  w.PutBits(last, 1);
  w.PutBits(0, 2);
  w.AlignToByte();
  const uint32_t len = static_cast<uint32_t>(bytes.size());
  w.PutBits(len, 16);
  w.PutBits(complement < 0 ? ~len & 0xFFFF : static_cast<uint32_t>(complement), 16);
  for (uint8_t b : bytes) w.PutByte(b);
}

inline void PutFixed(DeflateWriter& w, bool last, const std::vector<Symbol>& symbols) {
  w.PutBits(last, 1);
  w.PutBits(1, 2);
  PutSymbols(w, FixedLitCode(), FixedDistCode(), symbols);
}

// The dynamic header. By default the code-length code gives symbols 0..12 four bits and
// 13..18 five (a complete code), and the lengths are sent one symbol each.
struct Header {
  int hlit = -1, hdist = -1;                                  // field values; -1: from the lengths
  Lengths clLengths;                                          // by symbol; empty: the default
  std::vector<std::pair<uint32_t, uint32_t>> clSymbols;       // (symbol, extra value); empty: plain
};

inline void PutDynamic(DeflateWriter& w, bool last, const Lengths& lit, const Lengths& dist,
                       const std::vector<Symbol>& symbols, Header h = {}) {
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.PutBits(last, 1);
  w.PutBits(2, 2);
  w.PutBits(h.hlit >= 0 ? h.hlit : static_cast<int>(lit.size()) - 257, 5);
  w.PutBits(h.hdist >= 0 ? h.hdist : static_cast<int>(dist.size()) - 1, 5);
  w.PutBits(15, 4);  // all 19 code-length code lengths
  Lengths cl = h.clLengths;
  if (cl.empty())
    for (uint32_t s = 0; s < 19; ++s) cl.push_back(s < 13 ? 4 : 5);
  for (uint8_t s : kOrder) w.PutBits(cl[s], 3);
  const Code clCode(cl);
  if (h.clSymbols.empty()) {
    for (uint32_t len : lit) clCode.Put(w, len);
    for (uint32_t len : dist) clCode.Put(w, len);
  } else {
    for (auto [symbol, extra] : h.clSymbols) {
      clCode.Put(w, symbol);
      if (symbol >= 16) w.PutBits(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
    }
  }
  PutSymbols(w, Code(lit), Code(dist), symbols);
}

// A complete literal/length code over symbols 0..285 with the first `skip` symbols left
// without a code: the first ones 8 bits, the rest 9 (2 * eights + nines = 512).
inline Lengths CompleteLitLengths(uint32_t skip = 0) {
  const uint32_t coded = 286 - skip, eights = 512 - coded;
  Lengths l(286, 0);
  for (uint32_t s = skip; s < 286; ++s) l[s] = s < skip + eights ? 8 : 9;
  return l;
}

// Code-length symbols that send `lengths` one symbol each.
inline std::vector<std::pair<uint32_t, uint32_t>> PlainClSymbols(const Lengths& lengths) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t len : lengths) out.push_back({len, 0});
  return out;
}

}  // namespace blocks
