// The decoder as the launcher runs it, against zlib doing the same work, on the benchmark
// corpus. Built twice: for Win32 (i686) from the very objects that launcher.exe links, compiled
// with the launcher's flags, and run on Wine against zlib built for i686; and on the host with
// the 32-bit bit buffer forced, as a second witness.
//
// Per file and stream (zlib level 9 and libdeflate level 12, made beforehand on the host):
//   streaming  the extractor's work: DecodeBlock to the end, every full 32 KiB window handed to
//              FlushWindow and run through CrcUpdate; zlib: inflate into a 64 KiB buffer again
//              and again, crc32 over each chunk
//   one-shot   everything into one large buffer (FlushWindow copies the window there); zlib:
//              one inflate call
// and CrcUpdate against zlib's crc32 over each whole file. Results are checked, untimed: a
// checking pass compares every window with the file, and after each timed sample its last run's
// CRC (streaming) or bytes (one-shot) are compared; a wrong result ends the program with exit
// code 1. Figures are medians of MB/s of output per second of process CPU time; the contenders
// take turns within each repetition, starting one place later each time, and each sample
// repeats a run until it lasts long enough for Wine's coarse process clock.
//
//   bench_inflate bench REPS DIR FILE...   DIR/FILE and DIR/streams/FILE.{zlib-9,libdeflate-12}
//   bench_inflate check LIST               LIST: lines "STREAM EXPECTED CRC", paths relative to
//                                          LIST's folder; "STREAM - -" for a stream that must
//                                          fail, the same way streaming and one-shot. Prints
//                                          one line per failure; exit code 1 if any.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/inflate.h"
#include "launcher/inflate/table_arena.h"
#include "launcher/inflate/work_buffers.h"
#include "tests/unit/support/memory_hooks.h"
#include "tests/unit/support/reference_codecs.h"

namespace {

using Bytes = std::vector<uint8_t>;

const size_t kZlibChunk = 65536;  // zlib's output buffer when streaming

// ---- Where the decoder's flushes go (tests/unit/support/memory_hooks.h) ----

// Each window is copied into `output` (one-shot), or run through the CRC (streaming) and, when
// `expected` is set, compared with it.
struct Sink {
  uint8_t* output;
  size_t capacity;
  const uint8_t* expected;
  size_t flushed;
  bool overflow;
  bool mismatch;
};

void TakeWindow(const uint8_t* bytes, uint32_t n, void* context) {
  Sink& sink = *static_cast<Sink*>(context);
  if (sink.flushed + n > sink.capacity) {
    sink.overflow = true;
  } else if (sink.output) {
    std::memcpy(sink.output + sink.flushed, bytes, n);
  } else {
    CrcUpdate(bytes, n);
    if (sink.expected && std::memcmp(sink.expected + sink.flushed, bytes, n) != 0) sink.mismatch = true;
  }
  sink.flushed += n;
}

struct Decoded {
  int result;      // the decoder's result for the first block that failed, or kDecodeOk
  size_t size;     // bytes flushed
  uint32_t crc;    // CRC-32 of them (streaming only)
  bool ok(size_t expectedSize) const { return result == kDecodeOk && size == expectedSize; }
};

// Decodes a whole stream block by block, as ExtractEntry does, into `output` (one-shot) or,
// with output null, through the CRC (streaming). Output beyond `capacity` fails the run.
Decoded OursDecode(const Bytes& stream, uint8_t* output, size_t capacity, const uint8_t* expected) {
  Sink sink{output, capacity, expected, 0, false, false};
  SharedState.AbortFlag = 0;
  CrcUpdate(nullptr, 0);
  int result = DecodeFromMemory(stream.data(), stream.size(), kInputRefillMax, TakeWindow, &sink);
  if (result == kDecodeOk && (sink.overflow || sink.mismatch)) result = kDecodeBadData;
  return {result, sink.flushed, CrcUpdate(Decoder.Window, 0)};
}

Decoded ZlibInflateChunks(const Bytes& stream, Bytes& chunk) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) abort();
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  uLong crc = crc32(0, nullptr, 0);
  int rc;
  do {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    crc = crc32(crc, chunk.data(), static_cast<uInt>(chunk.size() - z.avail_out));
  } while (rc == Z_OK);
  Decoded d{rc == Z_STREAM_END ? kDecodeOk : kDecodeBadData, z.total_out, static_cast<uint32_t>(crc)};
  inflateEnd(&z);
  return d;
}

