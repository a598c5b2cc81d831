// Progress display and message pump. The status window is the launcher's: the engine only
// rewrites its status text (the third string of the display text, inside the launcher's
// 256-byte buffer) and has it repainted. The background window calls DisplayGraphics on every
// paint, which draws a panel with the current file and a bar.
#include "engines/installer/progress.h"

#include "engines/installer/exports.h"
#include "engines/installer/wide_text.h"
#include "engines/installer/wizard.h"

const char* ProgressVerb;

namespace {

enum {
  kPumpIntervalMs = 10,    // Close gets through within this, plus one DEFLATE block
  kPaintIntervalMs = 50,   // repaints of a changing status are spaced at least this far
  kPanelMaxWidth = 480,
  kPanelHeight = 62,
};

char* StatusText;          // third string of the display text, or null
int StatusCapacity;        // bytes from StatusText to the end of the launcher's buffer
WCHAR CurrentName[MAX_PATH];  // the current item: a file's relative path, a record's path
uint64_t TotalUnits;
uint64_t DoneUnits;        // units of the items done
uint32_t ItemBase;         // WrittenBytes when the current item began
uint32_t CurrentUnits;     // units of the current item
int Percent;               // shown value
DWORD LastPaint;
DWORD LastPump;
int Started;
int Painted;               // the display shows the current item (and Percent)

// 0..100 of the units done so far, including the bytes written of the current file.
int ComputePercent() {
  uint32_t inItem = State->WrittenBytes - ItemBase;
  if (inItem > CurrentUnits) inItem = CurrentUnits;
  uint64_t done = DoneUnits + inItem, total = TotalUnits;
  if (!total) return 100;
  while (total > 0xFFFFFF) total >>= 1, done >>= 1;  // keep done * 100 inside 32 bits
  return static_cast<int>(static_cast<uint32_t>(done) * 100 / static_cast<uint32_t>(total));
}

// The panel on the background window: centred, at most kPanelMaxWidth wide.
void PanelRect(HWND window, RECT* panel) {
  RECT client;
  GetClientRect(window, &client);
  int width = client.right - 40;
  if (width > kPanelMaxWidth) width = kPanelMaxWidth;
  panel->left = (client.right - width) / 2;
  panel->right = panel->left + width;
  panel->top = (client.bottom - kPanelHeight) / 2;
  panel->bottom = panel->top + kPanelHeight;
}

}  // namespace

void ProgressStart(uint64_t totalUnits) {
  TotalUnits = totalUnits;
  Started = 1;
  // Face name, product title, status text: the status text may be rewritten up to the end of
  // the buffer. A display text without three strings gets no status updates.
  char* text = State->DisplayText;
  if (!text) return;
  int i = 0, strings = 0;
  while (i < kDisplayTextSize - 1 && strings < 2)
    if (!text[i++]) ++strings;
  if (strings == 2) {
    StatusText = text + i;
    StatusCapacity = kDisplayTextSize - i;
  }
}

void ProgressItem(const char* name, uint32_t units) {
  Painted = 0;
  Utf8ToWide(name, CurrentName, MAX_PATH);
  CurrentUnits = units;
  ItemBase = State->WrittenBytes;
  ProgressRefresh(0);
}

void ProgressItemDone(uint32_t units) {
  DoneUnits += units;
  ItemBase = State->WrittenBytes;
  CurrentUnits = 0;
}

void ProgressRefresh(int force) {
  if (Quiet || !Started) return;
  DWORD now = GetTickCount();
  if (!force && now - LastPaint < kPaintIntervalMs) return;
  int percent = ComputePercent();
  if (Painted && percent == Percent) return;
  Painted = 1;
  LastPaint = now;
  Percent = percent;
  SharedStateBlock* const state = State;
  if (Wizard) {
    WizardProgress(CurrentName, percent);
  } else if (HWND status = state->StatusWindow) {
    if (!StatusText) return;
    // The launcher paints the status text with its ANSI call: the name goes into the system's
    // ANSI code page, a character it lacks shows as '?'.
    WCHAR line[kDisplayTextSize];
    char ansi[kDisplayTextSize * 3];  // three bytes a unit where the code page is UTF-8
    wsprintfW(line, L"%S (%d%%)\r\n%.200s", ProgressVerb ? ProgressVerb : "Installing", percent,
              CurrentName);
    if (!WideCharToMultiByte(CP_ACP, 0, line, -1, ansi, sizeof ansi, nullptr, nullptr)) ansi[0] = 0;
    int i = 0;  // as much as fits, always terminated (StatusCapacity is at least 1)
    for (; i < StatusCapacity - 1 && ansi[i]; ++i) StatusText[i] = ansi[i];
    StatusText[i] = 0;
    InvalidateRect(status, nullptr, FALSE);
    UpdateWindow(status);
  } else if (HWND owner = state->ShowBackground ? state->OwnerWindow : nullptr) {
    RECT panel;
    PanelRect(owner, &panel);
    InvalidateRect(owner, &panel, FALSE);
    UpdateWindow(owner);
  }
}

void PumpMessages() {
  DWORD now = GetTickCount();
  if (now - LastPump < kPumpIntervalMs) return;
  LastPump = now;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT)
      State->AbortFlag = 1;
    else if (!Wizard || !IsDialogMessageW(Wizard, &msg))  // the pages' keys: Esc, Tab, Alt
      DispatchMessageW(&msg);
  }
}

// The launcher's "UpdateScreen" export: called by the extractor before every DEFLATE block
// (1) and by the window procedure on foreign timer ticks (0).
TARN_ENGINE_ENTRY int32_t WINAPI UpdateScreen(int32_t reason) {
  if (reason == 1 && State) {
    ProgressRefresh(0);
    PumpMessages();
  }
  return 0;
}

// The launcher's "DisplayGraphics" export, called on every paint of the background window:
// paints the progress panel over its gradient.
TARN_ENGINE_ENTRY int32_t WINAPI DisplayGraphics(HWND window, HDC dc) {
  if (!Started || Quiet || Wizard) return 0;
  RECT panel;
  PanelRect(window, &panel);
  FillRect(dc, &panel, GetSysColorBrush(COLOR_BTNFACE));
  RECT line = {panel.left + 12, panel.top + 10, panel.right - 12, panel.top + 28};
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  WCHAR percent[8];
  wsprintfW(percent, L"%d%%", Percent);
  DrawTextW(dc, percent, -1, &line, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
  line.right -= 48;
  DrawTextW(dc, CurrentName, -1, &line, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS);
  SelectObject(dc, oldFont);
  RECT bar = {panel.left + 12, panel.top + 34, panel.right - 12, panel.top + 52};
  FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
  // Inside the frame, Percent of its width.
  RECT done = {bar.left + 2, bar.top + 2, bar.left + 2 + (bar.right - bar.left - 4) * Percent / 100,
               bar.bottom - 2};
  FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
  return 0;
}
