// What the user sees while files are installed: the status text of the status window, a
// progress panel on the background window ("/M4"), and the message pump that lets Close
// through.
#pragma once

#include <stdint.h>

// First word of the status text, "Installing" while null.
extern const char* ProgressVerb;

// Finds the status text in the launcher's display text and notes the bytes to install.
void ProgressStart(uint64_t totalSize);
// A new file of `size` bytes begins: its relative path becomes the status text.
void ProgressFile(const char* path, uint32_t size);
// The current file is complete with `size` bytes.
void ProgressFileDone(uint32_t size);
// Repaints what changed, at most every few tens of milliseconds unless `force`.
void ProgressRefresh(int force);
// Dispatches the messages waiting for the launcher's windows, at most every few milliseconds.
// A WM_QUIT (a window was destroyed) counts as Close: it sets AbortFlag.
void PumpMessages();
