// The target directory: where it comes from, creating it with its missing parents, paths of
// the files below it, and removing what was created. Paths are UTF-16 for the wide file calls.
#pragma once

#include <windows.h>

#include "engines/installer/command_tail.h"

extern WCHAR Target[MAX_PATH];  // full path, no trailing '\' except at a drive's root
extern WCHAR Path[MAX_PATH];    // last path built by BuildPath
extern int TargetLength;        // units of Target
extern int MadeFrom;            // length of the shortest prefix of Target that MakeTarget
                                // created (every longer one ending at '\' too), or 0

// From "/D=" or else the script's default (UTF-8, environment names expanded), made a full
// path. Returns 0 when it is empty or does not fit; `Path` then holds the text that was given.
int ChooseTarget(const TailOptions* options, const char* defaultTarget);
// Creates the target and its missing parents. Returns 0 (with the system error in *error) when
// the target is not a directory afterwards.
int MakeTarget(DWORD* error);
// Removes the directories MakeTarget created, deepest first (only empty ones go).
void RemoveMadeTarget();
// 1 when `path` names an existing directory.
int IsDirectory(const WCHAR* path);
// Target\relative (UTF-8, checked by ReadScript) into Path; 0 when it does not fit.
int BuildPath(const char* relative);
