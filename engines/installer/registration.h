// After the files: the uninstaller (uninstall.exe in the target), its registration under
// ...\CurrentVersion\Uninstall\<app id> and the Start-menu shortcuts, as one step. Each part
// removes what it made when the installation fails afterwards.
#pragma once

#include "engines/installer/bytes.h"

// The whole step, called after the last file, with the records adopted from the earlier
// uninstaller (ReadEarlierRecords). kInstallOk, or the failure's exit code after a message
// and after removing what it made (the uninstaller, the key, the shortcuts).
int Register(const Bytes* earlier);
// Deletes the files of the earlier records that an earlier run left behind as replaced files
// it could not delete ("<file>.tarn-old-NN" inside the target, the records their list names:
// a running program's own file), and drops the records of those now gone. One still held
// stays, with its record. Called before this run moves anything aside.
void RemoveLeftovers(Bytes* earlier);
