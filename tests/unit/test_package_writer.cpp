// The package writer against the byte map of overlay_header.h: every header field at its
// offset, both entry layouts as the extractor expects them (checked with zlib, not with the
// launcher's own decoder), the size table, reproducible output, and the inputs it refuses
// because the launcher could not run the package.
#include <gtest/gtest.h>
#include <zlib.h>

#include "support/package_fixture.h"
#include "launcher/package/byte_order.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

// Inflates one entry's compressed bytes and returns what they hold. The buffer has one byte more
// than expected, so a stream that yields an extra byte gives a longer result and fails the
// caller's comparison, and an empty entry still has a real output buffer.
std::vector<uint8_t> ZlibInflateRaw(const uint8_t* data, size_t size, size_t expected) {
  std::vector<uint8_t> out(expected + 1);
  z_stream z{};
  // Negative window bits make zlib expect bare deflate data with a 32 KB window, without the zlib
  // header and checksum; a positive value would reject these entries.
  inflateInit2(&z, -15);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "the stream must fill its entry exactly";
  // Trimming to what was really produced lets the caller's vector comparison check the length as
  // well as the bytes.
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// CRC-32 of the uncompressed bytes, as both layouts store it; an empty entry gives 0.
uint32_t Crc(const std::vector<uint8_t>& data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// Reads a size from the package bytes themselves, not from the builder's report, so the two can be
// compared. Index 3, for example, lies 12 bytes into the size array.
uint32_t Size(const std::vector<uint8_t>& p, uint32_t overlay, int index) {
  return GetLe32(&p[overlay + kHeaderEntrySizes + 4 * index]);
}

TEST(PackageWriter, HeaderFieldsLandAtTheirOffsets) {
  PackageSpec plan = fixture::SmallSpec(true);
  HeaderFields& h = plan.header;
  h.flags = 0x40011103;
  // The values cover both ends of the signed 16-bit range, and 300 (0x012C) has two different
  // bytes, so a lost sign or swapped byte order shows.
  const int16_t gradient[6] = {-1, 2, -32768, 32767, 0, 300};
  std::copy(gradient, gradient + 6, h.gradient);
  for (int i = 0; i < 8; ++i) h.auxData[i] = static_cast<uint8_t>(0xA0 + i);
  h.fontCharSet = 204;
  h.fontPointSize = 11;
  h.fontFace = "Face";
  h.title = "Title";
  h.status = "";
  // Indexes 3 and 10 are the caller's to set and must pass through unchanged, while 4 to 9 are
  // left alone here and must come out as zero.
  h.engineSizes[3] = 0x11111111;
  h.engineSizes[10] = 0xFFFFFFFF;
  BuiltPackage built = BuildPackage(plan);
  const std::vector<uint8_t>& p = built.bytes;
  const uint32_t o = built.overlayOffset;

  ASSERT_EQ(o, plan.launcher.size());
  EXPECT_EQ(p[o + kHeaderReserved], 0);
  EXPECT_EQ(GetLe32(&p[o + kHeaderFlags]), 0x40011103u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(static_cast<int16_t>(GetLe16(&p[o + kHeaderGradient + 2 * i])), gradient[i]);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[o + kHeaderAuxData + i], 0xA0 + i);
  EXPECT_EQ(p[o + kHeaderFontCharSet], 204);
  EXPECT_EQ(p[o + kHeaderFontPointSize], 11);
  const char text[] = "Face\0Title\0";  // and the empty status text's terminator
  // The length byte counts the terminators too: 4 + 1 for the face, 5 + 1 for the title and 1 for
  // the empty status make 12, which is sizeof text because the literal adds its own final NUL.
  ASSERT_EQ(p[o + kHeaderDisplayTextLength], sizeof text);
  EXPECT_EQ(0, std::memcmp(&p[o + kHeaderDisplayText], text, sizeof text));

  EXPECT_EQ(Size(p, o, 3), 0x11111111u);
  EXPECT_EQ(Size(p, o, 10), 0xFFFFFFFFu);
  for (int i : {4, 5, 6, 7, 8, 9}) EXPECT_EQ(Size(p, o, i), 0u) << "index " << i;
  EXPECT_EQ(Size(p, o, kSizeBitmapStored), built.entries[0].storedSize);
  EXPECT_EQ(Size(p, o, kSizeBitmapUncompressed), plan.bitmap->data.size());
  EXPECT_EQ(Size(p, o, kSizeScriptUncompressed), plan.script.data.size());
  EXPECT_EQ(Size(p, o, kSizeScriptStored), built.entries[1].storedSize);
  EXPECT_EQ(Size(p, o, kSizeEngineStored), built.entries[2].storedSize);
  EXPECT_EQ(Size(p, o, kSizeFourthStored), built.entries[3].storedSize);
  EXPECT_EQ(Size(p, o, kSizeFourthUncompressed), 0u);  // the fourth entry is empty
  // The package size counts from the start of the file, launcher included, not from the overlay.
  EXPECT_EQ(Size(p, o, kSizePackageFile), p.size());
}

// Walks the entries by the header's sizes (and the builder's report past the fourth), as
// the launcher and an engine would, and checks each layout field by field.
class PackageWriterLayouts : public ::testing::TestWithParam<bool> {};

TEST_P(PackageWriterLayouts, EntriesFollowTheHeaderBackToBack) {
  const bool records = GetParam();
  PackageSpec plan = fixture::SmallSpec(records);
  BuiltPackage built = BuildPackage(plan);
  const std::vector<uint8_t>& p = built.bytes;
  const uint32_t o = built.overlayOffset;
  const std::vector<const EntrySource*> sources = {&*plan.bitmap, &plan.script, &plan.engine,
                                                   &plan.further[0], &plan.further[1]};
  // The header has stored sizes for the first four entries only, so the fifth has to come from the
  // builder's report.
  const uint32_t headerStored[] = {Size(p, o, kSizeBitmapStored), Size(p, o, kSizeScriptStored),
                                   Size(p, o, kSizeEngineStored), Size(p, o, kSizeFourthStored),
                                   built.entries[4].storedSize};

  // The first entry starts right after the display text, whose length varies, so its offset can't
  // be a constant.
  size_t at = o + kHeaderFixedSize + p[o + kHeaderDisplayTextLength];
  ASSERT_EQ(built.entries.size(), sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const std::vector<uint8_t>& data = sources[i]->data;
    const uint32_t stored = headerStored[i];
    ASSERT_EQ(built.entries[i].offset, at);
    ASSERT_EQ(built.entries[i].storedSize, stored);
    // Stops the test before the reads below could run past the package on a wrong size.
    ASSERT_LE(at + stored, p.size());
    const uint8_t* e = &p[at];
    if (records) {
      const std::string& name = sources[i]->name;
      EXPECT_EQ(GetLe32(e), static_cast<uint32_t>(kRecordSignature));
      EXPECT_EQ(GetLe16(e + 4), kRecordVersion);
      EXPECT_EQ(GetLe16(e + 6), kRecordGeneralFlags);
      EXPECT_EQ(GetLe16(e + 8), kRecordMethodDeflate);
      EXPECT_EQ(GetLe16(e + 10), kRecordDosTime);
      EXPECT_EQ(GetLe16(e + 12), kRecordDosDate);
      EXPECT_EQ(GetLe32(e + kRecordCrcOffset), Crc(data));
      EXPECT_EQ(GetLe32(e + 22), data.size());
      ASSERT_EQ(GetLe16(e + kRecordNameLengthOffset), name.size());
      EXPECT_EQ(GetLe16(e + 28), 0) << "no extra field";
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 30), name.size()), name);
      // A record's stored size covers its 30-byte header, the name and the compressed data. With a
      // 5-byte name and 100 bytes stored, 65 are compressed data.
      const uint32_t c = stored - kRecordHeaderSize - static_cast<uint32_t>(name.size());
      EXPECT_EQ(GetLe32(e + 18), c);
      EXPECT_EQ(ZlibInflateRaw(e + 30 + name.size(), c, data.size()), data);
    } else {
      // A raw entry has no header: the compressed data comes first and the CRC follows it, so the
      // stored size less the trailer gives both the data's length and the CRC's place.
      const uint32_t c = stored - kRawTrailerSize;
      EXPECT_EQ(GetLe32(e + c), Crc(data));
      EXPECT_EQ(ZlibInflateRaw(e, c, data.size()), data);
    }
    at += stored;
  }
  // Ending exactly at the package's size shows that nothing follows the last entry.
  EXPECT_EQ(at, p.size());
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, PackageWriterLayouts, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Records" : "Raw"; });

