// The registration key under Software\Microsoft\Windows\CurrentVersion\Uninstall\<app id>.
#pragma once

#include <stdint.h>
#include <windows.h>

extern int MachineWide;  // the key lies in HKLM (else HKCU)
extern const char kUninstallKeyPath[];  // below the root, up to the app id's '\'
// The InstallLocation value of the key `name` under `root` into `location` (MAX_PATH units),
// as it is stored: 1, or 0 when the key has no such value, it is not a text or it does not
// fit, or -1 when there is no such key.
int ReadInstallLocation(HKEY root, const WCHAR* name, WCHAR* location);
// The InstallLocation of an earlier installation of the same app id, HKLM's key first (not
// for a per-user script), then HKCU's (ReadInstallLocation).
int RegisteredLocation(WCHAR* location);
// Creates the key, in HKLM when the process may write there and the script is not per user,
// else in HKCU. 0 with the
// system's error when neither can be written.
int OpenKey(DWORD* error);
// The key's values for the uninstaller at `uninstaller` of `uninstallerSize` bytes (which
// count into EstimatedSize), then closes the key. 0 with the system's error when one fails.
int WriteValues(const WCHAR* uninstaller, uint32_t uninstallerSize, DWORD* error);
// Closes the key and deletes it when this run created it.
void RemoveKey();
