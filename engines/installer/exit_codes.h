// The installer engine's results: TarnMain returns one, and the launcher ends the process with
// it as exit code. One table for the installer and the uninstaller, each code with one meaning,
// so that a package manager can map them (docs/installer.md lists them for its manifest). The
// launcher's own failures, before the engine runs, end with 1 (kExitNotStarted there).
#pragma once

#include <windows.h>

enum {
  kInstallOk = 0,             // every file installed, or everything listed removed
  kInstallFailed = 2,         // any failure without a code of its own below: a file, key or
                              // shortcut could not be written or removed, a file another
                              // program holds under "/S"; what the run wrote is removed
  kInstallAborted = 3,        // the user closed the window or chose Cancel; what was written
                              // is removed
  kUninstallDeclined = 4,     // the user declined in the uninstaller's confirmation box;
                              // nothing removed
  kInstallBusy = 5,           // another installer or uninstaller works in the same location;
                              // nothing written or removed
  kInstallDiskFull = 6,       // the target's drive filled up; what was written is removed
  kInstallRefused = 7,        // the target was refused: a drive's root or a system folder,
                              // another program's uninstaller in it, a link where a directory
                              // goes, a path too long, not writable or not a directory
  kInstallDamaged = 8,        // an entry fails its CRC or data check, or the script or the
                              // uninstall list is damaged
  kInstallRestarting = 1641,     // installed, and the restart that finishes it was asked for
                                 // (ERROR_SUCCESS_REBOOT_INITIATED): the user said Yes, or a
                                 // silent run was given "/RESTART"
  kInstallRestartNeeded = 3010,  // installed; Windows must restart to finish and the run did
                                 // not restart it (ERROR_SUCCESS_REBOOT_REQUIRED)
};

// The code of a failure with the system error `error` while creating or writing in the
// target: a full drive, the target refusing (no access, write-protected, a name too long or
// invalid, not a directory), else kInstallFailed. A file another program holds
// (ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION) has no code of its own: kInstallFailed.
int ExitCodeOf(DWORD error);
