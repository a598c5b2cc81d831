// What an installation owns, and so may write, adopt from an earlier uninstaller and remove:
// paths inside its target directory, inside its Start-menu folder (the programs folder of all
// users or of the user, then the product's name), and its own registration key. A per-user
// installation owns only the user's Start-menu folder and its key in HKCU. The installer
// keeps only such records of an earlier uninstaller; the uninstaller refuses a list that names
// anything else.
#pragma once

#include <stdint.h>
#include <windows.h>

// The scope of one installation: its location (a full path), and its product name and app
// id, UTF-8 as the script and the uninstall list carry them.
struct Ownership {
  WCHAR location[MAX_PATH];
  WCHAR menus[2][MAX_PATH];  // programs folders (all users, the user) + '\' + product, or empty
  const char* appId;
  int perUser;               // the all users' folder stays empty, the key must be HKCU's
};

// Fills `owner`; `perUser` nonzero for a per-user installation.
void OwnershipOf(Ownership* owner, const WCHAR* location, const char* product, const char* appId,
                 int perUser);
// 1 when the record (kind and UTF-8 path as in the uninstall list) lies in `owner`'s scope:
// a file or directory inside the location or a Start-menu folder (or that folder itself), a
// directory that is a parent of the location (the target's parents it created, which go
// only once empty), a shortcut inside a Start-menu folder, the key "HKLM\" (not per user) or
// "HKCU\" + the uninstall key path + '\' + the app id. Letters compare without case, as the file system and the registry do.
int OwnsRecord(const Ownership* owner, uint8_t kind, const char* path);
// 1 when `path` is `folder` or lies below it (a full path each, compared without case).
int IsInside(const WCHAR* path, const WCHAR* folder);
// 1 when a directory on the way down from `location` to `path` (inside it) is a link or
// junction (FILE_ATTRIBUTE_REPARSE_POINT): what lies behind it is not the installation's.
// Callers walk sorted lists, so most paths share their directories with the one before:
// those found plain already are not asked again.
int ThroughLink(const WCHAR* path, const WCHAR* location);
