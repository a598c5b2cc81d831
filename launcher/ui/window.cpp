#include "launcher/ui/window.h"

#include "launcher/abi/shared_state.h"
#include "launcher/package/overlay_header.h"
#include "launcher/package/display_text.h"
#include "launcher/ui/paint.h"
#include "launcher/ui/wndproc.h"

HWND MainWindow;

namespace {

enum : uint32_t {
  kCaptionStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX,  // 0x00CD0000
  kPopupStyle = WS_POPUP | WS_THICKFRAME,                                    // 0x80040000
};

// A window of the launcher's class at (CW_USEDEFAULT, y), CW_USEDEFAULT wide and y high.
HWND CreateClassWindow(const char* title, DWORD style, int y, HINSTANCE instance) {
  return CreateWindowExA(0, TARN_WINDOW_CLASS, title, style, CW_USEDEFAULT, y, CW_USEDEFAULT, y,
                         nullptr, nullptr, instance, nullptr);
}

// Moves the background window to the origin at ScreenWidth x ScreenHeight.
void PlaceBackground(UINT flags) {
  SetWindowPos(MainWindow, nullptr, 0, 0, SharedState.ScreenWidth, SharedState.ScreenHeight,
               SWP_NOZORDER | flags);
}

}  // namespace

namespace {

uint32_t RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = MainWndProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kIconResource));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = TARN_WINDOW_CLASS;
  return RegisterClassA(&windowClass);
}

}  // namespace

int StartupMakeWindows() {
  SharedStateBlock& s = InRegister(SharedState);
  HINSTANCE instance = s.Instance;
  if (!RegisterWindowClass(instance)) return 0;
  DWORD style = s.HeaderFlags & kFlagBackgroundCaption ? kCaptionStyle : kPopupStyle;
  MainWindow = CreateClassWindow(" ", style, 0, instance);
  if (!MainWindow) return 0;
  s.OwnerWindow = MainWindow;

  HDC dc = GetDC(MainWindow);
  s.ScreenWidth = GetDeviceCaps(dc, HORZRES);
  s.ScreenHeight = GetDeviceCaps(dc, VERTRES);
  ReleaseDC(MainWindow, dc);

  uint32_t mode = s.HeaderFlags & kFlagLayoutMask;
  if (s.Silent || mode == 2) {
    // Full screen, never shown, and never activated: a hidden window made the foreground
    // window would take the keyboard focus from the user's program, and what is typed
    // during a silent installation would go to a window nobody sees.
    PlaceBackground(SWP_NOACTIVATE);
  } else if (mode == 0) {
    if (s.ShowBackground) {
      ShowWindow(MainWindow, SW_SHOWMAXIMIZED);
    } else {
      PlaceBackground(SWP_NOACTIVATE);
      ShowWindow(MainWindow, SW_HIDE);
    }
  } else if (mode == 1) {
    s.ScreenHeight = s.ScreenHeight * 3 / 4;  // the upper three quarters
    PlaceBackground(0);
    ShowWindow(MainWindow, s.ShowBackground ? SW_SHOW : SW_HIDE);
  }
  // Mode 3 keeps the geometry CreateWindowExA gave and stays hidden.
  UpdateClientSize();
  UpdateWindow(MainWindow);
  if (s.Silent || s.ShowBackground) return 1;

  BuildBitmapPalette(s.BitmapMemory);
  BitmapLayout picture;
  StatusPicture(&picture);
  s.StatusWindow = CreateClassWindow(DisplayString(s.DisplayText, kTextTitle),
                                     WS_POPUP | WS_VISIBLE, 100, instance);
  // Centred over the background's client area; a picture larger than it gets negative
  // offsets, halved toward zero.
  SetWindowPos(s.StatusWindow, nullptr, (s.ScreenWidth - picture.width) / 2,
               (s.ScreenHeight - picture.height) / 2, picture.width, picture.height,
               SWP_NOZORDER);
  UpdateWindow(s.StatusWindow);
  s.SplashPending = 1;
  SetTimer(s.StatusWindow, kSharedTimerId, kStatusTimerPeriod, nullptr);
  return 1;
}
