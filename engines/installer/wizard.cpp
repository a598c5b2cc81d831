// The installer's and the uninstaller's pages. One dialog template holds every page's
// controls; a page shows the controls whose page bit it has. The template is built at run
// time from kControls, in dialog units with the system's dialog font, so the pages scale with
// the font and the DPI. Texts come from texts.cpp; each control's window text is its
// accessible name, and a label stands right before the box it names (Alt and the label's
// letter reach the box).
#include "engines/installer/wizard.h"

#include <commctrl.h>
#include <shlobj.h>

#include "engines/installer/exit_codes.h"
#include "engines/installer/exports.h"
#include "engines/installer/install.h"
#include "engines/installer/report.h"
#include "engines/installer/script_format.h"
#include "engines/installer/texts.h"
#include "engines/installer/wide_text.h"

HWND Wizard;

namespace {

// The installer's four pages, then the uninstaller's (its last page has two forms, one for a
// clean removal and one that lists what stayed), then the licence page, which stands between
// welcome and folder when the package has one.
enum Page {
  kPageWelcome, kPageFolder, kPageProgress, kPageFinish,
  kPageConfirm, kPageRemoving, kPageRemoved, kPagePartly,
  kPageLicense,
};
enum : uint16_t {
  kWelcome = 1 << kPageWelcome,
  kFolder = 1 << kPageFolder,
  kProgress = 1 << kPageProgress,
  kFinish = 1 << kPageFinish,
  kConfirm = 1 << kPageConfirm,
  kRemoving = 1 << kPageRemoving,
  kRemoved = 1 << kPageRemoved,
  kPartly = 1 << kPagePartly,
  kLicense = 1 << kPageLicense,
  kLast = kFinish | kRemoved | kPartly,  // nothing to cancel any more
  kAll = (1 << (kPageLicense + 1)) - 1,  // every page: the licence page is the last
};
// Control ids; IDOK (Next, Install, Finish) and IDCANCEL are the dialog manager's, so that
// Enter and Esc reach them.
enum : uint8_t {
  kIdBack = 3,
  kIdHeading = 10,
  kIdBody,
  kIdRule,
  kIdWelcomeBody,
  kIdFolderLabel = 20,
  kIdFolder,
  kIdBrowse,
  kIdNeeded,
  kIdFree,
  kIdNote,
  kIdFromLabel,
  kIdFrom,
  kIdCurrent = 30,
  kIdBar,
  kIdStart = 40,
  kIdStayed,
  kIdLicenseLabel = 50,
  kIdLicense,
  kIdAccept,
};
enum : uint8_t { kButton, kEdit, kStatic, kBar };  // control classes
enum : uint8_t { kNoText = 0xFF };

enum { kWidth = 250, kHeight = 152 };  // dialog units

struct Control {
  uint32_t style;                // besides WS_CHILD
  uint8_t x, y, cx, cy;          // dialog units
  uint8_t id;
  uint16_t pages;                // a bit per page that shows it
  uint8_t kind, text;            // text: a TextId with the product as argument, or kNoText
};

// In tab order; a label right before its box.
const Control kControls[] = {
    {SS_NOPREFIX, 8, 6, 234, 10, kIdHeading, kAll, kStatic, kNoText},
    // The welcome page's text has paragraphs (product, publisher, what to do) and the whole
    // page for them; the other pages' text stands above their controls.
    {SS_NOPREFIX, 8, 20, 234, 104, kIdWelcomeBody, kWelcome, kStatic, kNoText},
    {SS_NOPREFIX, 8, 20, 234, 36, kIdBody, kAll & ~(kWelcome | kLicense), kStatic, kNoText},
    // The licence page's label names the box behind it (Alt reaches the box); the box wraps
    // the licence's lines and scrolls.
    {0, 8, 20, 234, 16, kIdLicenseLabel, kLicense, kStatic, kTextLicenseBody},
    {ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 8, 38, 234, 74, kIdLicense,
     kLicense, kEdit, kNoText},
    {BS_AUTOCHECKBOX | WS_TABSTOP, 8, 115, 234, 10, kIdAccept, kLicense, kButton,
     kTextLicenseAccept},
    {0, 8, 58, 234, 8, kIdFolderLabel, kFolder, kStatic, kTextFolderLabel},
    {ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 68, 176, 13, kIdFolder, kFolder, kEdit, kNoText},
    {BS_PUSHBUTTON | WS_TABSTOP, 188, 67, 54, 14, kIdBrowse, kFolder, kButton, kTextFolderBrowse},
    {SS_NOPREFIX, 8, 84, 234, 8, kIdNeeded, kFolder, kStatic, kNoText},
    {SS_NOPREFIX, 8, 93, 234, 8, kIdFree, kFolder, kStatic, kNoText},
    {SS_NOPREFIX, 8, 103, 234, 24, kIdNote, kFolder, kStatic, kNoText},  // three lines
    // The folder the uninstaller removes, under its label.
    {0, 8, 58, 234, 8, kIdFromLabel, kConfirm, kStatic, kTextUninstallFolder},
    {ES_AUTOHSCROLL | ES_READONLY | WS_BORDER | WS_TABSTOP, 8, 68, 234, 13, kIdFrom, kConfirm,
     kEdit, kNoText},
    {SS_NOPREFIX | SS_PATHELLIPSIS, 8, 62, 234, 8, kIdCurrent, kProgress | kRemoving, kStatic,
     kNoText},
    {0, 8, 74, 234, 10, kIdBar, kProgress | kRemoving, kBar, kNoText},
    {BS_AUTOCHECKBOX | WS_TABSTOP, 8, 62, 234, 10, kIdStart, kFinish, kButton, kTextFinishStart},
    // What the uninstaller could not remove, one path a line.
    {ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 8, 58, 234,
     66, kIdStayed, kPartly, kEdit, kNoText},
    {SS_ETCHEDHORZ, 8, 129, 234, 1, kIdRule, kAll, kStatic, kNoText},
    {BS_PUSHBUTTON | WS_TABSTOP, 82, 134, 50, 14, kIdBack,
     kWelcome | kFolder | kProgress | kConfirm | kRemoving | kLicense, kButton, kTextBack},
    {BS_DEFPUSHBUTTON | WS_TABSTOP, 136, 134, 50, 14, IDOK, kAll, kButton, kNoText},
    {BS_PUSHBUTTON | WS_TABSTOP, 192, 134, 50, 14, IDCANCEL, kAll, kButton, kTextCancel},
};
enum { kControlCount = sizeof kControls / sizeof kControls[0] };

// Per page: heading, body, the text of IDOK.
const uint8_t kPageTexts[][3] = {
    {kTextWelcomeHeading, kTextWelcomeBody, kTextNext},
    {kTextFolderHeading, kTextFolderBody, kTextInstall},
    {kTextProgressHeading, kTextProgressBody, kTextNext},
    {kTextFinishHeading, kTextFinishBody, kTextFinish},
    {kTextUninstallHeading, kTextUninstallBody, kTextUninstallButton},
    {kTextRemovingHeading, kTextRemovingBody, kTextNext},
    {kTextRemovedHeading, kTextRemovedBody, kTextFinish},
    {kTextRemovedPartHeading, kTextRemovedPartBody, kTextFinish},
    {kTextLicenseHeading, kTextLicenseBody, kTextNext},
};

int Current;           // the page shown
int Outcome;           // what ended the page loop: -1 while it runs
int OfferStart;        // the finish page has its box
FolderCheck Check;
WCHAR DefaultName[MAX_PATH];  // last part of the first folder: Browse appends it
WCHAR Line[kMessageSize];

WCHAR* Format(TextId id, const WCHAR* arg) { return FormatText(Line, kMessageSize, id, arg); }
HWND Item(int id) { return GetDlgItem(Wizard, id); }
int Accepted() { return IsDlgButtonChecked(Wizard, kIdAccept) == BST_CHECKED; }
void SetItemText(int id, const WCHAR* text) { SetDlgItemTextW(Wizard, id, text); }

// The dialog template: DLGTEMPLATE, no menu, the default class, no caption (set later), the
// dialog font; then per control a DWORD-aligned DLGITEMTEMPLATE, its class, no text, no data.
const WCHAR* BuildTemplate(WORD* t) {
  WORD* const start = t;
  auto dword = [&t](DWORD v) { *t++ = LOWORD(v); *t++ = HIWORD(v); };
  dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER |
        DS_NOFAILCREATE);
  dword(0);
  *t++ = kControlCount;
  *t++ = 0, *t++ = 0, *t++ = kWidth, *t++ = kHeight;
  *t++ = 0, *t++ = 0, *t++ = 0;  // menu, class, caption
  *t++ = 8;
  for (const char* face = "MS Shell Dlg"; (*t++ = *face); ++face) {
  }
  for (const Control& c : kControls) {
    if ((t - start) & 1) *t++ = 0;
    dword(WS_CHILD | c.style);
    dword(0);
    *t++ = c.x, *t++ = c.y, *t++ = c.cx, *t++ = c.cy, *t++ = c.id;
    if (c.kind == kBar) {
      for (const char* name = PROGRESS_CLASSA; (*t++ = *name); ++name) {
      }
    } else {
      *t++ = 0xFFFF, *t++ = 0x80 + c.kind;  // the predefined Button, Edit, Static
    }
    *t++ = 0, *t++ = 0;  // no text, no creation data
  }
  return reinterpret_cast<const WCHAR*>(start);
}

