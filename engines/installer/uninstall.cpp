// The uninstall run. The original asks, copies itself into the temporary folder and waits for
// the copy's result; the copy removes the files and shortcuts of the list, the registration
// key, the installed uninstaller once the original has ended, then the directories, deepest
// first and only once empty (see uninstall.h).
#include "engines/installer/uninstall.h"

#include "engines/installer/exports.h"
#include "engines/installer/exit_codes.h"
#include "engines/installer/file_io.h"
#include "engines/installer/install.h"
#include "engines/installer/ownership.h"
#include "engines/installer/progress.h"
#include "engines/installer/registry.h"
#include "engines/installer/report.h"
#include "engines/installer/script_format.h"
#include "engines/installer/target.h"
#include "engines/installer/uninstall_list.h"
#include "engines/installer/wide_text.h"
#include "engines/installer/wizard.h"
#include "launcher/abi/command_line.h"
#include "launcher/package/overlay_header.h"

namespace {

const char kCopyWord[] = "/TARNCOPY=";

UninstallList List;
Ownership Owner;             // the location, Start-menu folders and key the list may name
int OwnRegistration;         // the key names this location: it and the shortcuts may go
WCHAR ProductName[kMessageSize];
WCHAR Installed[MAX_PATH + 16];  // the installed uninstaller: location\uninstall.exe
WCHAR Name[kLongPath];           // the path at hand in UTF-16
WCHAR Stayed[kMessageSize];  // the names of what could not be removed
HANDLE OriginalProcess;      // in the copy: the original, to wait for its end
HANDLE ResultPipe;           // in the copy: where the result byte goes

// Reads a decimal number into *value; returns what follows it.
const WCHAR* ReadNumber(const WCHAR* p, uint32_t* value) {
  for (*value = 0; *p >= '0' && *p <= '9'; ++p) *value = *value * 10 + (*p - '0');
  return p;
}

// Finds the last "/TARNCOPY=P,W" of the tail and keeps its handles when W is a pipe (of the
// original: nothing else in this process is one). Returns 1 in the copy.
int FindCopyWord(const WCHAR* tail) {
  const WCHAR* word = nullptr;
  for (const WCHAR* p = tail; *p; ++p) {
    int i = 0;
    while (kCopyWord[i] && p[i] == kCopyWord[i]) ++i;
    if (!kCopyWord[i]) word = p + i;
  }
  uint32_t process, pipe;
  if (!word || *ReadNumber(word, &process) != ',') return 0;
  ReadNumber(ReadNumber(word, &process) + 1, &pipe);
  ResultPipe = reinterpret_cast<HANDLE>(pipe);
  OriginalProcess = reinterpret_cast<HANDLE>(process);
  return GetFileType(ResultPipe) == FILE_TYPE_PIPE;
}

// Reads all of `file` into `data` (`size` bytes and one more, which must not come).
int ReadWhole(HANDLE file, uint8_t* data, DWORD size) {
  DWORD got = 0;
  return file != INVALID_HANDLE_VALUE && ReadFile(file, data, size + 1, &got, nullptr) &&
         got == size;
}

// Writes the copy `copy` of the package and opens it again for the start. Every program of
// the user may write in the temporary folder, and one that replaced the copy between its
// writing and its start would run with the uninstaller's command tail and handles. So the
// copy lies in a directory this call has just created, the file is made new (CREATE_NEW) and
// written without sharing, and the handle returned, which reads it back, shares only reading:
// while it is open the file can neither be written nor deleted, renamed or replaced, nor its
// directory renamed. The bytes read back through it must be the package's own, or it is a
// file that another program put there between the writer's close and this open. Returns that
// handle, or INVALID_HANDLE_VALUE with the file deleted.
HANDLE WriteCopy(const WCHAR* copy) {
  HANDLE package = OpenPackage(State->PackagePath);
  DWORD size = GetFileSize(package, nullptr);
  uint8_t* data = size < (1u << 30) ? static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, 2 * size + 2))
                                    : nullptr;
  HANDLE output = INVALID_HANDLE_VALUE, held = INVALID_HANDLE_VALUE;
  if (data && ReadWhole(package, data, size)) output = OpenNewFile(copy);
  if (output != INVALID_HANDLE_VALUE) {
    int whole = WriteAll(output, data, size);
    CloseHandle(output);
    // Opened as itself: a link put in its place would be held instead of what it points at,
    // and its contents would not compare.
    if (whole)
      held = CreateFileW(copy, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held != INVALID_HANDLE_VALUE &&
        (!ReadWhole(held, data + size + 1, size) || __builtin_memcmp(data, data + size + 1, size))) {
      CloseHandle(held);
      held = INVALID_HANDLE_VALUE;
      SetLastError(ERROR_FILE_EXISTS);  // another program's file
    }
    if (held == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      DeleteFileAt(copy);
      SetLastError(error);
    }
  }
  CloseHandle(package);
  LocalFree(data);
  return held;
}

