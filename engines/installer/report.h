// The installer's messages: one box per failure, in English, never under "/S".
#pragma once

#include <windows.h>

enum { kMessageSize = 1024 };

// Appends `text` to the message in `buffer` (kMessageSize bytes), cutting it to fit.
void AppendText(char* buffer, const char* text);
// Appends the system's description of `error` on a line of its own, if it has one.
void AppendSystemText(char* buffer, DWORD error);
// Shows the message with the product name as caption, owned by the window on screen; returns
// the button pressed, or 0 under "/S" (nothing is shown).
int ShowMessage(const char* text, UINT type);
