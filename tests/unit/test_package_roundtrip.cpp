// Packages written by the package writer come back out of the launcher's own extractor byte
// for byte: both entry layouts, empty entries, entries of several megabytes, a nameless
// record, and entries read one after another with nothing but the header's stored sizes.
#include <gtest/gtest.h>

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/extract.h"
#include "support/package_fixture.h"
#include "tools/tarnpkg/entry_check.h"
#include "tools/tarnpkg/output_file.h"
#include "tools/tarnpkg/package_reader.h"
#include "tools/tarnpkg/size_table.h"

namespace {

struct OpenPackage {
  explicit OpenPackage(const std::string& path) : handle(_lopen(path.c_str(), OF_READ)) {}
  ~OpenPackage() { _lclose(handle); }
  HFILE handle;
};

struct RoundTripCase {
  const char* name;
  bool records;
  void (*shape)(PackageSpec&);
};

class PackageRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PackageRoundTrip, EveryEntryComesBackAndTheWalkEndsAtTheFileEnd) {
  PackageSpec plan = fixture::SmallSpec(GetParam().records);
  GetParam().shape(plan);
  BuiltPackage built = BuildPackage(plan);
  fixture::TempDir dir;
  fixture::WriteFile(dir / "setup.exe", built.bytes);

  // Raw entries past the fourth are walked with the size table the build reports.
  const std::map<int, SizeTableRow> sizes = ParseSizeTable(FormatSizeTable(built.entries), "sizes");
  OpenPackage package(dir / "setup.exe");
  ASSERT_NE(package.handle, HFILE_ERROR);
  ASSERT_EQ(FindOverlayOffset(package.handle), plan.launcher.size());
  PackageWalk walk = WalkPackage(package.handle, built.overlayOffset, &sizes);
  EXPECT_FALSE(walk.stop) << FaultText(*walk.stop, &walk);
  EXPECT_TRUE(walk.note.empty()) << walk.note;

  std::vector<MemoryOutput> outputs(walk.entries.size());
  LauncherExtractor extractor(walk.header.flags);
  auto fault = CheckPackage(extractor, package.handle, walk,
                            [&](const WalkedEntry& e) { return &outputs[static_cast<size_t>(e.index)]; });
  ASSERT_FALSE(fault) << FaultText(*fault, &walk);

  std::vector<const EntrySource*> sources = {plan.bitmap ? &*plan.bitmap : nullptr, &plan.script, &plan.engine};
  for (const EntrySource& e : plan.further) sources.push_back(&e);
  ASSERT_EQ(walk.entries.size(), sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const std::vector<uint8_t> expected = sources[i] ? sources[i]->data : std::vector<uint8_t>();
    EXPECT_EQ(outputs[i].bytes.size(), expected.size());
    EXPECT_TRUE(outputs[i].bytes == expected);
    if (walk.entries[i].hasRecord) EXPECT_EQ(walk.entries[i].name, sources[i]->name);
  }
}

const RoundTripCase kRoundTrips[] = {
    {"Records", true, [](PackageSpec&) {}},
    {"Raw", false, [](PackageSpec&) {}},
    {"RecordsEmptyAndNameless", true,
     [](PackageSpec& s) {
       s.script = EntrySource{"", {}};
       s.further.push_back(EntrySource{"", {}});
     }},
    {"RawEmptyScriptNoBitmap", false,
     [](PackageSpec& s) {
       s.bitmap.reset();
       s.script.data.clear();
     }},
    {"RecordsMegabytes", true,
     [](PackageSpec& s) {
       s.engine.data = fixture::MixedBytes(3 << 20, 7);
       s.further.push_back(EntrySource{"zeros.bin", std::vector<uint8_t>(5 << 20, 0)});
       s.further.push_back(EntrySource{"tail.txt", fixture::MixedBytes(100, 8)});
     }},
    {"RawMegabytesNoSizeCheck", false,
     [](PackageSpec& s) {
       s.sizeCheck = false;
       s.script.data = fixture::MixedBytes(2 << 20, 5);
       s.further.push_back(EntrySource{"", fixture::MixedBytes(4 << 20, 6)});
     }},
};

INSTANTIATE_TEST_SUITE_P(Packages, PackageRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// The launcher and its engines never seek between entries: the header's stored sizes alone
// must carry ExtractEntry from one entry to the next, in memory mode (as start-up takes the
// bitmap and script) and in file mode alike.
TEST(PackageRoundTrip, ConsecutiveExtractionsLeaveTheFileAtTheNextEntry) {
  for (bool records : {true, false}) {
    SCOPED_TRACE(records ? "records" : "raw");
    PackageSpec plan = fixture::SmallSpec(records);
    plan.engine.data = fixture::MixedBytes(200000, 4);  // several refills of 32,768 bytes
    BuiltPackage built = BuildPackage(plan);
    fixture::TempDir dir;
    fixture::WriteFile(dir / "setup.exe", built.bytes);
    fixture::WriteFile(dir / "out.bin", {});
    OpenPackage package(dir / "setup.exe");
    HFILE out = _lopen((dir / "out.bin").c_str(), OF_READWRITE);

    ASSERT_EQ(AllocWorkBuffers(), 1);
    SharedState = SharedStateBlock{};
    SharedState.HeaderFlags = plan.header.flags;
    SharedState.FileWriteProc = [](HFILE f, LPCCH b, UINT n) { return _lwrite(f, b, n); };
    _llseek(package.handle, static_cast<LONG>(built.entries[0].offset), FILE_BEGIN);
    for (size_t i = 0; i < built.entries.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      const BuiltEntry& e = built.entries[i];
      std::vector<uint8_t> memory(e.uncompressedSize + 1);
      const bool toMemory = i < 2;
      SharedState.OutputMemory = toMemory ? memory.data() : nullptr;
      Extractor.OutputMemoryLimit = toMemory ? memory.data() + memory.size() : nullptr;
      uint32_t crc = ~e.crc;
      EXPECT_EQ(ExtractEntry(package.handle, out, e.storedSize, &crc), 0);
      EXPECT_EQ(SharedState.ExtractStatus, kExtractOk);
      EXPECT_EQ(crc, e.crc);
      EXPECT_EQ(_llseek(package.handle, 0, FILE_CURRENT), static_cast<LONG>(e.offset + e.storedSize));
      if (toMemory) EXPECT_EQ(SharedState.OutputMemory, memory.data() + e.uncompressedSize);
    }
    // The three file-mode entries, in order, and nothing else.
    EXPECT_EQ(_llseek(out, 0, FILE_CURRENT),
              static_cast<LONG>(plan.engine.data.size() + plan.further[0].data.size() +
                                plan.further[1].data.size()));
    SharedState = SharedStateBlock{};
    ResetExtractor();
    FreeWorkBuffers();
    _lclose(out);
  }
}

}  // namespace
