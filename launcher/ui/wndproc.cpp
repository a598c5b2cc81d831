#include "launcher/ui/wndproc.h"

#include "launcher/abi/shared_state.h"
#include "launcher/ui/paint.h"
#include "launcher/ui/window.h"

namespace {

// Realises EnginePalette, or else BitmapPalette, in the window's DC; returns the number of
// entries that changed (0 without a palette).
LRESULT RealizeWindowPalette(HWND window) {
  HPALETTE palette = SharedState.EnginePalette ? SharedState.EnginePalette
                                               : SharedState.BitmapPalette;
  if (!palette) return 0;
  HDC dc = GetDC(window);
  HPALETTE previous = SelectPalette(dc, palette, FALSE);
  UINT changed = RealizePalette(dc);
  if (changed) InvalidateRect(window, nullptr, TRUE);
  SelectPalette(dc, previous, TRUE);
  RealizePalette(dc);
  ReleaseDC(window, dc);
  return changed;
}

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HPALETTE palette = SharedState.BitmapPalette;
  HPALETTE previous = nullptr;
  if (palette) {
    previous = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
  }
  int status = window == SharedState.StatusWindow;
  if (status)
    PaintStatusWindow(dc);
  else
    PaintBackground(dc);
  if (palette) SelectPalette(dc, previous, TRUE);
  // The engine draws over the background with the DC's own palette back in place.
  if (!status && SharedState.DisplayGraphicsProc) SharedState.DisplayGraphicsProc(window, dc);
  EndPaint(window, &paint);
}

}  // namespace

extern "C" LRESULT WINAPI MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  SharedStateBlock& s = InRegister(SharedState);
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paints cover the client area
    case WM_SYSCOMMAND:
      // The low four bits of the command are the system's own (a double click on the
      // system menu sends SC_CLOSE with them set): Close in any form only asks to abort.
      if ((wParam & 0xFFF0) != SC_CLOSE) break;
      s.AbortFlag = 1;
      return 0;
    case WM_TIMER:
      if (window == s.StatusWindow)
        s.SplashPending = 0;
      else if (wParam == kSharedTimerId)
        s.TimerPending = 0;
      else if (s.UpdateScreenProc)
        s.UpdateScreenProc(0);
      return 0;
    case WM_PALETTECHANGED:
      if (reinterpret_cast<HWND>(wParam) == window) return 0;
      return RealizeWindowPalette(window);
    case WM_QUERYNEWPALETTE:
      return RealizeWindowPalette(window);
    case kEngineMessageFirst:
    case kEngineMessageLast:
      if (s.HandleFtpProc) s.HandleFtpProc(message, wParam, lParam);
      return 0;
    case kCloseRequestMessage:
      if (lParam == kCloseRequestCode)
        SendMessageA(reinterpret_cast<HWND>(wParam),
                     s.DisplayOptions & kDisplayEngineClose ? kEngineCloseMessage : WM_CLOSE,
                     0, 0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
