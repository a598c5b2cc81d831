/* errtext.exe CODE: prints the system's text for an error code exactly as the launcher's error
 * box gets it (FormatMessageA, FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM,
 * language 0x0400), with nothing added; exit code 1 when the system has no text. */
#include <windows.h>
#include <stdio.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  char* text = NULL;
  if (argc != 2) return 2;
  if (!FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, NULL,
                      (DWORD)strtoul(argv[1], NULL, 0), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                      (LPSTR)&text, 0, NULL) || !text)
    return 1;
  _setmode(_fileno(stdout), _O_BINARY); /* the text keeps its own line ends */
  fwrite(text, 1, strlen(text), stdout);
  LocalFree(text);
  return 0;
}
