// The installation: InstallRun, and the script and the directories of the run that the steps
// after the files (registration.cpp and its parts) read.
#pragma once

#include <stdint.h>

#include "engines/installer/command_tail.h"
#include "engines/installer/script.h"

extern InstallerScript Script;   // the package's script, checked whole
extern const char** MadeDirs;    // script directories this run created, in creation order
extern uint32_t MadeDirCount;

// The whole installation, called by TarnMain for an installer script once it has set State
// and Quiet: directories, files, then (kScriptUninstaller) the uninstaller, its key and the
// shortcuts. On a failure or on Close everything this run wrote is removed again. Returns the
// exit code; leaves the restart code and the command to run for the launcher.
uint32_t InstallRun(const TailOptions* options, int32_t* restartCode, char* commandBuffer);
