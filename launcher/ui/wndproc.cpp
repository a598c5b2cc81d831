// Placeholder until the window code lands.
#include "launcher/ui/wndproc.h"
extern "C" LRESULT WINAPI MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}
