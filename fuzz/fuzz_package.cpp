// The launcher's start-up sequence on arbitrary input: the input is a package file whose
// overlay starts at offset 0. Header, bitmap and script into memory blocks that end at an
// inaccessible page, the size check, the engine into a file (RunStartupSequence through the
// bad-package runner's harness), then every further entry as an engine would extract it. Any read outside a block, a broken promise of the extractor (reading
// past an entry, OutputMemory leaving its block) or a leaked global block aborts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "launcher/abi/shared_state.h"
#include "tests/badpkg/launcher_path.h"

namespace {

int MemoryFile(const char* name) {
  int fd = memfd_create(name, 0);
  if (fd < 0) abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int package = MemoryFile("package");
  static const int output = MemoryFile("output");
  if (ftruncate(package, 0) != 0 || pwrite(package, data, size, 0) != static_cast<ssize_t>(size))
    abort();

  LauncherPathResult result = RunLauncherPath(package, 0, output);
  if (result.result == kStartupEngineReady) {
    // AuxData belongs to the engine: here its first byte picks the engine's reading road.
    bool diskPrompts = SharedState.AuxData[0] & 1;
    RunEngineExtractions(package, output, diskPrompts, 16);
  }
  return 0;
}
