// The Start-menu shortcuts of the script: one .lnk per shortcut record in a folder named after
// the product.
#pragma once

#include <windows.h>

extern WCHAR ShortcutFolder[MAX_PATH];  // Start menu programs\<product>
extern int ShortcutFolderMade;          // this run created the folder

// Makes every shortcut of the script, building each one's paths in `path` (kLongPath units).
// 0 when one fails, with the system's error and `path` naming what failed: the shortcut, the
// folder, or the file a shortcut points at.
int MakeShortcuts(DWORD* error, WCHAR* path);
// ShortcutFolder\<name>.lnk into `path` (MAX_PATH units); 0 when it does not fit.
int LinkPath(const char* name, WCHAR* path);
// Removes the shortcuts this run made (putting back those they replaced is EndBackup's) and
// the folder when this run created it.
void RemoveShortcuts();
