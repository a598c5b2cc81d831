// Start-menu shortcuts through the shell's link object: one .lnk per shortcut record in a
// folder named after the product, in the programs folder of all users when the key went to
// HKLM, else in the user's own.
#include <objbase.h>
#include <shlobj.h>

#include "engines/installer/shortcut.h"

#include "engines/installer/file_io.h"
#include "engines/installer/install.h"
#include "engines/installer/output.h"
#include "engines/installer/registry.h"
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

int LinkPath(const char* name, WCHAR* path) {
  lstrcpyW(path, ShortcutFolder);
  int length = lstrlenW(path);
  path[length++] = '\\';
  int units = Utf8ToWide(name, path + length, MAX_PATH - 4 - length);
  if (units < 0) return 0;
  lstrcpyW(path + length + units, L".lnk");
  return 1;
}

namespace {

// One .lnk at `path` pointing at `target` and working in its directory.
HRESULT SaveLink(const WCHAR* path, const WCHAR* target) {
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
    result = file->Save(path, TRUE);
    file->Release();
  }
  link->Release();
  return result;
}

int MakeLinks(DWORD* error, WCHAR* path);

}  // namespace

int MakeShortcuts(DWORD* error, WCHAR* path) {
  *error = 0;
  if (!Script.shortcutCount) return 1;
  if (FAILED(SHGetFolderPathW(nullptr,
                              (MachineWide ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS) | CSIDL_FLAG_CREATE,
                              nullptr, SHGFP_TYPE_CURRENT, ShortcutFolder))) {
    lstrcpyW(path, L"Start menu");
    return 0;
  }
  int length = lstrlenW(ShortcutFolder);
  ShortcutFolder[length++] = '\\';
  int fits = Utf8ToWide(Script.product, ShortcutFolder + length, MAX_PATH - length) >= 0;
  lstrcpyW(path, ShortcutFolder);
  if (!fits) return 0;
  if (MakeDirectory(ShortcutFolder)) {
    ShortcutFolderMade = 1;
  } else {
    *error = GetLastError();
    if (!IsDirectory(ShortcutFolder)) return 0;
  }
  CoInitialize(nullptr);
  int made = MakeLinks(error, path);
  CoUninitialize();
  return made;
}

namespace {

int MakeLinks(DWORD* error, WCHAR* path) {
  const char* shortcut = Script.firstShortcut;
  for (uint32_t i = 0; i < Script.shortcutCount; ++i) {
    const char* target = NextString(shortcut);
    WCHAR targetPath[MAX_PATH];
    // A link holds a path of at most MAX_PATH - 1 units.
    if (!BuildPath(target, path) || lstrlenW(path) >= MAX_PATH) {
      *error = ERROR_FILENAME_EXCED_RANGE;
      return 0;
    }
    lstrcpyW(targetPath, path);
    if (!LinkPath(shortcut, path)) return 0;
    // A link of that name (an earlier installation's) is moved aside like a replaced file,
    // so that undoing the run gives it back; the link is then saved over the new empty file.
    HANDLE made = CreateOutput(path, Script.fileCount + 1 + i);
    if (made == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      return 0;
    }
    CloseHandle(made);
    ++ShortcutsMade;
    HRESULT result = SaveLink(path, targetPath);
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
  WCHAR link[MAX_PATH];
  const char* shortcut = Script.firstShortcut;
  for (uint32_t i = 0; i < ShortcutsMade; ++i, shortcut = NextString(NextString(shortcut)))
    if (LinkPath(shortcut, link)) RemoveOutput(link, Script.fileCount + 1 + i);
  if (ShortcutFolderMade) RemoveEmptyDirectory(ShortcutFolder);
}
