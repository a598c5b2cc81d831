// uninstall.exe: written from the running package's front with the uninstall list as its
// script, and the list of an earlier one read back.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "engines/installer/bytes.h"

// Appends the records of the uninstall list in the earlier uninstaller at `path` that this
// installation owns (OwnsRecord: inside the target, the Start-menu folder, the key) to
// `records` and returns their count: 0 when there is no uninstaller (or a directory of that
// name); -1 when there is a file that is not an uninstaller of this app id (another
// program's, or one that cannot be read or checked), which is not this installation's to
// replace. A file cut off while a run wrote it (empty, or shorter than its header says, with
// no whole list of this app id) gives 0: it is nobody's working uninstaller. *error is the
// system's error when the file could not be opened (in use by another program, say), else 0.
int ReadEarlierRecords(const WCHAR* path, Bytes* records, DWORD* error);
// Writes the uninstaller at `path` (the run's output slot Script.fileCount) with `list` as its
// script; its size in *size. 0 with the system's error when it cannot be written; nothing of
// it stays then.
int WriteUninstaller(const WCHAR* path, const Bytes* list, uint32_t* size, DWORD* error);
