// What an installation owns (see ownership.h).
#include "engines/installer/ownership.h"

#include <shlobj.h>

#include "engines/installer/file_io.h"
#include "engines/installer/registry.h"
#include "engines/installer/report.h"
#include "engines/installer/script.h"
#include "engines/installer/script_format.h"
#include "engines/installer/wide_text.h"

namespace {

WCHAR Walked[kLongPath];  // the last directory found to have no link on its way down
int WalkedLength;         // from the location, and its length

// `text` and `prefix` agree, letters compared without case, over prefix's length.
int StartsWith(const WCHAR* text, const WCHAR* prefix) {
  int length = lstrlenW(prefix);
  return lstrlenW(text) >= length &&
         CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text, length, prefix, length) ==
             CSTR_EQUAL;
}

}  // namespace

int IsInside(const WCHAR* path, const WCHAR* folder) {
  int length = lstrlenW(folder);
  return length && StartsWith(path, folder) &&
         (!path[length] || path[length] == '\\' || folder[length - 1] == '\\');
}

void OwnershipOf(Ownership* owner, const WCHAR* location, const char* product,
                 const char* appId, int perUser) {
  owner->appId = appId;
  owner->perUser = perUser;
  lstrcpynW(owner->location, location, MAX_PATH);
  // The product's name is one part of a path: anything else leaves no Start-menu folder.
  int plain = IsPlainPath(product);
  for (const char* p = product; *p; ++p) plain &= *p != '\\' && *p != '/' && *p != ':';
  static const int kFolders[2] = {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS};
  for (int i = 0; i < 2; ++i) {
    WCHAR* menu = owner->menus[i];
    menu[0] = 0;
    if (!plain || (perUser && !i) || FAILED(SHGetFolderPathW(nullptr, kFolders[i], nullptr, SHGFP_TYPE_CURRENT, menu)))
      continue;
    int length = lstrlenW(menu);
    menu[length++] = '\\';
    if (Utf8ToWide(product, menu + length, MAX_PATH - length) < 0) menu[0] = 0;
  }
}

int OwnsRecord(const Ownership* owner, uint8_t kind, const char* path) {
  static WCHAR wide[kLongPath];
  if (Utf8ToWide(path, wide, kLongPath) < 0) return 0;
  if (kind == kUninstallKey) {
    WCHAR key[kMessageSize];
    Utf8ToWide(kUninstallKeyPath, key, kMessageSize);
    int length = lstrlenW(key);
    key[length++] = '\\';
    if (Utf8ToWide(owner->appId, key + length, kMessageSize - length) < 0) return 0;
    // "HKLM\" or "HKCU\" (the list's reader allows no other): a per-user list only HKCU's.
    return (!owner->perUser || wide[2] == 'C') && lstrlenW(wide + 5) == lstrlenW(key) && StartsWith(wide + 5, key);
  }
  int inMenu = IsInside(wide, owner->menus[0]) || IsInside(wide, owner->menus[1]);
  if (kind == kUninstallShortcut) return inMenu;
  // A directory may also be a parent of the location: the installation created the target's
  // missing parents, and a directory goes only once empty.
  return inMenu || IsInside(wide, owner->location) ||
         (kind == kUninstallDirectory && IsInside(owner->location, wide));
}

int ThroughLink(const WCHAR* path, const WCHAR* location) {
  static WCHAR probe[kLongPath];
  int base = lstrlenW(location);
  if (!IsInside(path, location)) return 0;
  int end = lstrlenW(path);
  while (end > base && path[end] != '\\') --end;
  int common = 0;
  while (common < WalkedLength && common < end && Walked[common] == path[common]) ++common;
  for (int j = base + 1; j <= end; ++j) {
    if (j < end && path[j] != '\\') continue;
    if (j <= common && (j == WalkedLength || Walked[j] == '\\')) continue;
    lstrcpynW(probe, path, j + 1);
    DWORD attributes = FileAttributes(probe);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      WalkedLength = 0;
      return 1;
    }
  }
  if (end > base) {
    lstrcpynW(Walked, path, end + 1);
    WalkedLength = end;
  }
  return 0;
}
