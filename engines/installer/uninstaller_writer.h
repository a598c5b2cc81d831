// uninstall.exe: written from the running package's front with the uninstall list as its
// script, and the list of an earlier one read back.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "engines/installer/bytes.h"

// Appends the records of the uninstall list in the uninstaller at `path` to `records` and
// returns their count; 0 records when there is none or it cannot be read or checked.
uint32_t ReadEarlierRecords(const WCHAR* path, Bytes* records);
// Writes the uninstaller at `path` (the run's output slot Script.fileCount) with `list` as its
// script; its size in *size. 0 with the system's error when it cannot be written; nothing of
// it stays then.
int WriteUninstaller(const WCHAR* path, const Bytes* list, uint32_t* size, DWORD* error);
