// The pages' texts in English, in TextId order (text_table.inc).
#include "engines/installer/texts.h"

#include "engines/installer/wide_text.h"

namespace {

// Back to back, each ended by its NUL (a table of pointers would need base relocations in
// the data section, which the engine's layout keeps free of them).
const char kEnglish[] =
#define TARN_TEXT(id, key, english) english "\0"
#include "engines/installer/text_table.inc"
#undef TARN_TEXT
    ;

}  // namespace

WCHAR* FormatText(WCHAR* out, int capacity, TextId id, const WCHAR* arg) {
  const char* english = kEnglish;
  for (int i = 0; i < id; ++i) english += lstrlenA(english) + 1;
  WCHAR text[512];
  Utf8ToWide(english, text, 512);
  int used = 0;
  for (const WCHAR* p = text; *p && used < capacity - 1; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      for (const WCHAR* a = arg; *a && used < capacity - 1; ++a) out[used++] = *a;
      ++p;
    } else {
      out[used++] = *p;
    }
  }
  out[used] = 0;
  return out;
}
