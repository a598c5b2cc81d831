// Guards the table arena and the working blocks: a request equal to the space left starts a
// new block while one byte less is served from the current one, nothing is freed until the
// last live allocation goes and then everything is, requests no block can hold and refused
// platform memory answer null without counting, and the working blocks are all or nothing.
#include <gtest/gtest.h>

#include "launcher/inflate/table_arena.h"
#include "launcher/inflate/work_buffers.h"
#include "support/inflate_harness.h"

namespace {

// What one block serves after its header (handle and next-block address).
const uint32_t kPayload = ArenaBlockSize - 2 * sizeof(void*);

class TableArena : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::DrainArena();
    before_ = HostLiveGlobalBlocks();
  }
  void TearDown() override {
    HostFailGlobalAllocs(0);
    harness::DrainArena();
    EXPECT_EQ(HostLiveGlobalBlocks(), before_);
  }
  long before_ = 0;
};

TEST_F(TableArena, ExactFitStartsANewBlockOneByteLessDoesNot) {
  uint8_t* a = static_cast<uint8_t*>(TableArenaAlloc(1000));
  ASSERT_NE(a, nullptr);
  uint8_t* first = Decoder.ArenaCurrentBlock;
  EXPECT_EQ(a, first + 2 * sizeof(void*));
  // One byte less than what is left: same block, right behind the first allocation.
  uint8_t* b = static_cast<uint8_t*>(TableArenaAlloc(kPayload - 1000 - 1));
  EXPECT_EQ(b, a + 1000);
  EXPECT_EQ(Decoder.ArenaCurrentBlock, first);
  EXPECT_EQ(HostLiveGlobalBlocks(), before_ + 1);
  // Exactly what is left (one byte) does not fit.
  uint8_t* c = static_cast<uint8_t*>(TableArenaAlloc(1));
  EXPECT_NE(Decoder.ArenaCurrentBlock, first);
  EXPECT_EQ(c, Decoder.ArenaCurrentBlock + 2 * sizeof(void*));
  EXPECT_EQ(Decoder.ArenaFirstBlock, first);
  EXPECT_EQ(reinterpret_cast<uint8_t**>(first)[1], Decoder.ArenaCurrentBlock);  // chained
  EXPECT_EQ(HostLiveGlobalBlocks(), before_ + 2);
  EXPECT_EQ(Decoder.ArenaLiveCount, 3);
}

TEST_F(TableArena, OnlyTheLastReleaseFreesAndTheNextAllocationStartsAfresh) {
  for (uint32_t size : {20000u, 20000u, 100u}) ASSERT_NE(TableArenaAlloc(size), nullptr);
  EXPECT_EQ(HostLiveGlobalBlocks(), before_ + 2);
  TableArenaRelease();
  TableArenaRelease();
  EXPECT_EQ(HostLiveGlobalBlocks(), before_ + 2);
  EXPECT_EQ(Decoder.ArenaLiveCount, 1);
  TableArenaRelease();
  EXPECT_EQ(HostLiveGlobalBlocks(), before_);
  EXPECT_EQ(Decoder.ArenaFirstBlock, nullptr);
  EXPECT_EQ(Decoder.ArenaCurrentBlock, nullptr);
  EXPECT_EQ(Decoder.ArenaNextFree, nullptr);
  uint8_t* again = static_cast<uint8_t*>(TableArenaAlloc(64));
  EXPECT_EQ(again, Decoder.ArenaFirstBlock + 2 * sizeof(void*));
  EXPECT_EQ(Decoder.ArenaLiveCount, 1);
}

TEST_F(TableArena, RequestsThatCannotBeServedAnswerNullWithoutCounting) {
  // Larger than a block holds: null, however full the arena is.
  EXPECT_EQ(TableArenaAlloc(kPayload + 1), nullptr);
  EXPECT_EQ(Decoder.ArenaLiveCount, 0);
  EXPECT_EQ(HostLiveGlobalBlocks(), before_);
  ASSERT_NE(TableArenaAlloc(100), nullptr);
  EXPECT_EQ(TableArenaAlloc(kPayload + 1), nullptr);
  EXPECT_EQ(Decoder.ArenaLiveCount, 1);
  // The whole payload fits a fresh block.
  EXPECT_NE(TableArenaAlloc(kPayload), nullptr);
  EXPECT_EQ(Decoder.ArenaLiveCount, 2);
  // The platform refuses the block: null, and the arena goes on afterwards.
  HostFailGlobalAllocs(1);
  EXPECT_EQ(TableArenaAlloc(500), nullptr);
  EXPECT_EQ(Decoder.ArenaLiveCount, 2);
  EXPECT_NE(TableArenaAlloc(500), nullptr);
  EXPECT_EQ(Decoder.ArenaLiveCount, 3);
}

TEST(WorkBuffers, AllOrNothingAndFreedOnce) {
  FreeWorkBuffers();  // whatever an earlier test obtained
  const long before = HostLiveGlobalBlocks();
  for (int failing : {1, 3}) {  // the first block refused; all three refused
    HostFailGlobalAllocs(failing);
    EXPECT_EQ(AllocWorkBuffers(), 0);
    HostFailGlobalAllocs(0);
    EXPECT_EQ(HostLiveGlobalBlocks(), before);
    EXPECT_EQ(Decoder.Window, nullptr);
    EXPECT_EQ(Decoder.InputBuffer, nullptr);
    EXPECT_EQ(Decoder.CrcTable, nullptr);
    FreeWorkBuffers();  // blocks never obtained: nothing to do
    EXPECT_EQ(HostLiveGlobalBlocks(), before);
  }
  ASSERT_EQ(AllocWorkBuffers(), 1);
  EXPECT_EQ(HostLiveGlobalBlocks(), before + 3);
  EXPECT_EQ(Decoder.CrcTable[1], 0x77073096u);  // filled
  FreeWorkBuffers();
  FreeWorkBuffers();
  EXPECT_EQ(HostLiveGlobalBlocks(), before);
}

}  // namespace
