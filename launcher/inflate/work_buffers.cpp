// The decoder's three working blocks. Each is a movable global block, locked once and kept
// locked until the end of the run; their handles are kept beside them in Decoder so that they
// can be freed.
#include "launcher/inflate/work_buffers.h"

#include "launcher/host/platform.h"
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/inflate.h"

namespace {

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
  Decoder.Window = static_cast<uint8_t*>(LockNewBlock(&Decoder.WindowMemory, kWindowBlockSize));
  Decoder.InputBuffer = static_cast<uint8_t*>(LockNewBlock(&Decoder.InputBufferMemory, kInputBufferSize));
  Decoder.CrcTable = static_cast<uint32_t*>(LockNewBlock(&Decoder.CrcTableMemory, kCrcTableSize));
  if (!Decoder.Window || !Decoder.InputBuffer || !Decoder.CrcTable) {
    FreeWorkBuffers();
    return 0;
  }
  BuildCrcTables();
  FillBaseTables();
  return 1;
}

void FreeWorkBuffers() {
  UnlockAndFree(&Decoder.WindowMemory);
  UnlockAndFree(&Decoder.InputBufferMemory);
  UnlockAndFree(&Decoder.CrcTableMemory);
  Decoder.Window = nullptr;
  Decoder.InputBuffer = nullptr;
  Decoder.CrcTable = nullptr;
}