// The original's part: copy the package, start the copy, wait for its result. Returns the
// result + 0x100, or 0 when the copy could not be started.
uint32_t RunCopy() {
  static WCHAR line[1024];  // the copy's command line: its path, the tail, the private word
  WCHAR temp[MAX_PATH], copy[MAX_PATH];
  // A temporary folder's path that does not fit comes back as the length it needs, with
  // nothing written. The copy's directory: "Tarn-<process id>-<n>", made new by this run.
  DWORD length = GetTempPathW(MAX_PATH, temp);
  if (!length || length + 40 >= MAX_PATH) return 0;
  // Another program may rename a new directory away before it is held and put one of its own
  // under that name: then the copy cannot be made there, and a new directory is tried.
  HANDLE folder = INVALID_HANDLE_VALUE, held = INVALID_HANDLE_VALUE;
  int folderLength = 0;
  for (DWORD n = GetTickCount() & 0xFFFF, tries = 100; held == INVALID_HANDLE_VALUE && tries--;
       ++n) {
    wsprintfW(copy, L"%sTarn-%X-%X", temp, GetCurrentProcessId(), n);
    if (!MakeDirectory(copy)) continue;
    // The directory itself is held too, without sharing its deletion: nothing renames it away.
    CloseHandle(folder);
    folder = CreateFileW(copy, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Renamed away before this open: a copy written under the name would lie in a folder
    // that nobody holds (or another program's), and would not be started.
    if (folder == INVALID_HANDLE_VALUE) {
      RemoveEmptyDirectory(copy);
      continue;
    }
    folderLength = lstrlenW(copy);
    Utf8ToWide("\\" TARN_UNINSTALLER_NAME, copy + folderLength, 16);
    held = WriteCopy(copy);
    if (held == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      CloseHandle(folder);  // a held directory cannot be removed
      folder = INVALID_HANDLE_VALUE;
      copy[folderLength] = 0;
      RemoveEmptyDirectory(copy);
      // A full disk or no memory is no other program's doing: trying again would not help.
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
          error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY)
        break;
    }
  }
  if (held == INVALID_HANDLE_VALUE) {
    CloseHandle(folder);
    return 0;
  }
  HANDLE read = nullptr, write = nullptr, self = nullptr;
  PROCESS_INFORMATION process;
  STARTUPINFOW startup;
  __builtin_memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  HANDLE current = GetCurrentProcess();
  uint32_t result = 0;
  if (held != INVALID_HANDLE_VALUE && folder != INVALID_HANDLE_VALUE &&
      CreatePipe(&read, &write, nullptr, 0) &&
      SetHandleInformation(write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
      DuplicateHandle(current, current, current, &self, SYNCHRONIZE, TRUE, 0)) {
    // The tail goes on as it is (a "/S" first stays first), up to a relaunch marker.
    const WCHAR* tail = FindCommandTail(GetCommandLineW());
    wsprintfW(line, L"\"%s\" ", copy);
    int used = lstrlenW(line);
    for (int i = 0; tail[i] && tail[i] != kRelaunchMarker && i < 600; ++i) line[used++] = tail[i];
    wsprintfW(line + used, L" %S%u,%u", kCopyWord, self, write);
    // The copy's working directory is the temporary folder: a process's current directory
    // cannot be removed, and the original's may be one to go.
    if (CreateProcessW(copy, line, nullptr, nullptr, TRUE, 0, nullptr, temp, &startup,
                       &process)) {
      CloseHandle(process.hThread);
      CloseHandle(write);
      write = nullptr;
      // Messages are still dispatched while waiting. A pipe that breaks without a byte: the
      // copy ended early.
      uint8_t byte = kInstallFailed;
      DWORD waiting;
      while (PeekNamedPipe(read, nullptr, 0, nullptr, &waiting, nullptr)) {
        if (waiting) {
          ReadFile(read, &byte, 1, &waiting, nullptr);
          break;
        }
        MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 100, QS_ALLINPUT);
        PumpMessages();
      }
      CloseHandle(process.hProcess);
      result = byte | 0x100;
    }
  }
  CloseHandle(held);
  CloseHandle(folder);
  if (!result) {
    DeleteFileAt(copy);
    copy[folderLength] = 0;
    RemoveEmptyDirectory(copy);
  }
  CloseHandle(read);
  CloseHandle(write);
  CloseHandle(self);
  return result;
}

