// The DEFLATE decoder (RFC 1951): one block per call of DecodeBlock, into the sliding window
// (the first WindowSize bytes of Window), with full windows handed to FlushWindow. Its input
// comes from InputBuffer and RefillInput. All of its state is process-wide; the extractor
// resets it before each entry.
#pragma once

#include <stdint.h>

// Results of the decoder.
enum {
  kDecodeOk = 0,               // the block was decoded to its end (or a table was built)
  kDecodeBadData = -1,         // invalid or incomplete code, bad stored length, abort seen,
                               // input that ran out, a distance lookup with no table
  kDecodeNoMemory = -2,        // no memory for a table; also block type 3
  kDecodeOversubscribed = -3,  // more codes of some length than it has patterns
};

enum : uint32_t { WindowSize = 32768 };

// One entry of a decoding table.
struct DecodeEntry {
  DecodeEntry* next;  // sub-table of a link entry; chain link in a table's chain entry
  uint16_t value;     // literal or symbol, or base length or distance
  uint8_t bits;       // code bits this entry accounts for in its own table
  uint8_t op;         // 0..13 extra bits; 15 end of block; 16 literal; 17..31 link; 255 invalid
};

enum : uint8_t {
  kOpEndOfBlock = 15,
  kOpLiteral = 16,
  kOpInvalid = 255,
};

extern uint32_t BitBuffer;       // input bits not yet used; the next bit is the lowest
extern uint32_t BitCount;        // valid bits in BitBuffer
extern uint32_t WindowPos;       // bytes in the window since the last flush, 0..WindowSize
extern uint32_t InputPos;        // next unread byte of InputBuffer
extern uint32_t InputCount;      // valid bytes in InputBuffer
extern uint32_t TableEntryCount; // entries of all tables built since the extractor zeroed it
extern uint32_t InputOverrun;    // bytes taken as 0xFF after the input ran out; reset per entry
extern const int LitLookupBits;  // 9: root width of dynamic literal/length tables
extern const int DistLookupBits; // 6: root width of dynamic distance tables

// Derives the length and distance base tables; AllocWorkBuffers calls it once.
void FillBaseTables();
int DecodeBlock(int* isLast);
int DecodeStoredBlock();
int DecodeFixedBlock();
int DecodeDynamicBlock();
int DecodeSymbols(DecodeEntry* litTable, int litBits, DecodeEntry* distTable, int distBits);
int BuildDecodeTable(uint32_t count, uint32_t simpleCount, const uint32_t* lengths,
                     const uint16_t* baseValues, const uint16_t* extraBits, DecodeEntry** table,
                     int* lookupBits);
void ReleaseDecodeTable(DecodeEntry* table);
