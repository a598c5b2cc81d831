// The installer engine's results: TarnMain returns one, and the launcher ends the process with
// it as exit code (the launcher's own failures, before the engine runs, end with 0 or 1).
#pragma once

enum {
  kInstallOk = 0,          // every file installed, or everything listed removed
  kInstallFailed = 2,      // a file, directory, key or shortcut could not be written (or
                           // removed), or the package is damaged
  kInstallAborted = 3,     // the user closed the window; what was written is removed
  kUninstallDeclined = 4,  // the user declined in the uninstaller's confirmation box;
                           // nothing removed
  kInstallRefused = 7,     // the target was refused before anything was written: a drive's
                           // root or a system folder, another program's uninstaller in it, or
                           // a link where a directory goes
};
