#include "launcher/services/temp_file.h"

#include "launcher/host/platform.h"

void MakeTempFileName(char* path) {
  char directory[320];
  DWORD length = GetTempPathA(sizeof directory, directory);
  // 0 is failure; a length that does not fit means the buffer was not filled.
  if (length == 0 || length >= sizeof directory) {
    directory[0] = 0;
    GetWindowsDirectoryA(directory, sizeof directory);
  }
  // With unique number 0 the system picks an unused name and creates the empty file, so the
  // name is ours on return. When it cannot, the path stays empty: a fixed fallback name would
  // be one that anybody could create first and so choose the code the launcher loads.
  if (GetTempFileNameA(directory, "KRX", 0, path) == 0) path[0] = 0;
}
