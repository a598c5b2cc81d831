// The decoder's working blocks, obtained once at start-up and kept locked for the whole run.
#pragma once

#include <stdint.h>

#include "launcher/inflate/decoder_state.h"

enum : uint32_t {
  kWindowBlockSize = 65536,       // Window: the sliding window is its first 32,768 bytes
  kInputBufferSize = 32768 + 64,  // InputBuffer: refills never use the last 64 bytes
  kInputRefillMax = 32768,        // largest single refill
  kCrcTableSize = 1024,           // CrcTable: 256 entries
};

// Obtains Window, InputBuffer and CrcTable of Decoder (in that order, movable and locked)
// and fills the CRC tables. Returns 1, or 0 when a block could not be had (nothing is then left allocated).
int AllocWorkBuffers();
// Unlocks and frees Window, InputBuffer and CrcTable, in that order.
void FreeWorkBuffers();
