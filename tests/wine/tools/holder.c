/* holder.exe PATH READY-PATH MS: opens PATH without sharing (no other open, no delete while it
   is held), creates READY-PATH, holds PATH for MS milliseconds and exits. The uninstall tests
   use it for a file in use. Exit code 0: held; 1: PATH could not be opened; 2: bad arguments. */
#include <windows.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (held == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  Sleep((DWORD)strtoul(argv[3], NULL, 10));
  CloseHandle(held);
  return 0;
}
