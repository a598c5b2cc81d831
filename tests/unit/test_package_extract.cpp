// The launcher's ExtractEntry on packages from the package writer, where the edges matter to
// the launcher and its engines: a full disk, memory and file output with their counters, a
// stored CRC that does not match, layouts cut short, stored sizes too small for their own
// layout, and a header that understates the size of an entry the launcher holds in memory.
#include <gtest/gtest.h>

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/inflate.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/extract.h"
#include "support/open_package.h"
#include "support/package_fixture.h"
#include "launcher/package/byte_order.h"

namespace {

std::vector<uint8_t> g_written;  // what the write routine took
size_t g_writeLimit = SIZE_MAX;  // the "disk" holds this many bytes
int g_writeCalls = 0;
int g_blocks = 0;                // UpdateScreen(1) comes before every block

UINT WINAPI DiskWrite(HFILE, LPCCH buffer, UINT count) {
  ++g_writeCalls;
  size_t room = g_writeLimit - std::min(g_writeLimit, g_written.size());
  UINT n = static_cast<UINT>(std::min<size_t>(count, room));
  g_written.insert(g_written.end(), buffer, buffer + n);
  return n;
}

int32_t WINAPI CountBlocks(int32_t) { return ++g_blocks, 0; }

// A package on disk, opened, with the launcher's extractor set up as start-up leaves it.
class Extraction : public OpenPackageTest {
 protected:
  void Open(const PackageSpec& plan, const std::vector<uint8_t>& bytes) {
    flags_ = plan.header.flags;
    fixture::WriteFile(dir_ / "setup.exe", bytes);
    file_ = _lopen((dir_ / "setup.exe").c_str(), OF_READ);
    ASSERT_NE(file_, HFILE_ERROR);
    ASSERT_EQ(AllocWorkBuffers(), 1);
    SharedState = SharedStateBlock{};
    SharedState.HeaderFlags = flags_;
    SharedState.FileWriteProc = DiskWrite;
    SharedState.UpdateScreenProc = CountBlocks;
    g_written.clear();
    g_writeLimit = SIZE_MAX;
    g_writeCalls = g_blocks = 0;
  }
  BuiltPackage Open(const PackageSpec& plan) {
    BuiltPackage built = BuildPackage(plan);
    Open(plan, built.bytes);
    return built;
  }
  int32_t Extract(const BuiltEntry& e, uint32_t* crc = nullptr, uint32_t storedSize = 0) {
    _llseek(file_, static_cast<LONG>(e.offset), FILE_BEGIN);
    return ExtractEntry(file_, 7, storedSize ? storedSize : e.storedSize, crc);
  }

