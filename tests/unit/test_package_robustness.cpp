// Truncated and corrupted packages against the readers (overlay search, the launcher's
// header reader, the entry walk) and the launcher's extractor and decoder, as tarnpkg verify
// runs them: every cut and every corruption ends in a named fault or, where the change
// touches nothing the launcher reads, in a package whose entries still come back intact.
// Built with AddressSanitizer and UBSan, so a read past a buffer fails the test too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "support/package_fixture.h"
#include "launcher/package/byte_order.h"
#include "tools/tarnpkg/entry_check.h"
#include "tools/tarnpkg/output_file.h"
#include "tools/tarnpkg/package_reader.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

struct Verdict {
  bool sound = false;
  std::string fault;  // the message tarnpkg verify would print
  std::vector<MemoryOutput> outputs;
};

// What `tarnpkg verify` does, with the entries kept for comparison.
Verdict Verify(const std::string& path, const std::map<int, SizeTableRow>* sizes) {
  Verdict v;
  HFILE file = _lopen(path.c_str(), OF_READ);
  try {
    PackageWalk walk = WalkPackage(file, FindOverlayOffset(file), sizes);
    v.outputs.resize(walk.entries.size());
    LauncherExtractor extractor(walk.header.flags);
    auto fault = CheckPackage(extractor, file, walk, [&](const WalkedEntry& e) {
      return &v.outputs[static_cast<size_t>(e.index)];
    });
    if (fault) v.fault = FaultText(*fault, &walk);
    v.sound = !fault;
  } catch (const ToolError& e) {
    v.fault = e.what();
  }
  _lclose(file);
  return v;
}

bool NamesAKnownFault(const std::string& message) {
  for (const char* phrase :
       {"truncated", "CRC mismatch", "stream does not decode (code -", "size mismatch",
        "package file shorter than its size check", "no entry record signature", "extra field",
        "not a bitmap the launcher can show", "engine entry is absent", "overlay offset",
        "runs past the package size", "leaves the file at offset"})
    if (message.find(phrase) != std::string::npos) return true;
  return false;
}

std::vector<std::vector<uint8_t>> Originals(const PackageSpec& plan) {
  std::vector<std::vector<uint8_t>> all = {plan.bitmap->data, plan.script.data, plan.engine.data};
  for (const EntrySource& e : plan.further) all.push_back(e.data);
  return all;
}

struct CutCase {
  const char* name;
  bool records;
  bool sizeCheck;
  bool withSizeTable;
};

class PackageTruncation : public ::testing::TestWithParam<CutCase> {};

// Cuts the package at every byte offset, from the full size down to nothing.
TEST_P(PackageTruncation, EveryCutIsNamed) {
  const CutCase& c = GetParam();
  PackageSpec plan = fixture::SmallSpec(c.records);
  plan.sizeCheck = c.sizeCheck;
  BuiltPackage built = BuildPackage(plan);
  const auto table = ParseSizeTable(FormatSizeTable(built.entries), "sizes");
  fixture::TempDir dir;
  const std::string path = dir / "setup.exe";
  fixture::WriteFile(path, built.bytes);
  ASSERT_TRUE(Verify(path, &table).sound);

  const size_t headerEnd = built.entries[0].offset;
  std::set<size_t> boundaries;  // where a package can end without anything saying otherwise
  for (size_t i = 3; i < built.entries.size(); ++i) boundaries.insert(built.entries[i].offset);

  for (size_t cut = built.bytes.size(); cut-- > 0;) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    Verdict v = Verify(path, c.withSizeTable ? &table : nullptr);
    SCOPED_TRACE("cut at " + std::to_string(cut) + ": " + v.fault);
    if (cut < 64 + 12) {
      EXPECT_NE(v.fault.find("no launcher overlay offset marker"), std::string::npos);
    } else if (cut < built.overlayOffset) {
      EXPECT_NE(v.fault.find("lies beyond the end of the file"), std::string::npos);
    } else if (cut < headerEnd) {
      EXPECT_NE(v.fault.find("truncated: the file ends inside the overlay header"), std::string::npos);
    } else if (c.sizeCheck) {
      EXPECT_NE(v.fault.find("package file shorter than its size check"), std::string::npos);
    } else if (!c.withSizeTable && boundaries.count(cut)) {
      // Entry records end where the file ends: nothing tells that more were meant to follow.
      EXPECT_TRUE(v.sound);
    } else {
      EXPECT_NE(v.fault.find("truncated"), std::string::npos);
    }
    if (HasFailure()) return;  // one cut's story is enough
  }
}

