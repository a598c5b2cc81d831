#include "launcher/services/temp_file.h"

HFILE OpenNewTempFile(char* path) {
  // The directory's buffer holds the removal's OFSTRUCT once the name is made.
  union {
    char directory[320];
    OFSTRUCT ofs;
  } buffer;
  char* directory = buffer.directory;
  DWORD length = GetTempPathA(sizeof buffer.directory, directory);
  // 0 is failure; a length that does not fit means the buffer was not filled.
  if (length == 0 || length >= sizeof buffer.directory) {
    directory[0] = 0;
    GetWindowsDirectoryA(directory, sizeof buffer.directory);
  }
  // With unique number 0 the system picks an unused name and creates the empty file, so the
  // name is ours on return. When it cannot, the path stays empty: a fixed fallback name would
  // be one that anybody could create first and so choose the code the launcher loads.
  if (GetTempFileNameA(directory, "KRX", 0, path) == 0) {
    path[0] = 0;
    return HFILE_ERROR;
  }
  HFILE created = _lcreat(path, 0);
  if (created != HFILE_ERROR) _lclose(created);

  // Exclusive: while the engine is written, nobody else can open the file at all.
  HFILE file = _lopen(path, OF_READWRITE | OF_SHARE_EXCLUSIVE);
  if (file == HFILE_ERROR) {
    // Someone else has the file open. The empty file the name was made with goes again; the
    // caller reports the failed open, so its error survives the removal.
    DWORD error = GetLastError();
    OpenFile(path, &buffer.ofs, OF_DELETE);
    SetLastError(error);
  }
  return file;
}
