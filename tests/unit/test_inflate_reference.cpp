// Guards the decoder's output against the reference encoders: every stream that zlib (at
// each level and strategy) or libdeflate (levels 1..12) makes from data shaped like real
// payloads inflates, through the real extractor, to the original bytes with a matching CRC.
#include <gtest/gtest.h>

#include "support/inflate_harness.h"

namespace {

using harness::Bytes;

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> Samples() {
  Bytes mixed = harness::Text(70000, 7);
  Bytes noise = harness::RandomBytes(5000, 9);
  mixed.insert(mixed.begin() + 30000, noise.begin(), noise.end());
  Bytes runs;
  for (int i = 0; i < 300; ++i) runs.insert(runs.end(), 1 + (i * 37) % 700, static_cast<uint8_t>(i % 3));
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"random 100k", harness::RandomBytes(100000, 1)},  // stored blocks
      {"text 200k", harness::Text(200000, 3)},           // several windows, long history
      {"zeros 300k", Bytes(300000, 0)},                  // distance-1 runs across flushes
      {"text with noise", mixed},
      {"short runs", runs},
  };
}

void ExpectInflates(const Bytes& stream, const Bytes& data, const std::string& what) {
  harness::Extraction run = harness::Extract(stream, data);
  EXPECT_EQ(run.result, 0) << what;
  EXPECT_EQ(run.status, kExtractOk) << what;
  EXPECT_TRUE(run.output == data) << what << ": output differs (" << run.output.size() << " of "
                                  << data.size() << " bytes)";
}

TEST(InflateReference, ZlibStreamsAtEveryLevelAndStrategy) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const Sample& s : Samples()) {
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : strategies) {
        if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
        ExpectInflates(harness::ZlibDeflate(s.data, level, strategy), s.data,
                       std::string(s.name) + " zlib level " + std::to_string(level) +
                           " strategy " + std::to_string(strategy));
      }
    }
  }
}

TEST(InflateReference, ZlibStreamsWithSmallBlocks) {
  // memLevel 1 makes zlib end a block every few hundred symbols: many dynamic headers.
  for (const Sample& s : Samples())
    ExpectInflates(harness::ZlibDeflate(s.data, 6, Z_DEFAULT_STRATEGY, 1), s.data,
                   std::string(s.name) + " memLevel 1");
}

TEST(InflateReference, LibdeflateStreamsAtEveryLevel) {
  harness::Libdeflate libdeflate;
  if (!libdeflate.Available()) GTEST_SKIP() << "libdeflate.so.0 not found";
  for (const Sample& s : Samples())
    for (int level = 0; level <= 12; ++level)
      ExpectInflates(libdeflate.Deflate(s.data, level), s.data,
                     std::string(s.name) + " libdeflate level " + std::to_string(level));
}

}  // namespace
