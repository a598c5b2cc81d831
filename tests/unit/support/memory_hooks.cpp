// RefillInput and FlushWindow over a stream in memory, and the extractor's block loop over
// them. Refills stop once AbortFlag is set, as the extractor's do.
#include "tests/unit/support/memory_hooks.h"

// Freestanding (the profile harness): its own memcpy, which copies whole words.
#if __STDC_HOSTED__
#include <string.h>
#else
extern "C" void* memcpy(void* to, const void* from, size_t n);
#endif

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/hooks.h"
#include "launcher/inflate/inflate.h"
#include "launcher/inflate/table_arena.h"

MemorySource HookSource;

int RefillInput() {
  MemorySource& source = HookSource;
  if (SharedState.AbortFlag || source.left == 0) return -1;
  const size_t n = source.left < source.piece ? source.left : source.piece;
  memcpy(Decoder.InputBuffer, source.next, n);
  source.next += n;
  source.left -= n;
  Decoder.InputCount = static_cast<uint32_t>(n);
  Decoder.InputPos = 1;
  return Decoder.InputBuffer[0];
}

void FlushWindow() {
  if (HookSource.sink) HookSource.sink(Decoder.Window, Decoder.WindowPos, HookSource.context);
  Decoder.WindowPos = 0;
}

int DecodeFromMemory(const uint8_t* stream, size_t size, size_t piece, WindowSink sink,
                     void* context, BlockObserver observer) {
  HookSource = MemorySource{stream, size, piece, sink, context};
  ResetDecoder();
  int isLast = 0;
  int result;
  do {
    Decoder.TableEntryCount = 0;
    result = DecodeBlock(&isLast);
    if (observer) observer(result, isLast, context);
  } while (result == kDecodeOk && !isLast);
  if (result == kDecodeOk) FlushWindow();
  TableArenaEmpty();
  return result;
}
