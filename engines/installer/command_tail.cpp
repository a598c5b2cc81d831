// Options of the command tail: words separated by spaces, "/D=" taking the rest of the line.
#include "engines/installer/command_tail.h"

void ParseTail(const char* tail, TailOptions* options) {
  options->silent = 0;
  options->target = nullptr;
  options->targetLength = 0;
  if (!tail) return;
  const char* p = tail;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return;
    const char* word = p;
    // Tools that quote every argument with a space in it turn /D=C:\My App into
    // "/D=C:\My App": the quotes around the whole word are taken off.
    const int quoted = word[0] == '"';
    if (word[quoted] == '/' && word[quoted + 1] == 'D' && word[quoted + 2] == '=') {
      const char* value = word + quoted + 3;
      const char* end = value;
      while (*end) ++end;
      while (end > value && (end[-1] == ' ' || end[-1] == '\t')) --end;
      if (quoted && end > value && end[-1] == '"') --end;
      options->target = value;
      options->targetLength = static_cast<unsigned>(end - value);
      return;
    }
    while (*p && *p != ' ' && *p != '\t') ++p;
    if (p - word == 2 && word[0] == '/' && (word[1] == 'S' || word[1] == 's')) options->silent = 1;
  }
}
