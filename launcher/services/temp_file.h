// A fresh temporary file for the engine, open to the launcher alone.
#pragma once

#include "launcher/host/platform.h"

// Fills path (at least MAX_PATH bytes) with the name of a new "KRX" file in the temporary
// directory (or the Windows directory when there is none), which the system creates empty,
// and opens it for reading and writing with all sharing denied. Returns the handle, or
// HFILE_ERROR with the system's last error of the failure: path is then empty when no unique
// name could be made, and otherwise names a file that no longer exists.
HFILE OpenNewTempFile(char* path);
