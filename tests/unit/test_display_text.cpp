// DisplayString finds the three strings of the display text without reading past its
// 256-byte buffer, whatever the header put there.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "launcher/package/display_text.h"

namespace {

// The buffer sits in front of non-zero guard bytes: a scan that runs past it would return
// them as a string.
struct GuardedText {
  char bytes[kDisplayTextSize + 16];
  explicit GuardedText(const char* text, size_t length) {
    memset(bytes, 'G', sizeof bytes);
    bytes[sizeof bytes - 1] = 0;
    memset(bytes, 0, kDisplayTextSize);
    memcpy(bytes, text, length);
  }
  std::string At(int index) const { return DisplayString(bytes, index); }
};

TEST(DisplayString, FindsFaceTitleAndStatus) {
  const char text[] = "MS Sans Serif\0Tarn Product\0Initializing Tarn Installation Wizard...";
  GuardedText t(text, sizeof text);
  EXPECT_EQ("MS Sans Serif", t.At(kTextFontFace));
  EXPECT_EQ("Tarn Product", t.At(kTextTitle));
  EXPECT_EQ("Initializing Tarn Installation Wizard...", t.At(kTextStatus));
}

TEST(DisplayString, EmptyAndMissingStrings) {
  GuardedText none("", 0);  // DisplayTextLength 0: all three empty
  for (int i = 0; i < 3; ++i) EXPECT_EQ("", none.At(i));
  const char faceOnly[] = "Face";  // no title, no status: the zeroed rest gives empties
  GuardedText f(faceOnly, 4);
  EXPECT_EQ("Face", f.At(kTextFontFace));
  EXPECT_EQ("", f.At(kTextTitle));
  EXPECT_EQ("", f.At(kTextStatus));
}

TEST(DisplayString, NeverReadsPastTheBuffer) {
  std::string full(kDisplayTextSize, 'A');  // not one terminator in the whole buffer
  GuardedText unterminated(full.data(), full.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ("", unterminated.At(i)) << i;

  // 255 header bytes of face: its terminator is the buffer's last byte, nothing follows.
  std::string longFace(kDisplayTextSize - 1, 'F');
  GuardedText face(longFace.data(), longFace.size());
  EXPECT_EQ(longFace, face.At(kTextFontFace));
  EXPECT_EQ("", face.At(kTextTitle));
  EXPECT_EQ("", face.At(kTextStatus));

  // Title terminated by the buffer's last byte, status would start behind the buffer.
  std::string text = "F" + std::string(1, '\0') + std::string(kDisplayTextSize - 3, 'T');
  GuardedText title(text.data(), text.size());
  EXPECT_EQ(std::string(kDisplayTextSize - 3, 'T'), title.At(kTextTitle));
  EXPECT_EQ("", title.At(kTextStatus));
}

}  // namespace
