// Every file call of the engine that names a path, with one policy, so that no caller repeats
// it: paths are UTF-16 and may be long (the "\\?\" form is added here, never by a caller);
// files the engine writes are opened as new files, exclusively; files it reads are opened
// sharing reading only; a write either writes every byte or says why not.
#pragma once

#include <stdint.h>
#include <windows.h>

enum {
  // Units of a path for the wide file calls, terminator included: the system takes 32,767
  // units in the "\\?\" form.
  kLongPath = 32768,
  // From this length on a path goes to the system in the "\\?\" form: CreateDirectoryW takes
  // at most MAX_PATH - 12 units otherwise, the other calls MAX_PATH - 1.
  kLongFormFrom = MAX_PATH - 12,
};

// Opens `path` for writing as a new file that nobody else may open while it is written
// (CREATE_NEW: Wine carries out CREATE_ALWAYS as an open followed by a truncation, even of a
// file it has just made, and a Linux file system (ext4) starts writing a truncated file to
// the disk as soon as it is closed). A link of that name counts as existing, never as the
// way to its target (FILE_FLAG_OPEN_REPARSE_POINT). INVALID_HANDLE_VALUE with the system's
// error when it exists or cannot be made.
HANDLE OpenNewFile(const WCHAR* path);
// Opens `path` for reading; others may read it too. INVALID_HANDLE_VALUE when it cannot.
HANDLE OpenToRead(const WCHAR* path);
// Opens `path` for reading as itself: a link is opened as the link, never followed
// (FILE_FLAG_OPEN_REPARSE_POINT); others may read it, nobody may write it while it is open.
// INVALID_HANDLE_VALUE when it cannot (ERROR_SHARING_VIOLATION when another program writes it).
HANDLE OpenToCompare(const WCHAR* path);
// Opens the package by the launcher's path (ANSI, as the launcher opened it) for reading.
HANDLE OpenPackage(const char* ansiPath);

// Writes `size` bytes at the file's position. Returns the bytes written, or -1 when the system
// refused the write; *error gets the system's error, ERROR_DISK_FULL for a short write without
// one, or 0 when every byte was written.
int32_t WriteBytes(HANDLE file, const void* data, uint32_t size, DWORD* error);
// 1 when all `size` bytes were written; else 0, with the reason as the thread's last error.
int WriteAll(HANDLE file, const void* data, uint32_t size);

// The path calls, each as the system's call of that name (its result, its last error).
// GetFileAttributesW's result, from GetFileAttributesExW: with `size`, also the file's size
// (0xFFFFFFFF from 4 GiB on).
DWORD FileAttributes(const WCHAR* path, uint32_t* size = nullptr);
int IsDirectory(const WCHAR* path);                     // 1 when it names a directory
int MakeDirectory(const WCHAR* path);                   // CreateDirectoryW
int RemoveEmptyDirectory(const WCHAR* path);            // RemoveDirectoryW: only an empty one
int DeleteFileAt(const WCHAR* path);                    // DeleteFileW
// 1 when `path` opens for writing with every sharing granted (and is closed again). A running
// program's own file does not: the system's loader holds it, and it can be renamed but not
// deleted.
int OpensForWriting(const WCHAR* path);
// Asks the system to delete `path` at the next restart (MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT). The request is kept under HKLM: it works where the process may
// write there, and is passed over otherwise.
void DeleteAtRestart(const WCHAR* path);
// MoveFileExW without MOVEFILE_REPLACE_EXISTING: never replaces a file at `to`
// (MOVEFILE_COPY_ALLOWED makes it MoveFileW's move, across volumes too).
int MoveFileTo(const WCHAR* from, const WCHAR* to);