// "12.3 MB": a size with one decimal in the largest unit that keeps it at least 1, from KB
// (rounded up) to TB. 32-bit arithmetic only: a 64-bit division would be a libgcc call, which
// the linker cannot add once the whole-program code is generated.
void FormatSize(WCHAR* out, uint64_t bytes) {
  static const char kUnits[] = "KMGT";
  uint32_t whole = bytes >> 42 ? 0xFFFFFFFF : static_cast<uint32_t>((bytes + 1023) >> 10);
  uint32_t tenths = 0;
  int unit = 0;
  for (; whole >= 1024 && unit < 3; ++unit) {
    tenths = (whole % 1024) * 10 / 1024;
    whole /= 1024;
  }
  wsprintfW(out, L"%u.%u %cB", whole, tenths, kUnits[unit]);
}

// The free space of the drive the folder would be on: the folder's nearest existing parent
// answers. 0 when none does.
uint64_t FreeSpace(const WCHAR* folder) {
  WCHAR path[MAX_PATH];
  lstrcpynW(path, folder, MAX_PATH);
  ULARGE_INTEGER free;
  for (;;) {
    if (GetDiskFreeSpaceExW(path, &free, nullptr, nullptr)) return free.QuadPart;
    int end = lstrlenW(path);
    if (end <= 3) return 0;
    while (--end > 0 && path[end] != '\\') {
    }
    if (end <= 0) return 0;
    path[end == 2 ? 3 : end] = 0;  // "C:\dir" becomes "C:\"
  }
}

