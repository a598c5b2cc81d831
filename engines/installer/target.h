// The target directory: where it comes from, creating it with its missing parents, paths of
// the files below it, and removing what was created. Paths are UTF-16 for the wide file calls.
#pragma once

#include <windows.h>

#include "engines/installer/command_tail.h"

enum {
  // Units of a path for the wide file calls, terminator included: the system takes 32,767
  // units in the "\\?\" form.
  kLongPath = 32768,
  // From this length on a path goes to the system in the "\\?\" form: CreateDirectoryW takes
  // at most MAX_PATH - 12 units otherwise, the other calls MAX_PATH - 1.
  kLongFormFrom = MAX_PATH - 12,
};

extern WCHAR Target[MAX_PATH];  // full path, no trailing '\' except at a drive's root
extern WCHAR Path[kLongPath];   // last path built by BuildPath
extern int TargetLength;        // units of Target
extern int MadeFrom;            // length of the shortest prefix of Target that MakeTarget
                                // created (every longer one ending at '\' too), or 0

// From "/D=", else the location of an earlier installation (`registered`, or null) when it is
// a plain full path on a drive below its root (anything else there is passed over: the
// registry is not this installer's to trust), else the script's default (UTF-8, environment
// names expanded), made a full path. Returns 0 when it is empty or does not fit; `Path` then
// holds the text that was given.
int ChooseTarget(const TailOptions* options, const char* defaultTarget, const WCHAR* registered);
// Creates the target and its missing parents. Returns 0 (with the system error in *error) when
// the target is not a directory afterwards.
int MakeTarget(DWORD* error);
// Removes the directories MakeTarget created, deepest first (only empty ones go).
void RemoveMadeTarget();
// 1 when `path` names an existing directory.
int IsDirectory(const WCHAR* path);
// Target\relative (UTF-8, checked by ReadScript) into Path; 0 when it does not fit.
int BuildPath(const char* relative);
// `path` as every wide file call takes it at any length: itself when shorter than
// kLongFormFrom units, else its full path (GetFullPathNameW: '/' becomes '\', "." and ".."
// parts go, as the system does for a short path) behind "\\?\", or a share's "\\server\..."
// as "\\?\UNC\server\...". A path already in a "\\?\" or "\\.\" form stays as it is. Two
// buffers, `slot` 0 and 1, for the calls that take two paths; valid until the slot's next use.
const WCHAR* LongForm(const WCHAR* path, int slot);

// The text of the message when another installer or uninstaller works on the same target.
extern const char kTargetBusy[];
// Claims `target` (its first `length` units, a full path) for this process: a named mutex
// whose name comes from the path with its letters in upper case, so that two spellings of one
// folder meet. It goes away with the last process holding it, a killed one too. Returns the
// handle, or null when another process holds the same target (or the mutex cannot be made).
HANDLE LockTarget(const WCHAR* target, int length);
