// Message boxes of the installer.
#include "engines/installer/report.h"

#include "engines/installer/installer_state.h"

void AppendText(char* buffer, const char* text) {
  int used = lstrlenA(buffer);
  lstrcpynA(buffer + used, text, kMessageSize - used);
}

void AppendSystemText(char* buffer, DWORD error) {
  char system[256];
  if (!error || !FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, system, sizeof system, nullptr))
    return;
  // The system's texts end in a line break; the message goes on after them.
  int length = lstrlenA(system);
  while (length && (system[length - 1] == '\r' || system[length - 1] == '\n' ||
                    system[length - 1] == ' '))
    system[--length] = 0;
  AppendText(buffer, "\r\n");
  AppendText(buffer, system);
}

int ShowMessage(const char* text, UINT type) {
  if (Silent) return 0;
  HWND owner = State->StatusWindow ? State->StatusWindow : State->OwnerWindow;
  return MessageBoxA(owner, text, Caption, type);
}
