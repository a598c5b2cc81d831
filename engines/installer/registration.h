// After the files: the uninstaller (uninstall.exe in the target), its registration under
// ...\CurrentVersion\Uninstall\<app id> and the Start-menu shortcuts. Each part removes what
// it made when the installation fails afterwards.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "engines/installer/script.h"

// install.cpp
extern InstallerScript Script;
extern const char** MadeDirs;  // script directories this run created, in creation order
extern uint32_t MadeDirCount;
extern const char kUndone[];
void Fail(const char* lead, const WCHAR* name, DWORD error, const char* last);
// Opens Path for writing as a new file, first moving an existing file of that name aside as the
// backup of file record `index` (Script.fileCount: the uninstaller; Script.fileCount + 1 + i:
// shortcut i), which the end of the run deletes or, when the run is undone, puts back.
HANDLE CreateOutput(uint32_t index);
// ".tarn-old-NN" when output `index`, the file at Target\relative, moved an existing file aside
// under that backup name and the end of the run will not be able to delete it (a running
// program's file), else null. Valid until the next call; Path is used.
const char* StuckBackup(uint32_t index, const char* relative);
// Deletes this run's file at Path. When it cannot (another program has opened it since), the
// file it replaced keeps its backup name for good: putting it back would find the name taken.
void RemoveOutput(uint32_t index);

// A growing byte buffer in local memory. A failed allocation is remembered in `failed`, and
// further appends do nothing.
struct Bytes {
  uint8_t* data;
  uint32_t size, capacity;
  int failed;
};
void Append(Bytes* bytes, const void* data, uint32_t size);
void AppendString(Bytes* bytes, const char* text);  // with its terminator
void AppendLe32(Bytes* bytes, uint32_t value);

// registration.cpp: the whole step, called after the last file. kExitOk, or the failure's
// exit code after a message and after removing what it made.
int Register();

// registry.cpp
extern int MachineWide;  // the key lies in HKLM (else HKCU)
extern const char kUninstallKeyPath[];  // below the root, up to the app id's '\'
// The InstallLocation of an earlier installation of the same app id (HKLM's key first, then
// HKCU's) into `location` (MAX_PATH units), as it is stored; 0 when there is none or it does
// not fit.
int RegisteredLocation(WCHAR* location);
// Creates the key, in HKLM when the process may write there, else in HKCU.
int OpenKey(DWORD* error);
// The key's values; `uninstallerSize` in bytes counts into EstimatedSize.
int WriteValues(uint32_t uninstallerSize, DWORD* error);
// Deletes the key when this run created it.
void RemoveKey();

// shortcut.cpp
extern WCHAR ShortcutFolder[MAX_PATH];  // Start menu programs\<product>
extern int ShortcutFolderMade;
// Makes every shortcut of the script; 0 when one fails, with the system's error and the
// shortcut's or the folder's path in Path.
int MakeShortcuts(DWORD* error);
// ShortcutFolder\<name>.lnk into Path; 0 when it does not fit.
int LinkPath(const char* name);
void RemoveShortcuts();

// uninstaller_writer.cpp
// The records of the uninstall list in the earlier uninstall.exe of the target; 0 records
// when there is none or it cannot be read.
uint32_t ReadEarlierRecords(Bytes* records);
// Writes uninstall.exe with `list` as its script; its size in *size. 0 with the system's
// error when it cannot be written.
int WriteUninstaller(const Bytes* list, uint32_t* size, DWORD* error);
