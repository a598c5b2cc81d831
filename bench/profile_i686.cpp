// The launcher's decoder and CRC objects, compiled with the launcher's flags for i386 Linux, in
// a harness without any C library: a profile of the very i686 code that launcher.exe runs,
// under callgrind (instructions) or under qemu-i386 with -perfmap (cost under the emulation
// that runs the Wine benchmarks). bench/profile_i686.sh builds and runs it.
//
//   profile_i686 STREAM [REPS]   decodes the raw DEFLATE file STREAM REPS times (default 1,
//                                0..9) as the extractor does, every full window through the
//                                CRC, and prints the CRC-32, the byte count and the result
//                                in hex, one per line.
#include "launcher/abi/shared_state.h"
#include "launcher/host/platform.h"
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/inflate.h"
#include "launcher/inflate/table_arena.h"
#include "launcher/inflate/work_buffers.h"
#include "tests/unit/support/memory_hooks.h"

namespace {

// Linux i386 system calls (int 0x80).
enum { kSysExit = 1, kSysRead = 3, kSysWrite = 4, kSysOpen = 5 };

long SystemCall(long number, long a, long b, long c) {
  long result;
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
  return result;
}

// Global memory for the working buffers and the table arena: a few fixed blocks.
const unsigned kBlocks = 16, kBlockBytes = 65536;
alignas(16) uint8_t Blocks[kBlocks][kBlockBytes];
bool BlockUsed[kBlocks];

alignas(16) uint8_t Stream[48u << 20];
uint32_t StreamSize, Flushed;

void PrintHex(uint32_t v) {
  char text[9];
  for (int i = 0; i < 8; ++i) text[i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
  text[8] = '\n';
  SystemCall(kSysWrite, 1, reinterpret_cast<long>(text), 9);
}

void CrcWindow(const uint8_t* bytes, uint32_t n, void*) {
  CrcUpdate(bytes, n);
  Flushed += n;
}

// One entry's extraction, as ExtractEntry drives the decoder.
__attribute__((noinline)) uint32_t DecodeOnce(int* result) {
  Flushed = 0;
  SharedState.AbortFlag = 0;
  CrcUpdate(nullptr, 0);
  *result = DecodeFromMemory(Stream, StreamSize, kInputRefillMax, CrcWindow, nullptr);
  return CrcUpdate(Decoder.Window, 0);
}

}  // namespace

// Whole words first: the emulation runs a string instruction one step at a time.
extern "C" void* memcpy(void* to, const void* from, size_t n) {
  void* start = to;
  size_t words = n / 4, rest = n % 4;
  asm volatile("rep movsl" : "+D"(to), "+S"(from), "+c"(words) : : "memory");
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(rest) : : "memory");
  return start;
}

extern "C" void* memset(void* to, int value, size_t n) {
  void* start = to;
  asm volatile("rep stosb" : "+D"(to), "+c"(n) : "a"(value) : "memory");
  return start;
}

HGLOBAL GlobalAlloc(UINT, size_t bytes) {
  if (bytes > kBlockBytes) return nullptr;
  for (unsigned i = 0; i < kBlocks; ++i)
    if (!BlockUsed[i]) {
      BlockUsed[i] = true;
      return Blocks[i];
    }
  return nullptr;
}
void* GlobalLock(HGLOBAL memory) { return memory; }
BOOL GlobalUnlock(HGLOBAL) { return 1; }
HGLOBAL GlobalFree(HGLOBAL memory) {
  BlockUsed[static_cast<uint8_t(*)[kBlockBytes]>(memory) - Blocks] = false;
  return nullptr;
}

SharedStateBlock SharedState;

extern "C" __attribute__((force_align_arg_pointer, noreturn)) void ProfileMain(int argc, char** argv) {
  int result = -9;
  const long file = argc > 1 ? SystemCall(kSysOpen, reinterpret_cast<long>(argv[1]), 0, 0) : -1;
  if (file >= 0 && AllocWorkBuffers()) {
    long n;
    while ((n = SystemCall(kSysRead, file, reinterpret_cast<long>(Stream + StreamSize),
                           sizeof(Stream) - StreamSize)) > 0)
      StreamSize += n;
    const int reps = argc > 2 ? argv[2][0] - '0' : 1;
    uint32_t crc = 0;
    for (int i = 0; i < reps; ++i) crc = DecodeOnce(&result);
    PrintHex(crc);
    PrintHex(Flushed);
    PrintHex(static_cast<uint32_t>(result));
  }
  SystemCall(kSysExit, result == kDecodeOk ? 0 : 1, 0, 0);
  __builtin_unreachable();
}

// The process entry: argc and argv as the kernel leaves them on the stack.
asm(".globl _start\n_start:\n mov (%esp), %eax\n lea 4(%esp), %ecx\n push %ecx\n push %eax\n"
    " call ProfileMain\n");
