// POSIX implementation of the platform calls declared in platform.h for host builds.
// Handles are POSIX file descriptors; global memory blocks are malloc'd with a small
// header so that GlobalLock can return a stable address.
#include "launcher/host/platform.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int g_failAllocs = 0;
long g_liveBlocks = 0;

struct BlockHeader {
  size_t bytes;
  size_t pad;  // keeps the payload 16-byte aligned, as malloc's own blocks are
};
}  // namespace

HFILE _lopen(LPCSTR path, int mode) {
  int flags = (mode & 3) == OF_READWRITE ? O_RDWR : (mode & 3) == OF_WRITE ? O_WRONLY : O_RDONLY;
  int fd = open(path, flags);
  return fd < 0 ? HFILE_ERROR : fd;
}

HFILE _lcreat(LPCSTR path, int) {
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  return fd < 0 ? HFILE_ERROR : fd;
}

UINT _lread(HFILE file, void* buffer, UINT count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = read(file, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) return done ? static_cast<UINT>(done) : static_cast<UINT>(HFILE_ERROR);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<UINT>(done);
}

UINT _lwrite(HFILE file, LPCCH buffer, UINT count) {
  if (count == 0) {  // as on Windows: a zero-length write truncates at the current position
    off_t pos = lseek(file, 0, SEEK_CUR);
    return pos < 0 || ftruncate(file, pos) != 0 ? static_cast<UINT>(HFILE_ERROR) : 0;
  }
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(file, buffer + done, count - done);
    if (n <= 0) return done ? static_cast<UINT>(done) : static_cast<UINT>(HFILE_ERROR);
    done += static_cast<size_t>(n);
  }
  return static_cast<UINT>(done);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  int whence = origin == FILE_END ? SEEK_END : origin == FILE_CURRENT ? SEEK_CUR : SEEK_SET;
  off_t pos = lseek(file, static_cast<off_t>(offset), whence);
  return pos < 0 || pos > 0x7FFFFFFF ? -1 : static_cast<LONG>(pos);
}

HFILE _lclose(HFILE file) { return close(file) == 0 ? 0 : HFILE_ERROR; }

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  if (g_failAllocs > 0) {
    --g_failAllocs;
    return nullptr;
  }
  BlockHeader* block = static_cast<BlockHeader*>(
      (flags & GMEM_ZEROINIT) ? calloc(1, sizeof(BlockHeader) + bytes)
                              : malloc(sizeof(BlockHeader) + bytes));
  if (!block) return nullptr;
  block->bytes = bytes;
  ++g_liveBlocks;
  return block;
}

void* GlobalLock(HGLOBAL memory) {
  return memory ? static_cast<BlockHeader*>(memory) + 1 : nullptr;
}

BOOL GlobalUnlock(HGLOBAL) { return 0; }

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (memory) {
    --g_liveBlocks;
    free(memory);
  }
  return nullptr;
}

void HostFailGlobalAllocs(int count) { g_failAllocs = count; }
long HostLiveGlobalBlocks() { return g_liveBlocks; }
