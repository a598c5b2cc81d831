// The pages' texts in English, in TextId order (text_table.inc), and the package's replacements.
#include "engines/installer/texts.h"

#include "engines/installer/install.h"
#include "engines/installer/wide_text.h"

namespace {

// Back to back, each ended by its NUL (a table of pointers would need base relocations in
// the data section, which the engine's layout keeps free of them).
const char kEnglish[] =
#define TARN_TEXT(id, key, english) english "\0"
#include "engines/installer/text_table.inc"
#undef TARN_TEXT
    ;

// The `n`th of the texts back to back from `text`.
const char* NthText(const char* text, int n) {
  while (n--) text = NextString(text);
  return text;
}

}  // namespace

WCHAR* FormatText(WCHAR* out, int capacity, TextId id, const WCHAR* arg) {
  // The package's replacements have one text per TextId; an empty one keeps the English. (A
  // text that is not UTF-8 or does not fit the buffer shows empty.)
  const char* source = NthText(kEnglish, id);
  if (Script.messages && *NthText(Script.messages, id)) source = NthText(Script.messages, id);
  WCHAR text[512];
  Utf8ToWide(source, text, 512);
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
