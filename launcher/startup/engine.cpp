// Getting the engine out of the package into a temporary file, loading it, resolving its
// exports and calling its main entry.
//
// Loading code from a file that others could write is the one place where the launcher could
// be made to run code that is not the package's. Three things keep the engine ours:
//   - the process's DLL search path holds only the system directory (RestrictDllSearchPath),
//     and the engine's own imports are looked up only in the system directory: never in the
//     package's folder, the current directory or the temporary folder the engine lies in,
//     which every program of the user can write to;
//   - the engine file is written through a handle that shares nothing, and the launcher keeps
//     a copy of every byte it writes;
//   - the file is reopened at once with write sharing denied, read back and compared with the
//     copy, and that handle stays open until the loader has mapped the file. The loader's own
//     open shares reading only, so the reading handle does not disturb it, while nobody can
//     open the file for writing between the check and the load.
#include "launcher/startup/engine.h"

#include "launcher/abi/shared_state.h"
#include "launcher/package/extract.h"
#include "launcher/package/startup_sequence.h"
#include "launcher/services/file_write.h"
#include "launcher/services/report_error.h"
#include "launcher/services/temp_file.h"

namespace {

// Not in every SDK's headers, and absent from older platforms: looked up at run time.
constexpr DWORD kSearchSystem32 = 0x00000800;    // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD kAlteredSearchPath = 0x00000008; // LOAD_WITH_ALTERED_SEARCH_PATH

typedef BOOL(WINAPI* SetDefaultDllDirectoriesRoutine)(DWORD flags);
typedef BOOL(WINAPI* SetDllDirectoryRoutine)(LPCSTR path);

// Set when SetDefaultDllDirectories exists and took effect: the LOAD_LIBRARY_SEARCH_* flags
// of LoadLibraryExA are then understood.
int SearchFlagsAvailable;

// The copy of the engine file that the launcher wrote, kept while it writes it.
struct WrittenCopy {
  uint8_t* bytes;       // GMEM_FIXED block, or null
  uint32_t length;      // bytes written so far
  uint32_t capacity;    // size of the block
  int incomplete;       // a write could not be recorded: the file cannot be vouched for
  FileWriteRoutine writer;  // the routine that really writes (StubFileWrite)
};
WrittenCopy Copy;

// Set by CloseEngineFile when the file read back equals what was written and the reading
// handle that guards it is open. RunEngine loads nothing otherwise.
int EngineFileIntact;

// The reading handle that guards the engine file until the loader has mapped it, or
// HFILE_ERROR.
HFILE EngineGuard = HFILE_ERROR;

template <typename Routine>
Routine Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Routine>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Appends count bytes to the copy, growing its block by doubling.
void Record(const char* buffer, uint32_t count) {
  if (Copy.incomplete || count == 0) return;
  if (count > Copy.capacity - Copy.length) {
    uint32_t wanted = Copy.capacity ? Copy.capacity : 0x10000;
    while (wanted - Copy.length < count) {
      if (wanted > 0x7FFFFFFF) {
        Copy.incomplete = 1;
        return;
      }
      wanted *= 2;
    }
    void* grown = Copy.bytes ? GlobalReAlloc(Copy.bytes, wanted, GMEM_MOVEABLE)
                             : GlobalAlloc(GMEM_FIXED, wanted);
    if (!grown) {
      Copy.incomplete = 1;
      return;
    }
    Copy.bytes = static_cast<uint8_t*>(grown);
    Copy.capacity = wanted;
  }
  for (uint32_t i = 0; i < count; ++i) Copy.bytes[Copy.length + i] = buffer[i];
  Copy.length += count;
}

// FileWriteProc while the engine entry is extracted: writes as before and records what the
// file received. The engine never sees this routine.
UINT WINAPI RecordingFileWrite(HFILE file, LPCCH buffer, UINT count) {
  UINT written = Copy.writer(file, buffer, count);
  // A failed or short write stops the extraction; record what did reach the file.
  if (written != static_cast<UINT>(HFILE_ERROR) && written <= count) Record(buffer, written);
  else Copy.incomplete = 1;
  return written;
}

// Reads the whole file through its handle (positioned at its start) and compares it with the
// copy, length included. 1 when they are equal.
int MatchesCopy(HFILE file) {
  if (Copy.incomplete) return 0;
  uint8_t chunk[2048];
  uint32_t offset = 0;
  for (;;) {
    UINT got = _lread(file, chunk, sizeof chunk);
    if (got == static_cast<UINT>(HFILE_ERROR)) return 0;
    if (got == 0) return offset == Copy.length;
    if (got > Copy.length - offset) return 0;  // longer than what was written
    for (UINT i = 0; i < got; ++i)
      if (chunk[i] != Copy.bytes[offset + i]) return 0;
    offset += got;
  }
}

void ReleaseCopy() {
  if (Copy.bytes) GlobalFree(Copy.bytes);
  Copy.bytes = nullptr;
  Copy.length = Copy.capacity = 0;
}

HMODULE LoadEngine(const char* enginePath) {
  // The engine's imports: the system directory only (0x800). Engines import system DLLs
  // alone, and the engine's own directory is the temporary folder, where any program of the
  // user may have left a DLL under any name. Not LOAD_LIBRARY_SEARCH_DEFAULT_DIRS either: it
  // includes the application directory, which is the package's folder. Where the search flags
  // are unknown, the altered search path at least puts the engine's directory in place of the
  // launcher's.
  if (SearchFlagsAvailable) return LoadLibraryExA(enginePath, nullptr, kSearchSystem32);
  return LoadLibraryExA(enginePath, nullptr, kAlteredSearchPath);
}

}  // namespace