// The folder page's sizes: what the files need, and what the typed folder's drive has.
// Returns 1 when the files fit.
int ShowSpace() {
  WCHAR folder[MAX_PATH], size[24];
  GetDlgItemTextW(Wizard, kIdFolder, folder, MAX_PATH);
  FormatSize(size, Script.totalSize);
  SetItemText(kIdNeeded, Format(kTextFolderNeeded, size));
  uint64_t free = FreeSpace(folder);
  FormatSize(size, free);
  SetItemText(kIdFree, free ? Format(kTextFolderFree, size) : L"");
  return !free || free >= Script.totalSize;
}

void ShowPage(int page) {
  Current = page;
  for (const Control& c : kControls) {
    int shown = (c.pages >> page) & 1;
    if (c.id == kIdStart && !OfferStart) shown = 0;
    ShowWindow(Item(c.id), shown ? SW_SHOW : SW_HIDE);
  }
  // Nothing goes on while files are installed or removed, nor back once they are; a removal
  // cannot be cancelled either (what it removed cannot be put back). The licence page's Next
  // waits for the user's acceptance; its box has the focus till then.
  EnableWindow(Item(kIdBack), page == kPageFolder || page == kPageLicense);
  int next = page == kPageLicense ? Accepted() : !(((kProgress | kRemoving) >> page) & 1);
  EnableWindow(Item(IDOK), next);
  EnableWindow(Item(IDCANCEL), !(((kLast | kRemoving) >> page) & 1));
  const uint8_t* texts = kPageTexts[page];
  SetItemText(kIdHeading, Format(static_cast<TextId>(texts[0]), Caption));
  SetItemText(IDOK, Format(static_cast<TextId>(texts[2]), Caption));
  if (page == kPageWelcome) {
    // "This will install PRODUCT VERSION ...", the publisher, what to do.
    static WCHAR product[kMessageSize], body[kMessageSize];
    lstrcpynW(product, Caption, kMessageSize);
    if (*Script.version) {
      AppendText(product, L" ");
      AppendUtf8(product, Script.version);
    }
    lstrcpyW(body, Format(kTextWelcomeBody, product));
    if (*Script.publisher) {
      Utf8ToWide(Script.publisher, product, kMessageSize);
      AppendText(body, L"\r\n\r\n");
      AppendText(body, Format(kTextWelcomePublisher, product));
    }
    AppendText(body, L"\r\n\r\n");
    AppendText(body, Format(kTextWelcomeNext, L""));
    SetItemText(kIdWelcomeBody, body);
  } else {
    SetItemText(kIdBody, Format(static_cast<TextId>(texts[1]), Caption));
  }
  // The keyboard's focus on the page's default button; on the progress page, where Next is
  // disabled, on Cancel (a disabled control cannot take it: keys would reach no control).
  int focus = page == kPageProgress ? IDCANCEL : next || page != kPageLicense ? IDOK : kIdAccept;
  SendMessageW(Wizard, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(focus)), TRUE);
}

