// The registration key under Software\Microsoft\Windows\CurrentVersion\Uninstall: in
// HKLM (all users) when the process may write there, else in HKCU (this user only); a
// per-user package's always in HKCU, and HKLM is not even read for it. A 32-bit
// process on 64-bit Windows writes HKLM's through the system's redirection, where the
// system's list of programs looks for 32-bit programs.
#include "engines/installer/registry.h"

#include "engines/installer/file_io.h"
#include "engines/installer/install.h"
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

// The values' names, plain ASCII, kept narrow and widened when written: seven texts, then
// three numbers.
const char kValueNames[] =
    "DisplayName\0DisplayVersion\0Publisher\0InstallLocation\0UninstallString\0"
    "QuietUninstallString\0DisplayIcon\0EstimatedSize\0NoModify\0NoRepair";
const int kTextValues = 7, kValues = 10;

// The key's path below its root, ...\Uninstall\<app id>, into KeyName.
void NameKey() {
  Utf8ToWide(kUninstallKeyPath, KeyName, kMessageSize);
  int length = lstrlenW(KeyName);
  KeyName[length++] = '\\';
  Utf8ToWide(Script.appId, KeyName + length, kMessageSize - length);
}

}  // namespace

int ReadInstallLocation(HKEY root, const WCHAR* name, WCHAR* location) {
  HKEY key;
  if (RegOpenKeyExW(root, name, 0, KEY_QUERY_VALUE, &key)) return -1;
  // Room for the terminator, which the registry does not promise to store.
  DWORD type, size = (MAX_PATH - 1) * sizeof(WCHAR);
  LONG error = RegQueryValueExW(key, L"InstallLocation", nullptr, &type,
                                reinterpret_cast<BYTE*>(location), &size);
  RegCloseKey(key);
  location[error ? 0 : size / sizeof(WCHAR)] = 0;
  return !error && type == REG_SZ;
}

int RegisteredLocation(WCHAR* location) {
  NameKey();
  return (!(Script.flags & kScriptPerUser) &&
          ReadInstallLocation(HKEY_LOCAL_MACHINE, KeyName, location) > 0) ||
         ReadInstallLocation(HKEY_CURRENT_USER, KeyName, location) > 0;
}

int OpenKey(DWORD* error) {
  NameKey();
  DWORD disposition = 0;
  // HKLM first unless the package is per user, then HKCU: one call site for both.
  for (MachineWide = !(Script.flags & kScriptPerUser);; MachineWide = 0) {
    *error = RegCreateKeyExW(MachineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, KeyName, 0,
                             nullptr, 0, KEY_SET_VALUE, nullptr, &Key, &disposition);
    if (!*error || !MachineWide) break;
  }
  KeyCreated = disposition == REG_CREATED_NEW_KEY;
  return !*error;
}

int WriteValues(const WCHAR* uninstaller, uint32_t uninstallerSize, DWORD* error) {
  static WCHAR command[MAX_PATH + 8], quiet[MAX_PATH + 8], version[kMessageSize],
      publisher[kMessageSize], icon[kLongPath];
  // The uninstaller's path is shorter than MAX_PATH (checked before the files).
  wsprintfW(command, L"\"%s\"", uninstaller);
  wsprintfW(quiet, L"%s /S", command);
  Utf8ToWide(Script.version, version, kMessageSize);
  Utf8ToWide(Script.publisher, publisher, kMessageSize);
  // The icon the list of programs shows: the author's file of the installation (its path
  // fits: every file's was checked before the files), else the uninstaller's.
  const WCHAR* texts[kTextValues] = {
      Caption, version, publisher, Target, command, quiet,
      *Script.displayIcon && BuildPath(Script.displayIcon, icon) ? icon : uninstaller};
  DWORD numbers[kValues - kTextValues] = {
      static_cast<DWORD>((Script.totalSize + uninstallerSize + 1023) >> 10), 1, 1};
  DWORD result = 0;
  const char* name = kValueNames;
  for (int i = 0; i < kValues && !result; ++i, name = NextString(name)) {
    const void* value =
        i < kTextValues ? static_cast<const void*>(texts[i]) : &numbers[i - kTextValues];
    DWORD size = i < kTextValues ? (lstrlenW(texts[i]) + 1) * sizeof(WCHAR) : sizeof(DWORD);
    WCHAR valueName[32];
    Utf8ToWide(name, valueName, 32);
    result = RegSetValueExW(Key, valueName, 0, i < kTextValues ? REG_SZ : REG_DWORD,
                            static_cast<const BYTE*>(value), size);
  }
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
