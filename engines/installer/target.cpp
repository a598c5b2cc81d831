// The target directory.
#include "engines/installer/target.h"

#include "engines/installer/installer_state.h"
#include "engines/installer/wide_text.h"

WCHAR Target[MAX_PATH];
WCHAR Path[kLongPath];

int TargetLength;
int MadeFrom;

namespace {

// A full path on a drive, below its root, in its plain form: its full path is itself, so it
// has no "." or ".." parts, no '/', no trailing dots or spaces, and is not relative to a
// current directory.
int IsPlainFullPath(const WCHAR* path) {
  WCHAR full[MAX_PATH];
  DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
  return (path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z' && path[1] == ':' &&
         path[2] == '\\' && n > 3 && n < MAX_PATH && !lstrcmpW(full, path);
}

}  // namespace

int ChooseTarget(const TailOptions* options, const char* defaultTarget,
                 const WCHAR* registered) {
  if (options->target) {
    unsigned length = options->targetLength < MAX_PATH ? options->targetLength : MAX_PATH - 1;
    lstrcpynW(Path, options->target, length + 1);
    if (options->targetLength >= MAX_PATH) return 0;
  } else if (registered && IsPlainFullPath(registered)) {
    lstrcpyW(Path, registered);
  } else {
    const WCHAR* given = Wide(defaultTarget);
    DWORD n = ExpandEnvironmentStringsW(given, Path, MAX_PATH);
    if (n == 0 || n > MAX_PATH) {
      lstrcpynW(Path, given, MAX_PATH);
      return 0;
    }
  }
  if (!Path[0]) return 0;
  DWORD n = GetFullPathNameW(Path, MAX_PATH, Target, nullptr);
  if (n == 0 || n >= MAX_PATH) return 0;
  TargetLength = static_cast<int>(n);
  // "C:\dir\" becomes "C:\dir"; "C:\" stays a root.
  while (TargetLength > 1 && Target[TargetLength - 1] == '\\' && Target[TargetLength - 2] != ':')
    Target[--TargetLength] = 0;
  return 1;
}

int IsDirectory(const WCHAR* path) {
  DWORD attributes = GetFileAttributesW(LongForm(path, 0));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int MakeTarget(DWORD* error) {
  // Mostly the parent exists: one call makes the target. (Each call is a trip to the file
  // system, and under an emulator the first call of each kind costs its translation too.)
  if (CreateDirectoryW(LongForm(Target, 0), nullptr)) {
    MadeFrom = TargetLength;
    return 1;
  }
  *error = GetLastError();
  // Else, unless the target exists, every prefix that ends at a '\' or at the end, from the
  // shortest: the drive ("C:") or a share's name fails harmlessly, an existing directory fails
  // with ERROR_ALREADY_EXISTS.
  if (*error != ERROR_ALREADY_EXISTS) {
    *error = 0;
    for (int i = 1; i <= TargetLength; ++i) {
      if (i < TargetLength && Target[i] != '\\') continue;
      WCHAR saved = Target[i];
      Target[i] = 0;
      if (CreateDirectoryW(LongForm(Target, 0), nullptr)) {
        if (!MadeFrom) MadeFrom = i;
      } else if (i == TargetLength) {
        *error = GetLastError();
      }
      Target[i] = saved;
    }
  }
  if (IsDirectory(Target)) return 1;
  if (*error == ERROR_ALREADY_EXISTS) *error = ERROR_DIRECTORY;  // a file of that name
  return 0;
}

void RemoveMadeTarget() {
  if (!MadeFrom) return;
  for (int i = TargetLength; i >= MadeFrom; --i) {
    if (i < TargetLength && Target[i] != '\\') continue;
    WCHAR saved = Target[i];
    Target[i] = 0;
    RemoveDirectoryW(LongForm(Target, 0));
    Target[i] = saved;
  }
}

int BuildPath(const char* relative) {
  int length = TargetLength;
  int separator = Target[length - 1] != '\\';
  lstrcpynW(Path, Target, MAX_PATH);
  if (separator) Path[length++] = '\\';
  return Utf8ToWide(relative, Path + length, kLongPath - length) >= 0;
}

const WCHAR* LongForm(const WCHAR* path, int slot) {
  // Room for "\\?\UNC" in front of the full path, which it overlaps by one unit.
  static WCHAR forms[2][6 + kLongPath];
  if (lstrlenW(path) < kLongFormFrom ||
      (path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.')))
    return path;
  WCHAR* full = forms[slot] + 6;
  DWORD length = GetFullPathNameW(path, kLongPath, full, nullptr);
  if (!length || length >= kLongPath) return path;  // the call then fails on it as before
  const WCHAR* prefix = L"\\\\?\\";
  WCHAR* form = full - 4;
  if (full[1] == '\\') {  // "\\server\share\...": "\\?\UNC" + "\server\share\..."
    prefix = L"\\\\?\\UNC";
    form = full - 6;
  }
  for (int i = 0; prefix[i]; ++i) form[i] = prefix[i];
  return form;
}

const char kTargetBusy[] = "Another installer or uninstaller is working in this directory:";

HANDLE LockTarget(const WCHAR* target, int length) {
  WCHAR folded[MAX_PATH];
  lstrcpynW(folded, target, length + 1);
  CharUpperBuffW(folded, length);
  State->CrcUpdateProc(nullptr, 0);
  uint32_t crc = State->CrcUpdateProc(folded, 2 * length);
  // Object names are short: the path's CRC-32 and length stand for it. "Global\" reaches the
  // installers of other sessions on the same machine.
  WCHAR name[40];
  wsprintfW(name, L"Global\\TarnTarget.%08X.%u", crc, length);
  HANDLE lock = CreateMutexW(nullptr, FALSE, name);
  if (lock && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(lock);
    lock = nullptr;
  }
  return lock;
}
