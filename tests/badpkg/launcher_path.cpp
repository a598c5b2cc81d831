#include "tests/badpkg/launcher_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/table_arena.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/extract.h"
#include "launcher/package/header_reader.h"
#include "launcher/package/overlay_header.h"
#include "launcher/ui/bitmap_check.h"
#include "launcher/ui/display_text.h"
#include "tests/badpkg/guarded_block.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "launcher path: broken promise: %s\n", what);
    abort();
  }
}

// The launcher's StubFileWrite: _lwrite, unchanged.
UINT WINAPI HostStubFileWrite(HFILE file, LPCCH buffer, UINT count) {
  return _lwrite(file, buffer, count);
}

int64_t Position(int fd) { return lseek(fd, 0, SEEK_CUR); }

// Runs one extraction and checks what every caller relies on: the file never moves further
// than the entry (its stored size, or the record bytes when the stored size is smaller).
int32_t Extract(HFILE input, HFILE output, uint32_t storedSize, uint32_t* crcOut,
                int64_t recordBytes) {
  int64_t before = Position(input);
  int32_t result = ExtractEntry(input, output, storedSize, crcOut);
  int64_t after = Position(input);
  if (before >= 0 && after >= 0) {
    int64_t allowed = storedSize > recordBytes ? storedSize : recordBytes;
    Require(after - before <= allowed, "extraction read past its entry");
  }
  return result;
}

// Bytes of an entry record in front of its stream, read without moving the file; 0 for raw
// entries or when the record cannot be read.
int64_t RecordBytes(int fd) {
  if (!(SharedState.HeaderFlags & kFlagEntryRecords)) return kRawTrailerSize;
  uint8_t record[kRecordHeaderSize];
  int64_t at = Position(fd);
  if (at < 0 || pread(fd, record, sizeof record, at) != static_cast<ssize_t>(sizeof record))
    return kRecordHeaderSize + 0xFFFF;
  return kRecordHeaderSize + (record[26] | record[27] << 8);
}

// The launcher's ExtractToMemory: a block of size + 1 bytes, OutputMemory and its limit set
// around one extraction. false when the block cannot exist.
bool ExtractToMemory(uint32_t size, uint32_t storedSize, GuardedBlock* block) {
  uint32_t blockSize = size + 1;
  if (blockSize == 0 || blockSize > kLargestBlock) return false;
  if (!block->Allocate(blockSize)) return false;
  SharedState.OutputMemory = block->data();
  OutputMemoryLimit = block->data() + blockSize;
  Extract(SharedState.PackageHandle, 0, storedSize, nullptr,
          RecordBytes(SharedState.PackageHandle));
  Require(SharedState.OutputMemory >= block->data() && SharedState.OutputMemory <= block->end(),
          "OutputMemory left its block");
  SharedState.OutputMemory = nullptr;
  OutputMemoryLimit = nullptr;
  return true;
}

// Reads the bytes of a range that lies in one block: every byte of a small range; of a large
// one (a header may promise a bitmap of a gigabyte) one byte per page and the last, which is
// as good, since only the block's own pages are accessible in front of its guard page.
void ReadRange(const uint8_t* from, uint32_t count) {
  volatile uint8_t sink = 0;
  const uint32_t step = count <= 65536 ? 1 : 4096;
  for (uint32_t i = 0; i < count; i += step) sink ^= from[i];
  if (count) sink ^= from[count - 1];
  (void)sink;
}

// Reads every byte that the status-window painter and BuildBitmapPalette take from the
// bitmap, when CheckBitmap lets them paint it. The guard page catches any that lie outside.
bool ReadBitmapAsPainter(const uint8_t* bitmap, uint32_t size) {
  BitmapLayout layout;
  if (!CheckBitmap(bitmap, size, &layout)) return false;
  Require(layout.bitsOffset <= size && layout.bitsSize <= size - layout.bitsOffset,
          "CheckBitmap accepted rows outside the block");
  Require(4ull * layout.colourEntries <= layout.bitsOffset && layout.paletteEntries <= 256 &&
              layout.paletteEntries <= layout.colourEntries,
          "CheckBitmap accepted a colour table outside the block");
  uint32_t headerSize = bitmap[0] | bitmap[1] << 8 | bitmap[2] << 16 |
                        static_cast<uint32_t>(bitmap[3]) << 24;
  ReadRange(bitmap, headerSize);
  ReadRange(bitmap + layout.bitsOffset - 4 * layout.colourEntries, 4 * layout.colourEntries);
  ReadRange(bitmap + layout.bitsOffset, layout.bitsSize);
  return true;
}

void ReadDisplayTextAsPainter(const char* text) {
  volatile size_t sink = 0;
  for (int i = kTextFontFace; i <= kTextStatus; ++i) sink += strlen(DisplayString(text, i));
  (void)sink;
}

void ReleaseArena() {
  while (ArenaLiveCount > 0) TableArenaRelease();
}

}  // namespace

const char* VerdictName(LauncherVerdict verdict) {
  switch (verdict) {
    case LauncherVerdict::kEngineReady: return "engine-ready";
    case LauncherVerdict::kHeaderShort: return "header-short";
    case LauncherVerdict::kNoBlock: return "no-block";
    case LauncherVerdict::kSizeMismatch: return "size-mismatch";
    case LauncherVerdict::kExtractFailed: return "extract-failed";
  }
  return "?";
}

