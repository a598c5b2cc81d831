// The target directory.
#include "engines/installer/target.h"

#include <shlobj.h>

#include "engines/installer/exports.h"
#include "engines/installer/file_io.h"
#include "engines/installer/ownership.h"
#include "engines/installer/wide_text.h"

WCHAR Target[MAX_PATH];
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

int ChooseTarget(const TailOptions* options, const char* defaultTarget, const WCHAR* registered,
                 WCHAR* given) {
  if (options->target) {
    unsigned length = options->targetLength < MAX_PATH ? options->targetLength : MAX_PATH - 1;
    lstrcpynW(given, options->target, length + 1);
    if (options->targetLength >= MAX_PATH) return 0;
  } else if (registered && IsPlainFullPath(registered) && IsDirectory(registered)) {
    lstrcpyW(given, registered);
  } else {
    // Up to 1,023 units before expansion; a longer default converts to nothing and is refused
    // as empty.
    WCHAR text[1024];
    Utf8ToWide(defaultTarget, text, 1024);
    DWORD n = ExpandEnvironmentStringsW(text, given, MAX_PATH);
    if (n == 0 || n > MAX_PATH) {
      lstrcpynW(given, text, MAX_PATH);
      return 0;
    }
  }
  if (!given[0]) return 0;
  DWORD n = GetFullPathNameW(given, MAX_PATH, Target, nullptr);
  if (n == 0 || n >= MAX_PATH) return 0;
  TargetLength = static_cast<int>(n);
  // "C:\dir\" becomes "C:\dir"; "C:\" stays a root.
  while (TargetLength > 1 && Target[TargetLength - 1] == '\\' && Target[TargetLength - 2] != ':')
    Target[--TargetLength] = 0;
  return 1;
}

int IsRefusedTarget(const WCHAR* target) {
  if (target[0] == '\\' && target[1] == '\\') {
    if (target[2] == '.' || target[2] == '?') return 1;
    int separators = 0;  // "\\server\share" is a root; one more '\' and it is a folder
    for (const WCHAR* p = target + 2; *p; ++p) separators += *p == '\\' && p[1];
    return separators < 2;
  }
  if (!target[3]) return 1;  // "X:\"
  static const int kSystemFolders[] = {
      CSIDL_WINDOWS,        CSIDL_SYSTEM,         CSIDL_SYSTEMX86,        CSIDL_PROGRAM_FILES,
      CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROFILE, CSIDL_COMMON_APPDATA,
      CSIDL_APPDATA,        CSIDL_LOCAL_APPDATA,  CSIDL_PROGRAMS,         CSIDL_COMMON_PROGRAMS,
      CSIDL_STARTMENU,      CSIDL_COMMON_STARTMENU, CSIDL_DESKTOPDIRECTORY, CSIDL_PERSONAL};
  WCHAR folder[MAX_PATH];
  for (int csidl : kSystemFolders) {
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) continue;
    if (IsInside(folder, target) && IsInside(target, folder)) return 1;
    // The profiles folder: the user's profile's parent.
    if (csidl == CSIDL_PROFILE) {
      int end = lstrlenW(folder);
      while (end > 3 && folder[--end] != '\\') {
      }
      folder[end] = 0;
      if (IsInside(folder, target) && IsInside(target, folder)) return 1;
    }
  }
  // The 64-bit programs folder, which a 32-bit process is not told of by the calls above.
  DWORD n = ExpandEnvironmentStringsW(L"%ProgramW6432%", folder, MAX_PATH);
  return n && n <= MAX_PATH && folder[0] != '%' && IsInside(folder, target) &&
         IsInside(target, folder);
}

int MakeTarget(DWORD* error) {
  // Mostly the parent exists: one call makes the target. (Each call is a trip to the file
  // system, and under an emulator the first call of each kind costs its translation too.)
  if (MakeDirectory(Target)) {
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
      if (MakeDirectory(Target)) {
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
    RemoveEmptyDirectory(Target);
    Target[i] = saved;
  }
}

int BuildPath(const char* relative, WCHAR* path) {
  int length = TargetLength;
  int separator = Target[length - 1] != '\\';
  lstrcpynW(path, Target, MAX_PATH);
  if (separator) path[length++] = '\\';
  return Utf8ToWide(relative, path + length, kLongPath - length) >= 0;
}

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
