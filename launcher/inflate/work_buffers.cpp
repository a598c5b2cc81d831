// The decoder's three working blocks. Each is a movable global block, locked once and kept
// locked until the end of the run; the handles are kept here so that they can be freed.
#include "launcher/inflate/work_buffers.h"

#include "launcher/host/platform.h"
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/inflate.h"

uint8_t* Window;
uint8_t* InputBuffer;
uint32_t* CrcTable;

namespace {

// Handles of the three blocks, in the order they are obtained and freed.
HGLOBAL WindowMemory;
HGLOBAL InputBufferMemory;
HGLOBAL CrcTableMemory;

// Obtains one movable block and locks it. On failure nothing stays allocated and the
// handle and address are both null.
void* LockNewBlock(HGLOBAL* handle, uint32_t size) {
  *handle = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!*handle) return nullptr;
  void* address = GlobalLock(*handle);
  if (!address) {
    GlobalFree(*handle);
    *handle = nullptr;
  }
  return address;
}

void UnlockAndFree(HGLOBAL* handle) {
  if (!*handle) return;  // never obtained (a failed start) or already freed
  GlobalUnlock(*handle);
  GlobalFree(*handle);
  *handle = nullptr;
}

}  // namespace

int AllocWorkBuffers() {
  Window = static_cast<uint8_t*>(LockNewBlock(&WindowMemory, kWindowBlockSize));
  InputBuffer = static_cast<uint8_t*>(LockNewBlock(&InputBufferMemory, kInputBufferSize));
  CrcTable = static_cast<uint32_t*>(LockNewBlock(&CrcTableMemory, kCrcTableSize));
  if (!Window || !InputBuffer || !CrcTable) {
    FreeWorkBuffers();
    return 0;
  }
  BuildCrcTables();
  FillBaseTables();
  return 1;
}

void FreeWorkBuffers() {
  UnlockAndFree(&WindowMemory);
  UnlockAndFree(&InputBufferMemory);
  UnlockAndFree(&CrcTableMemory);
  Window = nullptr;
  InputBuffer = nullptr;
  CrcTable = nullptr;
}