// Browse: the folder the user picks, with the product's folder name added unless it ends so.
void Browse() {
  static WCHAR chosen[kMessageSize];  // a path of MAX_PATH - 1 units, '\' and the default name
  WCHAR title[kMessageSize];
  BROWSEINFOW info = {};
  info.hwndOwner = Wizard;
  info.pszDisplayName = chosen;
  info.lpszTitle = FormatText(title, kMessageSize, kTextFolderBrowseTitle, Caption);
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  CoInitialize(nullptr);
  LPITEMIDLIST list = SHBrowseForFolderW(&info);
  if (!list) return;
  int ok = SHGetPathFromIDListW(list, chosen);
  CoTaskMemFree(list);
  if (!ok) return;
  int length = lstrlenW(chosen), name = lstrlenW(DefaultName);
  if (*DefaultName && (length < name || lstrcmpiW(chosen + length - name, DefaultName) ||
                       (length > name && chosen[length - name - 1] != '\\'))) {
    if (chosen[length - 1] != '\\') AppendText(chosen, L"\\");
    AppendText(chosen, DefaultName);
  }
  SetItemText(kIdFolder, chosen);
}

int Ask(TextId id) {
  return SayText(id, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

// What a button does on the page shown. (Tests rather than a switch: a jump table would
// need base relocations in the data section, which the engine's layout keeps free of them.)
void Pressed(int id) {
  int page = Current;
  if (id == IDCANCEL) {
    if ((kLast >> page) & 1) {
      Outcome = 0;  // Esc or Close on a last page: done, nothing started
    } else if (page == kPageConfirm) {
      Outcome = kUninstallDeclined;
    } else if (page == kPageProgress) {
      // The installation stops at its next look at AbortFlag and undoes what it wrote.
      if (Ask(kTextCancelAsk)) {
        State->AbortFlag = 1;
        EnableWindow(Item(IDCANCEL), FALSE);
      }
    } else if (page != kPageRemoving && Ask(kTextLeaveAsk)) {
      Outcome = kInstallAborted;
    }
  } else if (id == kIdBack) {
    ShowPage(page == kPageFolder && Script.license ? kPageLicense : kPageWelcome);
  } else if (id == kIdAccept) {
    EnableWindow(Item(IDOK), Accepted());
  } else if (id == kIdBrowse) {
    Browse();
  } else if (id == IDOK) {
    if (page == kPageWelcome) {
      ShowPage(Script.license ? kPageLicense : kPageFolder);
    } else if (page == kPageLicense) {
      if (Accepted()) ShowPage(kPageFolder);  // also when IDOK comes while Next is disabled
    } else if (page != kPageFolder) {
      // Finish, Uninstall. (On a page without a loop, where IDOK is disabled, RunPage
      // starts Outcome afresh.)
      Outcome = OfferStart && IsDlgButtonChecked(Wizard, kIdStart) == BST_CHECKED;
    } else {
      // Read beyond MAX_PATH: a longer folder is refused by the checks below, where one cut
      // to MAX_PATH would be another folder than the one shown, and taken.
      static WCHAR folder[kMessageSize];
      GetDlgItemTextW(Wizard, kIdFolder, folder, kMessageSize);
      HWND note = Item(kIdNote);
      SetWindowTextW(note, L"");
      if (!ShowSpace()) {
        SetWindowTextW(note, Format(kTextFolderNoSpace, L""));
        return;
      }
      // The engine's own checks of a target; their messages go into the note.
      // (A Leave confirmed while the checks dispatched messages stands.)
      NoteControl = note;
      int refused = Check(folder);
      NoteControl = nullptr;
      if (!refused && Outcome < 0) Outcome = 0;
    }
  }
}

INT_PTR CALLBACK PageProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_CLOSE) wParam = IDCANCEL;  // the caption's Close, Alt+F4
  else if (message != WM_COMMAND) return message == WM_INITDIALOG;
  if (HIWORD(wParam) == EN_CHANGE) ShowSpace();
  else if (HIWORD(wParam) == BN_CLICKED) Pressed(LOWORD(wParam));
  return TRUE;
}

