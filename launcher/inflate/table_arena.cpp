// The table arena: the decoder's Huffman tables are cut one after another from blocks of
// ArenaBlockSize bytes. Nothing is freed until the last live allocation is released; then
// the whole chain of blocks goes back to the platform in one walk.
#include "launcher/inflate/table_arena.h"

#include "launcher/host/platform.h"

namespace {

// Every block starts with this header; allocations follow it without padding.
struct ArenaBlockHeader {
  HGLOBAL handle;  // the block's platform memory handle
  uint8_t* next;   // next block of the chain, or null
};

// The largest request one block can serve: 32,744 bytes in the 32-bit launcher.
const uint32_t kArenaBlockPayload = ArenaBlockSize - sizeof(ArenaBlockHeader);

}  // namespace

void* TableArenaAlloc(uint32_t size) {
  if (Decoder.ArenaNextFree) {
    // A request equal to the space left does not fit: it starts a new block.
    intptr_t left = (Decoder.ArenaCurrentBlock + ArenaBlockSize) - Decoder.ArenaNextFree;
    if (left > static_cast<intptr_t>(size)) {
      uint8_t* allocation = Decoder.ArenaNextFree;
      Decoder.ArenaNextFree += size;
      ++Decoder.ArenaLiveCount;
      return allocation;
    }
  }
  // A request that no block could hold gets nothing rather than memory past a block's end.
  // A refused request is not counted as live, so the caller's releases stay in step.
  if (size > kArenaBlockPayload) return nullptr;
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, ArenaBlockSize);
  if (!handle) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(GlobalLock(handle));
  if (!block) {
    GlobalFree(handle);
    return nullptr;
  }
  ArenaBlockHeader* header = reinterpret_cast<ArenaBlockHeader*>(block);
  header->handle = handle;
  header->next = nullptr;
  if (!Decoder.ArenaFirstBlock)
    Decoder.ArenaFirstBlock = block;
  else
    reinterpret_cast<ArenaBlockHeader*>(Decoder.ArenaCurrentBlock)->next = block;
  Decoder.ArenaCurrentBlock = block;
  uint8_t* allocation = block + sizeof(ArenaBlockHeader);
  Decoder.ArenaNextFree = allocation + size;
  ++Decoder.ArenaLiveCount;
  return allocation;
}

void TableArenaRelease() {
  if (--Decoder.ArenaLiveCount != 0) return;
  uint8_t* block = Decoder.ArenaFirstBlock;
  while (block) {
    // Read the header before the block goes away.
    ArenaBlockHeader* header = reinterpret_cast<ArenaBlockHeader*>(block);
    HGLOBAL handle = header->handle;
    block = header->next;
    GlobalUnlock(handle);
    GlobalFree(handle);
  }
  Decoder.ArenaNextFree = nullptr;
  Decoder.ArenaCurrentBlock = nullptr;
  Decoder.ArenaFirstBlock = nullptr;
}
