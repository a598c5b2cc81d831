// InstallRun: the whole installation. Directories first, then every file entry in package
// order through the launcher's extractor; on a failure or on Close everything this run wrote
// is removed again.
#include "engines/installer/command_tail.h"
#include "engines/installer/exit_codes.h"
#include "engines/installer/installer_state.h"
#include "engines/installer/progress.h"
#include "engines/installer/registration.h"
#include "engines/installer/report.h"
#include "engines/installer/script.h"
#include "engines/installer/script_format.h"
#include "engines/installer/target.h"
#include "engines/installer/wide_text.h"
#include "launcher/package/overlay_header.h"

SharedStateBlock* State;
int Silent;
DWORD WriteError;
const WCHAR* Caption;

InstallerScript Script;
const char** MadeDirs;
uint32_t MadeDirCount;
const char kUndone[] = "Nothing was installed.";

// Shows "<lead>\r\n<name>" with the system's text for `error`, and a last line.
void Fail(const char* lead, const WCHAR* name, DWORD error, const char* last) {
  WCHAR text[kMessageSize];
  lstrcpyW(text, L"\r\n");
  AppendText(text, name);
  AppendSystemText(text, error);
  if (last) AppendText(text, L"\r\n\r\n");
  Say(lead, text, last ? last : "", MB_OK | MB_ICONERROR);
}

namespace {

uint32_t FilesOpened;   // file records whose file this run opened for writing

WCHAR ProductName[kMessageSize];

const char kTooLong[] = "The path is too long for the target directory:";

// Every text of the script is UTF-8, so that each name converts to the same UTF-16 whenever
// it is needed. Checked whole before anything is written.
int ScriptIsUtf8() {
  // The six texts and the directories lie back to back, then the file records, then the
  // shortcuts' names and paths.
  const char* text = Script.product;
  for (uint32_t i = 0; i < 6 + Script.dirCount; ++i, text = NextString(text))
    if (!IsUtf8(text)) return 0;
  const uint8_t* next = Script.firstFile;
  for (uint32_t i = 0; i < Script.fileCount; ++i) {
    FileRecord file;
    next = ReadFileRecord(next, &file);
    if (!IsUtf8(file.path)) return 0;
  }
  text = Script.firstShortcut;
  for (uint32_t i = 0; i < 2 * Script.shortcutCount; ++i, text = NextString(text))
    if (!IsUtf8(text)) return 0;
  return 1;
}

int MakeDirectories() {
  DWORD error;
  if (!MakeTarget(&error)) {
    Fail("Could not create the directory", Target, error, kUndone);
    return ExitCodeOf(error);
  }
  if (Script.dirCount) {
    MadeDirs = static_cast<const char**>(LocalAlloc(LPTR, Script.dirCount * sizeof(char*)));
    if (!MadeDirs) {
      Fail("Out of memory.", L"", GetLastError(), kUndone);
      return kExitFailed;
    }
  }
  const char* dir = Script.firstDir;
  for (uint32_t i = 0; i < Script.dirCount; ++i, dir = NextString(dir)) {
    if (!BuildPath(dir)) {
      Fail(kTooLong, Wide(dir), 0, kUndone);
      return kExitTargetRefused;
    }
    if (CreateDirectoryW(LongForm(Path, 0), nullptr)) {
      MadeDirs[MadeDirCount++] = dir;
    } else {
      DWORD error = GetLastError();
      if (!IsDirectory(Path)) {
        if (error == ERROR_ALREADY_EXISTS) error = ERROR_DIRECTORY;
        Fail("Could not create the directory", Path, error, kUndone);
        return ExitCodeOf(error);
      }
    }
    PumpMessages();
    if (State->AbortFlag) return kExitCancelled;
  }
  return kExitOk;
}

}  // namespace

// Backups[i] is 0, or 1 + n when file record i (the uninstaller: i = Script.fileCount; shortcut
// j: i = Script.fileCount + 1 + j) replaced an existing file, which then waits as
// "<path>.tarn-old-<n>" until the run is committed (deleted) or undone (put back).
uint8_t* Backups;
static WCHAR Backup[kLongPath];  // the last name BackupName made
// Where each file record starts, kept as InstallFiles reaches it: undoing walks them backwards.
static const uint8_t** FileRecords;

// The backup name of Path with number n (0..99) into Backup; 0 when it does not fit.
static int BackupName(uint32_t n) {
  int length = lstrlenW(Path);
  if (length + 13 > kLongPath) return 0;
  lstrcpyW(Backup, Path);
  lstrcpyW(Backup + length, L".tarn-old-00");
  Backup[length + 10] = static_cast<WCHAR>('0' + n / 10);
  Backup[length + 11] = static_cast<WCHAR>('0' + n % 10);
  return 1;
}

