// The launcher's process entry and the order of the whole run: command line, package and
// overlay header, the launcher's own entries, windows, engine, teardown, end of run.
#include "launcher/abi/shared_state.h"
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/extract.h"
#include "launcher/package/header_reader.h"
#include "launcher/package/overlay_header.h"
#include "launcher/services/file_write.h"
#include "launcher/services/report_error.h"
#include "launcher/startup/command_line.h"
#include "launcher/startup/end_of_run.h"
#include "launcher/startup/engine.h"
#include "launcher/ui/window.h"

// File offset of the overlay in launcher.exe: the image's own size. The build writes it
// behind the marker (cmake/finish_launcher.py). Read-only data, read through a volatile
// access so that the compiler never folds the placeholder.
extern "C" const struct {
  char marker[kOverlayMarkerSize];
  uint32_t offset;
} BuiltInOverlayOffset = {TARN_OVERLAY_MARKER, 0};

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
  OutputMemoryLimit = *memory + blockSize;
  ExtractEntry(s.PackageHandle, 0, storedSize, nullptr);
  s.OutputMemory = nullptr;
  OutputMemoryLimit = nullptr;
  return 1;
}

}  // namespace

// Returns 0 after the three early failures (the process then ends with exit code 0); every
// other run ends in EndOfRun.
extern "C" int WINAPI LauncherEntry() {
  SharedStateBlock& s = InRegister(SharedState);
  char packagePath[kPackagePathSize];
  char displayText[kDisplayTextSize];
  char enginePath[kEnginePathSize];
  char commandBuffer[kCommandBufferSize];
  char engineBuffer[kEngineBufferSize];
  int32_t restartCode = kRestartNone;
  uint32_t exitCode = 1;
  HFILE engineFile = HFILE_ERROR;
  int engineFileMade = 0;
  commandBuffer[0] = 0;
  enginePath[0] = 0;

  RestrictDllSearchPath();
  SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT);

  char* commandTail = FindCommandTail(GetCommandLineA());
  HINSTANCE instance = GetModuleHandleA(nullptr);
  ParseOptions(commandTail, &s.Silent, &s.ShowBackground);

  packagePath[0] = 0;
  GetModuleFileNameA(instance, packagePath, kPackagePathSize);
  packagePath[kPackagePathSize - 1] = 0;
  uint32_t overlayOffset = *static_cast<const volatile uint32_t*>(&BuiltInOverlayOffset.offset);
  if (ApplyRelaunchMarker(commandTail, &overlayOffset, packagePath, kPackagePathSize) ==
      kRelaunchTooLong) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    ReportError(packagePath);  // failure A, with the path cut to fit
    return 0;
  }

  s.PackageHandle = _lopen(packagePath, OF_READ);
  if (s.PackageHandle == HFILE_ERROR) {
    ReportError(packagePath);  // failure A
    return 0;
  }

  // From here on every failure leaves through the teardown.
  if (!AllocWorkBuffers()) goto teardown;
  s.StatusWindow = nullptr;
  s.OverlayOffset = overlayOffset;
  s.PackageReadPos = overlayOffset;
  s.PackagePath = packagePath;
  _llseek(s.PackageHandle, static_cast<LONG>(overlayOffset), FILE_BEGIN);
  if (ReadOverlayHeader(s.PackageHandle, displayText) != kHeaderReadOk) {
    // A package cut short inside its header: nothing behind it can be trusted.
    SetLastError(0);
    ReportError(TARN_DETAIL_CRC);
    goto teardown;
  }

  s.ExtractEntryProc = ExtractEntry;
  s.CrcUpdateProc = CrcUpdate;
  s.FileWriteProc = StubFileWrite;

  if (!ExtractToMemory(s.EntrySizes[kSizeBitmapUncompressed], s.EntrySizes[kSizeBitmapStored],
                       &s.BitmapHandle, &s.BitmapMemory)) {
    ReportError(TARN_DETAIL_CRC);  // a damaged header asks for a block no process can have
    goto teardown;
  }

  if (!(s.HeaderFlags & kFlagGradient)) s.DisplayOptions = 1;

  if (!RegisterWindowClass(instance) || !CreateWindows(instance)) goto teardown;  // failure B

  s.OwnerWindow = MainWindow;
  s.Instance = instance;
  s.GradientPointer = s.Gradient;

  if (s.EntrySizes[kSizePackageFile] != 0) {
    LONG here = _llseek(s.PackageHandle, 0, FILE_CURRENT);
    LONG size = _llseek(s.PackageHandle, 0, FILE_END);
    _llseek(s.PackageHandle, here, FILE_BEGIN);
    // A longer file passes: bytes appended to a package (a signature, a download tool's
    // trailer) must not stop it; a shorter one lacks entries and fails.
    if (size < 0 || static_cast<uint32_t>(size) < s.EntrySizes[kSizePackageFile]) {
      SetLastError(0);
      ReportError(TARN_DETAIL_CRC);  // failure C
      return 0;
    }
  }

  if (!ExtractToMemory(s.EntrySizes[kSizeScriptUncompressed], s.EntrySizes[kSizeScriptStored],
                       &s.ScriptHandle, &s.ScriptMemory)) {
    ReportError(TARN_DETAIL_CRC);
    goto teardown;
  }

  engineFile = ExtractEngine(enginePath);
  if (engineFile == HFILE_ERROR) return 0;  // failure D, reported by ExtractEngine
  engineFileMade = 1;

  if (s.ExtractStatus != kExtractOk) {
    _lclose(engineFile);
    SetLastError(0);
    ReportError(TARN_DETAIL_CRC);  // failure E
    goto teardown;
  }

  RunEngine(enginePath, engineFile, commandTail, &restartCode, commandBuffer, engineBuffer,
            &exitCode);  // failure F is reported inside; the exit code stays 1

teardown:
  FreeWorkBuffers();
  if (engineFileMade) {
    OFSTRUCT ofs;
    OpenFile(enginePath, &ofs, OF_DELETE);
  }
  if (s.BitmapPalette) DeleteObject(s.BitmapPalette);
  EndOfRun(restartCode, commandBuffer, exitCode);
}
