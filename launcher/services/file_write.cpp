#include "launcher/services/file_write.h"

extern "C" UINT WINAPI StubFileWrite(HFILE file, LPCCH buffer, UINT count) {
  // No retry and no partial-write loop: a short count tells the extractor the write failed.
  return _lwrite(file, buffer, count);
}
