// The few file calls whose spelling differs between POSIX and Windows. The Windows tarnpkg
// (mingw-w64) runs with the UTF-8 code page (its manifest), so that its narrow calls take
// the same UTF-8 paths as on Linux and Windows turns them into UTF-16 names.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0  // POSIX has no text mode; Windows would turn "\n" into "\r\n" without it
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0  // open() on Windows makes no symbolic links to follow
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC 0  // Windows' open() hands no descriptor to programs it starts
#endif

#ifdef _WIN32
// pread and pwrite at a file offset, which leave the descriptor's position alone and so serve
// several threads at once, as the POSIX calls do.
inline ssize_t pread(int fd, void* data, size_t size, int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD done = 0;
  if (ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), data, static_cast<DWORD>(size), &done,
               &at))
    return done;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  errno = EIO;
  return -1;
}
inline ssize_t pwrite(int fd, const void* data, size_t size, int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD done = 0;
  if (WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), data, static_cast<DWORD>(size),
                &done, &at))
    return done;
  errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
  return -1;
}
#endif

// A new file in `directory` that is gone once closed (or when the process ends), for reading
// and writing; -1 when none can be made.
inline int OpenAnonymousFile(const std::string& directory) {
#ifdef _WIN32
  char name[MAX_PATH];
  if (!GetTempFileNameA(directory.empty() ? "." : directory.c_str(), "tpk", 0, name)) return -1;
  int fd = open(name, O_RDWR | O_BINARY | _O_TEMPORARY);
  if (fd < 0) DeleteFileA(name);
  return fd;
#else
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name =
      (directory.empty() ? std::string("/tmp") : directory) + "/tarnpkg-spool-XXXXXX";
  fd = mkstemp(name.data());
  if (fd >= 0) unlink(name.c_str());
  return fd;
#endif
}

inline int MakeDirectory(const char* path) {
#ifdef _WIN32
  return _mkdir(path);
#else
  return mkdir(path, 0755);
#endif
}

// stat without following a final symbolic link (Windows: stat).
inline int LinkStat(const char* path, struct stat* st) {
#ifdef _WIN32
  return stat(path, st);
#else
  return lstat(path, st);
#endif
}

// Moves `from` over `to`, replacing it (POSIX rename; Windows' rename refuses an existing
// target).
inline int ReplaceWith(const char* from, const char* to) {
#ifdef _WIN32
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
#else
  return std::rename(from, to);
#endif
}
