// The files an installation writes over. Each output of the run has a slot: file record i is
// slot i, the uninstaller Script.fileCount, shortcut j Script.fileCount + 1 + j. An existing
// file at an output's path is not overwritten but moved aside as that slot's backup,
// "<path>.tarn-old-<n>", until the run ends: committed, the backups are deleted; undone, each
// goes back to its name. Every routine takes the path it works on.
#pragma once

#include <stdint.h>
#include <windows.h>

// Room for `slots` backups, none taken. 0 when out of memory.
int ReserveBackups(uint32_t slots);
// Opens `path` for writing as a new file (OpenNewFile). An existing file is first moved aside
// under a backup name that does not exist yet, as the backup of `slot`; a directory, or a
// file that CREATE_ALWAYS would refuse (read-only, hidden, system), is refused with
// ERROR_ACCESS_DENIED. INVALID_HANDLE_VALUE with the system's error when it cannot be opened.
HANDLE CreateOutput(const WCHAR* path, uint32_t slot);
// Deletes this run's file at `path`, the output of `slot`, waiting out a short hold of another
// program. When it cannot be deleted, the file it replaced keeps its backup name for good:
// putting it back would find the name taken.
void RemoveOutput(const WCHAR* path, uint32_t slot);
// 1 when the output of `slot` moved a file aside.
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
