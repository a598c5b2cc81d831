// TarnMain: the whole installation. Directories first, then every file entry in package
// order through the launcher's extractor; on a failure or on Close everything this run wrote
// is removed again.
#include "engines/installer/command_tail.h"
#include "engines/installer/installer_state.h"
#include "engines/installer/progress.h"
#include "engines/installer/report.h"
#include "engines/installer/script.h"
#include "engines/installer/script_format.h"
#include "engines/installer/target.h"
#include "launcher/package/overlay_header.h"

SharedStateBlock* State;
int Silent;
DWORD WriteError;
const char* Caption;

namespace {

InstallerScript Script;
const char** MadeDirs;  // directories this run created, in creation order
uint32_t MadeDirCount;
uint32_t FilesOpened;   // file records whose file this run opened for writing

// Shows "<lead>\r\n<name>" with the system's text for `error`, and a last line.
void Fail(const char* lead, const char* name, DWORD error, const char* last) {
  char text[kMessageSize];
  lstrcpynA(text, lead, kMessageSize);
  AppendText(text, "\r\n");
  AppendText(text, name);
  AppendSystemText(text, error);
  if (last) {
    AppendText(text, "\r\n\r\n");
    AppendText(text, last);
  }
  ShowMessage(text, MB_OK | MB_ICONERROR);
}

const char kUndone[] = "Nothing was installed.";

int MakeDirectories() {
  DWORD error;
  if (!MakeTarget(&error)) {
    Fail("Could not create the directory", Target, error, kUndone);
    return kInstallFailed;
  }
  if (Script.dirCount) {
    MadeDirs = static_cast<const char**>(LocalAlloc(LPTR, Script.dirCount * sizeof(char*)));
    if (!MadeDirs) {
      Fail("Out of memory.", "", GetLastError(), kUndone);
      return kInstallFailed;
    }
  }
  const char* dir = Script.firstDir;
  for (uint32_t i = 0; i < Script.dirCount; ++i, dir = NextString(dir)) {
    if (!BuildPath(dir)) {
      Fail("The path is too long for the target directory:", dir, 0, kUndone);
      return kInstallFailed;
    }
    if (CreateDirectoryA(Path, nullptr)) {
      MadeDirs[MadeDirCount++] = dir;
    } else {
      DWORD error = GetLastError();
      DWORD attributes = GetFileAttributesA(Path);
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Fail("Could not create the directory", Path,
             error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error, kUndone);
        return kInstallFailed;
      }
    }
    PumpMessages();
    if (State->AbortFlag) return kInstallAborted;
  }
  return kInstallOk;
}

