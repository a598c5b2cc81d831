// Everything the decoder subsystem keeps between calls, in one process-wide structure: the
// bit input and window position of the entry being decoded, the three working blocks, the
// CRC-32 register and its tables, and the table arena. The launcher runs one extraction at a
// time on one thread, so one instance serves it; naming every access `Decoder.Field` shows a
// reader what a routine touches. ResetDecoder is the one reset of what belongs to one entry.
#pragma once

#include "launcher/host/platform.h"

struct DecoderState {
  // The tables derived from CrcTable: CrcSlice[k][b] is byte b followed by k + 1 zero bytes.
  // First, because the loop that fills it is shortest from the structure's own address.
  uint32_t CrcSlice[7][256];

  // Bit input and output position of the current entry (zero before each entry).
  uint32_t BitBuffer;        // input bits not yet used; the next bit is the lowest
  uint32_t BitCount;         // valid bits in BitBuffer
  uint32_t WindowPos;        // bytes in the window since the last flush, 0..WindowSize
  uint32_t InputPos;         // next unread byte of InputBuffer
  uint32_t InputCount;       // valid bytes in InputBuffer; the refill sets both
  uint32_t InputOverrun;     // bytes taken as 0xFF after the input ran out
  uint32_t TableEntryCount;  // entries of all tables built since it was last zeroed

  // Working blocks: obtained by AllocWorkBuffers, kept locked until FreeWorkBuffers.
  uint8_t* Window;           // decoded output; the sliding window is its first WindowSize bytes
  uint8_t* InputBuffer;      // compressed input, as the refill reads it
  uint32_t* CrcTable;        // CRC-32 table, reflected polynomial 0xEDB88320
  HGLOBAL WindowMemory;      // the platform handles of the three blocks, null when not held
  HGLOBAL InputBufferMemory;
  HGLOBAL CrcTableMemory;

  // CRC-32: the running register (inverted; a reset sets 0xFFFFFFFF, zero before the first
  // reset).
  uint32_t CrcRegister;
  int CrcFoldAvailable;      // nonzero: long buffers are folded with carry-less multiplication

  // Table arena: a chain of blocks that the decoder's Huffman tables are cut from.
  uint8_t* ArenaFirstBlock;   // first block of the chain, or null
  uint8_t* ArenaCurrentBlock; // block allocations are cut from (the newest)
  uint8_t* ArenaNextFree;     // first unused byte of the current block, or null
  int32_t ArenaLiveCount;     // allocations made and not yet released
};

extern DecoderState Decoder;

// Zeroes the bit input, the window and input positions and the overrun count of one entry;
// the working blocks, the window's contents, the CRC tables and the arena stay, and
// TableEntryCount is zeroed before each block. The extractor calls it before each entry, and
// so does every harness that drives the decoder itself.
inline void ResetDecoder() {
  Decoder.BitBuffer = Decoder.BitCount = Decoder.WindowPos = 0;
  Decoder.InputPos = Decoder.InputCount = Decoder.InputOverrun = 0;
}
