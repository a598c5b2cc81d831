// zlib as the reference codec of the decoder's tests, fuzzers and benchmarks: raw DEFLATE
// (window bits -15, no header) compressed and inflated in one call each. Header-only.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>


namespace reference {

inline std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& data, int level,
                                        int strategy = Z_DEFAULT_STRATEGY, int memLevel = 8) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy) != Z_OK) abort();
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One-shot inflate into `out` (capacity bytes): zlib's return code (Z_STREAM_END when the
// stream ended properly), the bytes it produced and its message, if any.
struct Inflated {
  int rc;
  size_t produced;
  const char* message;
};
inline Inflated ZlibInflate(const uint8_t* stream, size_t size, uint8_t* out, size_t capacity) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) abort();
  z.next_in = const_cast<uint8_t*>(stream);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(capacity);
  int rc = inflate(&z, Z_FINISH);
  Inflated result{rc, z.total_out, z.msg ? z.msg : ""};  // messages are static strings
  inflateEnd(&z);
  return result;
}

}  // namespace reference
