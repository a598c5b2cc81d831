// After the files: the uninstaller (uninstall.exe in the target), its registration under
// ...\CurrentVersion\Uninstall\<app id> and the Start-menu shortcuts, as one step. Each part
// removes what it made when the installation fails afterwards.
#pragma once

#include "engines/installer/bytes.h"

// The whole step, called after the last file, with the records adopted from the earlier
// uninstaller (ReadEarlierRecords). kInstallOk, or kInstallFailed after a message and after
// removing what it made (the uninstaller, the key, the shortcuts).
int Register(const Bytes* earlier);
