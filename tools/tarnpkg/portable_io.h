// The few file calls whose spelling differs between POSIX and Windows. The Windows tarnpkg
// (mingw-w64) runs with the UTF-8 code page (its manifest), so that its narrow calls take
// the same UTF-8 paths as on Linux and Windows turns them into UTF-16 names.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0  // POSIX has no text mode; Windows would turn "\n" into "\r\n" without it
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0  // open() on Windows makes no symbolic links to follow
#endif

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
