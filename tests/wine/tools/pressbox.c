/* pressbox.exe CAPTION TIMEOUT-MS: waits until a visible message box (class "#32770")
   captioned CAPTION exists and answers it with Retry (WM_COMMAND IDRETRY). The lock test holds
   an installation at its disk prompt with it: the box waits until the test has made the package
   whole again, then this lets the installation go on. Exit code 0: pressed; 1: timed out;
   2: bad arguments. */
#include <windows.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  DWORD limit = (DWORD)strtoul(argv[2], NULL, 10), start = GetTickCount();
  while (GetTickCount() - start < limit) {
    HWND box = FindWindowA("#32770", argv[1]);
    if (box && IsWindowVisible(box))
      return PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDRETRY, BN_CLICKED), 0) ? 0 : 1;
    Sleep(20);
  }
  return 1;
}
