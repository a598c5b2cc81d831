// The files an installation writes over. Each output of the run has a slot: file record i is
// slot i, the uninstaller Script.fileCount, shortcut j Script.fileCount + 1 + j. An existing
// file at an output's path is not overwritten but moved aside as that slot's backup,
// "<path>.tarn-old-<n>", until the run ends: committed, the backups are deleted; undone, each
// goes back to its name. A file record's existing file that already holds the record's
// content is left in place instead, untouched: it is not this run's file, so nothing of the
// run deletes it. Every routine takes the path it works on.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "engines/installer/script.h"

// Room for `slots` backups, none taken. 0 when out of memory.
int ReserveBackups(uint32_t slots);
// Opens `path` for writing as a new file (OpenNewFile). An existing file is first moved aside
// under a backup name that does not exist yet, as the backup of `slot`; a directory, or a
// file that CREATE_ALWAYS would refuse (read-only, hidden, system), is refused with
// ERROR_ACCESS_DENIED. INVALID_HANDLE_VALUE with the system's error when it cannot be opened.
// With `content`, an existing plain file (no link) of content->size bytes whose CRC-32 is
// content->crc is left as it is (times and attributes too) and null is returned: there is
// nothing to write, and the slot counts as kept, not as this run's output.
HANDLE CreateOutput(const WCHAR* path, uint32_t slot, const FileRecord* content = nullptr);
// Deletes this run's file at `path`, the output of `slot`, waiting out a short hold of another
// program. When it cannot be deleted, the file it replaced keeps its backup name for good:
// putting it back would find the name taken. A kept slot's file (left in place by
// CreateOutput) was there before the run and is never deleted.
void RemoveOutput(const WCHAR* path, uint32_t slot);
// 1 when the output of `slot` moved a file aside (not when it kept the file in place).
int HasBackup(uint32_t slot);
// ".tarn-old-NN" when the output of `slot` at `path` moved a file aside under that backup
// name and the end of the run will not be able to delete it (a running program's own file,
// which can be renamed but not deleted), else null. Valid until the next call.
const char* StuckBackup(const WCHAR* path, uint32_t slot);
// Ends the backup that the output of `slot` at `path` made: deletes it, or when `restore`
// puts it back at `path` (waiting out a short hold; a backup whose name stays taken stays
// under its backup name). Nothing when there is none. A backup that cannot be deleted (a
// running program's file) is asked to go at the next restart; the uninstall list names it
// (StuckBackup), so that the uninstaller or the next installation removes it before that.
void EndBackup(const WCHAR* path, uint32_t slot, int restore);
