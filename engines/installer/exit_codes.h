// The process exit codes of an installation or an uninstallation, as a package manager maps
// them (docs/installer.md has the table with their usual names). The launcher ends with 1 when
// it cannot start the engine at all; everything else is the engine's result.
#pragma once

#include <stdint.h>
#include <windows.h>

enum : uint32_t {
  kExitOk = 0,               // installed, or removed
  kExitNotStarted = 1,       // the launcher's own: package unreadable or damaged before the
                             // engine ran, engine not loadable (never returned by the engine)
  kExitFailed = 2,           // any other failure; what the run wrote is removed again
  kExitCancelled = 3,        // the user closed the window or chose Cancel; what was written
                             // is removed again
  kExitDeclined = 4,         // the uninstaller's user answered No; nothing removed
  kExitBusy = 5,             // another installer or uninstaller works in the same location
  kExitDiskFull = 6,         // the target's drive filled up while writing
  kExitTargetRefused = 7,    // the target cannot be used: a path too long, not writable, a
                             // system folder or a drive's root
  kExitDamaged = 8,          // an entry fails its CRC or data check, the script or the
                             // uninstall list is damaged
  kExitRestartNeeded = 3010, // installed; Windows must restart to finish (ERROR_SUCCESS_
                             // REBOOT_REQUIRED), and the run did not restart it
};

// The code of a failure with the system error `error` while creating or writing in the target:
// a full drive, the target refusing (no access, a name too long or invalid), else kExitFailed.
uint32_t ExitCodeOf(DWORD error);