  fixture::TempDir dir_;
  uint32_t flags_ = 0;
};

TEST_F(Extraction, AFullDiskAbortsAndTheNextEntryStopsAfterOneBlock) {
  PackageSpec plan = fixture::SmallSpec(true);
  plan.engine.data = fixture::MixedBytes(400000, 11);
  BuiltPackage built = Open(plan);
  g_writeLimit = 40000;  // the second window-full no longer fits

  Extract(built.entries[2]);
  EXPECT_EQ(SharedState.AbortFlag, 1);
  EXPECT_EQ(SharedState.ExtractStatus, kExtractWriteFailed);  // no CRC verdict after it
  EXPECT_EQ(g_written.size(), 40000u);
  EXPECT_EQ(g_writeCalls, 2) << "decoding stops after the short write";
  EXPECT_TRUE(std::equal(g_written.begin(), g_written.end(), plan.engine.data.begin()));

  g_blocks = 0;
  Extract(built.entries[3]);
  EXPECT_LE(g_blocks, 1);
  EXPECT_EQ(g_writeCalls, 2);
  EXPECT_EQ(SharedState.AbortFlag, 1);
  EXPECT_EQ(SharedState.ExtractStatus, kExtractWriteFailed);
}

// WrittenBytes counts file output only; FlaggedWrittenBytes too, and only with bit 16.
TEST_F(Extraction, WrittenByteCountersFollowTheModeAndFlag) {
  struct Case {
    bool toMemory;
    bool flag16;
    bool flaggedCounts;
  } cases[] = {{false, true, true}, {false, false, false}, {true, true, false}, {true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.toMemory ? "memory" : "file") + (c.flag16 ? ", bit 16" : ""));
    PackageSpec plan = fixture::SmallSpec(true);
    if (c.flag16) plan.header.flags |= kFlagCountWritten;
    BuiltPackage built = Open(plan);
    SharedState.WrittenBytes = 5;
    SharedState.FlaggedWrittenBytes = 7;
    std::vector<uint8_t> block(plan.engine.data.size());
    SharedState.OutputMemory = c.toMemory ? block.data() : nullptr;

    Extract(built.entries[2]);
    EXPECT_EQ(SharedState.ExtractStatus, kExtractOk);
    const uint32_t n = static_cast<uint32_t>(plan.engine.data.size());
    EXPECT_EQ(SharedState.WrittenBytes, c.toMemory ? 5 : 5 + n);
    EXPECT_EQ(SharedState.FlaggedWrittenBytes, c.flaggedCounts ? 7 + n : 7);
    if (c.toMemory) {
      EXPECT_EQ(SharedState.OutputMemory, block.data() + block.size()) << "exactly behind the last byte";
      EXPECT_EQ(block, plan.engine.data);
      EXPECT_EQ(g_writeCalls, 0);
    } else {
      EXPECT_EQ(g_written, plan.engine.data);
    }
    Close();
  }
}

// A stored CRC that does not match: the output is complete, ExtractStatus says 2, and the
// caller still learns the stored value.
TEST_F(Extraction, AStoredCrcThatDoesNotMatchIsReportedWithItsValue) {
  for (bool records : {true, false}) {
    SCOPED_TRACE(records ? "records" : "raw");
    PackageSpec plan = fixture::SmallSpec(records);
    BuiltPackage built = BuildPackage(plan);
    const BuiltEntry& engine = built.entries[2];
    const uint32_t wrong = engine.crc ^ 0x00010000;
    SetLe32(&built.bytes[records ? engine.offset + kRecordCrcOffset
                                 : engine.offset + engine.storedSize - kRawTrailerSize],
            wrong);
    Open(plan, built.bytes);
    uint32_t crc = 0;
    EXPECT_EQ(Extract(engine, &crc), 0);
    EXPECT_EQ(SharedState.ExtractStatus, kExtractDataFailed);
    EXPECT_EQ(SharedState.AbortFlag, 0);
    EXPECT_EQ(crc, wrong);
    EXPECT_EQ(Extractor.EntryCrc, engine.crc);
    EXPECT_EQ(g_written, plan.engine.data);
    Close();
  }
}

TEST_F(Extraction, AnEmptyEntryMatchesItsStoredCrcOfZero) {
  for (bool records : {true, false}) {
    PackageSpec plan = fixture::SmallSpec(records);
    BuiltPackage built = Open(plan);
    ASSERT_EQ(built.entries[3].uncompressedSize, 0u);
    uint32_t crc = 1;
    EXPECT_EQ(Extract(built.entries[3], &crc), 0);
    EXPECT_EQ(SharedState.ExtractStatus, kExtractOk) << (records ? "records" : "raw");
    EXPECT_EQ(crc, 0u);
    EXPECT_EQ(g_writeCalls, 0);
    Close();
  }
}

