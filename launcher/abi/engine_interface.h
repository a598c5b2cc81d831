// The calls that cross the line between the launcher and an engine DLL. Every routine here
// uses the Windows API calling convention: the callee removes its arguments.
//
// Engine exports, looked up by name after the engine is loaded (each may be missing):
//   "TarnMain"        main entry, called once with the shared state block and the answers' places
//   "UpdateScreen"    (1) before each DEFLATE block of an extraction; (0) on foreign timer ticks
//   "DisplayGraphics" (window, device context) while the background window paints
//   "DiskPrompt"      (bytes of the entry unread, bytes of the failed read) when the package
//                     cannot be read; 0 = PackageHandle is readable again at
//                     PackageReadPos - SeekBias, nonzero = give up
//   "FileWrite"       (file, buffer, count) -> bytes written; replaces StubFileWrite
//   "HandleFtp"       (message, wParam, lParam) for the private messages 0x401 and 0x402
//                     that reach either launcher window, passed on unchanged; the name is
//                     fixed by this interface, the messages mean what the engine makes
//                     them mean
// Launcher services the engine reaches through the shared state block: ExtractEntryProc,
// CrcUpdateProc and FileWriteProc; and the launcher's exports "_MainWndProc@16" and
// "_StubFileWrite@12".
#pragma once

#include "launcher/host/platform.h"

#ifndef _WIN32
// Away from Windows (host tools and tests) the block and these calls are only data: nothing
// there makes a window, a device context or a palette, so their handles are opaque pointers.
typedef struct TarnWindow* HWND;
typedef struct TarnDeviceContext* HDC;
typedef struct TarnModule* HINSTANCE;
typedef struct TarnPalette* HPALETTE;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
#endif

struct SharedStateBlock;

typedef uint32_t(WINAPI* EngineMainRoutine)(SharedStateBlock* state, char* commandTail,
                                            int32_t* restartCode, char* commandBuffer,
                                            void* engineBuffer);
typedef int32_t(WINAPI* UpdateScreenRoutine)(int32_t reason);
typedef int32_t(WINAPI* DisplayGraphicsRoutine)(HWND window, HDC dc);
typedef int32_t(WINAPI* DiskPromptRoutine)(uint32_t entryRemaining, uint32_t request);
typedef UINT(WINAPI* FileWriteRoutine)(HFILE file, LPCCH buffer, UINT count);
typedef int32_t(WINAPI* HandleFtpRoutine)(UINT message, WPARAM wParam, LPARAM lParam);

typedef int32_t(WINAPI* ExtractEntryRoutine)(HFILE inputHandle, HFILE outputHandle,
                                             uint32_t storedSize, uint32_t* crcOut);
typedef uint32_t(WINAPI* CrcUpdateRoutine)(const void* buffer, uint32_t length);

// Names under which the launcher looks the exports up, in the order it looks them up.
#define TARN_EXPORT_MAIN "TarnMain"
#define TARN_EXPORT_UPDATE_SCREEN "UpdateScreen"
#define TARN_EXPORT_DISPLAY_GRAPHICS "DisplayGraphics"
#define TARN_EXPORT_DISK_PROMPT "DiskPrompt"
#define TARN_EXPORT_FILE_WRITE "FileWrite"
#define TARN_EXPORT_HANDLE_FTP "HandleFtp"

// Sizes of the buffers the main entry receives.
enum {
  kCommandBufferSize = 128,  // command line to run after the launcher ends; "" on entry
  kEngineBufferSize = 128,   // the engine's own; the launcher never reads it
  kPackagePathSize = 320,    // PackagePath: at most 319 characters and the terminator
  kDisplayTextSize = 256,    // DisplayText buffer: up to 255 bytes of header text + NUL
  kEnginePathSize = 260,     // the temporary file that receives the engine
};

// Restart codes the main entry may leave.
enum {
  kRestartNone = 1,     // the value on entry: no restart
  kRestartLogoff = 0x42 // log the user off instead (NT platform only); any other value restarts
};
