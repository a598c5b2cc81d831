// Start-menu shortcuts through the shell's link object: one .lnk per shortcut record in a
// folder named after the product, in the programs folder of all users when the key went to
// HKLM, else in the user's own.
#include <objbase.h>
#include <shlobj.h>

#include "engines/installer/installer_state.h"
#include "engines/installer/registration.h"
#include "engines/installer/target.h"
#include "engines/installer/wide_text.h"

WCHAR ShortcutFolder[MAX_PATH];
int ShortcutFolderMade;

namespace {

// The class and interfaces, declared here rather than taken from a GUID library.
const GUID kShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kShellLinkW = {0x000214F9, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

uint32_t ShortcutsMade;

}  // namespace

int LinkPath(const char* name) {
  lstrcpyW(Path, ShortcutFolder);
  int length = lstrlenW(Path);
  Path[length++] = '\\';
  int units = Utf8ToWide(name, Path + length, MAX_PATH - 4 - length);
  if (units < 0) return 0;
  lstrcpyW(Path + length + units, L".lnk");
  return 1;
}

namespace {

// One .lnk at Path pointing at `target` and working in its directory.
HRESULT SaveLink(const WCHAR* target) {
  WCHAR directory[MAX_PATH];
  lstrcpyW(directory, target);
  for (int i = lstrlenW(directory); i > 0 && directory[i] != '\\'; --i) directory[i] = 0;
  IShellLinkW* link;
  HRESULT result = CoCreateInstance(kShellLink, nullptr, CLSCTX_INPROC_SERVER, kShellLinkW,
                                    reinterpret_cast<void**>(&link));
  if (FAILED(result)) return result;
  IPersistFile* file = nullptr;
  result = link->SetPath(target);
  if (SUCCEEDED(result)) result = link->SetWorkingDirectory(directory);
  if (SUCCEEDED(result)) result = link->QueryInterface(kPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(result)) {
    result = file->Save(Path, TRUE);
    file->Release();
  }
  link->Release();
  return result;
}

int MakeLinks(DWORD* error);

}  // namespace

int MakeShortcuts(DWORD* error) {
  *error = 0;
  if (!Script.shortcutCount) return 1;
  if (FAILED(SHGetFolderPathW(nullptr,
                              (MachineWide ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS) | CSIDL_FLAG_CREATE,
                              nullptr, SHGFP_TYPE_CURRENT, ShortcutFolder))) {
    Utf8ToWide("Start menu", Path, MAX_PATH);
    return 0;
  }
  int length = lstrlenW(ShortcutFolder);
  ShortcutFolder[length++] = '\\';
  if (Utf8ToWide(Script.product, ShortcutFolder + length, MAX_PATH - length) < 0) return 0;
  lstrcpyW(Path, ShortcutFolder);
  if (CreateDirectoryW(LongForm(ShortcutFolder, 0), nullptr)) {
    ShortcutFolderMade = 1;
  } else {
    *error = GetLastError();
    if (!IsDirectory(ShortcutFolder)) return 0;
  }
  CoInitialize(nullptr);
  int made = MakeLinks(error);
  CoUninitialize();
  return made;
}

namespace {

int MakeLinks(DWORD* error) {
  const char* shortcut = Script.firstShortcut;
  for (uint32_t i = 0; i < Script.shortcutCount; ++i) {
    const char* target = NextString(shortcut);
    WCHAR targetPath[MAX_PATH];
    // A link holds a path of at most MAX_PATH - 1 units.
    if (!BuildPath(target) || lstrlenW(Path) >= MAX_PATH) {
      *error = ERROR_FILENAME_EXCED_RANGE;
      return 0;
    }
    lstrcpyW(targetPath, Path);
    if (!LinkPath(shortcut)) return 0;
    // A link of that name (an earlier installation's) is moved aside like a replaced file,
    // so that undoing the run gives it back; the link is then saved over the new empty file.
    HANDLE made = CreateOutput(Script.fileCount + 1 + i);
    if (made == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      return 0;
    }
    CloseHandle(made);
    ++ShortcutsMade;
    HRESULT result = SaveLink(targetPath);
    if (FAILED(result)) {
      *error = static_cast<DWORD>(result);
      return 0;
    }
    shortcut = NextString(target);
  }
  return 1;
}

}  // namespace

void RemoveShortcuts() {
  const char* shortcut = Script.firstShortcut;
  for (uint32_t i = 0; i < ShortcutsMade; ++i, shortcut = NextString(NextString(shortcut)))
    if (LinkPath(shortcut)) RemoveOutput(Script.fileCount + 1 + i);
  if (ShortcutFolderMade) RemoveDirectoryW(LongForm(ShortcutFolder, 0));
}
