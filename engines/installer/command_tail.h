// The installer's options in the command tail that the launcher hands over.
#pragma once

struct TailOptions {
  int silent;              // a word "/S" or "/s" before any "/D="
  const char* target;      // behind "/D=", or null
  unsigned targetLength;   // up to the end of the line, trailing spaces dropped
};

// "/S" anywhere (the launcher itself sees it only as the first word) installs without windows;
// "/D=path" must come last and runs to the end of the line, spaces and all, unquoted; a
// quoted "/D=path" (as tools that quote arguments with spaces pass it) loses its quotes.
// Other words are ignored. The tail is not changed.
void ParseTail(const char* tail, TailOptions* options);
