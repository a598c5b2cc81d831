/* closer.exe TITLE WATCH-PATH TIMEOUT-MS: waits until a window of the launcher's class
   "KORVInstall" titled TITLE exists and the file WATCH-PATH appears, then posts that window
   WM_SYSCOMMAND SC_CLOSE, as the user's Close does. The installer tests use it to close a
   running installation from outside. Exit code 0: posted; 1: timed out; 2: bad arguments. */
#include <windows.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  DWORD limit = (DWORD)strtoul(argv[3], NULL, 10), start = GetTickCount();
  while (GetTickCount() - start < limit) {
    HWND window = FindWindowA("KORVInstall", argv[1]);
    if (window && GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES)
      return PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
    Sleep(5);
  }
  return 1;
}
