// The command-line code on arbitrary command lines: FindCommandTail, ParseOptions and
// ApplyRelaunchMarker with the 320-byte package path. The command line and the path buffer
// each end at an inaccessible page, so a read or write past either faults. The marker's number
// and the copied path are checked against the syntax the launcher documents.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/abi/engine_interface.h"
#include "launcher/abi/command_line.h"
#include "tests/badpkg/guarded_block.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

const char kOwnPath[] = "C:\\Program Files\\Setup\\setup.exe";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The platform's command line is a NUL-terminated string: cut the input at its first NUL.
  size_t length = strnlen(reinterpret_cast<const char*>(data), size);
  GuardedBlock line(length + 1);
  char* commandLine = reinterpret_cast<char*>(line.data());
  memcpy(commandLine, data, length);
  commandLine[length] = 0;

  char* tail = FindCommandTail(commandLine);
  Require(tail >= commandLine && tail <= commandLine + length);
  Require(*tail != ' ');

  int32_t silent = 0, showBackground = 0;
  ParseOptions(tail, &silent, &showBackground);
  Require(!(silent && showBackground));
  Require(!(silent || showBackground) || tail[0] == '/');

  GuardedBlock pathBlock(kPackagePathSize);
  char* packagePath = reinterpret_cast<char*>(pathBlock.data());
  memcpy(packagePath, kOwnPath, sizeof kOwnPath);
  const char* marker = strchr(tail, 0x7F);
  size_t tailLength = strlen(tail);
  uint32_t offset = 14848;
  int result = ApplyRelaunchMarker(tail, &offset, packagePath, kPackagePathSize);

  if (!marker) {
    Require(result == kRelaunchNone && offset == 14848 && strcmp(packagePath, kOwnPath) == 0);
    Require(strlen(tail) == tailLength);
    return 0;
  }
  Require(result != kRelaunchNone);
  Require(strlen(tail) == static_cast<size_t>(marker - tail));  // the tail ends at the marker

  // The number: every character up to the next space counts as its signed code minus '0'.
  const char* p = marker + 1;
  uint32_t number = 0;
  for (; *p && *p != ' '; ++p) number = number * 10u + static_cast<uint32_t>(static_cast<signed char>(*p) - '0');
  Require(offset == 14848u + number);

  if (!*p) {  // nothing behind the number: the launcher's own path stays
    Require(result == kRelaunchApplied && strcmp(packagePath, kOwnPath) == 0);
    return 0;
  }
  const char* path = p + 1;
  size_t pathLength = strlen(path);
  Require(strnlen(packagePath, kPackagePathSize) < kPackagePathSize);
  if (pathLength < kPackagePathSize) {
    Require(result == kRelaunchApplied && strcmp(packagePath, path) == 0);
  } else {
    Require(result == kRelaunchTooLong);
    Require(strncmp(packagePath, path, kPackagePathSize - 1) == 0);
  }
  return 0;
}