const char* StuckBackup(uint32_t index, const char* relative) {
  static char suffix[] = ".tarn-old-00";
  if (!Backups[index] || !BuildPath(relative) || !BackupName(Backups[index] - 1u)) return nullptr;
  // The system's loader opens a program's file sharing reading and deletion only, and keeps it
  // open while the program runs: a file that cannot be opened for writing even with every
  // sharing granted is such a file (or is held so), which can be renamed but not deleted.
  HANDLE file = CreateFileW(LongForm(Backup, 0), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return nullptr;
  }
  for (int i = 10; i < 12; ++i) suffix[i] = static_cast<char>(Backup[lstrlenW(Path) + i]);
  return suffix;
}

// Opens Path for writing as a new file (CREATE_NEW: Wine carries out CREATE_ALWAYS as an open
// followed by a truncation, even of a file it has just made, and a Linux file system (ext4)
// starts writing a truncated file to the disk as soon as it is closed). An existing file is
// first moved aside under a backup name that does not exist yet (a move without
// MOVEFILE_REPLACE_EXISTING never replaces; MOVEFILE_COPY_ALLOWED makes it MoveFileW's move),
// so that undoing the run can give it back. A directory, or a file that CREATE_ALWAYS would
// refuse (read-only, hidden, system), is refused as before.
HANDLE CreateOutput(uint32_t index) {
  HANDLE output = CreateFileW(LongForm(Path, 0), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return output;
  DWORD attributes = GetFileAttributesW(LongForm(Path, 0));
  if (attributes == INVALID_FILE_ATTRIBUTES) return output;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                    FILE_ATTRIBUTE_SYSTEM)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return output;
  }
  for (uint32_t n = 0; n < 100; ++n) {
    if (!BackupName(n)) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return output;
    }
    if (MoveFileExW(LongForm(Path, 0), LongForm(Backup, 1), MOVEFILE_COPY_ALLOWED)) {
      Backups[index] = static_cast<uint8_t>(n + 1);
      return CreateFileW(LongForm(Path, 0), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return output;
  }
  return output;  // a hundred backup names taken: ERROR_ALREADY_EXISTS
}

// A file this run has written may be held for a moment by a program that opened it since (a
// virus scanner, an indexer, the user). Opened without sharing its deletion, it cannot be
// removed; opened sharing it, it is removed, but its name stays taken until that program lets
// go. Undoing waits for such files up to two seconds in all: returns 1 after a wait of 100 ms
// when the last call failed so and time is left.
static int UndoWaits = 20;
static int WaitedForHolder() {
  DWORD error = GetLastError();
  if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
       error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) ||
      !UndoWaits)
    return 0;
  --UndoWaits;
  Sleep(100);
  return 1;
}

// A file that cannot be removed stays, and so does the file it replaced, under its backup name.
void RemoveOutput(uint32_t index) {
  while (!DeleteFileW(LongForm(Path, 0)) && GetLastError() != ERROR_FILE_NOT_FOUND)
    if (!WaitedForHolder()) {
      Backups[index] = 0;
      return;
    }
}

