// Guards tarnpkg's edits of a package's PE image: the manifest's execution level rewritten in
// place (same size, the rest of the image untouched, refused when the launcher's attribute is
// missing or twice there), and the PE checksum (a hand-computed vector with a carry and an odd
// length; the stored field does not count). The build check compares the checksum of real
// packages with pefile's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tarnpkg/pe_image.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

const std::string kManifest =
    "<x><requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/></x>";

TEST(PeImage, ExecutionLevelRewrittenInPlace) {
  struct Case {
    ExecutionLevel level;
    const char* attribute;
  } cases[] = {
      {ExecutionLevel::kAsInvoker, "level=\"asInvoker\"           "},
      {ExecutionLevel::kHighestAvailable, "level=\"highestAvailable\"    "},
      {ExecutionLevel::kRequireAdministrator, "level=\"requireAdministrator\""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = Bytes("MZ..." + kManifest + "...");
    SetExecutionLevel(&image, c.level, "l.exe");
    std::string expected = kManifest;
    expected.replace(expected.find("level="), std::string(c.attribute).size(), c.attribute);
    EXPECT_EQ(std::string(image.begin(), image.end()), "MZ..." + expected + "...") << c.attribute;
  }
}

TEST(PeImage, ExecutionLevelNeedsTheAttributeOnce) {
  for (const std::string& text : {std::string("MZ no manifest"), kManifest + kManifest,
                                  std::string("level=\"asInvoker\"")}) {
    std::vector<uint8_t> image = Bytes(text), before = image;
    try {
      SetExecutionLevel(&image, ExecutionLevel::kAsInvoker, "l.exe");
      ADD_FAILURE() << text;
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find("l.exe"), std::string::npos);
    }
    EXPECT_EQ(image, before);
  }
}

// 0x9D bytes: a DOS header pointing at a PE32 header at 0x40, the checksum field (0x98)
// holding junk, two 0xFFFF words (a carry folded back) and an odd last byte.
std::vector<uint8_t> TinyImage() {
  std::vector<uint8_t> image(0x9D, 0);
  image[0] = 'M', image[1] = 'Z', image[0x3C] = 0x40;
  image[0x40] = 'P', image[0x41] = 'E', image[0x58] = 0x0B, image[0x59] = 0x01;
  for (int i = 0x60; i < 0x64; ++i) image[i] = 0xFF;
  image[0x98] = 0x12, image[0x99] = 0x34, image[0x9A] = 0x56, image[0x9B] = 0x78;
  image[0x9C] = 0x7F;
  return image;
}

TEST(PeImage, Checksum) {
  std::vector<uint8_t> image = TinyImage();
  // 0x5A4D + 0x0040 + 0x4550 + 0x010B + 0xFFFF + 0xFFFF + 0x007F folded, + 0x9D bytes.
  EXPECT_EQ(PeChecksum(image), 0xA204u);
  SetPeChecksum(&image);
  EXPECT_EQ(image[0x98] | image[0x99] << 8 | image[0x9A] << 16 | image[0x9B] << 24, 0xA204);
  EXPECT_EQ(PeChecksum(image), 0xA204u);
}

// A package too large for memory is summed in pieces: every split point, odd ones and those
// inside the checksum field included, gives the sum of the whole.
TEST(PeImage, ChecksumInPiecesIsTheWholeFilesSum) {
  const std::vector<uint8_t> image = TinyImage();
  for (size_t split = 0; split <= image.size(); ++split) {
    PeChecksumStream stream(image);
    stream.Add(image.data(), split);
    stream.Add(image.data() + split, image.size() - split);
    EXPECT_EQ(stream.Sum(), 0xA204u) << "split at " << split;
  }
}

TEST(PeImage, ChecksumNeedsA32BitImage) {
  std::vector<uint8_t> notPe = TinyImage(), pe64 = TinyImage(), cut = TinyImage();
  notPe[0x41] = 'X';
  pe64[0x59] = 0x02;  // PE32+
  cut.resize(0x9B);
  for (const auto& image : {notPe, pe64, cut}) {
    EXPECT_FALSE(IsPe32Image(image));
    EXPECT_THROW(PeChecksum(image), ToolError);
  }
  EXPECT_TRUE(IsPe32Image(TinyImage()));
}

}  // namespace
