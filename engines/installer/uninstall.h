// The uninstall run: what the engine does when its script is an uninstall list.
//
// The uninstaller that the user starts (the original) cannot delete its own file while it
// runs. After the user's confirmation it copies its package file to a new file in the
// temporary folder, starts that copy with its own command tail plus the private word
// "/TARNCOPY=P,W" and waits. P and W are handle values the copy inherits: a handle to the
// original process (to wait for its end) and the write end of a pipe (for the result). The
// copy removes what its list names, writes the result byte into the pipe, waits for the
// original to end, deletes the installed uninstaller and the directories, schedules its own
// file for removal at the next restart and ends; the original ends with the result it read.
// The word names no path: the copy removes only what its own list names (the list is read
// from the copy's package, which is the original's), and handles that are not a process and a
// pipe make the word count as absent.
#pragma once

#include <stdint.h>

#include "launcher/abi/shared_state.h"

// The whole uninstall run, once TarnMain has set State and Silent; the script is an uninstall
// list, `tail` the process's command tail. Returns the exit code.
uint32_t UninstallRun(const WCHAR* tail);
