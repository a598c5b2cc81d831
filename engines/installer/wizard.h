// The installer's pages: welcome, folder, progress, finish; the uninstaller's: confirmation,
// progress, completion. One modeless dialog, built in memory in dialog units (so that it
// grows with the system's font and DPI), owned by the launcher's background window; each page
// shows its own controls of it. The pages before the installation run their own message
// loop; the progress page is served by the installation's message pump (PumpMessages), so
// that its Cancel reaches the same AbortFlag as Close. The uninstaller's original shows the
// confirmation; its copy, which removes the files, the progress and the completion.
#pragma once

#include <windows.h>

// The wizard dialog while it shows, else null.
extern HWND Wizard;

// Checks the folder the user chose: 0 when the installation may go there (Target is set and
// claimed), else the exit code of the refusal, whose message went through Say.
typedef int (*FolderCheck)(const WCHAR* folder);

// Shows the welcome page, then the folder page with `folder` in its box. Returns 0 once
// `check` accepted a folder (the progress page shows then), kInstallAborted when the user
// left Setup, or -1 when the dialog cannot be made (the installation runs without pages).
// While `check` runs, its messages go into the folder page's note instead of a box.
int WizardPages(const WCHAR* folder, FolderCheck check);
// The progress page: the current item and the bar (0..100).
void WizardProgress(const WCHAR* name, int percent);
// The finish page, with the "Start PRODUCT" box (checked) when `offerStart`. Returns 1 when
// the user finished with the box checked. The dialog is gone afterwards.
int WizardFinish(int offerStart);

// The uninstaller's confirmation, naming the product and `folder`: 0 when the user chose
// Uninstall, kUninstallDeclined when Cancel (Esc, Close), kInstallAborted on a WM_QUIT, -1 when
// the dialog cannot be made (the box asks instead). The dialog is gone afterwards.
int WizardConfirm(const WCHAR* folder);
// The uninstaller's progress page (served like the installer's), when the dialog can be made.
void WizardRemoving();
// The uninstaller's last page: removed when `stayed` is empty, else the paths it holds (one a
// line) could not be removed. Returns on Finish (Esc, Close); the dialog is gone afterwards.
void WizardRemoved(const WCHAR* stayed);
