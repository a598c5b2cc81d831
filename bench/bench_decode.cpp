// The decoder alone against zlib's one-shot inflate and libdeflate, and CrcUpdate against
// zlib's crc32, on the benchmark corpus. The decoder is fed the way the extractor feeds it
// (refills of 32,768 bytes into InputBuffer, flushes of full windows), but from memory, so
// that only decoding is measured.
//
//   bench_decode CORPUS                 the table of median MB/s
//   bench_decode CORPUS --streams       only makes the compressed streams (for bench_inflate)
//   bench_decode CORPUS FILE CODER WHO  one decode (WHO: ours or zlib), for callgrind
#include <cstring>

#include "bench/bench_common.h"
#include "launcher/abi/shared_state.h"
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/inflate.h"
#include "launcher/inflate/table_arena.h"
#include "launcher/inflate/work_buffers.h"
#include "tests/unit/support/memory_hooks.h"

using bench::Bytes;

namespace {

uint32_t g_peakArenaBlocks;
uint32_t g_peakTableEntries;

// Follows the arena's chain: each block starts with its handle and the next block.
uint32_t ArenaBlocks() {
  uint32_t n = 0;
  for (uint8_t* b = Decoder.ArenaFirstBlock; b; b = reinterpret_cast<uint8_t**>(b)[1]) ++n;
  return n;
}

// Each flush is copied behind the last; the measuring run also samples the arena here, within
// blocks, where the tables live.
struct Output {
  uint8_t* next;
  bool measure;
};

void CopyOut(const uint8_t* bytes, uint32_t n, void* context) {
  Output* out = static_cast<Output*>(context);
  if (out->measure) g_peakArenaBlocks = std::max(g_peakArenaBlocks, ArenaBlocks());
  std::memcpy(out->next, bytes, n);
  out->next += n;
}

void NoteTables(int result, int, void* context) {
  if (result != kDecodeOk) abort();
  if (static_cast<Output*>(context)->measure)
    g_peakTableEntries = std::max(g_peakTableEntries, Decoder.TableEntryCount);
}

__attribute__((noinline)) size_t OursDecodeOnce(const Bytes& stream, uint8_t* out, bool measure) {
  Output output{out, measure};
  DecodeFromMemory(stream.data(), stream.size(), kInputRefillMax, CopyOut, &output, NoteTables);
  return static_cast<size_t>(output.next - out);
}

__attribute__((noinline)) size_t ZlibDecodeOnce(const Bytes& stream, uint8_t* out, size_t size) {
  reference::Inflated z = reference::ZlibInflate(stream.data(), stream.size(), out, size);
  if (z.rc != Z_STREAM_END) abort();
  return z.produced;
}

size_t LibdeflateDecodeOnce(libdeflate_decompressor* d, const Bytes& stream, uint8_t* out, size_t size) {
  size_t n = 0;
  if (libdeflate_deflate_decompress(d, stream.data(), stream.size(), out, size, &n) != LIBDEFLATE_SUCCESS)
    abort();
  return n;
}

volatile uint32_t g_sink;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: bench_decode CORPUS [--streams | FILE CODER ours|zlib]\n");
    return 2;
  }
  if (!AllocWorkBuffers()) return 1;
  const std::string corpus = argv[1];

  if (argc == 3) return bench::LoadStreams(corpus, bench::CorpusFiles()).empty() ? 1 : 0;

  if (argc == 5) {  // one decode for callgrind
    std::vector<bench::Stream> streams = bench::LoadStreams(corpus, {argv[2]});
    for (const bench::Stream& s : streams) {
      if (s.coder != argv[3]) continue;
      Bytes out(s.data.size());
      size_t n = std::string(argv[4]) == "ours" ? OursDecodeOnce(s.compressed, out.data(), false)
                                                : ZlibDecodeOnce(s.compressed, out.data(), out.size());
      std::printf("%zu\n", n);
      return n == s.data.size() ? 0 : 1;
    }
    return 1;
  }

  const int reps = bench::Repetitions();
  std::vector<bench::Stream> streams = bench::LoadStreams(corpus, bench::CorpusFiles());
  libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
  bool allAtLeastZlib = true;
  const char* only = std::getenv("TARN_BENCH_ONLY");  // "decode" or "crc": one table only
  const bool decode = !only || std::string(only) == "decode";
  const bool crc = !only || std::string(only) == "crc";

  std::printf("Decoding (median of %d, MB/s of output; ours = DecodeBlock loop from memory)\n", reps);
  std::printf("%-13s %-13s %7s %9s %9s %10s %8s %8s\n", "file", "stream", "ratio", "ours", "zlib",
              "libdeflate", "/zlib", "/libdefl");
  for (const bench::Stream& s : streams) {
    if (!decode) break;
    Bytes out(s.data.size());
    if (OursDecodeOnce(s.compressed, out.data(), true) != s.data.size() || out != s.data) {
      std::printf("%s %s: ours decodes wrongly\n", s.file.c_str(), s.coder.c_str());
      return 1;
    }
    const size_t size = s.data.size();
    std::vector<double> rates = bench::MedianRates(
        {{"ours", [&] { OursDecodeOnce(s.compressed, out.data(), false); }},
         {"zlib", [&] { ZlibDecodeOnce(s.compressed, out.data(), size); }},
         {"libdeflate", [&] { LibdeflateDecodeOnce(ld, s.compressed, out.data(), size); }}},
        size, reps);
    std::printf("%-13s %-13s %7.3f %9.1f %9.1f %10.1f %8.2f %8.2f\n", s.file.c_str(), s.coder.c_str(),
                static_cast<double>(s.compressed.size()) / size, rates[0], rates[1], rates[2],
                rates[0] / rates[1], rates[0] / rates[2]);
    if (rates[0] < rates[1]) allAtLeastZlib = false;
  }
  libdeflate_free_decompressor(ld);

  std::printf("\nCRC-32 (median of %d, MB/s)\n%-13s %9s %9s %8s\n", reps, "file", "CrcUpdate",
              "zlib", "/zlib");
  bool crcAtLeastZlib = true;
  for (size_t i = 0; crc && i < streams.size(); i += 2) {
    const Bytes& d = streams[i].data;
    CrcUpdate(nullptr, 0);
    if (CrcUpdate(d.data(), static_cast<uint32_t>(d.size())) != crc32(0, d.data(), static_cast<uInt>(d.size()))) {
      std::printf("%s: CRC differs from zlib\n", streams[i].file.c_str());
      return 1;
    }
    std::vector<double> rates = bench::MedianRates(
        {{"ours", [&] { CrcUpdate(nullptr, 0); g_sink = CrcUpdate(d.data(), static_cast<uint32_t>(d.size())); }},
         {"zlib", [&] { g_sink = static_cast<uint32_t>(crc32(0, d.data(), static_cast<uInt>(d.size()))); }}},
        d.size(), reps);
    std::printf("%-13s %9.1f %9.1f %8.2f\n", streams[i].file.c_str(), rates[0], rates[1], rates[0] / rates[1]);
    if (rates[0] < rates[1]) crcAtLeastZlib = false;
  }

  // Working memory: the three blocks, the derived CRC tables, and the arena at its peak.
  const uint32_t entry32 = 8;  // sizeof(DecodeEntry) in the 32-bit launcher
  std::printf("\nWorking memory: Window %u + InputBuffer %u + CrcTable %u bytes (blocks), CRC slices %zu bytes (static)\n",
              kWindowBlockSize, kInputBufferSize, kCrcTableSize, sizeof(Decoder.CrcSlice));
  std::printf("Tables: peak %u entries in one block = %u bytes at %u bytes per entry (32-bit), %zu here; "
              "peak arena blocks here %u x %u bytes\n",
              g_peakTableEntries, g_peakTableEntries * entry32, entry32, g_peakTableEntries * sizeof(DecodeEntry),
              g_peakArenaBlocks, ArenaBlockSize);
  std::printf("\nTargets: decoder >= 1.00x zlib on every stream: %s; CrcUpdate >= 1.00x zlib: %s\n",
              allAtLeastZlib ? "met" : "NOT met", crcAtLeastZlib ? "met" : "NOT met");
  return 0;
}