namespace {

// Deletes the backup of Path that output `index` made, or puts it back when restore is set: a
// backup whose name stays taken stays under its backup name.
void EndBackup(int restore, uint32_t index) {
  if (!Backups[index] || !BackupName(Backups[index] - 1u)) return;
  if (!restore) {
    // A running program's own file can be renamed but not deleted. Its backup stays until the
    // next installation or the uninstaller removes it (the uninstall list names it), or until
    // the next restart where the process may ask for that.
    if (!DeleteFileW(LongForm(Backup, 0)))
      MoveFileExW(LongForm(Backup, 0), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return;
  }
  while (!MoveFileExW(LongForm(Backup, 0), LongForm(Path, 1), MOVEFILE_COPY_ALLOWED) &&
         WaitedForHolder()) {
  }
}

// Deletes the backups once the run is committed. When it is undone, goes back through what the
// run made, newest first: the shortcuts, the uninstaller (both already removed) and the files,
// each file removed and the file it replaced put back before the one before it. A name the
// package carries twice was moved aside twice, the user's file first: it ends as the user's
// file again. A file that cannot be removed keeps the file it replaced under its backup name.
void EndBackups(int restore) {
  if (!Backups) return;
  for (uint32_t i = Script.fileCount + 1 + Script.shortcutCount; i--;) {
    int remove = restore && i < FilesOpened;
    if (!Backups[i] && !remove) continue;
    int named;
    if (i > Script.fileCount) {
      const char* shortcut = Script.firstShortcut;
      for (uint32_t j = i - Script.fileCount - 1; j--;) shortcut = NextString(NextString(shortcut));
      named = LinkPath(shortcut);
    } else if (i == Script.fileCount) {
      named = BuildPath(TARN_UNINSTALLER_NAME);
    } else {
      FileRecord file;
      ReadFileRecord(FileRecords[i], &file);
      named = BuildPath(file.path);
      if (named && remove) RemoveOutput(i);
    }
    if (named) EndBackup(restore, i);
  }
}

int InstallFiles() {
  SharedStateBlock* const state = State;
  // The extractor counts only stream bytes in PackageReadPos; the engine sets it to each
  // stream's file offset, so that a re-seek after a disk prompt lands on the right byte.
  uint32_t position = SetFilePointer(reinterpret_cast<HANDLE>(state->PackageHandle), 0, nullptr,
                                     FILE_CURRENT);
  uint32_t recordBytes = (state->HeaderFlags & kFlagEntryRecords) ? kRecordHeaderSize : 0;
  // Where each file record starts, then one backup byte a file, the uninstaller and each
  // shortcut.
  FileRecords = static_cast<const uint8_t**>(LocalAlloc(
      LPTR, Script.fileCount * (sizeof *FileRecords + 1) + 1 + Script.shortcutCount));
  if (!FileRecords) {
    Fail("Out of memory.", L"", GetLastError(), kUndone);
    return kExitFailed;
  }
  Backups = reinterpret_cast<uint8_t*>(FileRecords + Script.fileCount);
  const uint8_t* next = Script.firstFile;
  for (uint32_t i = 0; i < Script.fileCount; ++i) {
    FileRecord file;
    FileRecords[i] = next;
    next = ReadFileRecord(next, &file);
    PumpMessages();
    if (state->AbortFlag) return kExitCancelled;
    if (!BuildPath(file.path)) {
      Fail(kTooLong, Wide(file.path), 0, kUndone);
      return kExitTargetRefused;
    }
    ProgressFile(file.path, file.size);
    HANDLE output;
    while ((output = CreateOutput(i)) == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      // Another program holds the file: the user may close it and try again.
      if (error == ERROR_SHARING_VIOLATION && !Silent) {
        if (Say("Another program is using this file:\r\n", Path,
                "\r\n\r\nClose it and choose Retry, or choose Cancel to undo the installation.",
                MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY)
          continue;
        return kExitCancelled;
      }
      Fail("Could not create the file", Path, error, kUndone);
      return ExitCodeOf(error);
    }
    ++FilesOpened;
    state->PackageReadPos = position + recordBytes + state->SeekBias;
    uint32_t writtenBefore = state->WrittenBytes;
    uint32_t storedCrc = 0;
    WriteError = 0;
    PromptDeclined = 0;
    int32_t result = state->ExtractEntryProc(state->PackageHandle, reinterpret_cast<HFILE>(output),
                                             file.storedSize, &storedCrc);
    CloseHandle(output);
    if (state->ExtractStatus == kExtractWriteFailed) {
      Fail("Could not write the file", Path, WriteError, kUndone);
      return ExitCodeOf(WriteError);
    }
    if (state->AbortFlag) return kExitCancelled;
    if (result || state->ExtractStatus || storedCrc != file.crc ||
        state->WrittenBytes - writtenBefore != file.size) {
      Fail("The package's data for this file is damaged (CRC):", Path, 0, kUndone);
      return kExitDamaged;
    }
    position += file.storedSize;
    ProgressFileDone(file.size);
  }
  return kExitOk;
}

// Removes the files this run opened, puts back the files they replaced, and removes the
// directories it created, newest first.
void Undo() {
  EndBackups(1);
  while (MadeDirCount)
    if (BuildPath(MadeDirs[--MadeDirCount])) RemoveDirectoryW(LongForm(Path, 0));
  RemoveMadeTarget();
}

// The script's command with $INSTDIR replaced by the target, into the launcher's 128-byte
// command buffer in the system's ANSI code page (the launcher starts it with its ANSI call).
// Returns null, or why it cannot be run: it does not fit, or the code page lacks one of its
// characters (a target outside the code page); the buffer is then left empty.
const char* PrepareCommand(char* commandBuffer) {
  static const char kInstDir[] = TARN_SCRIPT_INSTDIR;
  const int kInstDirLength = sizeof kInstDir - 1;
  static const char kLonger[] =
      "The command to run after the installation is longer than 127 characters:";
  commandBuffer[0] = 0;
  WCHAR command[kCommandBufferSize], line[kCommandBufferSize];
  if (Utf8ToWide(Script.command, command, kCommandBufferSize) < 0) return kLonger;
  int used = 0;
  for (const WCHAR* p = command; *p;) {
    const WCHAR* piece = p;
    int length = 1;
    int same = 0;
    while (same < kInstDirLength && p[same] == kInstDir[same]) ++same;
    if (same == kInstDirLength) {
      piece = Target;
      length = lstrlenW(piece);
      p += kInstDirLength;
    } else {
      ++p;
    }
    if (used + length >= kCommandBufferSize) return kLonger;
    for (int i = 0; i < length; ++i) line[used++] = piece[i];
  }
  line[used] = 0;
  // A character the code page lacks would become '?' or a look-alike: another path. (The
  // system takes neither the flag nor the question when its ANSI code page is UTF-8.)
  UINT codePage = GetACP();
  BOOL lossy = FALSE;
  int utf8 = codePage == CP_UTF8;
  const char* reason = nullptr;
  if (!WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, line, -1, commandBuffer,
                           kCommandBufferSize, nullptr, utf8 ? nullptr : &lossy))
    reason = kLonger;  // two bytes a character made it longer than the buffer
  else if (lossy)
    reason = "The command to run after the installation holds a character that the system's "
             "code page cannot write:";
  if (reason) commandBuffer[0] = 0;
  return reason;
}

}  // namespace

uint32_t InstallRun(const TailOptions* options, int32_t* restartCode, char* commandBuffer) {
  SharedStateBlock* state = State;
  Caption = L"Install";  // until the script names the product
  if (Silent && state->StatusWindow) ShowWindow(state->StatusWindow, SW_HIDE);

  const char* damage = nullptr;
  if (!ReadScript(state->ScriptMemory, state->EntrySizes[kSizeScriptUncompressed], &Script))
    damage = "its script cannot be read.";
  else if (!ScriptIsUtf8())
    damage = "a name in its script is not valid UTF-8.";
  if (damage) {
    Fail("The installation package is damaged:", Wide(damage), 0, nullptr);
    return kExitDamaged;
  }
  if (Utf8ToWide(Script.product, ProductName, kMessageSize) >= 0) Caption = ProductName;
  // An upgrade keeps its place: without "/D=", an installation of the same app id that is
  // registered gives the target.
  WCHAR registered[MAX_PATH];
  int upgrade = !options->target && (Script.flags & kScriptUninstaller) &&
                RegisteredLocation(registered);
  if (!ChooseTarget(options, Script.defaultTarget, upgrade ? registered : nullptr)) {
    Fail("The target directory is not valid:", Path, 0, nullptr);
    return kExitTargetRefused;
  }
  // The launcher finds its own package by an ANSI path of at most MAX_PATH - 1 units: an
  // uninstaller deeper than that could not run.
  if ((Script.flags & kScriptUninstaller) &&
      (!BuildPath(TARN_UNINSTALLER_NAME) || lstrlenW(Path) >= MAX_PATH)) {
    Fail(kTooLong, Path, 0, kUndone);
    return kExitTargetRefused;
  }
  // Held until the process ends: another installer or uninstaller of the same target waits
  // for nothing and writes nothing.
  if (!LockTarget(Target, TargetLength)) {
    Fail(kTargetBusy, Target, 0, kUndone);
    return kExitBusy;
  }

  ProgressStart(Script.totalSize);
  int result = MakeDirectories();
  if (result == kExitOk) result = InstallFiles();
  if (result == kExitOk && (Script.flags & kScriptUninstaller)) result = Register();
  if (result != kExitOk) {
    Undo();
    return result;
  }
  EndBackups(0);
  // An unattended run starts no program: nobody is there to use it, and the caller goes on
  // with the next step as soon as the installer ends.
  if (!Silent) {
    if (const char* reason = PrepareCommand(commandBuffer)) {
      Fail(reason, Wide(Script.command), 0, nullptr);
      return kExitFailed;
    }
  }
  if (!(Script.flags & kScriptRestart)) return kExitOk;
  // Windows restarts only when someone agreed: the user in the box, or the caller of a silent
  // run with "/RESTART". Either way the installation needs the restart to finish, and the exit
  // code says so: a caller that gets 3010 without having asked restarts when it suits it.
  if (Silent ? options->restart
             : Say("", Caption, " is installed. Windows must restart to finish the "
                   "installation.\r\n\r\nRestart now?", MB_YESNO | MB_ICONQUESTION) == IDYES)
    *restartCode = 0;
  return kExitRestartNeeded;
}