// Runs the dialog's messages until a page sets Outcome. A WM_QUIT (a launcher window was
// destroyed) counts as leaving.
int RunPage() {
  Outcome = -1;
  MSG msg;
  while (Outcome < 0) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return kInstallAborted;
    if (!IsDialogMessageW(Wizard, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return Outcome;
}

// Makes the dialog with the caption `caption` and shows `page`. Returns 0 when it cannot.
int MakeDialog(TextId caption, int page) {
  // The progress bar's class is comctl32's, loaded from the system's folder by its full path
  // and only here: a silent run never loads it.
  WCHAR path[MAX_PATH];
  // Nothing is loaded when the folder is not known (0) or did not fit (its needed size):
  // "\\comctl32.dll" alone would name the current drive's root.
  UINT n = GetSystemDirectoryW(path, MAX_PATH - 16);
  HMODULE comctl = nullptr;
  if (n - 1 < MAX_PATH - 17u) {
    lstrcpyW(path + n, L"\\comctl32.dll");
    comctl = LoadLibraryW(path);
  }
  if (comctl) {
    if (auto init = reinterpret_cast<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(
            reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")))) {
      INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
      init(&classes);
    }
  }
  static WORD dialog[1024];
  Wizard = CreateDialogIndirectParamW(State->Instance, reinterpret_cast<LPCDLGTEMPLATEW>(
                                          BuildTemplate(dialog)), State->OwnerWindow, PageProc, 0);
  if (!Wizard) return 0;
  SetWindowTextW(Wizard, Format(caption, Caption));
  for (const Control& c : kControls)
    if (c.text != kNoText) SetItemText(c.id, Format(static_cast<TextId>(c.text), Caption));
  if (State->StatusWindow) ShowWindow(State->StatusWindow, SW_HIDE);
  ShowPage(page);
  ShowWindow(Wizard, SW_SHOW);
  BoxOwner = Wizard;
  return 1;
}

// Runs the last page shown, then the dialog is gone. Returns what ended the page.
int EndPage() {
  int outcome = RunPage();
  DestroyWindow(Wizard);
  Wizard = nullptr;
  BoxOwner = nullptr;
  return outcome;
}

}  // namespace

int WizardPages(const WCHAR* folder, FolderCheck check) {
  Check = check;
  if (!MakeDialog(kTextCaption, kPageWelcome)) return -1;
  SetItemText(kIdFolder, folder);
  if (Script.license) {
    static WCHAR license[kMaxLicense + 1];  // UTF-8 takes at least as many bytes as UTF-16 units
    Utf8ToWide(Script.license, license, kMaxLicense + 1);
    SetItemText(kIdLicense, license);
  }
  const WCHAR* name = folder + lstrlenW(folder);
  while (name > folder && name[-1] != '\\') --name;
  lstrcpynW(DefaultName, name, MAX_PATH);
  int outcome = RunPage();
  if (!outcome) ShowPage(kPageProgress);
  return outcome;
}

void WizardProgress(const WCHAR* name, int percent) {
  SetItemText(kIdCurrent, name);
  SendMessageW(Item(kIdBar), PBM_SETPOS, percent, 0);
}

int WizardFinish(int offerStart) {
  OfferStart = offerStart;
  if (offerStart) CheckDlgButton(Wizard, kIdStart, BST_CHECKED);
  ShowPage(kPageFinish);
  return EndPage() == 1;  // not a WM_QUIT's kInstallAborted
}

int WizardConfirm(const WCHAR* folder) {
  if (!MakeDialog(kTextUninstallCaption, kPageConfirm)) return -1;
  SetItemText(kIdFrom, folder);
  return EndPage();
}

void WizardRemoving() { MakeDialog(kTextUninstallCaption, kPageRemoving); }

void WizardRemoved(const WCHAR* stayed) {
  SetItemText(kIdStayed, stayed);
  ShowPage(*stayed ? kPagePartly : kPageRemoved);
  EndPage();
}
