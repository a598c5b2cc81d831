// POSIX implementation of the platform calls declared in platform.h for host builds.
// Handles are POSIX file descriptors. A global memory block's handle points at a small record
// that says where its bytes are: behind the record in one malloc'd block, or, while blocks
// are guarded, at the end of their own mapping in front of an inaccessible page.
#include "launcher/host/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int g_failAllocs = 0;
int g_failOpens = 0;
DWORD g_lastError = 0;
long g_liveBlocks = 0;
size_t g_guardLargest = 0;  // nonzero: blocks are guarded, none larger than this

struct BlockHeader {
  uint8_t* bytes;  // the block's bytes
  size_t mapped;   // bytes mapped at the header (guard page included), or 0: malloc'd
  size_t pad[2];   // keeps a malloc'd payload 16-byte aligned, as malloc's own blocks are
};

// A guarded block: header at the start of the mapping, the bytes at its end, flush with the
// guard page. A size that is a multiple of 16 keeps the bytes 16-byte aligned.
BlockHeader* MapGuardedBlock(size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t body = (sizeof(BlockHeader) + bytes + page - 1) / page * page;
  // Reserved lazily: a block as large as a header may ask for costs only what is touched.
  void* base = mmap(nullptr, body + page, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (mprotect(static_cast<uint8_t*>(base) + body, page, PROT_NONE) != 0) abort();
  BlockHeader* block = static_cast<BlockHeader*>(base);
  block->bytes = static_cast<uint8_t*>(base) + body - bytes;
  block->mapped = body + page;
  return block;
}
}  // namespace

HFILE _lopen(LPCSTR path, int mode) {
  if (g_failOpens > 0) {
    --g_failOpens;
    g_lastError = ERROR_SHARING_VIOLATION;
    return HFILE_ERROR;
  }
  int flags = (mode & 3) == OF_READWRITE ? O_RDWR : (mode & 3) == OF_WRITE ? O_WRONLY : O_RDONLY;
  int fd = open(path, flags);
  if (fd < 0) g_lastError = static_cast<DWORD>(errno);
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

HFILE OpenFile(LPCSTR path, OFSTRUCT*, UINT style) {
  if (style != OF_DELETE || unlink(path) != 0) {
    g_lastError = style != OF_DELETE ? EINVAL : static_cast<DWORD>(errno);
    return HFILE_ERROR;
  }
  return 1;
}

DWORD GetTempPathA(DWORD size, char* buffer) {
  const char* directory = getenv("TMPDIR");
  if (!directory || !*directory) directory = "/tmp";
  size_t length = strlen(directory);
  bool slash = directory[length - 1] != '/';
  // As on Windows: the length without the terminator, or the size needed when it does not fit.
  if (length + slash + 1 > size) return static_cast<DWORD>(length + slash + 1);
  snprintf(buffer, size, "%s%s", directory, slash ? "/" : "");
  return static_cast<DWORD>(length + slash);
}

UINT GetWindowsDirectoryA(char* buffer, UINT size) {
  return static_cast<UINT>(snprintf(buffer, size, "/tmp"));
}

UINT GetTempFileNameA(LPCSTR directory, LPCSTR prefix, UINT, char* name) {
  // Windows' names fit MAX_PATH (260) bytes.
  if (snprintf(name, 260, "%s%sXXXXXX", directory, prefix) >= 260) {
    g_lastError = ENAMETOOLONG;
    return 0;
  }
  int fd = mkstemp(name);
  if (fd < 0) {
    g_lastError = static_cast<DWORD>(errno);
    return 0;
  }
  close(fd);
  return 1;
}

DWORD GetLastError() { return g_lastError; }
void SetLastError(DWORD error) { g_lastError = error; }

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  if (g_failAllocs > 0) {
    --g_failAllocs;
    return nullptr;
  }
  BlockHeader* block;
  if (g_guardLargest) {
    if (bytes > g_guardLargest) return nullptr;
    block = MapGuardedBlock(bytes);  // mapped memory starts zeroed
  } else {
    block = static_cast<BlockHeader*>((flags & GMEM_ZEROINIT)
                                          ? calloc(1, sizeof(BlockHeader) + bytes)
                                          : malloc(sizeof(BlockHeader) + bytes));
    if (block) {
      block->bytes = reinterpret_cast<uint8_t*>(block + 1);
      block->mapped = 0;
    }
  }
  if (!block) return nullptr;
  ++g_liveBlocks;
  return block;
}

void* GlobalLock(HGLOBAL memory) {
  return memory ? static_cast<BlockHeader*>(memory)->bytes : nullptr;
}

BOOL GlobalUnlock(HGLOBAL) { return 0; }

HGLOBAL GlobalFree(HGLOBAL memory) {
  BlockHeader* block = static_cast<BlockHeader*>(memory);
  if (block) {
    --g_liveBlocks;
    if (block->mapped)
      munmap(block, block->mapped);
    else
      free(block);
  }
  return nullptr;
}

void HostFailGlobalAllocs(int count) { g_failAllocs = count; }
void HostFailOpens(int count) { g_failOpens = count; }
long HostLiveGlobalBlocks() { return g_liveBlocks; }
void HostGuardGlobalBlocks(size_t largest) { g_guardLargest = largest; }
