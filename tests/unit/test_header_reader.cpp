// Guards ReadOverlayHeader on real file bytes: every field lands in its place in the shared
// state block, the file is left at the first byte of the bitmap entry, a file that ends inside
// the header is refused, the display text buffer always ends in a terminator without anything
// read or written past it, and flag bit 30 sets ShowBackground as "/M4" does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/abi/engine_interface.h"
#include "launcher/abi/shared_state.h"
#include "launcher/package/header_reader.h"

namespace {

const char kFace[] = "MS Sans Serif";
const char kTitle[] = "Tarn Reference Product Installation v1.0";
const char kStatus[] = "Initializing Tarn Installation Wizard...";
const uint32_t kFlags = 0x40011109;  // bits 0, 3, 8, 12, 16 and 30
const int16_t kGradient[6] = {-1, 2, 300, -32768, 32767, 6};
const uint8_t kAux[8] = {1, 2, 3, 4, 0xFE, 6, 7, 8};

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(v & 0xFF);
  out.push_back(v >> 8);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// The header as a package writer lays it out, field by field from the byte map.
std::vector<uint8_t> Header(uint32_t flags, const std::string& text, int textLength = -1) {
  std::vector<uint8_t> h;
  h.push_back(0);                                  //  0 reserved
  Put32(h, flags);                                 //  1 HeaderFlags
  for (int16_t g : kGradient) Put16(h, g);         //  5 Gradient
  h.insert(h.end(), kAux, kAux + 8);               // 17 AuxData
  for (uint32_t i = 0; i < 16; ++i) Put32(h, 0x01000000u * i + 0x10000u + i);  // 25 EntrySizes
  h.push_back(0);                                  // 89 FontCharSet
  h.push_back(8);                                  // 90 FontPointSize
  h.push_back(static_cast<uint8_t>(textLength < 0 ? text.size() : textLength));  // 91
  h.insert(h.end(), text.begin(), text.end());     // 92 display text
  return h;
}

std::string ReferenceText() {
  return std::string(kFace, sizeof kFace) + std::string(kTitle, sizeof kTitle) +
         std::string(kStatus, sizeof kStatus);
}

class HeaderReader : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&SharedState, 0, sizeof SharedState);
    std::memset(text, 0xCC, sizeof text);
  }
  void TearDown() override {
    if (file != HFILE_ERROR) _lclose(file);
    if (!path.empty()) std::remove(path.c_str());
  }
  // Writes bytes to a file and opens it at its start, as start-up does after its seek.
  void Open(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/tarn-header-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    path = name;
    file = _lopen(name, OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
  }
  LONG Position() { return _llseek(file, 0, FILE_CURRENT); }
  void ExpectGuardIntact() {
    for (size_t i = kDisplayTextSize; i < sizeof text; ++i)
      ASSERT_EQ(static_cast<uint8_t>(text[i]), 0xCC) << "written past the display text buffer";
  }

  std::string path;
  HFILE file = HFILE_ERROR;
  char text[kDisplayTextSize + 32];  // the buffer and guard bytes behind it
};

TEST_F(HeaderReader, ReferenceHeaderFillsTheBlockAndLeavesTheFileAtTheBitmapEntry) {
  ASSERT_EQ(ReferenceText().size(), 96u);
  std::vector<uint8_t> bytes = Header(kFlags, ReferenceText());
  bytes.insert(bytes.end(), {0x50, 0x4B, 0x03, 0x04});  // the bitmap entry begins here
  Open(bytes);

  ASSERT_EQ(ReadOverlayHeader(file, text), kHeaderReadOk);
  EXPECT_EQ(Position(), 188);
  EXPECT_EQ(SharedState.HeaderFlags, kFlags);
  EXPECT_EQ(0, std::memcmp(SharedState.Gradient, kGradient, sizeof kGradient));
  EXPECT_EQ(0, std::memcmp(SharedState.AuxData, kAux, sizeof kAux));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(SharedState.EntrySizes[i], 0x01000000u * i + 0x10000u + i);
  EXPECT_EQ(SharedState.FontCharSet, 0);
  EXPECT_EQ(SharedState.FontPointSize, 8);
  EXPECT_EQ(SharedState.DisplayTextLength, 96);
  EXPECT_EQ(SharedState.DisplayText, text);
  EXPECT_STREQ(text, kFace);
  EXPECT_STREQ(text + sizeof kFace, kTitle);
  EXPECT_STREQ(text + sizeof kFace + sizeof kTitle, kStatus);
  ExpectGuardIntact();
}

TEST_F(HeaderReader, FileEndingInsideTheHeaderIsRefused) {
  const std::vector<uint8_t> full = Header(kFlags, ReferenceText());
  // Inside each group of fields, at group boundaries, and inside the display text.
  for (size_t cut : {0, 1, 3, 5, 16, 17, 25, 88, 89, 91, 92, 150, 187}) {
    SCOPED_TRACE(cut);
    TearDown();
    SetUp();
    Open(std::vector<uint8_t>(full.begin(), full.begin() + cut));
    EXPECT_EQ(ReadOverlayHeader(file, text), kHeaderReadShort);
    ExpectGuardIntact();
  }
}

TEST_F(HeaderReader, DisplayTextWithoutTerminatorEndsInsideTheBuffer) {
  for (int length : {5, 255}) {
    SCOPED_TRACE(length);
    TearDown();
    SetUp();
    std::vector<uint8_t> bytes = Header(0, std::string(length, 'A'));
    bytes.insert(bytes.end(), {'X', 'Y', 'Z', 0});  // the next entry, not part of the text
    Open(bytes);
    ASSERT_EQ(ReadOverlayHeader(file, text), kHeaderReadOk);
    EXPECT_EQ(std::string(text), std::string(length, 'A'));
    EXPECT_EQ(Position(), 92 + length);
    ExpectGuardIntact();
  }
}

TEST_F(HeaderReader, FlagBit30SetsShowBackgroundAndAClearBitLeavesIt) {
  struct {
    uint32_t flags;
    int32_t before;  // ShowBackground as the command line left it
    int32_t after;
  } cases[] = {{0x40000000, 0, 1}, {0xBFFFFFFF, 0, 0}, {0, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    TearDown();
    SetUp();
    SharedState.ShowBackground = c.before;
    Open(Header(c.flags, ""));
    ASSERT_EQ(ReadOverlayHeader(file, text), kHeaderReadOk);
    EXPECT_EQ(SharedState.ShowBackground, c.after);
    EXPECT_EQ(SharedState.Silent, 0);
  }
}

}  // namespace
