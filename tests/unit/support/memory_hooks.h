// The decoder's two hooks (launcher/inflate/hooks.h) for every program that drives the
// decoder without the extractor (benchmarks, the profile harness, the differential fuzzer):
// the stream comes from memory in refills of a chosen size, and every flushed window goes to
// a sink. DecodeFromMemory then runs the extractor's own sequence over a whole stream. No C
// library: the profile harness links this without one.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Receives each flush: the first WindowPos bytes of Decoder.Window.
typedef void (*WindowSink)(const uint8_t* bytes, uint32_t n, void* context);

struct MemorySource {
  const uint8_t* next;  // stream bytes not yet handed to a refill
  size_t left;          // how many of them
  size_t piece;         // most bytes one refill hands over (kInputRefillMax, as the extractor)
  WindowSink sink;      // null: flushed bytes are dropped
  void* context;        // passed to the sink
};

// What RefillInput and FlushWindow work on. DecodeFromMemory sets it; a program that calls
// DecodeBlock itself sets it first.
extern MemorySource HookSource;

// Called after every block with its result and final-block flag (for checks between blocks).
typedef void (*BlockObserver)(int result, int isLast, void* context);

// Decodes `size` bytes of DEFLATE stream as ExtractEntry drives the decoder: the decoder's
// per-entry reset, TableEntryCount zeroed before each block, blocks until the last one or the
// first failure, the final flush after a last block, the table arena emptied. AbortFlag and the
// CRC register are the caller's. Returns kDecodeOk or the failing block's result.
int DecodeFromMemory(const uint8_t* stream, size_t size, size_t piece, WindowSink sink,
                     void* context, BlockObserver observer = nullptr);
