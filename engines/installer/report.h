// The engine's messages: one box per failure, never under "/S", in the package's words
// (texts.h) except where they tell of a damaged package. Messages are built and shown in
// UTF-16, so that names outside the system's ANSI code page show as they are.
#pragma once

#include <windows.h>

#include "engines/installer/texts.h"

enum { kMessageSize = 1024 };  // units of a message, terminator included

// The boxes' caption: the product's name once the script is read, else "Install" or
// "Uninstall".
extern const WCHAR* Caption;
// The window that owns the boxes while the installer's pages show, else null (the launcher's
// window on screen owns them).
extern HWND BoxOwner;
// While set, Say and ShowFailure write their message into this control (the folder page's
// note) and show no box; a failure's `last` line is left out there (the user stays on the
// page and chooses again).
extern HWND NoteControl;

// Appends `text` to the message in `buffer` (kMessageSize units), cutting it to fit.
void AppendText(WCHAR* buffer, const WCHAR* text);
// Appends UTF-8 (or plain ASCII) text; nothing when it does not fit whole.
void AppendUtf8(WCHAR* buffer, const char* text);
// Appends the system's description of `error` on a line of its own, if it has one.
void AppendSystemText(WCHAR* buffer, DWORD error);
// Shows `lead` (UTF-8), `text` and `last` (UTF-8) as one message with Caption, owned by the
// window on screen; returns the button pressed, or 0 under "/S" (nothing is shown).
int Say(const char* lead, const WCHAR* text, const char* last, UINT type);
// Shows the text `id` (the package's words where it has them; "%s" is Caption) as Say does.
int SayText(TextId id, UINT type);
// Shows "<lead>\r\n<name>" and, after a blank line, the text `last` (none for kTextNone), as
// Say does.
int SayWithName(TextId lead, const WCHAR* name, TextId last, UINT type);
// The last line of a failure whose run was undone.
constexpr TextId kUndone = kTextRunUndone;
// Shows an error box: "<lead>\r\n<name>", the system's text for `error` (none for 0), and
// the text `last` on a line of its own (none for kTextNone). Only shows: the caller undoes
// and returns.
void ShowFailure(TextId lead, const WCHAR* name, DWORD error, TextId last);
// The same for a UTF-8 name.
void ShowFailureUtf8(TextId lead, const char* name, DWORD error, TextId last);
// The same with an English lead (UTF-8), no error and no last line: what is wrong with the
// package itself, which its texts cannot tell.
void ShowFailureUtf8(const char* lead, const char* name);
