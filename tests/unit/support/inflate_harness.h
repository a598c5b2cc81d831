// Drives the decoder the way the launcher does: a raw entry (DEFLATE stream + CRC-32 trailer)
// sits in a memory file, the real extractor refills from it and flushes through FileWriteProc
// into a vector. Also reference codecs (zlib, and libdeflate loaded at run time) for
// differential tests. Header-only, so that every test binary that wants it just includes it.
#pragma once

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/inflate.h"
#include "launcher/inflate/table_arena.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/extract.h"
#include "support/reference_codecs.h"

namespace harness {

using Bytes = std::vector<uint8_t>;

// Everything the extractor's file writes and refills did during one run.
struct Io {
  Bytes output;
  uint32_t writes = 0;
  uint32_t failWriteAt = 0;  // 1-based write call that writes nothing; 0 = none
  uint32_t abortAtWrite = 0; // 1-based write call after which AbortFlag is set; 0 = none
};
inline Io& CurrentIo() {
  static Io io;
  return io;
}

inline UINT WINAPI CaptureWrite(HFILE, LPCCH buffer, UINT count) {
  Io& io = CurrentIo();
  ++io.writes;
  if (io.writes == io.failWriteAt) return 0;
  io.output.insert(io.output.end(), buffer, buffer + count);
  if (io.writes == io.abortAtWrite) SharedState.AbortFlag = 1;
  return count;
}

// Working buffers for the whole test binary; the window starts zeroed so that copies from
// before the first byte are reproducible.
inline void EnsureWorkBuffers() {
  if (!Decoder.Window) {
    if (!AllocWorkBuffers()) abort();
    std::memset(Decoder.Window, 0, kWindowBlockSize);
  }
}

// What the extractor does after an entry that ran to its end: every table back, every arena
// block freed.
inline void DrainArena() {
  TableArenaEmpty();
}

// A memory file holding `bytes`, positioned at its start.
struct MemFile {
  int fd;
  explicit MemFile(const Bytes& bytes) : fd(memfd_create("entry", 0)) {
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      abort();
    lseek(fd, 0, SEEK_SET);
  }
  ~MemFile() { close(fd); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
};

inline void ResetSharedState() {
  SharedState = SharedStateBlock{};
  SharedState.FileWriteProc = CaptureWrite;  // file mode, raw entries
  ResetExtractor();
  CurrentIo() = Io{};
}

inline Bytes RawEntry(const Bytes& stream, uint32_t crc) {
  Bytes entry = stream;
  for (int i = 0; i < 4; ++i) entry.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return entry;
}

inline uint32_t Crc32(const Bytes& data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

struct Extraction {
  int32_t result;
  uint8_t status;
  int32_t abort;
  Bytes output;
};

// ExtractEntry over the raw entry made of `stream` and the CRC-32 of `expected`.
inline Extraction Extract(const Bytes& stream, const Bytes& expected) {
  EnsureWorkBuffers();
  ResetSharedState();
  MemFile file(RawEntry(stream, Crc32(expected)));
  int32_t result = ExtractEntry(file.fd, 1, static_cast<uint32_t>(stream.size() + 4), nullptr);
  return {result, SharedState.ExtractStatus, SharedState.AbortFlag, CurrentIo().output};
}

// One block through DecodeBlock, with the extractor's state set up as ExtractEntry sets it
// for a raw entry whose stream is `stream` (no trailer: refills stop at the stream's end).
struct Block {
  int result;
  int isLast;
  Bytes flushed;  // what full windows flushed during the block
};
struct BlockSource {
  MemFile file;
  explicit BlockSource(const Bytes& stream) : file(stream) {
    EnsureWorkBuffers();
    ResetSharedState();
    Extractor.InputHandle = file.fd;
    Extractor.OutputHandle = 1;
    Extractor.EntryRemaining = static_cast<int32_t>(stream.size());
    Extractor.EntryCrc = CrcUpdate(nullptr, 0);
    ResetDecoder();
  }
  // Takes the first piece of input now, as a block in mid-entry finds it already there: then
  // a flag set before the block cannot stop the refill that would fetch it.
  void Preload() {
    RefillInput();
    Decoder.InputPos = 0;
  }
  Block Next() {
    Block block{0, -1, {}};
    CurrentIo().output.clear();
    block.result = DecodeBlock(&block.isLast);
    block.flushed = CurrentIo().output;
    return block;
  }
};

inline Bytes ZlibDeflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY,
                         int memLevel = 8) {
  return reference::ZlibDeflate(data, level, strategy, memLevel);
}

// libdeflate, loaded at run time so that the test binaries need no extra link library.
struct Libdeflate {
  typedef void* (*AllocCompressor)(int);
  typedef size_t (*Compress)(void*, const void*, size_t, void*, size_t);
  typedef size_t (*Bound)(void*, size_t);
  typedef void (*FreeCompressor)(void*);
  void* lib = dlopen("libdeflate.so.0", RTLD_NOW);
  AllocCompressor alloc = lib ? reinterpret_cast<AllocCompressor>(dlsym(lib, "libdeflate_alloc_compressor")) : nullptr;
  Compress compress = lib ? reinterpret_cast<Compress>(dlsym(lib, "libdeflate_deflate_compress")) : nullptr;
  Bound bound = lib ? reinterpret_cast<Bound>(dlsym(lib, "libdeflate_deflate_compress_bound")) : nullptr;
  FreeCompressor release = lib ? reinterpret_cast<FreeCompressor>(dlsym(lib, "libdeflate_free_compressor")) : nullptr;

  bool Available() const { return alloc && compress && bound && release; }
  Bytes Deflate(const Bytes& data, int level) const {
    void* c = alloc(level);
    Bytes out(bound(c, data.size()));
    out.resize(compress(c, data.data(), data.size(), out.data(), out.size()));
    release(c);
    return out;
  }
};

// Test data shaped like the benchmark corpus, made from a seed.
inline Bytes RandomBytes(size_t n, uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}
inline Bytes Text(size_t n, uint32_t seed) {
  static const char* const words[] = {"install", "the ", "package", " files", "\n", "setup",
                                      "window", "entry ", "0123", "struct ", "{ return x; }\n"};
  Bytes out;
  while (out.size() < n) {
    seed = seed * 1103515245u + 12345u;
    const char* w = words[(seed >> 16) % (sizeof(words) / sizeof(words[0]))];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

}  // namespace harness
