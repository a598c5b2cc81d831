// The launcher's start-up sequence (RunStartupSequence): which result each failure gives, and
// how far the sequence got before it: the windows come after the bitmap and before the size
// check, the engine's file only after the script, and no step runs after a failure.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/table_arena.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/startup_sequence.h"
#include "launcher/services/file_write.h"
#include "support/package_fixture.h"

namespace {

// What the hooks did, and how they are to answer.
struct Hooks {
  bool windowsFail = false;
  bool openFails = false;
  int engineFd = -1;
  std::string calls;  // one letter per hook call: W(indows), O(pen), C(lose)
} g_hooks;

}  // namespace

int StartupMakeWindows() {
  g_hooks.calls += 'W';
  return !g_hooks.windowsFail;
}

HFILE OpenEngineFile(char* enginePath) {
  g_hooks.calls += 'O';
  std::strcpy(enginePath, "engine");
  return g_hooks.openFails ? HFILE_ERROR : g_hooks.engineFd;
}

void CloseEngineFile(HFILE file, const char*) {
  g_hooks.calls += 'C';
  EXPECT_EQ(file, g_hooks.engineFd);
}

namespace {

uint32_t SizeField(const BuiltPackage& built, int index) {
  return built.overlayOffset + kHeaderEntrySizes + 4 * index;
}

struct Outcome {
  StartupResult result;
  std::string calls;
  std::vector<uint8_t> engine;
  std::vector<uint8_t> script;
};

// Runs the sequence over the package's bytes as the launcher's entry sets it up, then frees
// what the launcher leaves to the end of the process.
Outcome RunSequence(const std::vector<uint8_t>& bytes, uint32_t overlayOffset) {
  int package = memfd_create("package", 0);
  g_hooks.engineFd = memfd_create("engine", 0);
  EXPECT_EQ(write(package, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  g_hooks.calls.clear();
  const long liveBefore = HostLiveGlobalBlocks();

  SharedStateBlock& s = SharedState;
  s = SharedStateBlock{};
  s.PackageHandle = package;
  s.OverlayOffset = overlayOffset;
  s.FileWriteProc = StubFileWrite;
  char displayText[kDisplayTextSize];
  char enginePath[kEnginePathSize] = "";
  Outcome out;
  out.result = RunStartupSequence(displayText, enginePath);
  out.calls = g_hooks.calls;
  out.engine.resize(static_cast<size_t>(lseek(g_hooks.engineFd, 0, SEEK_END)));
  EXPECT_EQ(pread(g_hooks.engineFd, out.engine.data(), out.engine.size(), 0),
            static_cast<ssize_t>(out.engine.size()));
  if (s.ScriptMemory)
    out.script.assign(s.ScriptMemory, s.ScriptMemory + s.EntrySizes[kSizeScriptUncompressed]);

  FreeWorkBuffers();
  TableArenaEmpty();
  GlobalFree(s.BitmapHandle);
  GlobalFree(s.ScriptHandle);
  EXPECT_EQ(HostLiveGlobalBlocks(), liveBefore) << "global memory blocks leaked";
  s = SharedStateBlock{};
  close(package);
  close(g_hooks.engineFd);
  g_hooks = Hooks{};
  return out;
}

TEST(StartupSequence, TheSoundPackageEndsWithTheEngineInItsFile) {
  for (bool records : {true, false}) {
    SCOPED_TRACE(records ? "records" : "raw");
    PackageSpec plan = fixture::SmallSpec(records);
    BuiltPackage built = BuildPackage(plan);
    Outcome out = RunSequence(built.bytes, built.overlayOffset);
    EXPECT_EQ(out.result, kStartupEngineReady);
    EXPECT_EQ(out.calls, "WOC");
    EXPECT_EQ(out.script, plan.script.data);
    EXPECT_EQ(out.engine, plan.engine.data);
  }
}

// Each failure, the result it gives and the hooks that ran before it.
TEST(StartupSequence, EachFailureEndsTheSequenceWhereItHappens) {
  enum Damage { kNone, kSetField, kCutHeader, kEngineByte };
  struct Case {
    const char* what;
    Damage damage;
    int field;        // kSetField: EntrySizes index
    uint32_t value;   // kSetField: its new value
    bool failAlloc, windowsFail, openFails;
    StartupResult result;
    const char* calls;
  } cases[] = {
      {"no working memory", kNone, 0, 0, true, false, false, kStartupNoWorkBuffers, ""},
      {"file ends inside the header", kCutHeader, 0, 0, false, false, false,
       kStartupHeaderShort, ""},
      {"bitmap block that wraps", kSetField, kSizeBitmapUncompressed, 0xFFFFFFFFu, false, false,
       false, kStartupNoBitmapBlock, ""},
      {"windows fail", kNone, 0, 0, false, true, false, kStartupNoWindows, "W"},
      {"package size one past the file", kSetField, kSizePackageFile, 0, false, false, false,
       kStartupPackageShort, "W"},
      {"script block that wraps", kSetField, kSizeScriptUncompressed, 0xFFFFFFFFu, false,
       false, false, kStartupNoScriptBlock, "W"},
      {"engine file cannot be opened", kNone, 0, 0, false, false, true, kStartupNoEngineFile,
       "WO"},
      {"engine entry damaged", kEngineByte, 0, 0, false, false, false, kStartupEngineDamaged,
       "WOC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuiltPackage built = BuildPackage(fixture::SmallSpec(true));
    std::vector<uint8_t> bytes = built.bytes;
    if (c.damage == kSetField)
      SetLe32(&bytes[SizeField(built, c.field)],
              c.field == kSizePackageFile ? static_cast<uint32_t>(bytes.size() + 1) : c.value);
    if (c.damage == kCutHeader) bytes.resize(built.overlayOffset + kHeaderFixedSize - 1);
    if (c.damage == kEngineByte) {
      const BuiltEntry& engine = built.entries[2];
      bytes[engine.offset + engine.storedSize / 2] ^= 0x5A;
    }
    HostFailGlobalAllocs(c.failAlloc ? 1 : 0);
    g_hooks.windowsFail = c.windowsFail;
    g_hooks.openFails = c.openFails;
    Outcome out = RunSequence(bytes, built.overlayOffset);
    HostFailGlobalAllocs(0);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.calls, c.calls);
  }
}

}  // namespace
