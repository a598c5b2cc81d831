// The extractor's real path against zlib: ExtractEntry over a raw entry (stream + CRC-32) in a
// memory file, inflating into memory with the CRC check, versus zlib's one-shot inflate of the
// same stream followed by zlib's crc32 over the output.
//
//   bench_extract CORPUS
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "bench/bench_common.h"
#include "launcher/abi/shared_state.h"
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/extract.h"

using bench::Bytes;

namespace {

// Appends the CRC low byte first, so 0x11223344 is stored as 44 33 22 11. The caller owns the
// returned descriptor and must close it.
int MemoryFile(const Bytes& stream, uint32_t crc) {
  int fd = memfd_create("entry", 0);
  Bytes entry = stream;
  for (int i = 0; i < 4; ++i) entry.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  if (fd < 0 || write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) abort();
  return fd;
}

// Rewinds first because MemoryFile's write leaves the offset at the entry's end. No capacity is
// passed for `out`, so it must have room for the whole uncompressed file.
void OursExtract(int fd, uint32_t storedSize, uint8_t* out) {
  lseek(fd, 0, SEEK_SET);
  SharedState.OutputMemory = out;
  if (ExtractEntry(fd, 0, storedSize, nullptr) != 0 || SharedState.ExtractStatus) abort();
  SharedState.OutputMemory = nullptr;
}

// The CRC covers `size` bytes, not the count zlib produced, so `size` must be the exact
// uncompressed length.
uint32_t ZlibInflateAndCrc(const Bytes& stream, uint8_t* out, size_t size) {
  if (reference::ZlibInflate(stream.data(), stream.size(), out, size).rc != Z_STREAM_END) abort();
  return static_cast<uint32_t>(crc32(0, out, static_cast<uInt>(size)));
}

// Being volatile, it forces the compiler to keep the store of each timed CRC.
volatile uint32_t g_sink;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_extract CORPUS\n");
    return 2;
  }
  if (!AllocWorkBuffers()) return 1;
  const int reps = bench::Repetitions();
  std::vector<bench::Stream> streams = bench::LoadStreams(argv[1], bench::CorpusFiles());

  std::printf("Extraction with CRC-32 (median of %d, MB/s of output; ours = ExtractEntry from a file into memory)\n", reps);
  std::printf("%-13s %-13s %9s %11s %8s\n", "file", "stream", "ours", "zlib+crc32", "/zlib");
  bool atLeastZlib = true;
  for (const bench::Stream& s : streams) {
    const uint32_t crc = static_cast<uint32_t>(crc32(0, s.data.data(), static_cast<uInt>(s.data.size())));
    int fd = MemoryFile(s.compressed, crc);
    // The trailing CRC counts as stored: a 1,000-byte stream gives 1,004.
    const uint32_t storedSize = static_cast<uint32_t>(s.compressed.size() + 4);
    Bytes out(s.data.size());
    // An untimed run whose bytes are compared; the timed runs reuse `out` without comparing it
    // again.
    OursExtract(fd, storedSize, out.data());
    if (out != s.data) {
      std::printf("%s %s: ours extracts wrongly\n", s.file.c_str(), s.coder.c_str());
      return 1;
    }
    // Rates come back in contender order, ours first. The lambdas capture by reference, so `fd`
    // stays open until this returns.
    std::vector<double> rates = bench::MedianRates(
        {{"ours", [&] { OursExtract(fd, storedSize, out.data()); }},
         {"zlib", [&] { g_sink = ZlibInflateAndCrc(s.compressed, out.data(), out.size()); }}},
        s.data.size(), reps);
    close(fd);
    std::printf("%-13s %-13s %9.1f %11.1f %8.2f\n", s.file.c_str(), s.coder.c_str(), rates[0], rates[1],
                rates[0] / rates[1]);
    // Compares unrounded rates: a ratio of 0.998 prints as 1.00 yet misses the target. The exit
    // code stays 0 either way.
    if (rates[0] < rates[1]) atLeastZlib = false;
  }
  std::printf("\nTarget: extraction >= 1.00x zlib inflate + crc32 on every stream: %s\n",
              atLeastZlib ? "met" : "NOT met");
  return 0;
}