TEST(PackageWriter, SameInputsGiveSameBytes) {
  PackageSpec plan = fixture::SmallSpec(true);
  // An entry much larger than deflate's 32 KB window makes the compressor's output part of the
  // comparison, beyond what the small entries exercise.
  plan.further.push_back(EntrySource{"big.bin", fixture::MixedBytes(300000, 9)});
  EXPECT_EQ(BuildPackage(plan).bytes, BuildPackage(plan).bytes);
}

TEST(PackageWriter, OptionalPartsLeaveTheirSizesZero) {
  PackageSpec plan = fixture::SmallSpec(true);
  plan.bitmap.reset();
  plan.further.clear();
  plan.sizeCheck = false;
  BuiltPackage built = BuildPackage(plan);
  const uint32_t o = built.overlayOffset;
  for (int i : {kSizeBitmapStored, kSizeBitmapUncompressed, kSizeFourthStored,
                kSizeFourthUncompressed, kSizePackageFile})
    EXPECT_EQ(Size(built.bytes, o, i), 0u) << "index " << i;
  // No bitmap occupies no byte: the script's record follows the header.
  const size_t first = o + kHeaderFixedSize + built.bytes[o + kHeaderDisplayTextLength];
  // The script keeps index 1 even when there is no bitmap, because the bitmap's place in the list
  // stays, with no bytes behind it.
  EXPECT_EQ(built.entries[1].offset, first);
  EXPECT_EQ(GetLe32(&built.bytes[first]), static_cast<uint32_t>(kRecordSignature));
}