const CutCase kCuts[] = {
    {"RecordsNoSizeCheck", true, false, false},
    {"RawNoSizeCheckWithSizeTable", false, false, true},
    {"RecordsSizeCheck", true, true, false},
};
INSTANTIATE_TEST_SUITE_P(Packages, PackageTruncation, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

// Changes one byte of the overlay at a time. A verdict of sound must be true: every entry
// then comes back exactly as it went in.
TEST(PackageCorruption, SingleByteChangesAreNamedOrHarmless) {
  for (bool records : {true, false}) {
    SCOPED_TRACE(records ? "records" : "raw");
    PackageSpec plan = fixture::SmallSpec(records);
    BuiltPackage built = BuildPackage(plan);
    const auto table = ParseSizeTable(FormatSizeTable(built.entries), "sizes");
    const auto originals = Originals(plan);
    fixture::TempDir dir;
    const std::string path = dir / "setup.exe";
    fixture::WriteFile(path, built.bytes);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);

    std::mt19937 random(records ? 1 : 2);
    size_t faults = 0, harmless = 0;
    const size_t overlay = built.overlayOffset, size = built.bytes.size();
    // Every overlay byte once, each with a random change.
    for (size_t at = overlay; at < size; ++at) {
      const uint8_t changed = built.bytes[at] ^ static_cast<uint8_t>(1 + random() % 255);
      ASSERT_EQ(pwrite(fd, &changed, 1, static_cast<off_t>(at)), 1);
      Verdict v = Verify(path, records ? nullptr : &table);
      ASSERT_EQ(pwrite(fd, &built.bytes[at], 1, static_cast<off_t>(at)), 1);

      SCOPED_TRACE("byte " + std::to_string(at) + " changed to " + std::to_string(changed));
      if (v.sound) {
        ++harmless;
        ASSERT_EQ(v.outputs.size(), originals.size());
        for (size_t i = 0; i < originals.size(); ++i) ASSERT_TRUE(v.outputs[i].bytes == originals[i]) << "entry " << i;
      } else {
        ++faults;
        ASSERT_TRUE(NamesAKnownFault(v.fault)) << v.fault;
      }
    }
    close(fd);
    // Most of a package is compressed data: nearly every change there must be caught.
    EXPECT_GT(faults, 4 * harmless);
  }
}

// The launcher holds the script in a block of the header's size + 1: verify names a header
// that says anything but the script's true size, and stops reading where the block ends.
TEST(PackageCorruption, HeaderSizesOfMemoryEntriesMustBeTrue) {
  PackageSpec plan = fixture::SmallSpec(false);
  BuiltPackage built = BuildPackage(plan);
  const uint32_t n = static_cast<uint32_t>(plan.script.data.size());
  struct Case {
    uint32_t headerSays;
    std::string says;
  } cases[] = {{n - 1, "size mismatch: header says " + std::to_string(n - 1) + ", got " + std::to_string(n)},
               {n / 2, "size mismatch: header says " + std::to_string(n / 2) + ", got more than " + std::to_string(n / 2 + 1)},
               {n + 1, "size mismatch: header says " + std::to_string(n + 1) + ", got " + std::to_string(n)}};
  fixture::TempDir dir;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = built.bytes;
    SetLe32(&bytes[built.overlayOffset + kHeaderEntrySizes + 4 * kSizeScriptUncompressed], c.headerSays);
    fixture::WriteFile(dir / "setup.exe", bytes);
    Verdict v = Verify(dir / "setup.exe", nullptr);
    EXPECT_NE(v.fault.find("entry 1 (script) at offset"), std::string::npos) << v.fault;
    EXPECT_NE(v.fault.find(c.says), std::string::npos) << v.fault;
    EXPECT_LE(v.outputs[1].bytes.size(), c.headerSays + 1u);
  }
}

}  // namespace
