// The process command line: program name, command tail, first-word options and the relaunch
// marker. Pure string work, so it runs in host tests too. It lies below the launcher's layers
// because the engines read the same tail: the launcher cuts it at the relaunch marker before
// handing it over, and the installer engine finds its own wide tail with FindCommandTail.
#pragma once

#include <stdint.h>

// The character that introduces a relaunch marker: 0x7F, a decimal number, a space, a path.
enum { kRelaunchMarker = 0x7F };

// Results of ApplyRelaunchMarker.
enum {
  kRelaunchNone = 0,     // no marker in the tail
  kRelaunchApplied = 1,  // marker found; offset moved (and path replaced when one follows)
  kRelaunchTooLong = -1, // the path does not fit the package path buffer; path holds it cut
};

// Returns the command tail: behind the program name (quoted or up to the first space) and the
// spaces that follow it. For the launcher's ANSI command line and the installer engine's wide
// one alike.
template <typename Char>
Char* FindCommandTail(Char* commandLine) {
  Char* p = commandLine;
  if (*p == '"') {
    // A quoted name runs to the next quote (or the end); the closing quote is stepped over.
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    // An unquoted name runs to the first space; a tab does not end it.
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  return p;
}

// Reads the first word of the tail: "/S" sets *silent, "/M4" sets *showBackground.
void ParseOptions(const char* tail, int32_t* silent, int32_t* showBackground);

// Cuts the tail at the first 0x7F, adds the number behind it to *overlayOffset and copies the
// path behind the number's delimiter into packagePath (pathSize bytes).
int ApplyRelaunchMarker(char* tail, uint32_t* overlayOffset, char* packagePath,
                        uint32_t pathSize);
