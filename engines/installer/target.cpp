// The target directory.
#include "engines/installer/target.h"

#include "engines/installer/wide_text.h"

WCHAR Target[MAX_PATH];
WCHAR Path[MAX_PATH];

int TargetLength;
int MadeFrom;

int ChooseTarget(const TailOptions* options, const char* defaultTarget) {
  if (options->target) {
    unsigned length = options->targetLength < MAX_PATH ? options->targetLength : MAX_PATH - 1;
    lstrcpynW(Path, options->target, length + 1);
    if (options->targetLength >= MAX_PATH) return 0;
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
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int MakeTarget(DWORD* error) {
  // Mostly the parent exists: one call makes the target. (Each call is a trip to the file
  // system, and under an emulator the first call of each kind costs its translation too.)
  if (CreateDirectoryW(Target, nullptr)) {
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
      if (CreateDirectoryW(Target, nullptr)) {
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
    RemoveDirectoryW(Target);
    Target[i] = saved;
  }
}

int BuildPath(const char* relative) {
  int length = TargetLength;
  int separator = Target[length - 1] != '\\';
  lstrcpynW(Path, Target, MAX_PATH);
  if (separator) Path[length++] = '\\';
  return Utf8ToWide(relative, Path + length, MAX_PATH - length) >= 0;
}
