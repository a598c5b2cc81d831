// Runs the launcher's start-up sequence for each package named on the command line, on the
// host, and prints one line per package: its path, how the launcher's run would end, and what
// became of the engine file compared with the engine the package was built from.
//
//   badpkg_host --offset N --engine REFERENCE.dll PACKAGE...
//
// Engine column: "match" (the reference engine, byte for byte), "empty" (nothing written: the
// load then fails), "differs" (any other bytes: code that is not the package's) or "-" (not
// reached). Then the run's milliseconds, and what two builds of the decoder must agree on:
// ExtractStatus, and the engine file's size and CRC-32 (zlib's), or "-". A package that takes
// longer than the time limit ends the program with exit code 3.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/badpkg/launcher_path.h"

namespace {

constexpr unsigned kSecondsPerPackage = 5;
const char* g_current = "";

void OnAlarm(int) {
  // Only async-signal-safe calls here.
  const char text[] = "HANG ";
  (void)!write(2, text, sizeof text - 1);
  (void)!write(2, g_current, strlen(g_current));
  (void)!write(2, "\n", 1);
  _exit(3);
}

std::vector<uint8_t> ReadFile(int fd) {
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  return bytes;
}

int Usage() {
  fputs("usage: badpkg_host --offset N --engine REFERENCE.dll PACKAGE...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long offset = -1;
  std::string enginePath;
  int first = 1;
  for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
    if (!strcmp(argv[first], "--offset")) offset = strtol(argv[first + 1], nullptr, 0);
    else if (!strcmp(argv[first], "--engine")) enginePath = argv[first + 1];
    else return Usage();
  }
  if (offset < 0 || enginePath.empty() || first >= argc) return Usage();
  std::ifstream in(enginePath, std::ios::binary);
  std::vector<uint8_t> reference((std::istreambuf_iterator<char>(in)), {});
  if (reference.empty()) return Usage();

  signal(SIGALRM, OnAlarm);
  int engineFd = memfd_create("engine", 0);
  if (engineFd < 0) return 1;
  for (int i = first; i < argc; ++i) {
    g_current = argv[i];
    int package = open(argv[i], O_RDONLY);
    if (package < 0) {
      printf("%s\tunreadable\t-\t0\n", argv[i]);
      continue;
    }
    auto start = std::chrono::steady_clock::now();
    alarm(kSecondsPerPackage);
    LauncherPathResult r = RunLauncherPath(package, static_cast<uint32_t>(offset), engineFd);
    alarm(0);
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start).count());
    close(package);
    const char* engine = "-";
    char written[32] = "-";
    if (r.result == kStartupEngineReady) {
      std::vector<uint8_t> bytes = ReadFile(engineFd);
      engine = bytes.empty() ? "empty" : bytes == reference ? "match" : "differs";
      snprintf(written, sizeof written, "%zu/%08lx", bytes.size(),
               crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    }
    printf("%s\t%s\t%s\t%ld\t%u\t%s\n", argv[i], StartupResultName(r.result), engine, ms,
           r.extractStatus, written);
  }
  return 0;
}
