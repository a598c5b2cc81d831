// Message boxes of the installer.
#include "engines/installer/report.h"

#include "engines/installer/exports.h"
#include "engines/installer/wide_text.h"

const WCHAR* Caption;
HWND BoxOwner;
HWND NoteControl;

void AppendText(WCHAR* buffer, const WCHAR* text) {
  int used = lstrlenW(buffer);
  lstrcpynW(buffer + used, text, kMessageSize - used);
}

void AppendUtf8(WCHAR* buffer, const char* text) {
  int used = lstrlenW(buffer);
  Utf8ToWide(text, buffer + used, kMessageSize - used);
}

void AppendSystemText(WCHAR* buffer, DWORD error) {
  WCHAR system[256];
  if (!error || !FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, system, 256, nullptr))
    return;
  // The system's texts end in a line break; the message goes on after them.
  int length = lstrlenW(system);
  while (length && (system[length - 1] == '\r' || system[length - 1] == '\n' ||
                    system[length - 1] == ' '))
    system[--length] = 0;
  AppendText(buffer, L"\r\n");
  AppendText(buffer, system);
}

namespace {

// Shows `message` with Caption, owned by the window on screen, or writes it into NoteControl.
int Show(const WCHAR* message, UINT type) {
  if (NoteControl) return SetWindowTextW(NoteControl, message), 0;
  HWND owner = BoxOwner ? BoxOwner : State->StatusWindow ? State->StatusWindow : State->OwnerWindow;
  return MessageBoxW(owner, message, Caption, type);
}

// `message` holds a lead: adds the name on the next line, the system's text for `error` and
// the text `last` after a blank line, and shows it. In the folder page's note the last line
// is left out: the user stays on the page and chooses again.
int ShowWithName(WCHAR* message, const WCHAR* name, DWORD error, TextId last, UINT type) {
  AppendText(message, L"\r\n");
  AppendText(message, name);
  AppendSystemText(message, error);
  if (last != kTextNone && !NoteControl) {
    WCHAR text[512];
    AppendText(message, L"\r\n\r\n");
    AppendText(message, FormatText(text, 512, last, Caption));
  }
  return Show(message, type);
}

}  // namespace

int Say(const char* lead, const WCHAR* text, const char* last, UINT type) {
  if (Quiet) return 0;
  WCHAR message[kMessageSize];
  message[0] = 0;
  AppendUtf8(message, lead);
  AppendText(message, text);
  AppendUtf8(message, last);
  return Show(message, type);
}

int SayText(TextId id, UINT type) {
  if (Quiet) return 0;
  WCHAR message[kMessageSize];
  return Show(FormatText(message, kMessageSize, id, Caption), type);
}

int SayWithName(TextId lead, const WCHAR* name, TextId last, UINT type) {
  if (Quiet) return 0;
  WCHAR message[kMessageSize];
  return ShowWithName(FormatText(message, kMessageSize, lead, Caption), name, 0, last, type);
}

void ShowFailure(TextId lead, const WCHAR* name, DWORD error, TextId last) {
  if (Quiet) return;
  WCHAR message[kMessageSize];
  ShowWithName(FormatText(message, kMessageSize, lead, Caption), name, error, last,
               MB_OK | MB_ICONERROR);
}

void ShowFailureUtf8(TextId lead, const char* name, DWORD error, TextId last) {
  WCHAR wide[kMessageSize];
  Utf8ToWide(name, wide, kMessageSize);
  ShowFailure(lead, wide, error, last);
}

void ShowFailureUtf8(const char* lead, const char* name) {
  if (Quiet) return;
  WCHAR message[kMessageSize];
  message[0] = 0;
  AppendUtf8(message, lead);
  AppendText(message, L"\r\n");
  AppendUtf8(message, name);
  Show(message, MB_OK | MB_ICONERROR);
}