void RestrictDllSearchPath() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  auto setDefault = Lookup<SetDefaultDllDirectoriesRoutine>(kernel, "SetDefaultDllDirectories");
  if (setDefault && setDefault(kSearchSystem32)) SearchFlagsAvailable = 1;
  // Takes the current directory out of the search where the platform knows the call.
  auto setDirectory = Lookup<SetDllDirectoryRoutine>(kernel, "SetDllDirectoryA");
  if (setDirectory) setDirectory("");
}

HFILE OpenEngineFile(char* enginePath) {
  // Exclusive: while the engine is written, nobody else can open the file at all.
  HFILE file = OpenNewTempFile(enginePath);
  if (file == HFILE_ERROR) {
    ReportError(enginePath);  // empty when no unique name could be made
    return HFILE_ERROR;
  }

  Copy.writer = SharedState.FileWriteProc;
  Copy.incomplete = 0;
  SharedState.FileWriteProc = RecordingFileWrite;
  return file;
}

void CloseEngineFile(HFILE file, const char* enginePath) {
  SharedState.FileWriteProc = Copy.writer;
  _lclose(file);

  // Reopen at once, denying write access to everybody, and check that the file still holds
  // exactly what was written. A failed reopen means another handle with write access exists.
  // A damaged engine is never loaded and needs no guard.
  HFILE guard = HFILE_ERROR;
  if (SharedState.ExtractStatus == kExtractOk)
    guard = _lopen(enginePath, OF_READ | OF_SHARE_DENY_WRITE);
  EngineFileIntact = guard != HFILE_ERROR ? MatchesCopy(guard) : 0;
  ReleaseCopy();
  EngineGuard = guard;
}

int RunEngine(char* enginePath, char* commandTail, int32_t* restartCode, char* commandBuffer,
              void* engineBuffer, uint32_t* exitCode) {
  HMODULE engine = EngineFileIntact ? LoadEngine(enginePath) : nullptr;
  // The guard has done its work once the loader has the file mapped (or has failed).
  if (EngineGuard != HFILE_ERROR) _lclose(EngineGuard);
  EngineFileIntact = 0;

  if (engine) {
    SharedState.EngineMainProc = Lookup<EngineMainRoutine>(engine, TARN_EXPORT_MAIN);
    SharedState.UpdateScreenProc = Lookup<UpdateScreenRoutine>(engine, TARN_EXPORT_UPDATE_SCREEN);
    SharedState.DisplayGraphicsProc =
        Lookup<DisplayGraphicsRoutine>(engine, TARN_EXPORT_DISPLAY_GRAPHICS);
    Extractor.DiskPromptProc = Lookup<DiskPromptRoutine>(engine, TARN_EXPORT_DISK_PROMPT);
    // The extractor calls FileWriteProc without a test: without the export StubFileWrite stays.
    auto fileWrite = Lookup<FileWriteRoutine>(engine, TARN_EXPORT_FILE_WRITE);
    if (fileWrite) SharedState.FileWriteProc = fileWrite;
    SharedState.HandleFtpProc = Lookup<HandleFtpRoutine>(engine, TARN_EXPORT_HANDLE_FTP);
  }

  if (!SharedState.EngineMainProc) {
    ReportError(TARN_DETAIL_ENGINE);
    // Unloaded after the message box (whose loop may still paint through the engine's
    // exports), so that the teardown can delete the file.
    if (engine) FreeLibrary(engine);
    return 0;
  }

  uint32_t result = SharedState.EngineMainProc(&SharedState, commandTail, restartCode,
                                               commandBuffer, engineBuffer);
  *exitCode = result & 0xFFFF;
  FreeLibrary(engine);
  return 1;
}
