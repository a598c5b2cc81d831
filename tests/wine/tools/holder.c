/* holder.exe PATH READY-PATH MS [GONE-PATH [share]]: opens PATH without sharing (no other open,
   no delete while it is held), creates READY-PATH, holds PATH for MS milliseconds and exits.
   The uninstall and installer tests use it for a file in use.
   With GONE-PATH it first waits until GONE-PATH no longer exists (at most two minutes), then
   holds PATH MS milliseconds more. With "share" it holds PATH as a virus scanner or an indexer
   does, sharing reading, writing and deletion: a delete then succeeds, but the name stays taken
   until PATH is closed.
   Exit code 0: held; 1: PATH could not be opened; 2: bad arguments. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6 || (argc == 6 && strcmp(argv[5], "share"))) return 2;
  DWORD share = argc == 6 ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, share, NULL, OPEN_EXISTING, 0, NULL);
  if (held == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  for (int waited = 0; argc >= 5 && GetFileAttributesA(argv[4]) != INVALID_FILE_ATTRIBUTES &&
                       waited < 120000; waited += 10)
    Sleep(10);
  Sleep((DWORD)strtoul(argv[3], NULL, 10));
  CloseHandle(held);
  return 0;
}
