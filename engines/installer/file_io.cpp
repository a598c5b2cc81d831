// The engine's file calls and their policy.
#include "engines/installer/file_io.h"

namespace {

// `path` as every wide file call takes it at any length: itself when shorter than
// kLongFormFrom units, else its full path (GetFullPathNameW: '/' becomes '\', "." and ".."
// parts go, as the system does for a short path) behind "\\?\", or a share's "\\server\..."
// as "\\?\UNC\server\...". A path already in a "\\?\" or "\\.\" form stays as it is. Two
// buffers, `slot` 0 and 1, for the calls that take two paths; valid until the slot's next use.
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

}  // namespace

HANDLE OpenNewFile(const WCHAR* path) {
  return CreateFileW(LongForm(path, 0), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

HANDLE OpenToRead(const WCHAR* path) {
  return CreateFileW(LongForm(path, 0), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE OpenToCompare(const WCHAR* path) {
  return CreateFileW(LongForm(path, 0), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

HANDLE OpenPackage(const char* ansiPath) {
  return CreateFileA(ansiPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

int32_t WriteBytes(HANDLE file, const void* data, uint32_t size, DWORD* error) {
  DWORD written = 0;
  *error = 0;
  if (!WriteFile(file, data, size, &written, nullptr)) {
    *error = GetLastError();
    return -1;
  }
  if (written != size) *error = ERROR_DISK_FULL;
  return static_cast<int32_t>(written);
}

int WriteAll(HANDLE file, const void* data, uint32_t size) {
  DWORD error;
  WriteBytes(file, data, size, &error);
  if (error) SetLastError(error);
  return !error;
}

DWORD FileAttributes(const WCHAR* path, uint32_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(LongForm(path, 0), GetFileExInfoStandard, &data))
    return INVALID_FILE_ATTRIBUTES;
  if (size) *size = data.nFileSizeHigh ? 0xFFFFFFFFu : data.nFileSizeLow;
  return data.dwFileAttributes;
}

int IsDirectory(const WCHAR* path) {
  DWORD attributes = FileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int MakeDirectory(const WCHAR* path) { return CreateDirectoryW(LongForm(path, 0), nullptr); }

int RemoveEmptyDirectory(const WCHAR* path) { return RemoveDirectoryW(LongForm(path, 0)); }

int DeleteFileAt(const WCHAR* path) { return DeleteFileW(LongForm(path, 0)); }

int OpensForWriting(const WCHAR* path) {
  HANDLE file = CreateFileW(LongForm(path, 0), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(file);
  return 1;
}

void DeleteAtRestart(const WCHAR* path) {
  MoveFileExW(LongForm(path, 0), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

int MoveFileTo(const WCHAR* from, const WCHAR* to) {
  return MoveFileExW(LongForm(from, 0), LongForm(to, 1), MOVEFILE_COPY_ALLOWED);
}
