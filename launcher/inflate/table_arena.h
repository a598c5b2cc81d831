// Bump allocator for the decoder's Huffman tables: blocks of ArenaBlockSize bytes from global
// memory, chained, all freed at once when the last live allocation is released.
#pragma once

#include <stdint.h>

enum : uint32_t {
  ArenaBlockSize = 0x7FF0,  // 32,752 bytes per block, header included
};

extern uint8_t* ArenaFirstBlock;   // first block of the chain, or null
extern uint8_t* ArenaCurrentBlock; // block allocations are cut from (the newest)
extern uint8_t* ArenaNextFree;     // first unused byte of the current block, or null
extern int32_t ArenaLiveCount;     // allocations made and not yet released

// size > 0 bytes; null when the platform gives no block or the request cannot fit a block.
void* TableArenaAlloc(uint32_t size);
// Gives up one allocation; the last one frees every block.
void TableArenaRelease();
