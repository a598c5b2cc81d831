#include "tests/badpkg/launcher_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/table_arena.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/byte_order.h"
#include "launcher/package/extract.h"
#include "launcher/package/overlay_header.h"
#include "launcher/package/startup_sequence.h"
#include "launcher/services/file_write.h"
#include "launcher/package/bitmap_check.h"
#include "launcher/package/display_text.h"
#include "tests/badpkg/guarded_block.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "launcher path: broken promise: %s\n", what);
    abort();
  }
}

int64_t Position(int fd) { return lseek(fd, 0, SEEK_CUR); }

// What the sequence's hooks need of the run in progress.
struct Run {
  int packageFd = -1;
  int engineFd = -1;
  int64_t entryStart = -1;   // where the entry being extracted began
  bool bitmapPaintable = false;
} g_run;

// Bytes of an entry's layout around its stream, read without moving the file: the record in
// front of it (the largest a record can have when it cannot be read), or a raw entry's CRC.
int64_t RecordBytes(int fd, int64_t at) {
  if (!(SharedState.HeaderFlags & kFlagEntryRecords)) return kRawTrailerSize;
  uint8_t record[kRecordHeaderSize];
  if (at < 0 || pread(fd, record, sizeof record, at) != static_cast<ssize_t>(sizeof record))
    return kRecordHeaderSize + 0xFFFF;
  return kRecordHeaderSize + GetLe16(record + kRecordNameLengthOffset);
}

// The promise every caller of ExtractEntry relies on: the file never moves further than the
// entry (its stored size, or the record bytes when the stored size is smaller). `from` is
// where the entry began.
void CheckEntryRead(int fd, int64_t from, uint32_t storedSize) {
  int64_t after = Position(fd);
  if (from < 0 || after < 0) return;
  int64_t recordBytes = RecordBytes(fd, from);
  int64_t allowed = storedSize > recordBytes ? storedSize : recordBytes;
  Require(after - from <= allowed, "extraction read past its entry");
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
  ReadRange(bitmap, GetLe32(bitmap));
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
  TableArenaEmpty();
}

}  // namespace

// The launcher's windows: made once the bitmap is in memory. Here the painter's reads of the
// bitmap and the display text, after checking the bitmap's extraction.
int StartupMakeWindows() {
  SharedStateBlock& s = SharedState;
  // The bitmap's entry begins right behind the header and its display text.
  CheckEntryRead(g_run.packageFd, s.OverlayOffset + kHeaderFixedSize + s.DisplayTextLength,
                 s.EntrySizes[kSizeBitmapStored]);
  ReadDisplayTextAsPainter(s.DisplayText);
  g_run.bitmapPaintable =
      ReadBitmapAsPainter(s.BitmapMemory, s.EntrySizes[kSizeBitmapUncompressed]);
  g_run.entryStart = Position(g_run.packageFd);
  return 1;
}

HFILE OpenEngineFile(char* enginePath) {
  CheckEntryRead(g_run.packageFd, g_run.entryStart, SharedState.EntrySizes[kSizeScriptStored]);
  Require(ftruncate(g_run.engineFd, 0) == 0 && lseek(g_run.engineFd, 0, SEEK_SET) == 0,
          "engine file");
  snprintf(enginePath, kEnginePathSize, "engine");
  g_run.entryStart = Position(g_run.packageFd);
  return g_run.engineFd;
}

void CloseEngineFile(HFILE file, const char*) {
  Require(file == g_run.engineFd, "another engine file");
  CheckEntryRead(g_run.packageFd, g_run.entryStart, SharedState.EntrySizes[kSizeEngineStored]);
}

const char* StartupResultName(StartupResult result) {
  switch (result) {
    case kStartupEngineReady: return "engine-ready";
    case kStartupHeaderShort: return "header-short";
    case kStartupNoBitmapBlock:
    case kStartupNoScriptBlock: return "no-block";
    case kStartupPackageShort: return "size-mismatch";
    case kStartupEngineDamaged: return "extract-failed";
    default: return "?";
  }
}

LauncherPathResult RunLauncherPath(int packageFd, uint32_t overlayOffset, int engineFd) {
  LauncherPathResult r;
  const long liveBefore = HostLiveGlobalBlocks();
  HostGuardGlobalBlocks(kLargestBlock);
  SharedState = SharedStateBlock{};
  ResetExtractor();
  g_run = Run{};
  g_run.packageFd = packageFd;
  g_run.engineFd = engineFd;
  GuardedBlock displayText(kDisplayTextSize);
  char enginePath[kEnginePathSize] = "";

  SharedStateBlock& s = SharedState;
  s.PackageHandle = packageFd;
  s.OverlayOffset = overlayOffset;
  s.FileWriteProc = StubFileWrite;
  r.result = RunStartupSequence(reinterpret_cast<char*>(displayText.data()), enginePath);
  Require(r.result != kStartupNoWorkBuffers && r.result != kStartupNoWindows &&
              r.result != kStartupNoEngineFile,
          "a failure the harness never causes");
  r.extractStatus = s.ExtractStatus;
  r.bitmapPaintable = g_run.bitmapPaintable;
  if (r.result == kStartupEngineReady) r.engineBytes = lseek(engineFd, 0, SEEK_END);

  // What the launcher leaves to the end of the process.
  FreeWorkBuffers();
  ReleaseArena();
  GlobalFree(s.BitmapHandle);
  GlobalFree(s.ScriptHandle);
  s.BitmapHandle = s.ScriptHandle = nullptr;
  s.BitmapMemory = s.ScriptMemory = nullptr;
  s.DisplayText = nullptr;  // the header fields stay for the engine
  HostGuardGlobalBlocks(0);
  Require(HostLiveGlobalBlocks() == liveBefore, "global memory blocks leaked");
  return r;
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
  s.FileWriteProc = StubFileWrite;
  g_promptFd = packageFd;
  Extractor.DiskPromptProc = diskPrompts ? ReopeningDiskPrompt : nullptr;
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
      stored = kRecordHeaderSize + GetLe16(record + kRecordNameLengthOffset) +
               GetLe32(record + kRecordCompressedSizeOffset);
    } else {
      stored = static_cast<uint32_t>(fileSize - at);
    }
    s.AbortFlag = 0;
    s.ExtractStatus = kExtractOk;
    s.SeekBias = 0;
    s.PackageReadPos = static_cast<uint32_t>(at);
    Require(ftruncate(outputFd, 0) == 0 && lseek(outputFd, 0, SEEK_SET) == 0, "output file");
    HFILE input = records && diskPrompts ? HFILE_ERROR : packageFd;
    ExtractEntry(input, outputFd, stored, nullptr);
    CheckEntryRead(packageFd, at, stored);
    // The extractor leaves the file behind the entry only when it ran to its end; an engine
    // would stop at a failure. So do we, or go on where the record says the next one starts.
    if (s.ExtractStatus != kExtractOk || !records) break;
    if (_llseek(packageFd, static_cast<LONG>(at + stored), FILE_BEGIN) < 0) break;
  }
  ResetExtractor();
  FreeWorkBuffers();
  ReleaseArena();
  Require(HostLiveGlobalBlocks() == liveBefore, "global memory blocks leaked");
  SharedState = SharedStateBlock{};
}
