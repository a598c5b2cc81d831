#include "launcher/package/startup_sequence.h"

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/extract.h"
#include "launcher/package/header_reader.h"
#include "launcher/package/overlay_header.h"

namespace {

// Allocates a movable block of size + 1 bytes for one of the launcher's memory entries,
// locks it, and extracts the entry of storedSize bytes into it, never past the block's end.
// Returns 0 when the block cannot be had.
int ExtractToMemory(uint32_t size, uint32_t storedSize, HGLOBAL* handle, uint8_t** memory) {
  SharedStateBlock& s = SharedState;
  uint32_t blockSize = size + 1;
  if (blockSize == 0) return 0;  // the size field wrapped: no such block can exist
  *handle = GlobalAlloc(GMEM_MOVEABLE, blockSize);
  *memory = *handle ? static_cast<uint8_t*>(GlobalLock(*handle)) : nullptr;
  if (!*memory) return 0;
  s.OutputMemory = *memory;
  Extractor.OutputMemoryLimit = *memory + blockSize;
  ExtractEntry(s.PackageHandle, 0, storedSize, nullptr);
  s.OutputMemory = nullptr;
  Extractor.OutputMemoryLimit = nullptr;
  return 1;
}

}  // namespace

StartupResult RunStartupSequence(char* displayText, char* enginePath) {
  SharedStateBlock& s = InRegister(SharedState);
  if (!AllocWorkBuffers()) return kStartupNoWorkBuffers;
  s.PackageReadPos = s.OverlayOffset;
  _llseek(s.PackageHandle, static_cast<LONG>(s.OverlayOffset), FILE_BEGIN);
  // A package cut short inside its header: nothing behind it can be trusted.
  if (ReadOverlayHeader(s.PackageHandle, displayText) != kHeaderReadOk)
    return kStartupHeaderShort;

  s.ExtractEntryProc = ExtractEntry;
  s.CrcUpdateProc = CrcUpdate;

  // A damaged header may ask for a block no process can have.
  if (!ExtractToMemory(s.EntrySizes[kSizeBitmapUncompressed], s.EntrySizes[kSizeBitmapStored],
                       &s.BitmapHandle, &s.BitmapMemory))
    return kStartupNoBitmapBlock;

  if (!(s.HeaderFlags & kFlagGradient)) s.DisplayOptions = 1;
  if (!StartupMakeWindows()) return kStartupNoWindows;
  s.GradientPointer = s.Gradient;

  if (s.EntrySizes[kSizePackageFile] != 0) {
    LONG here = _llseek(s.PackageHandle, 0, FILE_CURRENT);
    LONG size = _llseek(s.PackageHandle, 0, FILE_END);
    _llseek(s.PackageHandle, here, FILE_BEGIN);
    // A longer file passes: bytes appended to a package (a signature, a download tool's
    // trailer) must not stop it; a shorter one lacks entries and fails.
    if (size < 0 || static_cast<uint32_t>(size) < s.EntrySizes[kSizePackageFile])
      return kStartupPackageShort;
  }

  if (!ExtractToMemory(s.EntrySizes[kSizeScriptUncompressed], s.EntrySizes[kSizeScriptStored],
                       &s.ScriptHandle, &s.ScriptMemory))
    return kStartupNoScriptBlock;

  HFILE file = OpenEngineFile(enginePath);
  if (file == HFILE_ERROR) return kStartupNoEngineFile;
  ExtractEntry(s.PackageHandle, file, s.EntrySizes[kSizeEngineStored], nullptr);
  CloseEngineFile(file, enginePath);
  if (s.ExtractStatus != kExtractOk) return kStartupEngineDamaged;
  return kStartupEngineReady;
}