// Removes `path`, a record of `kind` (for the key: "HKLM\..." or "HKCU\..."). Returns 1 when it
// is gone (or was already); otherwise its name joins the message.
int RemoveOne(uint8_t kind, const WCHAR* path) {
  DWORD error;
  if ((kind == kUninstallKey || kind == kUninstallShortcut) && !OwnRegistration) return 1;
  // Nothing is deleted through a link that replaced a directory of the installation: what
  // lies behind it is not the installation's. It stays, and the link itself goes with the
  // directories (RemoveDirectoryW removes a link, never what it points at).
  if (kind != kUninstallKey && ThroughLink(path, Owner.location)) return 1;
  if (kind == kUninstallKey) {
    error = RegDeleteKeyW(path[2] == 'L' ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path + 5);
  } else {
    if (!lstrcmpiW(path, Installed)) return 1;  // goes last, once the original has ended
    error = DeleteFileAt(path) ? 0 : GetLastError();
  }
  if (!error || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 1;
  AppendText(Stayed, L"\r\n");
  AppendText(Stayed, path);
  return 0;
}

// Removes the records of kind `kind` or `other`, in list order, each counting one unit of
// progress. Returns 0 when one of them stayed or the user closed the window.
int RemoveRecords(uint8_t kind, uint8_t other) {
  int whole = 1;
  const uint8_t* next = List.firstRecord;
  for (uint32_t i = 0; i < List.count; ++i) {
    UninstallRecord record;
    next = ReadUninstallRecord(next, &record);
    if (record.kind != kind && record.kind != other) continue;
    PumpMessages();
    if (State->AbortFlag) return 0;
    ProgressItem(record.path, 0);
    Utf8ToWide(record.path, Name, kLongPath);
    whole &= RemoveOne(record.kind, Name);
    ProgressItemDone(1);
  }
  return whole;
}

// The directories, the last listed first (children follow their parents): each goes only
// once empty, so a file that stays keeps its directory and all above it. The install location
// goes only when the list names it (the installation created it).
void RemoveDirectories() {
  const uint8_t** dirs =
      static_cast<const uint8_t**>(LocalAlloc(LMEM_FIXED, List.dirCount * sizeof *dirs + 1));
  if (!dirs) return;
  uint32_t n = 0;
  const uint8_t* next = List.firstRecord;
  for (uint32_t i = 0; i < List.count; ++i) {
    const uint8_t* record = next;
    UninstallRecord read;
    next = ReadUninstallRecord(next, &read);
    if (read.kind == kUninstallDirectory) dirs[n++] = record;
  }
  while (n--) {
    UninstallRecord record;
    ReadUninstallRecord(dirs[n], &record);
    Utf8ToWide(record.path, Name, kLongPath);
    if (!ThroughLink(Name, Owner.location)) RemoveEmptyDirectory(Name);
    PumpMessages();
  }
  LocalFree(dirs);
}

// 1 unless a registration key of the list exists and its InstallLocation names another
// folder: a later installation elsewhere registered itself under the same app id, and its
// key and shortcuts are not this uninstaller's to remove.
int RegistrationIsOwn() {
  const uint8_t* next = List.firstRecord;
  for (uint32_t i = 0; i < List.count; ++i) {
    UninstallRecord record;
    next = ReadUninstallRecord(next, &record);
    if (record.kind != kUninstallKey) continue;
    Utf8ToWide(record.path, Name, kLongPath);
    WCHAR location[MAX_PATH];
    int read = ReadInstallLocation(Name[2] == 'L' ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                                   Name + 5, location);
    if (read == 0 || (read > 0 && lstrcmpiW(location, Owner.location))) return 0;
  }
  return 1;
}

// Another installer or uninstaller works on the location: nothing is removed.
uint32_t Busy(const WCHAR* location) {
  ShowFailure(kTextTargetBusy, location, 0, kTextNone);
  return kInstallBusy;
}

// The copy's part. Returns the exit code.
uint32_t Remove() {
  OwnRegistration = RegistrationIsOwn();
  // An installation made with pages is removed with pages: progress, then the last page says
  // what the box would have said.
  if ((List.flags & kUninstallWizard) && !Quiet) WizardRemoving();
  ProgressVerb = "Removing";
  ProgressStart(List.count - List.dirCount);  // a unit per file, shortcut and key
  int whole = RemoveRecords(kUninstallFile, kUninstallShortcut);
  int keysGone = RemoveRecords(kUninstallKey, kUninstallKey);
  whole &= keysGone;
  uint32_t result = State->AbortFlag ? kInstallAborted : whole ? kInstallOk : kInstallFailed;
  ProgressRefresh(1);
  if (result == kInstallAborted)
    Say("Stopped. What was not removed yet stays.", L"", "", MB_OK | MB_ICONWARNING);
  else if (Wizard)
    WizardRemoved(Stayed + 2);  // each path follows a line break; all zeros when none stayed
  else if (!whole)
    Say("Not removed:", Stayed, "", MB_OK | MB_ICONWARNING);
  if (ResultPipe) {
    DWORD written;
    WriteFile(ResultPipe, &result, 1, &written, nullptr);
    CloseHandle(ResultPipe);
    WaitForSingleObject(OriginalProcess, 30000);
  }
  if (result != kInstallAborted) {
    // A key that stayed still lists the program and names this uninstaller, which then stays
    // too, so that a user with the rights can finish. The original's image may be released a
    // moment after its process has ended.
    for (int tries = 20; keysGone && !DeleteFileAt(Installed) &&
                         GetLastError() != ERROR_FILE_NOT_FOUND && tries--;)
      Sleep(100);
    RemoveDirectories();
  }
  return result;
}

}  // namespace

