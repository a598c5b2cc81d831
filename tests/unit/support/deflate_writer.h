// Builds DEFLATE streams bit by bit for tests (RFC 1951 bit order: fields LSB first,
// Huffman codes MSB first).
#pragma once

#include <cstdint>
#include <vector>

class DeflateWriter {
 public:
  // Appends the low `count` bits of `value`, least significant first (header fields, extra bits).
  void PutBits(uint32_t value, int count);
  // Appends a Huffman code of `length` bits, most significant bit first.
  void PutCode(uint32_t code, int length);
  // Pads with zero bits to the next byte boundary.
  void AlignToByte();
  void PutByte(uint8_t byte);
  const std::vector<uint8_t>& Finish();

 private:
  std::vector<uint8_t> bytes_;
  uint32_t buffer_ = 0;
  int count_ = 0;
};
