// The uninstall run. The original asks, copies itself into the temporary folder and waits for
// the copy's result; the copy removes the files and shortcuts of the list, the registration
// key, the installed uninstaller once the original has ended, then the directories, deepest
// first and only once empty (see uninstall.h).
#include "engines/installer/uninstall.h"

#include "engines/installer/exit_codes.h"
#include "engines/installer/installer_state.h"
#include "engines/installer/progress.h"
#include "engines/installer/report.h"
#include "engines/installer/script_format.h"
#include "engines/installer/target.h"
#include "engines/installer/uninstall_list.h"
#include "engines/installer/wide_text.h"
#include "launcher/package/overlay_header.h"
#include "launcher/startup/command_line.h"

namespace {

const char kCopyWord[] = "/TARNCOPY=";

UninstallList List;
WCHAR ProductName[kMessageSize];
WCHAR Installed[MAX_PATH + 16];  // the installed uninstaller: location\uninstall.exe
WCHAR Name[kLongPath];           // the record's path in UTF-16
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

// The original's part: copy the package, start the copy, wait for its result. Returns the
// result + 0x100, or 0 when the copy could not be started.
uint32_t RunCopy() {
  static WCHAR line[1024];  // the copy's command line: its path, the tail, the private word
  WCHAR package[MAX_PATH], temp[MAX_PATH], copy[MAX_PATH];
  // The launcher opened the package by this ANSI path, so it converts back exactly.
  MultiByteToWideChar(CP_ACP, 0, State->PackagePath, -1, package, MAX_PATH);
  // A temporary folder's path that does not fit comes back as the length it needs, with
  // nothing written.
  DWORD length = GetTempPathW(MAX_PATH, temp);
  if (!length || length >= MAX_PATH || !GetTempFileNameW(temp, L"TUN", 0, copy)) return 0;
  HANDLE read = nullptr, write = nullptr, self = nullptr;
  PROCESS_INFORMATION process;
  STARTUPINFOW startup;
  __builtin_memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  HANDLE current = GetCurrentProcess();
  uint32_t result = 0;
  if (CopyFileW(package, copy, FALSE) && CreatePipe(&read, &write, nullptr, 0) &&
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
      uint8_t byte = kExitFailed;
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
  if (!result) DeleteFileW(copy);
  CloseHandle(read);
  CloseHandle(write);
  CloseHandle(self);
  return result;
}

// Removes Name, a record of `kind`. Returns 1 when it is gone (or was already); otherwise its
// name joins the message.
int RemoveOne(uint8_t kind) {
  DWORD error;
  if (kind == kUninstallKey) {
    error = RegDeleteKeyW(Name[2] == 'L' ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, Name + 5);
  } else {
    if (!lstrcmpiW(Name, Installed)) return 1;  // goes last, once the original has ended
    error = DeleteFileW(LongForm(Name, 0)) ? 0 : GetLastError();
  }
  if (!error || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 1;
  AppendText(Stayed, L"\r\n");
  AppendText(Stayed, Name);
  return 0;
}

// The files and shortcuts (the odd kinds), or the keys, in list order. Returns 0 when one of
// them stayed or the user closed the window.
int RemovePass(int keys) {
  int whole = 1;
  const uint8_t* next = List.firstRecord;
  for (uint32_t i = 0; i < List.count; ++i) {
    UninstallRecord record;
    next = ReadUninstallRecord(next, &record);
    if (keys ? record.kind != kUninstallKey : !(record.kind & 1)) continue;
    PumpMessages();
    if (State->AbortFlag) return 0;
    ProgressFile(record.path, 0);
    Utf8ToWide(record.path, Name, kLongPath);
    whole &= RemoveOne(record.kind);
    ProgressFileDone(1);
  }
  return whole;
}

// The directories, the last listed first (children follow their parents), then the target:
// each goes only once empty, so a file that stays keeps its directory and all above it.
void RemoveDirectories() {
  for (uint32_t n = List.dirCount; n--;) {
    const uint8_t* next = List.firstRecord;
    UninstallRecord record;
    uint32_t seen = 0;
    do next = ReadUninstallRecord(next, &record);
    while (record.kind != kUninstallDirectory || seen++ != n);
    Utf8ToWide(record.path, Name, kLongPath);
    RemoveDirectoryW(LongForm(Name, 0));
  }
  Utf8ToWide(List.location, Name, MAX_PATH);
  RemoveDirectoryW(LongForm(Name, 0));
}

// Another installer or uninstaller works on the location (in Name): nothing is removed.
uint32_t Busy() {
  Say(kTargetBusy, Name, "", MB_OK | MB_ICONERROR);
  return kExitBusy;
}

// The copy's part. Returns the exit code.
uint32_t Remove() {
  ProgressVerb = "Removing";
  ProgressStart(List.count - List.dirCount);
  int whole = RemovePass(0);
  int keysGone = RemovePass(1);
  whole &= keysGone;
  uint32_t result = State->AbortFlag ? kExitCancelled : whole ? kExitOk : kExitFailed;
  ProgressRefresh(1);
  if (result == kExitCancelled)
    Say("Stopped. What was not removed yet stays.", L"", "", MB_OK | MB_ICONWARNING);
  else if (!whole)
    Say("Not removed:", Stayed, "", MB_OK | MB_ICONWARNING);
  if (ResultPipe) {
    DWORD written;
    WriteFile(ResultPipe, &result, 1, &written, nullptr);
    CloseHandle(ResultPipe);
    WaitForSingleObject(OriginalProcess, 30000);
  }
  if (result != kExitCancelled) {
    // A key that stayed still lists the program and names this uninstaller, which then stays
    // too, so that a user with the rights can finish. The original's image may be released a
    // moment after its process has ended.
    for (int tries = 20; keysGone && !DeleteFileW(LongForm(Installed, 0)) &&
                         GetLastError() != ERROR_FILE_NOT_FOUND &&
                         tries--;)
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
    return kExitDamaged;
  }
  if (Utf8ToWide(List.product, ProductName, kMessageSize) >= 0) Caption = ProductName;
  int length = Utf8ToWide(List.location, Installed, MAX_PATH);
  // While an installer or another uninstaller works on the same location, nothing is removed.
  HANDLE lock = LockTarget(Installed, length);
  if (!lock) {
    lstrcpyW(Name, L"\r\n");
    lstrcpyW(Name + 2, Installed);
  }
  Utf8ToWide("\\" TARN_UNINSTALLER_NAME, Installed + length, 16);
  if (FindCopyWord(tail)) {
    if (state->StatusWindow && Silent) ShowWindow(state->StatusWindow, SW_HIDE);
    uint32_t result = lock ? Remove() : Busy();
    // The copy cannot delete its own file: it goes at the next restart where this user may
    // ask for that (the system keeps the request under HKLM), and stays in the temporary
    // folder otherwise.
    GetModuleFileNameW(nullptr, Name, MAX_PATH);
    MoveFileExW(Name, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return result;
  }
  if (!lock) return Busy();
  if (!Silent &&
      Say("Remove ", ProductName, " and all of its files?", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return kExitDeclined;
  ShowWindow(state->OwnerWindow, SW_HIDE);
  if (state->StatusWindow) ShowWindow(state->StatusWindow, SW_HIDE);
  CloseHandle(lock);  // the copy claims the location for itself
  if (uint32_t result = RunCopy()) return result & 0xFF;
  Say("Could not start a copy in the temporary folder.", L"", "", MB_OK | MB_ICONERROR);
  return kExitFailed;
}