TEST(PackageWriter, StampsALauncherWhoseOffsetWasNeverWritten) {
  PackageSpec plan = fixture::SmallSpec(true);
  // The marker starts at byte 64 of the launcher and its 32-bit offset at byte 72. Zero there
  // counts as not yet written and is filled in with the launcher's size, whereas another value
  // that differs from the size is refused, as the appended byte in the next test shows.
  for (int i = 0; i < 4; ++i) plan.launcher[72 + i] = 0;
  BuiltPackage built = BuildPackage(plan);
  EXPECT_EQ(GetLe32(&built.bytes[72]), plan.launcher.size());
}

// Each case breaks one rule in an otherwise valid plan. The text limit comes from the one-byte
// length field, the name limit from the record's 16-bit one, which 65,536 just exceeds.
TEST(PackageWriter, RefusesWhatTheLauncherCouldNotRun) {
  struct Case {
    const char* what;
    void (*spoil)(PackageSpec&);
    const char* message;
  } cases[] = {
      {"display text of 256 bytes",
       [](PackageSpec& s) { s.header.title = std::string(256 - 3 - s.header.fontFace.size() - s.header.status.size(), 'x'); },
       "at most 255"},
      {"NUL inside a text", [](PackageSpec& s) { s.header.title = std::string("a\0b", 3); }, "NUL"},
      {"launcher without marker", [](PackageSpec& s) { s.launcher[64] = 'X'; }, "no overlay offset marker"},
      {"launcher with two markers",
       [](PackageSpec& s) { std::copy(s.launcher.begin() + 64, s.launcher.begin() + 76, s.launcher.begin() + 100); },
       "more than one"},
      {"launcher offset not its size", [](PackageSpec& s) { s.launcher.push_back(0); }, "would not find"},
      {"record name over 65,535 bytes", [](PackageSpec& s) { s.engine.name.assign(65536, 'n'); }, "65,535"},
  };
  for (const Case& c : cases) {
    // A fresh plan for each case keeps one case's damage out of the next.
    PackageSpec plan = fixture::SmallSpec(true);
    c.spoil(plan);
    try {
      BuildPackage(plan);
      // Reaching this line means the bad plan was accepted; the failure is recorded and the
      // remaining cases still run.
      ADD_FAILURE() << c.what << ": built";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.exitCode(), kExitFault) << c.what;
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // The largest display text that fits is accepted.
  PackageSpec plan = fixture::SmallSpec(true);
  // The 3 stands for the terminators of the three texts. With a 4-byte face and an empty status,
  // the title would be 248 bytes: 248 + 4 + 0 + 3 = 255, one less than the refused case.
  plan.header.title.assign(255 - 3 - plan.header.fontFace.size() - plan.header.status.size(), 'x');
  EXPECT_EQ(BuildPackage(plan).bytes[plan.launcher.size() + kHeaderDisplayTextLength], 255);
}

}  // namespace
