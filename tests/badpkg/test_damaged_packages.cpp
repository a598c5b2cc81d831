// Faults that damaged packages revealed in the launcher's start-up sequence (RunLauncherPath:
// header, bitmap and script into bounded memory, the engine into a file), each with the
// package that showed it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/package_fixture.h"
#include "tests/badpkg/launcher_path.h"
#include "launcher/package/byte_order.h"

namespace {

struct LauncherRun {
  LauncherPathResult result;
  std::vector<uint8_t> engine;
};

LauncherRun RunPackage(const BuiltPackage& built) {
  int package = memfd_create("package", 0), engine = memfd_create("engine", 0);
  EXPECT_EQ(write(package, built.bytes.data(), built.bytes.size()),
            static_cast<ssize_t>(built.bytes.size()));
  LauncherRun run;
  run.result = RunLauncherPath(package, built.overlayOffset, engine);
  run.engine.resize(static_cast<size_t>(lseek(engine, 0, SEEK_END)));
  EXPECT_EQ(pread(engine, run.engine.data(), run.engine.size(), 0),
            static_cast<ssize_t>(run.engine.size()));
  close(package);
  close(engine);
  return run;
}

uint32_t HeaderSizeOffset(const BuiltPackage& built, int index) {
  return built.overlayOffset + kHeaderEntrySizes + 4 * index;
}

TEST(DamagedPackage, TheSoundPackageHandsOverItsEngine) {
  for (bool records : {true, false}) {
    PackageSpec plan = fixture::SmallSpec(records);
    LauncherRun run = RunPackage(BuildPackage(plan));
    EXPECT_EQ(run.result.result, kStartupEngineReady);
    EXPECT_TRUE(run.result.bitmapPaintable);
    EXPECT_EQ(run.engine, plan.engine.data);
  }
}

// A stored size larger than its entry's stream: the stream ends with bytes of its entry left
// over. With the script's stored size at 0 the engine extraction starts at the script's record
// and its CRC-32 vouched for the script, which then became the "engine".
TEST(DamagedPackage, AStreamThatEndsBeforeItsStoredSizeFailsTheEntry) {
  struct Case {
    const char* what;
    int index;      // EntrySizes index changed
    int32_t delta;  // added to it; INT32_MIN: set to 0
  } cases[] = {
      {"script stored size 0", kSizeScriptStored, INT32_MIN},
      {"bitmap stored size 0", kSizeBitmapStored, INT32_MIN},
      {"engine stored size one larger", kSizeEngineStored, 1},
      {"script stored size 40000 larger", kSizeScriptStored, 40000},
  };
  for (bool records : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (records ? ", records" : ", raw"));
      PackageSpec plan = fixture::SmallSpec(records);
      BuiltPackage built = BuildPackage(plan);
      uint8_t* field = &built.bytes[HeaderSizeOffset(built, c.index)];
      uint32_t size = c.delta == INT32_MIN ? 0 : GetLe32(field) + c.delta;
      SetLe32(field, size);
      LauncherRun run = RunPackage(built);
      EXPECT_EQ(run.result.result, kStartupEngineDamaged);
    }
  }
}

}  // namespace