// ---- Timing ----

// CPU time of this process, so that other work on a shared machine does not count against
// whichever contender happened to be running.
double CpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ticks = [](const FILETIME& f) {
    return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  return (ticks(kernel) + ticks(user)) * 1e-7;
#else
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
#endif
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A contender runs once (timed), then says whether that run's result was right (not timed).
struct Contender {
  void (*run)(void* context);
  bool (*right)(void* context);
  void* context;
  const char* name;
};

// Seconds of CPU time each timed sample should take at least: Wine counts process time in
// 10 ms ticks, so one decode of a small file would be mostly rounding.
const double kSampleSeconds = 0.4;

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Median MB/s of each contender over `reps` samples, the contenders taking turns, or an empty
// vector when a run gave a wrong result (reported here). A first run of each, timed by the
// wall clock, sets how many runs make up its samples; a sample's last run is checked.
std::vector<double> MedianRates(const std::vector<Contender>& contenders, size_t bytes, int reps,
                                const std::string& what) {
  std::vector<int> runs;
  for (const Contender& c : contenders) {
    const double start = WallSeconds();
    c.run(c.context);
    const double once = WallSeconds() - start;
    if (!c.right(c.context)) {
      std::printf("%s: %s gave a wrong result\n", what.c_str(), c.name);
      return {};
    }
    runs.push_back(std::max(1, static_cast<int>(std::ceil(kSampleSeconds / std::max(once, 1e-6)))));
  }
  std::vector<std::vector<double>> seconds(contenders.size());
  for (int r = 0; r < reps; ++r) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      const size_t i = (k + static_cast<size_t>(r)) % contenders.size();
      const Contender& c = contenders[i];
      const double start = CpuSeconds();
      for (int n = 0; n < runs[i]; ++n) c.run(c.context);
      seconds[i].push_back((CpuSeconds() - start) / runs[i]);
      if (!c.right(c.context)) {
        std::printf("%s: %s gave a wrong result\n", what.c_str(), c.name);
        return {};
      }
    }
  }
  std::vector<double> rates;
  for (const auto& s : seconds) rates.push_back(bytes / std::max(Median(s), 1e-9) / 1e6);
  return rates;
}

// ---- Files ----

