// Guards CrcUpdate: the CRC-32 of ZIP (check value 0xCBF43926), its process-wide register
// with the null-buffer reset, pieces of any size giving the same result as one call, and the
// one-byte table that stays exactly the classic one (the engine may read it through nothing,
// but the extractor's CRC verdicts rest on it).
#include <gtest/gtest.h>
#include <zlib.h>

#include "launcher/inflate/crc32.h"
#include "launcher/inflate/work_buffers.h"
#include "support/inflate_harness.h"

namespace {

class Crc32 : public ::testing::Test {
 protected:
  void SetUp() override { harness::EnsureWorkBuffers(); }
};

TEST_F(Crc32, CheckValueInOnePieceOrMany) {
  const char* digits = "123456789";
  EXPECT_EQ(CrcUpdate(nullptr, 0), 0u);
  EXPECT_EQ(CrcUpdate(digits, 9), 0xCBF43926u);

  CrcUpdate(nullptr, 0);
  CrcUpdate(digits, 2);
  CrcUpdate(digits + 2, 0);
  CrcUpdate(digits + 2, 6);
  EXPECT_EQ(CrcUpdate(digits + 8, 1), 0xCBF43926u);
}

TEST_F(Crc32, NullBufferResetsWhateverTheLength) {
  CrcUpdate(nullptr, 0);
  CrcUpdate("abc", 3);
  EXPECT_EQ(CrcUpdate(nullptr, 12345), 0u);
  EXPECT_EQ(Decoder.CrcRegister, 0xFFFFFFFFu);
  EXPECT_EQ(CrcUpdate("x", 0), 0u);  // nothing passed since the reset
}

TEST_F(Crc32, TableIsTheOneByteTable) {
  EXPECT_EQ(Decoder.CrcTable[0], 0u);
  EXPECT_EQ(Decoder.CrcTable[1], 0x77073096u);
  EXPECT_EQ(Decoder.CrcTable[128], 0xEDB88320u);
  EXPECT_EQ(Decoder.CrcTable[255], 0x2D02EF8Du);
}

// Both ways through long buffers: folding where the processor multiplies without carries,
// and the tables (with lanes on 64-bit hosts) everywhere else.
class Crc32Paths : public Crc32, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Crc32::SetUp();
    saved_ = Decoder.CrcFoldAvailable;
    if (!GetParam()) Decoder.CrcFoldAvailable = 0;
    else if (!Decoder.CrcFoldAvailable) GTEST_SKIP() << "no carry-less multiplication here";
  }
  void TearDown() override { Decoder.CrcFoldAvailable = saved_; }
  int saved_ = 0;
};

TEST_P(Crc32Paths, AgreesWithZlibAcrossLaneBlockAndWordBoundaries) {
  // Four lanes cover 16,384 bytes at a time, a fold 16 (from 32 on; four chains of 16 from
  // 128 on) and a step 8; lengths and offsets around all of them, and a flush-sized piece,
  // must all give zlib's value.
  const harness::Bytes data = harness::RandomBytes(2 * 16384 + 77, 5);
  const uint32_t lengths[] = {0,   1,   7,   8,   9,   15,    16,    17,    31,    32,   33,
                              47,  48,  63,  127, 128, 129,   191,   192,   255,   271,
                              16383, 16384, 16385, 32767, 32768, 32768 + 77};
  for (uint32_t offset = 0; offset < 8; offset += 3) {
    for (uint32_t n : lengths) {
      if (offset + n > data.size()) continue;
      CrcUpdate(nullptr, 0);
      EXPECT_EQ(CrcUpdate(data.data() + offset, n), crc32(0, data.data() + offset, n))
          << "offset " << offset << " length " << n;
    }
  }
  // Pieces that split lanes and blocks anywhere.
  CrcUpdate(nullptr, 0);
  uint32_t crc = 0;
  for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1)
    crc = CrcUpdate(data.data() + at, static_cast<uint32_t>(std::min(step, data.size() - at)));
  EXPECT_EQ(crc, crc32(0, data.data(), static_cast<uInt>(data.size())));
}

INSTANTIATE_TEST_SUITE_P(FoldedAndLookedUp, Crc32Paths, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Folded" : "LookedUp";
                         });

}  // namespace
