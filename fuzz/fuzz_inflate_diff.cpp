// Differential fuzzing of the decoder against zlib (raw inflate, whole output in one call).
//
// Input: one control byte, then the DEFLATE stream. The control byte sets the size of the
// pieces in which the stream reaches InputBuffer (1..64 bytes, or whole refills of up to
// 32,768), so that the decoder's wide and byte-wise bit input and its hand-back of unused
// bytes meet every kind of refill boundary.
//
// Verdicts:
//   - zlib accepts: ours accepts too, with the same bytes.
//   - ours accepts and zlib does not: only where the decoder deliberately differs from zlib,
//     and then zlib's output up to its error is a prefix of ours:
//       "invalid distance too far back"  a distance before the first byte copies what the
//                                        window holds (here: zeros)
//       "invalid bit length repeat"      repeat code 16 before any length repeats length 0
//       "invalid code lengths set"       a code-length code of one code of length 1
//     A stream that zlib finds merely truncated is never accepted.
//   - Always: no table left in the arena after the drain, no platform block leaked, and the
//     process-wide state within its bounds.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/inflate.h"
#include "launcher/inflate/table_arena.h"
#include "launcher/inflate/work_buffers.h"
#include "tests/unit/support/memory_hooks.h"
#include "tests/unit/support/reference_codecs.h"

namespace {

const size_t kOutputLimit = 1 << 17;  // beyond it neither verdict is judged

std::vector<uint8_t> g_output;
bool g_capped;

void Require(bool condition) {
  if (!condition) abort();
}

bool StartsWith(const std::vector<uint8_t>& whole, const uint8_t* prefix, size_t n) {
  return n <= whole.size() && (n == 0 || std::memcmp(whole.data(), prefix, n) == 0);
}

// Every flush: kept up to the output limit; past it AbortFlag is set, as a failed write would.
void KeepWindow(const uint8_t* bytes, uint32_t n, void*) {
  Require(n <= WindowSize);
  if (g_output.size() + n > kOutputLimit) {
    g_capped = true;
    SharedState.AbortFlag = 1;
  } else {
    g_output.insert(g_output.end(), bytes, bytes + n);
  }
}

// After every block: its result is one of the decoder's, and the state within its bounds.
void CheckBlock(int result, int, void*) {
  Require(result == kDecodeOk || result == kDecodeBadData || result == kDecodeNoMemory ||
          result == kDecodeOversubscribed);
  Require(Decoder.InputPos <= Decoder.InputCount && Decoder.WindowPos <= WindowSize &&
          Decoder.BitCount <= 32);
  Require(Decoder.InputOverrun <= 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static long baseline = -1;
  if (!Decoder.Window) {
    Require(AllocWorkBuffers() == 1);
    baseline = HostLiveGlobalBlocks();
  }
  std::memset(Decoder.Window, 0, WindowSize);  // what a distance before the first byte reads

  // The control byte: refills of 1..64 bytes, or whole ones.
  const uint8_t control = data[0];
  const size_t piece = control & 0x80 ? kInputRefillMax : 1 + (control & 63);
  g_output.clear();
  g_output.reserve(kOutputLimit);
  g_capped = false;
  SharedState = SharedStateBlock{};
  const int result = DecodeFromMemory(data + 1, size - 1, piece, KeepWindow, nullptr, CheckBlock);
  const bool oursAccepts = result == kDecodeOk && !g_capped;
  Require(Decoder.ArenaLiveCount == 0 && Decoder.ArenaFirstBlock == nullptr);
  Require(HostLiveGlobalBlocks() == baseline);

  static std::vector<uint8_t> expected(kOutputLimit);
  reference::Inflated z = reference::ZlibInflate(data + 1, size - 1, expected.data(), expected.size());
  const int rc = z.rc;
  const char* message = z.message;
  const size_t produced = z.produced;

  if (rc == Z_STREAM_END) {
    if (g_capped) return 0;
    Require(oursAccepts);
    Require(g_output.size() == produced && StartsWith(g_output, expected.data(), produced));
  } else if (oursAccepts) {
    Require(rc == Z_DATA_ERROR);
    Require(std::strcmp(message, "invalid distance too far back") == 0 ||
            std::strcmp(message, "invalid bit length repeat") == 0 ||
            std::strcmp(message, "invalid code lengths set") == 0);
    Require(StartsWith(g_output, expected.data(), produced));
  }
  return 0;
}