bool ReadFile(const std::string& path, Bytes* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ---- bench ----

// One contender's inputs and the result of its last run.
struct Run {
  const Bytes* stream;
  const Bytes* data;
  uint32_t crc;
  Bytes* buffer;  // one-shot output, or zlib's streaming chunk
  Decoded last;
};

void OursStreaming(void* c) {
  Run& r = *static_cast<Run*>(c);
  r.last = OursDecode(*r.stream, nullptr, r.data->size(), nullptr);
}
void ZlibStreaming(void* c) {
  Run& r = *static_cast<Run*>(c);
  r.last = ZlibInflateChunks(*r.stream, *r.buffer);
}
bool StreamingRight(void* c) {
  const Run& r = *static_cast<Run*>(c);
  return r.last.ok(r.data->size()) && r.last.crc == r.crc;
}

void OursOneShot(void* c) {
  Run& r = *static_cast<Run*>(c);
  r.last = OursDecode(*r.stream, r.buffer->data(), r.buffer->size(), nullptr);
}
void ZlibOneShot(void* c) {
  Run& r = *static_cast<Run*>(c);
  const reference::Inflated z =
      reference::ZlibInflate(r.stream->data(), r.stream->size(), r.buffer->data(), r.buffer->size());
  r.last = {z.rc == Z_STREAM_END ? kDecodeOk : kDecodeBadData, z.produced, 0};
}
bool OneShotRight(void* c) {
  const Run& r = *static_cast<Run*>(c);
  return r.last.ok(r.data->size()) && std::memcmp(r.buffer->data(), r.data->data(), r.last.size) == 0;
}

void OursCrc(void* c) {
  Run& r = *static_cast<Run*>(c);
  CrcUpdate(nullptr, 0);
  r.last.crc = CrcUpdate(r.data->data(), static_cast<uint32_t>(r.data->size()));
}
void ZlibCrc(void* c) {
  Run& r = *static_cast<Run*>(c);
  r.last.crc = static_cast<uint32_t>(crc32(0, r.data->data(), static_cast<uInt>(r.data->size())));
}
bool CrcRight(void* c) {
  const Run& r = *static_cast<Run*>(c);
  return r.last.crc == r.crc;
}

int Bench(int reps, const std::string& dir, const std::vector<std::string>& files) {
  std::printf("Decoding (median of %d, MB/s of output per CPU second; ratio = ours/zlib, > 1 is faster)\n", reps);
  std::printf("%-13s %-13s | %-26s | %-26s\n", "", "", "streaming + CRC", "one-shot");
  std::printf("%-13s %-13s | %8s %8s %8s | %8s %8s %8s\n", "file", "stream", "ours", "zlib", "ratio",
              "ours", "zlib", "ratio");
  double lowStreaming = 1e9, lowOneShot = 1e9, lowCrc = 1e9;
  std::vector<std::string> crcLines;
  for (const std::string& file : files) {
    Bytes data;
    if (!ReadFile(dir + file, &data) || data.empty()) {
      std::printf("%s: cannot read %s%s\n", file.c_str(), dir.c_str(), file.c_str());
      return 1;
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    for (const char* coder : {"zlib-9", "libdeflate-12"}) {
      const std::string what = file + " " + coder;
      Bytes stream;
      if (!ReadFile(dir + "streams/" + file + "." + coder, &stream) || stream.empty()) {
        std::printf("%s: no stream (the host benchmark makes them)\n", what.c_str());
        return 1;
      }
      Bytes output(data.size()), chunk(kZlibChunk);
      // A checking pass first, which also warms up: every window compared with the file.
      const Decoded check = OursDecode(stream, nullptr, data.size(), data.data());
      if (!check.ok(data.size()) || check.crc != crc) {
        std::printf("%s: ours decodes wrongly (result %d, %zu of %zu bytes, CRC %08x, not %08x)\n",
                    what.c_str(), check.result, check.size, data.size(), check.crc, crc);
        return 1;
      }
      Run ours{&stream, &data, crc, &output, {}}, zlib{&stream, &data, crc, &chunk, {}};
      Run oursWhole{&stream, &data, crc, &output, {}}, zlibWhole{&stream, &data, crc, &output, {}};
      const std::vector<double> rates = MedianRates(
          {{OursStreaming, StreamingRight, &ours, "ours streaming"},
           {ZlibStreaming, StreamingRight, &zlib, "zlib streaming"},
           {OursOneShot, OneShotRight, &oursWhole, "ours one-shot"},
           {ZlibOneShot, OneShotRight, &zlibWhole, "zlib one-shot"}},
          data.size(), reps, what);
      if (rates.empty()) return 1;
      std::printf("%-13s %-13s | %8.1f %8.1f %8.2f | %8.1f %8.1f %8.2f\n", file.c_str(), coder,
                  rates[0], rates[1], rates[0] / rates[1], rates[2], rates[3], rates[2] / rates[3]);
      std::fflush(stdout);
      lowStreaming = std::min(lowStreaming, rates[0] / rates[1]);
      lowOneShot = std::min(lowOneShot, rates[2] / rates[3]);
    }
    Run ours{nullptr, &data, crc, nullptr, {}}, zlib{nullptr, &data, crc, nullptr, {}};
    const std::vector<double> rates =
        MedianRates({{OursCrc, CrcRight, &ours, "CrcUpdate"}, {ZlibCrc, CrcRight, &zlib, "crc32"}},
                    data.size(), reps, file + " CRC");
    if (rates.empty()) return 1;
    char line[128];
    std::snprintf(line, sizeof line, "%-13s %9.1f %9.1f %8.2f", file.c_str(), rates[0], rates[1],
                  rates[0] / rates[1]);
    crcLines.push_back(line);
    lowCrc = std::min(lowCrc, rates[0] / rates[1]);
  }
  std::printf("\nCRC-32 over each whole file (median of %d, MB/s)\n%-13s %9s %9s %8s\n", reps, "file",
              "CrcUpdate", "crc32", "ratio");
  for (const std::string& line : crcLines) std::printf("%s\n", line.c_str());
  std::printf("\nLowest ratio: streaming + CRC %.2f, one-shot %.2f, CRC %.2f\n", lowStreaming,
              lowOneShot, lowCrc);
  std::printf("Targets: streaming + CRC >= 1.00x zlib on every stream: %s; CrcUpdate >= 1.00x crc32: %s\n",
              lowStreaming >= 1 ? "met" : "NOT met", lowCrc >= 1 ? "met" : "NOT met");
  return 0;
}

// ---- check ----

int Check(const std::string& list) {
  FILE* f = std::fopen(list.c_str(), "r");
  if (!f) {
    std::printf("cannot read %s\n", list.c_str());
    return 1;
  }
  const std::string dir = Folder(list);
  char streamName[512], expectedName[512], crcText[32];
  int cases = 0, failures = 0;
  while (std::fscanf(f, "%511s %511s %31s", streamName, expectedName, crcText) == 3) {
    ++cases;
    Bytes stream, expected;
    if (!ReadFile(dir + streamName, &stream)) {
      std::printf("%s: cannot read\n", streamName);
      ++failures;
      continue;
    }
    const bool mustFail = std::strcmp(expectedName, "-") == 0;
    if (!mustFail && !ReadFile(dir + expectedName, &expected)) {
      std::printf("%s: cannot read\n", expectedName);
      ++failures;
      continue;
    }
    const uint32_t crc = static_cast<uint32_t>(std::strtoul(crcText, nullptr, 16));
    // A stream that must fail gets room for far more output than it could make, so that only
    // the decoder can fail it.
    const size_t capacity = mustFail ? (stream.size() + 1) * 1032 : expected.size();
    Bytes output(capacity + 1);
    const Decoded streaming = OursDecode(stream, nullptr, capacity, mustFail ? nullptr : expected.data());
    const Decoded oneShot = OursDecode(stream, output.data(), capacity, nullptr);
    bool failed = false;
    if (mustFail) {
      if (streaming.result == kDecodeOk || streaming.result != oneShot.result) {
        std::printf("%s: results %d (streaming) and %d (one-shot), expected the same failure\n",
                    streamName, streaming.result, oneShot.result);
        failed = true;
      }
    } else {
      if (!streaming.ok(expected.size()) || streaming.crc != crc) {
        std::printf("%s: streaming gave result %d, %zu of %zu bytes, CRC %08x, expected %08x\n",
                    streamName, streaming.result, streaming.size, expected.size(), streaming.crc, crc);
        failed = true;
      }
      if (!oneShot.ok(expected.size()) ||
          std::memcmp(output.data(), expected.data(), expected.size()) != 0) {
        std::printf("%s: one-shot gave result %d, %zu of %zu bytes, or other bytes\n", streamName,
                    oneShot.result, oneShot.size, expected.size());
        failed = true;
      }
    }
    if (failed) ++failures;
  }
  std::fclose(f);
  std::printf("%d cases, %d failed\n", cases, failures);
  return cases == 0 || failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!(mode == "bench" && argc >= 5) && !(mode == "check" && argc == 3)) {
    std::fprintf(stderr, "usage: bench_inflate bench REPS DIR FILE... | bench_inflate check LIST\n");
    return 2;
  }
  if (!AllocWorkBuffers()) return 1;
  if (mode == "check") return Check(argv[2]);
  std::string dir = argv[3];
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return Bench(std::max(1, std::atoi(argv[2])), dir, std::vector<std::string>(argv + 4, argv + argc));
}
