// InstallRun: the whole installation. Directories first, then every file entry in package
// order through the launcher's extractor; on a failure or on Close everything this run wrote
// is removed again.
#include "engines/installer/install.h"

#include "engines/installer/exports.h"
#include "engines/installer/exit_codes.h"
#include "engines/installer/file_io.h"
#include "engines/installer/output.h"
#include "engines/installer/progress.h"
#include "engines/installer/registration.h"
#include "engines/installer/registry.h"
#include "engines/installer/report.h"
#include "engines/installer/script_format.h"
#include "engines/installer/shortcut.h"
#include "engines/installer/target.h"
#include "engines/installer/uninstaller_writer.h"
#include "engines/installer/wide_text.h"
#include "engines/installer/wizard.h"
#include "launcher/package/overlay_header.h"

InstallerScript Script;
const char** MadeDirs;
uint32_t MadeDirCount;

namespace {

// File records this run has reached: each file opened for writing, or found to hold the
// record's content already and kept (CreateOutput), in which case nothing removes it.
uint32_t FilesReached;
// Where each file record starts, kept as InstallFiles reaches it: undoing walks them backwards.
const uint8_t** FileRecords;

WCHAR ProductName[kMessageSize];
WCHAR FilePath[kLongPath];  // the directory or file at hand

// Every text of the script is UTF-8, so that each name converts to the same UTF-16 whenever
// it is needed. Checked whole before anything is written.
int ScriptIsUtf8() {
  // The six texts and the directories lie back to back, then the file records.
  const char* text = Script.product;
  for (uint32_t i = 0; i < 6 + Script.dirCount; ++i, text = NextString(text))
    if (!IsUtf8(text)) return 0;
  const uint8_t* next = Script.firstFile;
  for (uint32_t i = 0; i < Script.fileCount; ++i) {
    FileRecord file;
    next = ReadFileRecord(next, &file);
    if (!IsUtf8(file.path)) return 0;
  }
  // The shortcuts' names and paths, the licence and the pages' texts lie back to back too.
  uint32_t texts = 2 * Script.shortcutCount + (Script.license ? 1 : 0) +
                   (Script.messages ? uint32_t{kScriptMessageCount} : 0);
  text = Script.firstShortcut;
  for (uint32_t i = 0; i < texts; ++i, text = NextString(text))
    if (!IsUtf8(text)) return 0;
  return 1;
}

int MakeDirectories() {
  DWORD error;
  if (!MakeTarget(&error)) {
    ShowFailure(kTextRunCreateDirectory, Target, error, kUndone);
    return ExitCodeOf(error);
  }
  if (Script.dirCount) {
    MadeDirs = static_cast<const char**>(LocalAlloc(LPTR, Script.dirCount * sizeof(char*)));
    if (!MadeDirs) {
      ShowFailure(kTextRunOutOfMemory, L"", GetLastError(), kUndone);
      return kInstallFailed;
    }
  }
  const char* dir = Script.firstDir;
  for (uint32_t i = 0; i < Script.dirCount; ++i, dir = NextString(dir)) {
    if (!BuildPath(dir, FilePath)) {
      ShowFailureUtf8(kTextTargetTooLong, dir, 0, kUndone);
      return kInstallRefused;
    }
    if (MakeDirectory(FilePath)) {
      MadeDirs[MadeDirCount++] = dir;
    } else {
      DWORD error = GetLastError();
      // A link or junction where a directory goes would have the files written through it,
      // wherever it points, and the uninstaller delete them there.
      DWORD attributes = FileAttributes(FilePath);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ShowFailure(kTextRunLink, FilePath, 0, kUndone);
        return kInstallRefused;
      }
      if (!IsDirectory(FilePath)) {
        if (error == ERROR_ALREADY_EXISTS) error = ERROR_DIRECTORY;  // a file of that name
        ShowFailure(kTextRunCreateDirectory, FilePath, error, kUndone);
        return ExitCodeOf(error);
      }
    }
    PumpMessages();
    if (State->AbortFlag) return kInstallAborted;
  }
  return kInstallOk;
}

// Deletes the backups once the run is committed. When it is undone, goes back through what the
// run made, newest first: the shortcuts, the uninstaller (both already removed) and the files,
// each file removed and the file it replaced put back before the one before it (a file kept in
// place, which was there before, is neither: RemoveOutput leaves it). A name the
// package carries twice was moved aside twice, the user's file first: it ends as the user's
// file again. A file that cannot be removed keeps the file it replaced under its backup name.
void EndBackups(int restore) {
  if (!FileRecords) return;
  for (uint32_t i = Script.fileCount + 1 + Script.shortcutCount; i--;) {
    PumpMessages();
    int remove = restore && i < FilesReached;
    if (!HasBackup(i) && !remove) continue;
    int named;
    if (i > Script.fileCount) {
      const char* shortcut = Script.firstShortcut;
      for (uint32_t j = i - Script.fileCount - 1; j--;) shortcut = NextString(NextString(shortcut));
      named = LinkPath(shortcut, FilePath);
    } else if (i == Script.fileCount) {
      named = BuildPath(TARN_UNINSTALLER_NAME, FilePath);
    } else {
      FileRecord file;
      ReadFileRecord(FileRecords[i], &file);
      named = BuildPath(file.path, FilePath);
      if (named && remove) RemoveOutput(FilePath, i);
    }
    if (named) EndBackup(FilePath, i, restore);
  }
}

