// Placeholder until the window code lands.
#include "launcher/ui/window.h"
#include "launcher/ui/wndproc.h"
#include "launcher/startup/shared_state.h"
uint32_t RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kIconResource));
  wc.lpszClassName = TARN_WINDOW_CLASS;
  return RegisterClassA(&wc);
}
int CreateWindows(HINSTANCE instance) {
  MainWindow = CreateWindowExA(0, TARN_WINDOW_CLASS, " ", WS_POPUP, CW_USEDEFAULT, 0,
                               CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
  return MainWindow != nullptr;
}
