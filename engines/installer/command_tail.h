// The installer's options in the command tail. The engine reads them from its own wide
// command line (GetCommandLineW), not from the launcher's ANSI copy of the tail, which has
// already lost every character of a "/D=" target outside the system's ANSI code page.
// (wchar_t is the platform's WCHAR; host tests run the same code with their wider wchar_t.)
#pragma once

struct TailOptions {
  int silent;              // a word "/S" or "/s" before any "/D="
  int restart;             // a word "/RESTART" (any case) before any "/D=": a silent run may
                           // restart Windows when the package asks for a restart
  const wchar_t* target;     // behind "/D=", or null
  unsigned targetLength;   // up to the end of the tail, trailing spaces dropped
};

// "/S" anywhere (the launcher itself sees it only as the first word) installs without windows;
// "/D=path" must come last and runs to the end of the tail, spaces and all, unquoted; a
// quoted "/D=path" (as tools that quote arguments with spaces pass it) loses its quotes.
// "/RESTART" lets a silent installation restart Windows itself. Other words are ignored. The
// tail ends at its NUL or at a relaunch marker (0x7F), where the launcher cuts its own. The
// tail is not changed.
void ParseTail(const wchar_t* tail, TailOptions* options);
