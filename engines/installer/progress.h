// What the user sees while files are installed: the status text of the status window, a
// progress panel on the background window ("/M4"), and the message pump that lets Close
// through.
#pragma once

#include <stdint.h>

// First word of the status text, "Installing" while null.
extern const char* ProgressVerb;

// Progress counts units: an installation counts bytes, so that the extractor's WrittenBytes
// move the bar within a file; an uninstallation counts records, one each.

// Finds the status text in the launcher's display text and notes the units to do.
void ProgressStart(uint64_t totalUnits);
// A new item of `units` begins (a file of that many bytes; 0 for a record, whose unit counts
// when it is done): `name` becomes the status text.
void ProgressItem(const char* name, uint32_t units);
// The current item is done with `units`.
void ProgressItemDone(uint32_t units);
// Repaints what changed, at most every few tens of milliseconds unless `force`.
void ProgressRefresh(int force);
// Dispatches the messages waiting for the launcher's windows, at most every few milliseconds.
// A WM_QUIT (a window was destroyed) counts as Close: it sets AbortFlag.
void PumpMessages();