LauncherPathResult RunLauncherPath(int packageFd, uint32_t overlayOffset, int engineFd) {
  LauncherPathResult r;
  const long liveBefore = HostLiveGlobalBlocks();
  SharedState = SharedStateBlock{};
  OutputMemoryLimit = nullptr;
  DiskPromptProc = nullptr;
  GuardedBlock displayText(kDisplayTextSize), bitmap, script;

  Require(AllocWorkBuffers() == 1, "no working buffers");
  SharedStateBlock& s = SharedState;
  s.PackageHandle = packageFd;
  s.OverlayOffset = s.PackageReadPos = overlayOffset;
  _llseek(packageFd, static_cast<LONG>(overlayOffset), FILE_BEGIN);

  auto finish = [&](LauncherVerdict verdict) {
    r.verdict = verdict;
    r.extractStatus = s.ExtractStatus;
    FreeWorkBuffers();
    ReleaseArena();
    Require(HostLiveGlobalBlocks() == liveBefore, "global memory blocks leaked");
    s.OutputMemory = nullptr;  // the blocks are gone; the header fields stay for the engine
    return r;
  };

  if (ReadOverlayHeader(packageFd, reinterpret_cast<char*>(displayText.data())) !=
      kHeaderReadOk)
    return finish(LauncherVerdict::kHeaderShort);
  Require(s.DisplayText == reinterpret_cast<char*>(displayText.data()), "DisplayText moved");
  ReadDisplayTextAsPainter(s.DisplayText);

  s.FileWriteProc = HostStubFileWrite;
  if (!ExtractToMemory(s.EntrySizes[kSizeBitmapUncompressed], s.EntrySizes[kSizeBitmapStored],
                       &bitmap))
    return finish(LauncherVerdict::kNoBlock);
  r.bitmapPaintable = ReadBitmapAsPainter(bitmap.data(), s.EntrySizes[kSizeBitmapUncompressed]);

  if (s.EntrySizes[kSizePackageFile] != 0) {
    LONG here = _llseek(packageFd, 0, FILE_CURRENT);
    LONG size = _llseek(packageFd, 0, FILE_END);
    _llseek(packageFd, here, FILE_BEGIN);
    if (size < 0 || static_cast<uint32_t>(size) < s.EntrySizes[kSizePackageFile])
      return finish(LauncherVerdict::kSizeMismatch);
  }

  if (!ExtractToMemory(s.EntrySizes[kSizeScriptUncompressed], s.EntrySizes[kSizeScriptStored],
                       &script))
    return finish(LauncherVerdict::kNoBlock);

  Require(ftruncate(engineFd, 0) == 0 && lseek(engineFd, 0, SEEK_SET) == 0, "engine file");
  r.lastResult = Extract(packageFd, engineFd, s.EntrySizes[kSizeEngineStored], nullptr,
                         RecordBytes(packageFd));
  if (s.ExtractStatus != kExtractOk) return finish(LauncherVerdict::kExtractFailed);
  r.engineBytes = lseek(engineFd, 0, SEEK_END);
  return finish(LauncherVerdict::kEngineReady);
}

namespace {

int g_promptFd = -1;

// An engine's DiskPrompt that always finds the package readable again at the recorded
// position: PackageReadPos - SeekBias is kept equal to the real offset by the caller.
int WINAPI ReopeningDiskPrompt(uint32_t, uint32_t) {
  SharedState.PackageHandle = g_promptFd;
  return 0;
}

}  // namespace

void RunEngineExtractions(int packageFd, int outputFd, bool diskPrompts, int maxEntries) {
  const long liveBefore = HostLiveGlobalBlocks();
  Require(AllocWorkBuffers() == 1, "no working buffers");
  SharedStateBlock& s = SharedState;
  s.PackageHandle = packageFd;
  s.FileWriteProc = HostStubFileWrite;
  g_promptFd = packageFd;
  DiskPromptProc = diskPrompts ? ReopeningDiskPrompt : nullptr;
  const bool records = (s.HeaderFlags & kFlagEntryRecords) != 0;
  const int64_t fileSize = lseek(packageFd, 0, SEEK_END);

  for (int n = 0; n < maxEntries; ++n) {
    int64_t at = _llseek(packageFd, 0, FILE_CURRENT);
    if (at < 0 || at >= fileSize) break;
    uint32_t stored;
    if (records) {
      uint8_t record[kRecordHeaderSize];
      if (pread(packageFd, record, sizeof record, at) != static_cast<ssize_t>(sizeof record))
        break;
      uint32_t compressed = record[18] | record[19] << 8 | record[20] << 16 |
                            static_cast<uint32_t>(record[21]) << 24;
      stored = kRecordHeaderSize + (record[26] | record[27] << 8) + compressed;
    } else {
      stored = static_cast<uint32_t>(fileSize - at);
    }
    s.AbortFlag = 0;
    s.ExtractStatus = kExtractOk;
    s.SeekBias = 0;
    s.PackageReadPos = static_cast<uint32_t>(at);
    Require(ftruncate(outputFd, 0) == 0 && lseek(outputFd, 0, SEEK_SET) == 0, "output file");
    HFILE input = records && diskPrompts ? HFILE_ERROR : packageFd;
    Extract(input, outputFd, stored, nullptr, RecordBytes(packageFd));
    // The extractor leaves the file behind the entry only when it ran to its end; an engine
    // would stop at a failure. So do we, or go on where the record says the next one starts.
    if (s.ExtractStatus != kExtractOk || !records) break;
    if (_llseek(packageFd, static_cast<LONG>(at + stored), FILE_BEGIN) < 0) break;
  }
  DiskPromptProc = nullptr;
  FreeWorkBuffers();
  ReleaseArena();
  Require(HostLiveGlobalBlocks() == liveBefore, "global memory blocks leaked");
  SharedState = SharedStateBlock{};
}
