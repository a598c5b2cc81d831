/*
 * Runs entries through the launcher's extractor in this process and diverts its output to an
 * EntryOutput. The extractor works on global state, so the constructor sets up SharedState and the
 * buffers, the destructor clears them, and g_inUse holds the program to one object at a time.
 * Extract points g_active at the caller's output; HostFileWrite limits and counts the bytes there,
 * and the counts are copied to the outcome. FlushRemainder uses the same g_active, so it must
 * follow the Extract it completes, with that output still alive.
 */
#include "tools/tarnpkg/launcher_extract.h"

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/inflate.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/extract.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

struct ActiveOutput {
  EntryOutput* output = nullptr;
  uint64_t limit = 0;
  uint64_t written = 0;
  bool overLimit = false;
  bool failed = false;
};
ActiveOutput g_active;
bool g_inUse = false;

// FileWriteProc for the host: passes at most what the limit allows and returns the count
// that reached the output, which FlushWindow compares with what it asked for.
UINT WINAPI HostFileWrite(HFILE, LPCCH buffer, UINT count) {
  ActiveOutput& a = g_active;
  // Cannot wrap below zero, since no call adds more than the room left. With a limit of 100 and 90
  // written, a request for 32 passes 10 and returns 10, a short count.
  uint64_t room = a.limit - a.written;
  UINT pass = count;
  if (count > room) {
    pass = static_cast<UINT>(room);
    a.overLimit = true;
  }
  if (pass && (!a.output || a.failed ||
               !a.output->Write(reinterpret_cast<const uint8_t*>(buffer), pass))) {
    a.failed = true;
    return 0;
  }
  a.written += pass;
  return pass;
}

}  // namespace

uint64_t InflateBound(uint64_t streamBytes) { return streamBytes * 1032 + 65536; }

LauncherExtractor::LauncherExtractor(uint32_t headerFlags) {
  if (g_inUse) throw std::logic_error("one LauncherExtractor at a time");
  if (!AllocWorkBuffers()) throw InputError("out of memory for the decoder's buffers");
  // Set only once the buffers exist: a constructor that throws never gets its destructor run, so
  // the flag would stay set for good.
  g_inUse = true;
  SharedState = SharedStateBlock{};
  SharedState.HeaderFlags = headerFlags;
  SharedState.FileWriteProc = HostFileWrite;
  ResetExtractor();
}

LauncherExtractor::~LauncherExtractor() {
  FreeWorkBuffers();
  SharedState = SharedStateBlock{};
  g_active = ActiveOutput{};
  g_inUse = false;
}

ExtractOutcome LauncherExtractor::Extract(HFILE file, uint32_t storedSize, uint64_t limit,
                                          EntryOutput* output) {
  SharedStateBlock& s = SharedState;
  s.AbortFlag = 0;
  s.ExtractStatus = kExtractOk;
  s.OutputMemory = nullptr;
  g_active = ActiveOutput{output, limit, 0, false, false};

  ExtractOutcome o;
  o.result = ExtractEntry(file, 1, storedSize, &o.storedCrc);
  o.status = s.ExtractStatus;
  o.aborted = s.AbortFlag != 0;
  o.computedCrc = Extractor.EntryCrc;
  o.written = g_active.written;
  o.overLimit = g_active.overLimit;
  o.outputFailed = g_active.failed;
  // A seek of zero bytes from the current position moves nothing and returns where the extractor
  // stopped reading.
  o.endPosition = _llseek(file, 0, FILE_CURRENT);
  return o;
}

void LauncherExtractor::FlushRemainder(ExtractOutcome* outcome) {
  if (!Decoder.WindowPos) return;
  FlushWindow();
  outcome->computedCrc = Extractor.EntryCrc;
  outcome->written = g_active.written;
  outcome->overLimit = g_active.overLimit;
  outcome->outputFailed = g_active.failed;
}
