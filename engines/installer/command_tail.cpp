// Options of the command tail: words separated by spaces, "/D=" taking the rest of the tail.
#include "engines/installer/command_tail.h"

#include "launcher/abi/command_line.h"

namespace {

int AtEnd(wchar_t c) { return !c || c == kRelaunchMarker; }

// 1 when the `length` units at `word` spell `lower`, a lower-case ASCII word, in any case.
int IsWord(const wchar_t* word, long length, const char* lower) {
  long i = 0;
  for (; i < length && lower[i]; ++i) {
    wchar_t c = word[i];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != static_cast<wchar_t>(lower[i])) return 0;
  }
  return i == length && !lower[i];
}

}  // namespace

void ParseTail(const wchar_t* tail, TailOptions* options) {
  options->silent = 0;
  options->restart = 0;
  options->target = nullptr;
  options->targetLength = 0;
  const wchar_t* p = tail;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (AtEnd(*p)) return;
    const wchar_t* word = p;
    // Tools that quote every argument with a space in it turn /D=C:\My App into
    // "/D=C:\My App": the quotes around the whole word are taken off.
    const int quoted = word[0] == '"';
    if (word[quoted] == '/' && word[quoted + 1] == 'D' && word[quoted + 2] == '=') {
      const wchar_t* value = word + quoted + 3;
      const wchar_t* end = value;
      while (!AtEnd(*end)) ++end;
      while (end > value && (end[-1] == ' ' || end[-1] == '\t')) --end;
      if (quoted && end > value && end[-1] == '"') --end;
      options->target = value;
      options->targetLength = static_cast<unsigned>(end - value);
      return;
    }
    while (!AtEnd(*p) && *p != ' ' && *p != '\t') ++p;
    if (IsWord(word, p - word, "/s")) options->silent = 1;
    if (IsWord(word, p - word, "/restart")) options->restart = 1;
  }
}
