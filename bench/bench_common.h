// Shared pieces of the decoder benchmarks: the corpus and its compressed streams (made once
// and cached beside the corpus), timing with medians, and the table that the runs print.
#pragma once

#include <libdeflate.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/unit/support/reference_codecs.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes LibdeflateDeflate(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

struct Stream {
  std::string file;    // corpus file name
  std::string coder;   // "zlib-9" or "libdeflate-12"
  Bytes data;          // the uncompressed file
  Bytes compressed;    // raw DEFLATE stream
};

// The corpus files, each compressed with zlib level 9 and libdeflate level 12; the streams
// are cached in CORPUS/streams/ so that they are made once.
inline std::vector<Stream> LoadStreams(const std::string& corpus, const std::vector<std::string>& files) {
  std::vector<Stream> streams;
  mkdir((corpus + "/streams").c_str(), 0755);
  for (const std::string& file : files) {
    Bytes data = ReadFile(corpus + "/" + file);
    if (data.empty()) {
      std::fprintf(stderr, "bench: %s/%s missing, skipped\n", corpus.c_str(), file.c_str());
      continue;
    }
    for (int which = 0; which < 2; ++which) {
      std::string coder = which == 0 ? "zlib-9" : "libdeflate-12";
      std::string cache = corpus + "/streams/" + file + "." + coder;
      Bytes compressed = ReadFile(cache);
      if (compressed.empty()) {
        compressed = which == 0 ? reference::ZlibDeflate(data, 9, Z_DEFAULT_STRATEGY, 9) : LibdeflateDeflate(data, 12);
        WriteFile(cache, compressed);
      }
      streams.push_back({file, coder, data, std::move(compressed)});
    }
  }
  return streams;
}

// The corpus files, or those that TARN_BENCH_FILES names (separated by spaces).
inline std::vector<std::string> CorpusFiles() {
  if (const char* only = std::getenv("TARN_BENCH_FILES")) {
    std::vector<std::string> files;
    std::string list = only;
    for (size_t at = 0; at < list.size();) {
      size_t space = list.find(' ', at);
      if (space == std::string::npos) space = list.size();
      if (space > at) files.push_back(list.substr(at, space - at));
      at = space + 1;
    }
    return files;
  }
  return {"text.tar", "bin-elf.tar", "bin-pe32.tar", "log.txt", "zeros.bin"};
}

// CPU time of this thread (user and system), so that other work on a shared machine does not
// count against whichever contender happened to be running.
inline double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

inline double Seconds(const std::function<void()>& run) {
  double start = ThreadSeconds();
  run();
  return ThreadSeconds() - start;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs every contender once per repetition, in turn, and returns each one's median MB/s
// (10^6 bytes of output per second of CPU time).
struct Contender {
  std::string name;
  std::function<void()> run;
};
inline std::vector<double> MedianRates(const std::vector<Contender>& contenders, size_t bytes,
                                       int repetitions) {
  std::vector<std::vector<double>> times(contenders.size());
  for (int r = 0; r < repetitions; ++r)
    for (size_t i = 0; i < contenders.size(); ++i) times[i].push_back(Seconds(contenders[i].run));
  std::vector<double> rates;
  for (auto& t : times) rates.push_back(bytes / Median(t) / 1e6);
  return rates;
}

inline int Repetitions() {
  const char* env = std::getenv("TARN_BENCH_REPS");
  return env ? std::max(1, std::atoi(env)) : 7;
}

}  // namespace bench