// The layout of an entry cut short by the end of the file: a raw entry's trailer, or the
// fields of an entry record that the extractor reads.
TEST_F(Extraction, LayoutCutShortIsADataFailure) {
  struct Case {
    const char* what;
    bool records;
    uint32_t keep;  // bytes of the last entry left in the file; -1u: all but 2
  } cases[] = {{"raw trailer of 2 bytes", false, ~0u}, {"record cut inside its fields", true, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageSpec plan = fixture::SmallSpec(c.records);
    BuiltPackage built = BuildPackage(plan);
    const BuiltEntry& last = built.entries.back();
    built.bytes.resize(last.offset + (c.keep == ~0u ? last.storedSize - 2 : c.keep));
    Open(plan, built.bytes);
    Extract(last);
    EXPECT_EQ(SharedState.ExtractStatus, kExtractDataFailed);
    Close();
  }
}

TEST_F(Extraction, ARecordThatCannotBeReadIsADataFailure) {
  PackageSpec plan = fixture::SmallSpec(true);
  BuiltPackage built = Open(plan);
  // No disk prompt is loaded: -1 is just a handle that fails every seek and read.
  EXPECT_EQ(ExtractEntry(HFILE_ERROR, 7, built.entries[2].storedSize, nullptr), kDecodeBadData);
  EXPECT_EQ(SharedState.ExtractStatus, kExtractDataFailed);
  EXPECT_EQ(g_writeCalls, 0);
}

// A stored size smaller than the layout around the stream is taken as an empty stream:
// nothing decoded, nothing judged, and no read beyond the layout.
TEST_F(Extraction, StoredSizeSmallerThanItsLayoutIsAnEmptyStream) {
  struct Case {
    bool records;
    uint32_t stored;
  };
  PackageSpec probe = fixture::SmallSpec(true);
  const uint32_t nameLength = static_cast<uint32_t>(probe.engine.name.size());
  for (Case c : {Case{true, 10}, Case{true, kRecordHeaderSize + nameLength - 1},
                 Case{true, kRecordHeaderSize + nameLength}, Case{false, 3}, Case{false, 4}}) {
    SCOPED_TRACE(std::string(c.records ? "record" : "raw") + " of " + std::to_string(c.stored));
    BuiltPackage built = Open(fixture::SmallSpec(c.records));
    uint32_t crc = 0xDEADBEEF;
    EXPECT_EQ(Extract(built.entries[2], &crc, c.stored), 0);
    EXPECT_EQ(SharedState.ExtractStatus, kExtractOk);
    EXPECT_EQ(Extractor.EntryRemaining, 0);
    EXPECT_EQ(g_blocks, 0);
    EXPECT_EQ(crc, 0xDEADBEEFu);
    const LONG layoutEnd = static_cast<LONG>(built.entries[2].offset + (c.records ? kRecordHeaderSize + nameLength : 0));
    EXPECT_LE(_llseek(file_, 0, FILE_CURRENT), layoutEnd);
    Close();
  }
}

// Start-up holds the bitmap and the script in blocks of the header's size + 1. A header that
// understates an entry must not let the extractor write past the block.
TEST_F(Extraction, MemoryOutputStaysInsideTheLaunchersBlock) {
  PackageSpec plan = fixture::SmallSpec(true);
  plan.script.data = fixture::MixedBytes(100000, 12);
  BuiltPackage built = BuildPackage(plan);
  const uint32_t o = built.overlayOffset;
  struct Case {
    uint32_t headerSays;
    uint8_t status;
  } cases[] = {
      {100000, kExtractOk},
      {99999, kExtractOk},  // one byte more still fits the block's spare byte
      {99998, kExtractDataFailed},
      {1000, kExtractDataFailed},
      {0, kExtractDataFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("header says " + std::to_string(c.headerSays));
    SetLe32(&built.bytes[o + kHeaderEntrySizes + 4 * kSizeScriptUncompressed], c.headerSays);
    Open(plan, built.bytes);
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, c.headerSays + 1);  // as start-up does
    uint8_t* block = static_cast<uint8_t*>(GlobalLock(handle));
    SharedState.OutputMemory = block;
    Extractor.OutputMemoryLimit = block + c.headerSays + 1;

    Extract(built.entries[1]);
    EXPECT_EQ(SharedState.ExtractStatus, c.status);
    EXPECT_LE(SharedState.OutputMemory, Extractor.OutputMemoryLimit);
    if (c.status == kExtractOk) EXPECT_EQ(SharedState.OutputMemory, block + plan.script.data.size());
    GlobalFree(handle);
    Close();
  }
}

}  // namespace
