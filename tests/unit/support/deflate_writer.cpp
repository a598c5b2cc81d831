/*
 * Gathers bits in buffer_ from bit 0 upwards; all appends go through PutBits, which moves each
 * full byte to bytes_.
 */
#include "support/deflate_writer.h"

void DeflateWriter::PutBits(uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    buffer_ |= ((value >> i) & 1u) << count_;
    if (++count_ == 8) {
      bytes_.push_back(static_cast<uint8_t>(buffer_));
      buffer_ = 0;
      count_ = 0;
    }
  }
}

void DeflateWriter::PutCode(uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i) PutBits((code >> i) & 1u, 1);
}

void DeflateWriter::AlignToByte() {
  // With 3 bits pending this adds 5; on a boundary nothing, so Finish can be repeated.
  if (count_) PutBits(0, 8 - count_);
}

void DeflateWriter::PutByte(uint8_t byte) { PutBits(byte, 8); }

const std::vector<uint8_t>& DeflateWriter::Finish() {
  AlignToByte();
  return bytes_;
}
