#include "launcher/abi/command_line.h"

void ParseOptions(const char* tail, int32_t* silent, int32_t* showBackground) {
  // Only the first word counts, and it stays in the tail for the engine. "/S" compares one
  // character (so /Sxyz counts too), "/M4" two.
  if (tail[0] != '/') return;
  char option = static_cast<char>(tail[1] | 0x20);
  if (option == 's')
    *silent = 1;
  else if (option == 'm' && tail[2] == '4')
    *showBackground = 1;
}

int ApplyRelaunchMarker(char* tail, uint32_t* overlayOffset, char* packagePath,
                        uint32_t pathSize) {
  char* p = tail;
  while (*p && static_cast<unsigned char>(*p) != kRelaunchMarker) ++p;
  if (!*p) return kRelaunchNone;
  *p++ = 0;  // the engine's tail ends in front of the marker

  // The number runs to the next space or the end. Every character counts as its code minus
  // '0', taken as a signed byte; no character is rejected and the sum wraps at 32 bits.
  uint32_t number = 0;
  while (*p && *p != ' ') {
    number = number * 10u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)) - '0');
    ++p;
  }
  *overlayOffset += number;

  // No delimiter and path behind the digits: keep the launcher's own path.
  if (!*p) return kRelaunchApplied;
  const char* path = p + 1;
  uint32_t i = 0;
  while (path[i] && i + 1 < pathSize) {
    packagePath[i] = path[i];
    ++i;
  }
  packagePath[i] = 0;
  return path[i] ? kRelaunchTooLong : kRelaunchApplied;
}
