// The few platform names that the decoder, the extractor, the header reader and the
// command-line code use. In the Win32 build they are the platform's own; on the host they
// are declared here and implemented over POSIX in platform_posix.cpp, so that the same
// source runs in unit tests, fuzzers, benchmarks and tarnpkg.
#pragma once

#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <stddef.h>

#define WINAPI
typedef int HFILE;
typedef unsigned int UINT;
typedef int BOOL;
typedef long LONG;
typedef const char* LPCCH;
typedef const char* LPCSTR;
typedef void* HGLOBAL;

#define HFILE_ERROR ((HFILE)-1)
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

HFILE _lopen(LPCSTR path, int mode);
HFILE _lcreat(LPCSTR path, int attributes);
UINT _lread(HFILE file, void* buffer, UINT count);
UINT _lwrite(HFILE file, LPCCH buffer, UINT count);
LONG _llseek(HFILE file, LONG offset, int origin);
HFILE _lclose(HFILE file);

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void* GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);

// Test hooks of the host layer: make the next N GlobalAlloc calls fail (0 = none), and
// count how many blocks are live, so that tests can prove that nothing leaks.
void HostFailGlobalAllocs(int count);
long HostLiveGlobalBlocks();
// From now on every new block ends right in front of an inaccessible page, so that an access
// one byte past it faults in any build, and a block of more than `largest` bytes is refused,
// as a 32-bit process finds no room for it. 0 returns to ordinary blocks without a limit.
void HostGuardGlobalBlocks(size_t largest);
#endif
