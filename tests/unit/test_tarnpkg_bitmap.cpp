// .bmp files to bitmap entries and back: the entry is the picture the launcher paints (no
// file header, pixel rows right behind the colour table), and build refuses a file the
// launcher could not show.
#include <gtest/gtest.h>

#include "support/package_fixture.h"
#include "tools/tarnpkg/bitmap.h"
#include "launcher/package/byte_order.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

// The same bytes are checked in both directions: dropping the first kBmpFileHeaderSize bytes gives
// the entry, and rebuilding that header from the entry alone gives the file again. The 9 by -4
// case has a negative height, which marks rows stored top down.
TEST(BitmapEntry, DropsTheFileHeaderAndPutsItBack) {
  struct Case {
    int32_t width, height;
    uint16_t bits;
  } cases[] = {{300, 110, 4}, {7, 3, 1}, {5, 5, 8}, {3, 2, 24}, {9, -4, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits));
    const std::vector<uint8_t> file = fixture::BmpFile(c.width, c.height, c.bits);
    const std::vector<uint8_t> entry = BitmapEntryFromBmpFile(file, "splash.bmp");
    // The comparison runs as long as the entry does, so a truncated entry would pass here; the
    // size check after it catches that.
    EXPECT_TRUE(std::equal(entry.begin(), entry.end(), file.begin() + kBmpFileHeaderSize));
    EXPECT_EQ(entry.size(), file.size() - kBmpFileHeaderSize);
    EXPECT_EQ(BmpFileFromBitmapEntry(entry), file);
  }
}

TEST(BitmapEntry, MovesPixelRowsThatTheFileKeepsApart) {
  // The ten gap bytes lie between colour table and pixel rows, so the spaced file has to give the
  // packed file's entry.
  const std::vector<uint8_t> spaced = fixture::BmpFile(8, 4, 4, /*gap=*/10);
  const std::vector<uint8_t> packed = fixture::BmpFile(8, 4, 4);
  EXPECT_EQ(BitmapEntryFromBmpFile(spaced, "spaced.bmp"),
            std::vector<uint8_t>(packed.begin() + kBmpFileHeaderSize, packed.end()));
  // bfOffBits 0 means right behind the colour table.
  std::vector<uint8_t> zero = packed;
  SetLe32(&zero[10], 0);
  EXPECT_EQ(BitmapEntryFromBmpFile(zero, "zero.bmp").size(), packed.size() - kBmpFileHeaderSize);
}

TEST(BitmapEntry, RefusesWhatTheLauncherCouldNotShow) {
  // Each spoiler damages one property of a picture accepted above. The info header starts at 14,
  // so 14 + 4 is its width and 14 + 16 its compression; 14 + 40 + 8 points two four-byte colours
  // into the table.
  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&);
  } cases[] = {
      {"no BM signature", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
      {"shorter than its headers", [](std::vector<uint8_t>& f) { f.resize(40); }},
      {"pixel rows cut short", [](std::vector<uint8_t>& f) { f.pop_back(); }},
      {"pixel offset inside the colour table", [](std::vector<uint8_t>& f) { SetLe32(&f[10], 14 + 40 + 8); }},
      {"pixel offset past the end", [](std::vector<uint8_t>& f) { SetLe32(&f[10], static_cast<uint32_t>(f.size())); }},
      {"run-length compressed", [](std::vector<uint8_t>& f) { SetLe32(&f[14 + 16], 2); }},
      {"width 0", [](std::vector<uint8_t>& f) { SetLe32(&f[14 + 4], 0); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = fixture::BmpFile(8, 4, 4);
    c.spoil(file);
    try {
      BitmapEntryFromBmpFile(file, "splash.bmp");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.exitCode(), kExitFault) << c.what;
      EXPECT_EQ(std::string(e.what()).rfind("splash.bmp: ", 0), 0u) << c.what << ": " << e.what();
    }
  }
  // A bad entry is answered with an empty vector here, not with a ToolError.
  EXPECT_TRUE(BmpFileFromBitmapEntry(std::vector<uint8_t>(60, 0)).empty());
}

}  // namespace
