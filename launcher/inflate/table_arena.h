// Bump allocator for the decoder's Huffman tables: blocks of ArenaBlockSize bytes from global
// memory, chained, all freed at once when the last live allocation is released. Its state is
// the Arena* fields of Decoder.
#pragma once

#include <stdint.h>

#include "launcher/inflate/decoder_state.h"

enum : uint32_t {
  ArenaBlockSize = 0x7FF0,  // 32,752 bytes per block, header included
};

// size > 0 bytes; null when the platform gives no block or the request cannot fit a block.
void* TableArenaAlloc(uint32_t size);
// Gives up one allocation; the last one frees every block.
void TableArenaRelease();
// Gives up every allocation still live, which frees every block: what the extractor does
// after an entry that ran to its end, so that a failed block's tables go too.
inline void TableArenaEmpty() {
  while (Decoder.ArenaLiveCount > 0) TableArenaRelease();
}
