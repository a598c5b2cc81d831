// The few platform names that the decoder, the extractor, the header reader, the temporary
// file and the command-line code use. In the Win32 build they are the platform's own; on the host they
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
typedef unsigned long DWORD;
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
#define OF_DELETE 0x0200
#define OFS_MAXPATHNAME 128
#define ERROR_SHARING_VIOLATION 32

typedef struct {
  unsigned char cBytes;
  unsigned char fFixedDisk;
  unsigned short nErrCode;
  unsigned short Reserved1;
  unsigned short Reserved2;
  char szPathName[OFS_MAXPATHNAME];
} OFSTRUCT;

HFILE _lopen(LPCSTR path, int mode);
HFILE _lcreat(LPCSTR path, int attributes);
UINT _lread(HFILE file, void* buffer, UINT count);
UINT _lwrite(HFILE file, LPCCH buffer, UINT count);
LONG _llseek(HFILE file, LONG offset, int origin);
HFILE _lclose(HFILE file);

// OpenFile: OF_DELETE only.
HFILE OpenFile(LPCSTR path, OFSTRUCT* ofs, UINT style);

// The temporary directory is $TMPDIR (or /tmp), with a trailing slash; the Windows directory is
// /tmp. GetTempFileNameA with unique number 0 creates "<directory><prefix>XXXXXX" empty.
DWORD GetTempPathA(DWORD size, char* buffer);
UINT GetWindowsDirectoryA(char* buffer, UINT size);
UINT GetTempFileNameA(LPCSTR directory, LPCSTR prefix, UINT unique, char* name);
// The last error of the calls above: ERROR_SHARING_VIOLATION for a failed _lopen, else errno.
DWORD GetLastError();
void SetLastError(DWORD error);

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void* GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);

// Test hooks of the host layer: make the next N GlobalAlloc calls fail (0 = none), and
// count how many blocks are live, so that tests can prove that nothing leaks.
void HostFailGlobalAllocs(int count);
// Makes the next N _lopen calls fail with ERROR_SHARING_VIOLATION, as when another process
// holds the file open (0 = none).
void HostFailOpens(int count);
long HostLiveGlobalBlocks();
// From now on every new block ends right in front of an inaccessible page, so that an access
// one byte past it faults in any build, and a block of more than `largest` bytes is refused,
// as a 32-bit process finds no room for it. 0 returns to ordinary blocks without a limit.
void HostGuardGlobalBlocks(size_t largest);
#endif
