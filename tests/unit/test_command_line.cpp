// Guards the launcher's reading of its command line: where the program name ends and the
// command tail begins, which first words set Silent and ShowBackground, and the relaunch
// marker (0x7F, a number, a space, a path): the offset it adds, the path it copies, the tail it
// cuts, and that it never writes past the package path or reads past the line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/abi/engine_interface.h"
#include "launcher/abi/command_line.h"

namespace {

struct TailCase {
  const char* line;
  const char* tail;
  int silent;
  int showBackground;
};

const TailCase kTailCases[] = {
    // A quoted name keeps its spaces; the spaces behind it are skipped; /s is Silent.
    {"\"C:\\Program Files\\Setup Kit\\pkg.exe\"   /s", "/s", 1, 0},
    // A tab does not end an unquoted name: the whole line is the name, no option is seen.
    {"C:\\pkg.exe\t/S", "", 0, 0},
    {"pkg.exe /M4", "/M4", 0, 1},
    {"pkg.exe /m4 /S", "/m4 /S", 0, 1},
    {"pkg.exe /M5", "/M5", 0, 0},
    {"pkg.exe /M", "/M", 0, 0},
    {"pkg.exe /S /M4", "/S /M4", 1, 0},
    {"pkg.exe /Sxyz", "/Sxyz", 1, 0},
    // Only the first word counts.
    {"pkg.exe abc /S", "abc /S", 0, 0},
    {"pkg.exe", "", 0, 0},
    // A quote that never closes: the name runs to the end.
    {"\"C:\\pkg.exe /S", "", 0, 0},
    // The closing quote is stepped over even when no space follows it.
    {"\"C:\\a b\\pkg.exe\"/S", "/S", 1, 0},
};

TEST(CommandTail, NameEndsWhereTheLauncherSaysAndTheFirstWordSetsOptions) {
  for (const TailCase& c : kTailCases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    char* tail = FindCommandTail(line.data());
    // The tail points into the process's own line: the engine gets that very buffer.
    ASSERT_GE(tail, line.data());
    ASSERT_LE(tail, line.data() + line.size());
    EXPECT_STREQ(tail, c.tail);
    int32_t silent = 0, showBackground = 0;
    ParseOptions(tail, &silent, &showBackground);
    EXPECT_EQ(silent, c.silent);
    EXPECT_EQ(showBackground, c.showBackground);
  }
}

// The package path buffer followed by guard bytes that must stay untouched.
struct PathBuffer {
  char path[kPackagePathSize];
  unsigned char guard[32];
};

class RelaunchMarker : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&buffer, 0xCC, sizeof buffer);
    std::strcpy(buffer.path, kOwnPath);
  }
  void ExpectGuardIntact() {
    for (unsigned char g : buffer.guard) ASSERT_EQ(g, 0xCC) << "written past the package path";
  }

  static constexpr const char* kOwnPath = "Z:\\build\\launcher.exe";
  static constexpr uint32_t kBuiltIn = 14848;
  PathBuffer buffer;
  uint32_t offset = kBuiltIn;
};

TEST_F(RelaunchMarker, NumberMovesTheOverlayPathReplacesThePackageAndTheTailEndsAtTheMarker) {
  char tail[] = "abc\x7f" "1000 C:\\dir with spaces\\pkg.exe";
  EXPECT_EQ(ApplyRelaunchMarker(tail, &offset, buffer.path, kPackagePathSize), kRelaunchApplied);
  EXPECT_STREQ(tail, "abc");
  EXPECT_EQ(offset, kBuiltIn + 1000);
  EXPECT_STREQ(buffer.path, "C:\\dir with spaces\\pkg.exe");
  ExpectGuardIntact();
}

TEST_F(RelaunchMarker, WithoutMarkerNothingChanges) {
  char tail[] = "/S abc 1000 C:\\pkg.exe";
  EXPECT_EQ(ApplyRelaunchMarker(tail, &offset, buffer.path, kPackagePathSize), kRelaunchNone);
  EXPECT_STREQ(tail, "/S abc 1000 C:\\pkg.exe");
  EXPECT_EQ(offset, kBuiltIn);
  EXPECT_STREQ(buffer.path, kOwnPath);
}

TEST_F(RelaunchMarker, DigitsWithoutPathKeepTheLaunchersOwnFileAndReadNothingBeyondTheLine) {
  // What follows the line's terminator must never be taken for a delimiter and a path.
  char line[] = "/S \x7f" "12\0 C:\\beyond\\the\\end.exe";
  EXPECT_EQ(ApplyRelaunchMarker(line, &offset, buffer.path, kPackagePathSize), kRelaunchApplied);
  EXPECT_STREQ(line, "/S ");
  EXPECT_EQ(offset, kBuiltIn + 12);
  EXPECT_STREQ(buffer.path, kOwnPath);
}

TEST_F(RelaunchMarker, PathThatDoesNotFitIsRefusedAndCutInsideTheBuffer) {
  const uint32_t longest = kPackagePathSize - 1;  // 319 characters and the terminator
  for (uint32_t length : {longest, longest + 1, 1000u}) {
    SCOPED_TRACE(length);
    SetUp();
    std::string path = "C:\\" + std::string(length - 3, 'p');
    std::string line = std::string("\x7f") + "0 " + path;
    int result = ApplyRelaunchMarker(line.data(), &offset, buffer.path, kPackagePathSize);
    EXPECT_EQ(result, length <= longest ? kRelaunchApplied : kRelaunchTooLong);
    EXPECT_EQ(std::string(buffer.path), path.substr(0, longest));
    ExpectGuardIntact();
  }
}

TEST_F(RelaunchMarker, EveryCharacterOfTheNumberCountsAsItsCodeMinus48AndTheSumWraps) {
  struct {
    const char* number;
    uint32_t expected;  // the built-in offset plus the number, modulo 2^32
  } cases[] = {
      {"1a", kBuiltIn + 10 + ('a' - 48)},
      {"-1", kBuiltIn + ('-' - 48) * 10 + 1},          // '-' is no sign: (45 - 48) * 10 + 1
      {"\xff", kBuiltIn - 49},                          // 0xFF is -1 as a signed byte
      {"4294967295", kBuiltIn - 1},                     // 2^32 - 1
      {"99999999999", (kBuiltIn + 1215752191u)},        // 99999999999 mod 2^32 = 1215752191
      {"", kBuiltIn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    SetUp();
    offset = kBuiltIn;
    std::string line = std::string("\x7f") + c.number + " C:\\pkg.exe";
    EXPECT_EQ(ApplyRelaunchMarker(line.data(), &offset, buffer.path, kPackagePathSize),
              kRelaunchApplied);
    EXPECT_EQ(offset, c.expected);
    EXPECT_STREQ(buffer.path, "C:\\pkg.exe");
  }
}

}  // namespace
