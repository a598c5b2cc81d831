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

// `message` holds a failure's lead: adds the name, the system's text and `last`, and shows it.
void ShowWithName(WCHAR* message, const WCHAR* name, DWORD error, const char* last) {
  AppendText(message, L"\r\n");
  AppendText(message, name);
  AppendSystemText(message, error);
  if (last && !NoteControl) {
    AppendText(message, L"\r\n\r\n");
    AppendUtf8(message, last);
  }
  Show(message, MB_OK | MB_ICONERROR);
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

void ShowFailure(const char* lead, const WCHAR* name, DWORD error, const char* last) {
  if (Quiet) return;
  WCHAR message[kMessageSize];
  message[0] = 0;
  AppendUtf8(message, lead);
  ShowWithName(message, name, error, last);
}

void ShowFailure(TextId lead, const WCHAR* name, DWORD error, const char* last) {
  if (Quiet) return;
  WCHAR message[kMessageSize];
  ShowWithName(FormatText(message, kMessageSize, lead, L""), name, error, last);
}

void ShowFailureUtf8(const char* lead, const char* name, DWORD error, const char* last) {
  WCHAR wide[kMessageSize];
  Utf8ToWide(name, wide, kMessageSize);
  ShowFailure(lead, wide, error, last);
}

void ShowFailureUtf8(TextId lead, const char* name, DWORD error, const char* last) {
  WCHAR wide[kMessageSize];
  Utf8ToWide(name, wide, kMessageSize);
  ShowFailure(lead, wide, error, last);
}
