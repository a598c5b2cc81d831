// The registration key under Software\Microsoft\Windows\CurrentVersion\Uninstall: in
// HKLM (all users) when the process may write there, else in HKCU (this user only). A 32-bit
// process on 64-bit Windows writes HKLM's through the system's redirection, where the
// system's list of programs looks for 32-bit programs.
#include "engines/installer/installer_state.h"
#include "engines/installer/registration.h"
#include "engines/installer/report.h"
#include "engines/installer/script_format.h"
#include "engines/installer/target.h"
#include "engines/installer/wide_text.h"

int MachineWide;
const char kUninstallKeyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

namespace {

HKEY Key;
int KeyCreated;  // the key did not exist before this run
WCHAR KeyName[kMessageSize];

// Value names are plain ASCII, kept narrow and widened when written.
DWORD SetText(const char* name, const WCHAR* text) {
  return RegSetValueExW(Key, Wide(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        (lstrlenW(text) + 1) * sizeof(WCHAR));
}

DWORD SetNumber(const char* name, DWORD value) {
  return RegSetValueExW(Key, Wide(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof value);
}

}  // namespace

int OpenKey(DWORD* error) {
  Utf8ToWide(kUninstallKeyPath, KeyName, kMessageSize);
  int length = lstrlenW(KeyName);
  KeyName[length++] = '\\';
  Utf8ToWide(Script.appId, KeyName + length, kMessageSize - length);
  DWORD disposition = 0;
  MachineWide = 1;
  *error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyName, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                           &Key, &disposition);
  if (*error) {
    MachineWide = 0;
    *error = RegCreateKeyExW(HKEY_CURRENT_USER, KeyName, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                             &Key, &disposition);
  }
  KeyCreated = disposition == REG_CREATED_NEW_KEY;
  return !*error;
}

int WriteValues(uint32_t uninstallerSize, DWORD* error) {
  WCHAR command[MAX_PATH + 8], quiet[MAX_PATH + 8];
  static WCHAR version[kMessageSize], publisher[kMessageSize];
  BuildPath(TARN_UNINSTALLER_NAME);
  command[0] = '"';
  lstrcpyW(command + 1, Path);
  lstrcatW(command, L"\"");
  lstrcpyW(quiet, command);
  lstrcatW(quiet, L" /S");
  Utf8ToWide(Script.version, version, kMessageSize);
  Utf8ToWide(Script.publisher, publisher, kMessageSize);
  const struct {
    const char* name;
    const WCHAR* text;
  } texts[] = {
      {"DisplayName", Caption},         {"DisplayVersion", version},
      {"Publisher", publisher},         {"InstallLocation", Target},
      {"UninstallString", command},     {"QuietUninstallString", quiet},
      {"DisplayIcon", Path},
  };
  DWORD result = 0;
  for (const auto& text : texts)
    if (!result) result = SetText(text.name, text.text);
  if (!result)
    result = SetNumber("EstimatedSize",
                       static_cast<DWORD>((Script.totalSize + uninstallerSize + 1023) >> 10));
  if (!result) result = SetNumber("NoModify", 1);
  if (!result) result = SetNumber("NoRepair", 1);
  RegCloseKey(Key);
  Key = nullptr;
  *error = result;
  return !result;
}

void RemoveKey() {
  if (Key) RegCloseKey(Key);
  if (!KeyCreated) return;
  RegDeleteKeyW(MachineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, KeyName);
  KeyCreated = 0;
}