int InstallFiles() {
  SharedStateBlock* const state = State;
  // The extractor counts only stream bytes in PackageReadPos; the engine sets it to each
  // stream's file offset, so that a re-seek after a disk prompt lands on the right byte.
  uint32_t position = SetFilePointer(reinterpret_cast<HANDLE>(state->PackageHandle), 0, nullptr,
                                     FILE_CURRENT);
  uint32_t recordBytes = (state->HeaderFlags & kFlagEntryRecords) ? kRecordHeaderSize : 0;
  // A backup slot for each file, the uninstaller and each shortcut; where each file record
  // starts.
  if (!ReserveBackups(Script.fileCount + 1 + Script.shortcutCount) ||
      !(FileRecords = static_cast<const uint8_t**>(
            LocalAlloc(LPTR, Script.fileCount * sizeof *FileRecords + 1)))) {
    ShowFailure(kTextRunOutOfMemory, L"", GetLastError(), kUndone);
    return kInstallFailed;
  }
  const uint8_t* next = Script.firstFile;
  for (uint32_t i = 0; i < Script.fileCount; ++i) {
    FileRecord file;
    FileRecords[i] = next;
    next = ReadFileRecord(next, &file);
    PumpMessages();
    if (state->AbortFlag) return kInstallAborted;
    if (!BuildPath(file.path, FilePath)) {
      ShowFailureUtf8(kTextTargetTooLong, file.path, 0, kUndone);
      return kInstallRefused;
    }
    ProgressItem(file.path, file.size);
    HANDLE output;
    while ((output = CreateOutput(FilePath, i, &file)) == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      // Another program holds the file: the user may close it and try again. (Under "/S"
      // nobody can: the run fails and gives everything back.)
      if (error == ERROR_SHARING_VIOLATION && !Quiet) {
        if (SayWithName(kTextRunInUse, FilePath, kTextRunInUseRetry,
                        MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY)
          continue;
        return kInstallAborted;
      }
      ShowFailure(kTextRunCreateFile, FilePath, error, kUndone);
      return ExitCodeOf(error);
    }
    ++FilesReached;
    // A Close or Cancel while the file was compared or its box was up: the last file, kept,
    // would otherwise end the loop and the run would report success.
    if (state->AbortFlag) {
      if (output) CloseHandle(output);
      return kInstallAborted;
    }
    if (!output) {
      // The file already holds this content and stays as it is: its entry is passed over.
      SetFilePointer(reinterpret_cast<HANDLE>(state->PackageHandle), file.storedSize, nullptr,
                     FILE_CURRENT);
    } else {
      state->PackageReadPos = position + recordBytes + state->SeekBias;
      uint32_t writtenBefore = state->WrittenBytes;
      uint32_t storedCrc = 0;
      WriteError = 0;
      PromptDeclined = 0;
      int32_t result = state->ExtractEntryProc(state->PackageHandle, reinterpret_cast<HFILE>(output),
                                               file.storedSize, &storedCrc);
      CloseHandle(output);
      if (state->ExtractStatus == kExtractWriteFailed) {
        ShowFailure(kTextRunWriteFile, FilePath, WriteError, kUndone);
        return ExitCodeOf(WriteError);
      }
      if (state->AbortFlag) return kInstallAborted;
      if (result || state->ExtractStatus || storedCrc != file.crc ||
          state->WrittenBytes - writtenBefore != file.size) {
        ShowFailure(kTextRunDamagedFile, FilePath, 0, kUndone);
        return kInstallDamaged;
      }
    }
    position += file.storedSize;
    ProgressItemDone(file.size);
  }
  return kInstallOk;
}

// Removes the files this run opened, puts back the files they replaced, and removes the
// directories it created, newest first.
void Undo() {
  EndBackups(1);
  while (MadeDirCount)
    if (BuildPath(MadeDirs[--MadeDirCount], FilePath)) RemoveEmptyDirectory(FilePath);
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


Bytes Earlier;         // the earlier uninstaller's records, when the target holds one

// Takes the target (from `options`, else `registered`, else the default), refuses it where
// the installation cannot or must not go, claims it, and reads the list of an earlier
// uninstaller in it. Returns 0, or the exit code after the message went through Say.
int SettleTarget(const TailOptions* options, const WCHAR* registered) {
  Earlier.size = 0;
  Earlier.failed = 0;
  if (!ChooseTarget(options, Script.defaultTarget, registered, FilePath)) {
    ShowFailure(kTextTargetInvalid, FilePath, 0, kTextNone);
    return kInstallRefused;
  }
  // Every file in the target becomes the installation's to replace and to remove.
  if (!(Script.flags & kScriptAllowRoot) && IsRefusedTarget(Target)) {
    ShowFailure(kTextTargetRefused, Target, 0, kUndone);
    return kInstallRefused;
  }
  // The launcher finds its own package by an ANSI path of at most MAX_PATH - 1 units: an
  // uninstaller deeper than that could not run.
  if ((Script.flags & kScriptUninstaller) &&
      (!BuildPath(TARN_UNINSTALLER_NAME, FilePath) || lstrlenW(FilePath) >= MAX_PATH)) {
    ShowFailure(kTextTargetTooLong, FilePath, 0, kUndone);
    return kInstallRefused;
  }
  // Held until the process ends: another installer or uninstaller of the same target waits
  // for nothing and writes nothing.
  HANDLE lock = LockTarget(Target, TargetLength);
  if (!lock) {
    ShowFailure(kTextTargetBusy, Target, 0, kUndone);
    return kInstallBusy;
  }
  // Another program's uninstaller is not this installation's to replace. One that cannot be
  // opened (a program holds it) cannot be checked nor replaced: the run fails now, as it
  // would when writing it, with the system's reason and before anything is written.
  DWORD error;
  if ((Script.flags & kScriptUninstaller) && ReadEarlierRecords(FilePath, &Earlier, &error) < 0) {
    CloseHandle(lock);  // the user may choose another folder
    ShowFailure(error ? kTextTargetUnwritable : kTextTargetForeign, FilePath, error, kUndone);
    return error ? ExitCodeOf(error) : kInstallRefused;
  }
  return kInstallOk;
}

// The folder chosen on the folder page, through the same choice and checks as "/D=".
int CheckChosenFolder(const WCHAR* folder) {
  TailOptions chosen = {};
  chosen.target = folder;
  chosen.targetLength = lstrlenW(folder);
  return SettleTarget(&chosen, nullptr);
}

}  // namespace

uint32_t InstallRun(const TailOptions* options, int32_t* restartCode, char* commandBuffer) {
  SharedStateBlock* state = State;
  Caption = L"Install";  // until the script names the product
  if (Quiet && state->StatusWindow) ShowWindow(state->StatusWindow, SW_HIDE);

  const char* damage = nullptr;
  if (!ReadScript(state->ScriptMemory, state->EntrySizes[kSizeScriptUncompressed], &Script))
    damage = "its script cannot be read.";
  else if (!ScriptIsUtf8())
    damage = "a name or text in its script is not valid UTF-8.";
  if (damage) {
    ShowFailureUtf8("The installation package is damaged:", damage);
    return kInstallDamaged;
  }
  if (Utf8ToWide(Script.product, ProductName, kMessageSize) >= 0) Caption = ProductName;
  // An upgrade keeps its place: without "/D=", the registered installation of the same app id
  // gives the target.
  static WCHAR registered[MAX_PATH];
  int upgrade = !options->target && (Script.flags & kScriptUninstaller) &&
                RegisteredLocation(registered);
  const WCHAR* earlierLocation = upgrade ? registered : nullptr;
  int result = -1;
  // The pages start from the same choice (ChooseTarget leaves what it was given in FilePath
  // when it refuses it), and the folder page puts the user's folder through SettleTarget.
  if ((Script.flags & kScriptWizard) && !Quiet) {
    int chosen = ChooseTarget(options, Script.defaultTarget, earlierLocation, FilePath);
    result = WizardPages(chosen ? Target : FilePath, CheckChosenFolder);
  }
  if (result < 0) result = SettleTarget(options, earlierLocation);  // no pages
  if (result != kInstallOk) return result;
  // Files an earlier run replaced while their program ran go now, where they can.
  RemoveLeftovers(&Earlier);

  ProgressStart(Script.totalSize);
  result = MakeDirectories();
  if (result == kInstallOk) result = InstallFiles();
  if (result == kInstallOk && (Script.flags & kScriptUninstaller)) result = Register(&Earlier);
  if (result != kInstallOk) {
    Undo();
    return result;
  }
  EndBackups(0);
  // An unattended run starts no program: nobody is there to use it, and its caller goes on
  // with the next step as soon as the installer ends. On the finish page the user chooses.
  if (!Quiet && (!Wizard || WizardFinish(*Script.command))) {
    if (const char* reason = PrepareCommand(commandBuffer)) {
      ShowFailureUtf8(reason, Script.command);
      return kInstallFailed;
    }
  }
  if (!(Script.flags & kScriptRestart)) return kInstallOk;
  // Windows restarts only when someone agreed: the user in the box, or the caller of a silent
  // run with "/RESTART". A caller that gets 3010 restarts when it suits it; 1641 says the
  // restart has been asked for.
  if (Quiet ? !options->restart
            : SayText(kTextRunRestart, MB_YESNO | MB_ICONQUESTION) != IDYES)
    return kInstallRestartNeeded;
  *restartCode = 0;
  return kInstallRestarting;
}
