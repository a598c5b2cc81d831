// The engine's exports: TarnMain, which picks the run by the script's magic, the DLL entry,
// the file-write routine the extractor flushes through, the disk prompt and the private-
// message hook. (UpdateScreen and DisplayGraphics, the progress display's, are in
// progress.cpp.) The export names are the launcher's: it looks each up by that name.
#include "engines/installer/exports.h"

#include "engines/installer/command_tail.h"
#include "engines/installer/file_io.h"
#include "engines/installer/install.h"
#include "engines/installer/report.h"
#include "engines/installer/uninstall.h"
#include "launcher/abi/command_line.h"
#include "launcher/package/overlay_header.h"

SharedStateBlock* State;
int Quiet;
DWORD WriteError;
int PromptDeclined;

// An uninstall list ("TIU1") makes the uninstall run; anything else is read as an installer
// script, which checks its own magic. The launcher's command tail is not read: the options
// come from the same tail in the process's wide command line, which keeps a target outside
// the ANSI code page.
TARN_ENGINE_ENTRY uint32_t WINAPI TarnMain(SharedStateBlock* state, char*, int32_t* restartCode,
                                           char* commandBuffer, void*) {
  State = state;
  const WCHAR* tail = FindCommandTail(GetCommandLineW());
  TailOptions options;
  ParseTail(tail, &options);
  Quiet = state->Silent || options.silent;
  const uint8_t* script = state->ScriptMemory;
  if (script && state->EntrySizes[kSizeScriptUncompressed] >= 4 &&
      script[0] == 'T' && script[1] == 'I' && script[2] == 'U' && script[3] == '1')
    return UninstallRun(tail);
  return InstallRun(&options, restartCode, commandBuffer);
}

TARN_ENGINE_ENTRY BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// The extractor's output writer: every flush of an extraction goes through it. Keeps the
// system's error so that the failure message can say why (a short write without an error is
// a full disk); returns the bytes written, or HFILE_ERROR when the system refused the write.
TARN_ENGINE_ENTRY UINT WINAPI FileWrite(HFILE file, LPCCH buffer, UINT count) {
  DWORD error;
  int32_t written = WriteBytes(reinterpret_cast<HANDLE>(file), buffer, count, &error);
  if (error) WriteError = error;
  return static_cast<UINT>(written);
}

// The package could not be read. (0, 0) is the decoder looking ahead past a stream's end, or
// a request to continue at the recorded position: nothing to ask about. Otherwise the user
// may retry: the package is opened again by its path (a network share that came back, a
// re-inserted disc) and the extractor re-reads at PackageReadPos - SeekBias. Once the user
// cancels, the decoder's further refills of the same file fail without asking again. The
// launcher's package handle is a file handle like the one OpenPackage returns: its extractor
// reads and seeks it, and a retry here replaces it.
TARN_ENGINE_ENTRY int32_t WINAPI DiskPrompt(uint32_t entryRemaining, uint32_t) {
  if (entryRemaining == 0 || PromptDeclined) return 1;
  for (;;) {
    // The package's path is the launcher's, in the ANSI code page.
    WCHAR path[kPackagePathSize];
    MultiByteToWideChar(CP_ACP, 0, State->PackagePath, -1, path, kPackagePathSize);
    if (SayWithName(kTextRunUnreadable, path, kTextNone, MB_RETRYCANCEL | MB_ICONWARNING) !=
        IDRETRY) {
      PromptDeclined = 1;
      return 1;
    }
    HANDLE package = OpenPackage(State->PackagePath);
    if (package != INVALID_HANDLE_VALUE) {
      CloseHandle(reinterpret_cast<HANDLE>(State->PackageHandle));
      State->PackageHandle = reinterpret_cast<HFILE>(package);
      return 0;
    }
  }
}

// The launcher's window procedure hands its windows' private messages 0x401 and 0x402 to the
// engine export of this name; the name is fixed by the engine interface and says nothing of
// what the messages carry. This engine posts neither message: nothing to do.
TARN_ENGINE_ENTRY int32_t WINAPI HandleFtp(UINT, WPARAM, LPARAM) { return 0; }