uint32_t UninstallRun(const WCHAR* tail) {
  SharedStateBlock* state = State;
  Caption = L"Uninstall";
  if (!ReadUninstallList(state->ScriptMemory, state->EntrySizes[kSizeScriptUncompressed], &List)) {
    Say("The uninstaller is damaged.", L"", "", MB_OK | MB_ICONERROR);
    return kInstallDamaged;
  }
  if (Utf8ToWide(List.product, ProductName, kMessageSize) >= 0) Caption = ProductName;
  Script.messages = List.messages;  // the pages' texts, as the package gave them
  int length = Utf8ToWide(List.location, Installed, MAX_PATH);
  // The list may name only what its installation owns, and the location is no drive's root
  // or system folder unless the package allowed it: a list that someone else wrote removes
  // nothing of another program's or of the system's.
  OwnershipOf(&Owner, Installed, List.product, List.appId, List.flags & kUninstallPerUser);
  int own = (List.flags & kUninstallAtRoot) || !IsRefusedTarget(Installed);
  const uint8_t* next = List.firstRecord;
  for (uint32_t i = 0; i < List.count && own; ++i) {
    UninstallRecord record;
    next = ReadUninstallRecord(next, &record);
    own = OwnsRecord(&Owner, record.kind, record.path);
  }
  if (!own) {
    Say("The uninstaller is damaged.", L"", "", MB_OK | MB_ICONERROR);
    return kInstallDamaged;
  }
  // While an installer or another uninstaller works on the same location, nothing is removed.
  HANDLE lock = LockTarget(Installed, length);
  WCHAR location[MAX_PATH];  // Installed before the uninstaller's name is added to it
  lstrcpyW(location, Installed);
  // "C:\" ends in a separator already.
  Utf8ToWide("\\" TARN_UNINSTALLER_NAME + (Installed[length - 1] == '\\'), Installed + length, 16);
  if (FindCopyWord(tail)) {
    if (state->StatusWindow && Quiet) ShowWindow(state->StatusWindow, SW_HIDE);
    uint32_t result = lock ? Remove() : Busy(location);
    // The copy cannot delete its own file: it goes at the next restart where this user may
    // ask for that (the system keeps the request under HKLM), and stays in the temporary
    // folder otherwise.
    GetModuleFileNameW(nullptr, Name, MAX_PATH);
    DeleteAtRestart(Name);
    // Then its directory, which the original made for it alone ("...\Tarn-<pid>-<n>"; the
    // system removes it only once empty).
    int end = lstrlenW(Name);
    while (end > 0 && Name[--end] != '\\') {
    }
    Name[end] = 0;
    while (end > 0 && Name[--end] != '\\') {
    }
    if (Name[end + 1] == 'T' && Name[end + 2] == 'a' && Name[end + 3] == 'r' &&
        Name[end + 4] == 'n' && Name[end + 5] == '-')
      DeleteAtRestart(Name);
    return result;
  }
  if (!lock) return Busy(location);
  if (!Quiet) {
    // The pages' confirmation when the installation had pages, else (or when the dialog
    // cannot be made) the box.
    int declined = (List.flags & kUninstallWizard) ? WizardConfirm(location) : -1;
    if (declined < 0)
      declined =
          Say("Remove ", ProductName, " and all of its files?", MB_YESNO | MB_ICONQUESTION) != IDYES;
    if (declined) return kUninstallDeclined;
  }
  ShowWindow(state->OwnerWindow, SW_HIDE);
  if (state->StatusWindow) ShowWindow(state->StatusWindow, SW_HIDE);
  CloseHandle(lock);  // the copy claims the location for itself
  if (uint32_t result = RunCopy()) return result & 0xFF;
  Say("Could not start a copy in the temporary folder.", L"", "", MB_OK | MB_ICONERROR);
  return kInstallFailed;
}
