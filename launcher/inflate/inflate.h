// The DEFLATE decoder (RFC 1951): one block per call of DecodeBlock, into the sliding window
// (the first WindowSize bytes of Window), with full windows handed to FlushWindow. Its input
// comes from InputBuffer and RefillInput. Its state is part of Decoder (decoder_state.h); the
// extractor resets it before each entry.
#pragma once

#include <stdint.h>

#include "launcher/inflate/decoder_state.h"

// Results of the decoder: 0 or one of three negative codes, which the extractor passes on
// unchanged (ExtractEntry's result, ExtractStatus 2 unless AbortFlag is set). Several causes
// share a code; each cause has its own name below, so that every return says which it is.
enum DecodeResult {
  kDecodeOk = 0,  // the block was decoded to its end (or a table was built)

  // -1: the data cannot be decoded as it stands, or decoding was told to stop.
  kDecodeBadData = -1,
  kDecodeBadStoredLength = kDecodeBadData,  // a stored block's LEN and NLEN disagree
  kDecodeInvalidCode = kDecodeBadData,      // an unused code (op 255), a distance with no
                                            // distance code, a lit/len code with none
  kDecodeBadHeader = kDecodeBadData,        // HLIT > 286 or HDIST > 30, a code-length repeat
                                            // past the end, no code-length code at all
  kDecodeIncompleteCode = kDecodeBadData,   // a dynamic block's code leaves patterns unused
  kDecodeInputEnded = kDecodeBadData,       // input ran out (see inflate.cpp) or had a hole
  kDecodeAborted = kDecodeBadData,          // AbortFlag was seen set

  // -2: the decoder cannot go on, through no fault of the code lengths.
  kDecodeNoMemory = -2,                     // the table arena gave no memory for a table
  kDecodeReservedBlockType = kDecodeNoMemory,  // block type 3

  // -3: more codes of some length than that length has patterns; nothing was built.
  kDecodeOversubscribed = -3,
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

const int LitLookupBits = 9;   // root width of dynamic literal/length tables
const int DistLookupBits = 6;  // root width of dynamic distance tables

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
