/* closer.exe TITLE WATCH-PATH TIMEOUT-MS: waits until a visible window of the launcher's class
   "KORVInstall" titled TITLE exists and the file WATCH-PATH appears (or, written as !PATH,
   is gone), then posts that window WM_SYSCOMMAND SC_CLOSE, as the user's Close does. The
   installer tests use it to close a running installation from outside, the uninstaller tests
   a running removal (whose original process keeps a hidden window of the same title). Exit
   code 0: posted; 1: timed out; 2: bad arguments. */
#include <windows.h>
#include <stdlib.h>

static HWND VisibleWindow(const char* title) {
  HWND window = NULL;
  while ((window = FindWindowExA(NULL, window, "KORVInstall", title)) != NULL)
    if (IsWindowVisible(window)) return window;
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const char* watch = argv[2];
  int gone = watch[0] == '!';
  if (gone) ++watch;
  DWORD limit = (DWORD)strtoul(argv[3], NULL, 10), start = GetTickCount();
  while (GetTickCount() - start < limit) {
    HWND window = VisibleWindow(argv[1]);
    if (window && (GetFileAttributesA(watch) != INVALID_FILE_ATTRIBUTES) != gone)
      return PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
    Sleep(5);
  }
  return 1;
}
