// The launcher's process entry and the order of the whole run: command line, package and
// overlay header, the launcher's own entries, windows, engine, teardown, end of run.
#include "launcher/abi/shared_state.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/overlay_header.h"
#include "launcher/package/startup_sequence.h"
#include "launcher/services/file_write.h"
#include "launcher/services/report_error.h"
#include "launcher/abi/command_line.h"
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

// The entry takes the start-up results by ranges, in the order startup_sequence.h gives them:
// silent failures, then those reported with the system's text, then with "(CRC)" alone, and
// last the two that end the process at once, without the teardown.
static_assert(kStartupNoWorkBuffers < kStartupNoBitmapBlock &&
                  kStartupNoWindows < kStartupNoBitmapBlock &&
                  kStartupNoScriptBlock < kStartupHeaderShort &&
                  kStartupEngineDamaged < kStartupPackageShort &&
                  kStartupPackageShort < kStartupNoEngineFile,
              "the ranges LauncherEntry tests");

// Returns kExitNotStarted when the package cannot be opened, is shorter than its header says,
// or the engine's file cannot be had (the process then ends with that exit code: a failure,
// never 0, so that a script or package manager that runs the package sees it); every other run
// ends in EndOfRun.
extern "C" int WINAPI LauncherEntry() {
  SharedStateBlock& s = InRegister(SharedState);
  char packagePath[kPackagePathSize];
  char displayText[kDisplayTextSize];
  char enginePath[kEnginePathSize];
  char commandBuffer[kCommandBufferSize];
  char engineBuffer[kEngineBufferSize];
  int32_t restartCode = kRestartNone;
  uint32_t exitCode = kExitNotStarted;
  StartupResult result;
  commandBuffer[0] = 0;
  enginePath[0] = 0;

  RestrictDllSearchPath();
  SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT);

  char* commandTail = FindCommandTail(GetCommandLineA());
  s.Instance = GetModuleHandleA(nullptr);
  ParseOptions(commandTail, &s.Silent, &s.ShowBackground);

  packagePath[0] = 0;
  GetModuleFileNameA(s.Instance, packagePath, kPackagePathSize);
  packagePath[kPackagePathSize - 1] = 0;
  uint32_t overlayOffset = *static_cast<const volatile uint32_t*>(&BuiltInOverlayOffset.offset);
  if (ApplyRelaunchMarker(commandTail, &overlayOffset, packagePath, kPackagePathSize) ==
      kRelaunchTooLong) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    ReportError(packagePath);  // the path cut to fit
    return kExitNotStarted;
  }

  s.PackageHandle = _lopen(packagePath, OF_READ);
  if (s.PackageHandle == HFILE_ERROR) {
    ReportError(packagePath);
    return kExitNotStarted;
  }

  s.OverlayOffset = overlayOffset;
  s.PackagePath = packagePath;
  s.FileWriteProc = StubFileWrite;
  result = RunStartupSequence(displayText, enginePath);
  if (result == kStartupEngineReady) {
    RunEngine(enginePath, commandTail, &restartCode, commandBuffer, engineBuffer,
              &exitCode);  // a failure is reported inside; the exit code stays as it was
  } else if (result >= kStartupNoBitmapBlock && result != kStartupNoEngineFile) {
    // A block that cannot be had keeps the system's text for the failed allocation.
    if (result >= kStartupHeaderShort) SetLastError(0);
    ReportError(TARN_DETAIL_CRC);
  }
  // OpenEngineFile has reported its own failure.
  if (result >= kStartupPackageShort) return kExitNotStarted;

  FreeWorkBuffers();
  // Only a sequence that reached OpenEngineFile, and so made the file, names it.
  if (enginePath[0]) {
    OFSTRUCT ofs;
    OpenFile(enginePath, &ofs, OF_DELETE);
  }
  if (s.BitmapPalette) DeleteObject(s.BitmapPalette);
  EndOfRun(restartCode, commandBuffer, exitCode);
}
