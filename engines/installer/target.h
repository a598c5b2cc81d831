// The target directory: where it comes from, creating it with its missing parents, the paths
// of the files below it, removing the directories it created, and claiming it against other
// installers. Paths are UTF-16 for the wide file calls.
#pragma once

#include <windows.h>

#include "engines/installer/command_tail.h"

extern WCHAR Target[MAX_PATH];  // full path, no trailing '\' except at a drive's root
extern int TargetLength;        // units of Target
extern int MadeFrom;            // length of the shortest prefix of Target that MakeTarget
                                // created (every longer one ending at '\' too), or 0

// From "/D=", else the location of an earlier installation (`registered`, or null) when it is
// an existing directory named by a plain full path on a drive below its root (anything else
// there is passed over: the registry is not this installer's to trust), else the script's
// default (UTF-8, environment names expanded), made a full path into Target. Returns 0 when
// it is empty or does not fit; `given` (MAX_PATH units) then holds the text that was given,
// for the message.
int ChooseTarget(const TailOptions* options, const char* defaultTarget, const WCHAR* registered,
                 WCHAR* given);
// 1 when `target` (a full path) is no place for a program's own folder: a drive's or a
// share's root, a device path ("\\.\", "\\?\"), or a system folder (Windows, system32,
// the programs folders, the profiles folder and the user's profile, ProgramData, the Start
// menu, the desktop, the documents) whose files would become the installation's to replace
// and to remove.
int IsRefusedTarget(const WCHAR* target);
// Creates the target and its missing parents. Returns 0 (with the system error in *error) when
// the target is not a directory afterwards.
int MakeTarget(DWORD* error);
// Removes the directories MakeTarget created, deepest first (only empty ones go).
void RemoveMadeTarget();
// Target\relative (UTF-8, checked by ReadScript) into `path` (kLongPath units); 0 when it
// does not fit.
int BuildPath(const char* relative, WCHAR* path);

// Claims `target` (its first `length` units, a full path) for this process: a named mutex
// whose name comes from the path with its letters in upper case, so that two spellings of one
// folder meet. It goes away with the last process holding it, a killed one too. Returns the
// handle, or null when another process holds the same target (or the mutex cannot be made).
HANDLE LockTarget(const WCHAR* target, int length);
