// The pages' texts in English, in TextId order. Keys (for a replacement table): caption,
// welcome.heading, welcome.body, welcome.publisher, welcome.next, folder.heading, folder.body,
// folder.label, folder.browse, folder.browse-title, folder.needed, folder.free,
// folder.no-space, progress.heading, progress.body, finish.heading, finish.body, finish.start,
// button.back, button.next, button.install, button.finish, button.cancel, ask.leave,
// ask.cancel. An '&' marks the letter that Alt takes to the control (or to the one behind a
// label).
#include "engines/installer/texts.h"

#include "engines/installer/wide_text.h"

namespace {

// Back to back, each ended by its NUL (a table of pointers would need base relocations in
// the data section, which the engine's layout keeps free of them).
const char kEnglish[] =
    "%s Setup\0"
    "Welcome to %s Setup\0"
    "This will install %s on your computer.\0"
    "Publisher: %s\0"
    "Choose Next to continue, or Cancel to leave Setup.\0"
    "Choose the installation folder\0"
    "Setup will install %s in the folder below. To install it in another folder, type its "
    "path or choose Browse.\0"
    "Destination &folder:\0"
    "B&rowse...\0"
    "Choose the folder to install %s in:\0"
    "Space required: %s\0"
    "Space available: %s\0"
    "There is not enough space on this drive.\0"
    "Installing\0"
    "Please wait while %s is being installed.\0"
    "Setup is complete\0"
    "%s has been installed on your computer.\0"
    "&Start %s\0"
    "< &Back\0"
    "&Next >\0"
    "&Install\0"
    "&Finish\0"
    "Cancel\0"
    "Leave %s Setup? Nothing has been installed.\0"
    "Cancel the installation? Everything installed so far will be removed.\0"
    // Uninstaller
    "%s Uninstall\0"
    "Uninstall %s\0"
    "%s and the files it installed in the folder below will be removed from your computer. "
    "Files you added there stay.\0"
    "Uninstalling &from:\0"
    "&Uninstall\0"
    "Uninstalling\0"
    "Please wait while %s is being removed.\0"
    "Uninstallation complete\0"
    "%s has been removed from your computer.\0"
    "Uninstallation incomplete\0"
    "%s has been removed, except for these items, which could not be removed:\0";

}  // namespace

WCHAR* FormatText(WCHAR* out, int capacity, TextId id, const WCHAR* arg) {
  const char* english = kEnglish;
  for (int i = 0; i < id; ++i) english += lstrlenA(english) + 1;
  WCHAR text[512];
  Utf8ToWide(english, text, 512);
  int used = 0;
  for (const WCHAR* p = text; *p && used < capacity - 1; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      for (const WCHAR* a = arg; *a && used < capacity - 1; ++a) out[used++] = *a;
      ++p;
    } else {
      out[used++] = *p;
    }
  }
  out[used] = 0;
  return out;
}