// Opens Path for writing, replacing an existing file. A new file is made with CREATE_NEW:
// Wine carries out CREATE_ALWAYS as an open followed by a truncation, even of a file it has
// just made, and a Linux file system (ext4) starts writing a truncated file to the disk as
// soon as it is closed, its guard for files rewritten in place: one disk write started per
// file while the installation runs. Only a file that exists takes the truncating path.
HANDLE CreateOutput() {
  HANDLE output = CreateFileA(Path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (output == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
    output = CreateFileA(Path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  return output;
}

int InstallFiles() {
  // The extractor counts only stream bytes in PackageReadPos; the engine sets it to each
  // stream's file offset, so that a re-seek after a disk prompt lands on the right byte.
  uint32_t position = static_cast<uint32_t>(_llseek(State->PackageHandle, 0, FILE_CURRENT));
  uint32_t recordBytes = (State->HeaderFlags & kFlagEntryRecords) ? kRecordHeaderSize : 0;
  const uint8_t* next = Script.firstFile;
  for (uint32_t i = 0; i < Script.fileCount; ++i) {
    FileRecord file;
    next = ReadFileRecord(next, &file);
    PumpMessages();
    if (State->AbortFlag) return kInstallAborted;
    if (!BuildPath(file.path)) {
      Fail("The path is too long for the target directory:", file.path, 0, kUndone);
      return kInstallFailed;
    }
    ProgressFile(file.path, file.size);
    HANDLE output = CreateOutput();
    if (output == INVALID_HANDLE_VALUE) {
      Fail("Could not create the file", Path, GetLastError(), kUndone);
      return kInstallFailed;
    }
    ++FilesOpened;
    State->PackageReadPos = position + recordBytes + State->SeekBias;
    uint32_t writtenBefore = State->WrittenBytes;
    uint32_t storedCrc = 0;
    WriteError = 0;
    PromptDeclined = 0;
    int32_t result = State->ExtractEntryProc(State->PackageHandle, reinterpret_cast<HFILE>(output),
                                             file.storedSize, &storedCrc);
    CloseHandle(output);
    if (State->ExtractStatus == kExtractWriteFailed) {
      Fail("Could not write the file", Path, WriteError, kUndone);
      return kInstallFailed;
    }
    if (State->AbortFlag) return kInstallAborted;
    if (result || State->ExtractStatus || storedCrc != file.crc ||
        State->WrittenBytes - writtenBefore != file.size) {
      Fail("The package's data for this file is damaged (CRC):", Path, 0, kUndone);
      return kInstallFailed;
    }
    position += file.storedSize;
    ProgressFileDone(file.size);
  }
  return kInstallOk;
}

// Removes the files this run opened and the directories it created, newest first.
void Undo() {
  const uint8_t* next = Script.firstFile;
  for (uint32_t i = 0; i < FilesOpened; ++i) {
    FileRecord file;
    next = ReadFileRecord(next, &file);
    if (BuildPath(file.path)) DeleteFileA(Path);
  }
  while (MadeDirCount)
    if (BuildPath(MadeDirs[--MadeDirCount])) RemoveDirectoryA(Path);
  RemoveMadeTarget();
}

// The script's command with $INSTDIR replaced by the target, into the launcher's 128-byte
// command buffer. Returns 0 when it does not fit (the buffer is then left empty).
int PrepareCommand(char* commandBuffer) {
  static const char kInstDir[] = TARN_SCRIPT_INSTDIR;
  const int kInstDirLength = sizeof kInstDir - 1;
  int used = 0;
  for (const char* p = Script.command; *p;) {
    const char* piece = p;
    int length = 1;
    int same = 0;
    while (same < kInstDirLength && p[same] == kInstDir[same]) ++same;
    if (same == kInstDirLength) {
      piece = Target;
      length = lstrlenA(Target);
      p += kInstDirLength;
    } else {
      ++p;
    }
    if (used + length >= kCommandBufferSize) {
      commandBuffer[0] = 0;
      return 0;
    }
    for (int i = 0; i < length; ++i) commandBuffer[used++] = piece[i];
  }
  commandBuffer[used] = 0;
  return 1;
}

}  // namespace

extern "C" uint32_t WINAPI TarnMain(SharedStateBlock* state, char* commandTail,
                                    int32_t* restartCode, char* commandBuffer, void*) {
  State = state;
  Caption = "Install";  // until the script names the product
  TailOptions options;
  ParseTail(commandTail, &options);
  Silent = state->Silent || options.silent;
  if (Silent && state->StatusWindow) ShowWindow(state->StatusWindow, SW_HIDE);

  if (!ReadScript(state->ScriptMemory, state->EntrySizes[kSizeScriptUncompressed], &Script)) {
    Fail("The installation package is damaged:", "its script cannot be read.", 0, nullptr);
    return kInstallFailed;
  }
  Caption = Script.product;
  if (!ChooseTarget(&options, Script.defaultTarget)) {
    Fail("The target directory is not valid:", Path, 0, nullptr);
    return kInstallFailed;
  }

  ProgressStart(Script.totalSize);
  int result = MakeDirectories();
  if (result == kInstallOk) result = InstallFiles();
  if (result != kInstallOk) {
    Undo();
    return result;
  }
  if (!PrepareCommand(commandBuffer)) {
    Fail("The command to run after the installation is longer than 127 characters:",
         Script.command, 0, nullptr);
    return kInstallFailed;
  }
  if (Script.flags & kScriptRestart) *restartCode = 0;
  return kInstallOk;
}
