// Guards the texts tarnpkg hands to Windows: which file names an installer may carry (valid
// UTF-8, nothing Windows reserves or drops, no device names), how long a path is in the
// UTF-16 units the engine's wide calls count, and the conversion of the launcher's display
// texts into an ANSI code page, refusing a character the page lacks by its code point.
#include <gtest/gtest.h>

#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace {

TEST(WindowsText, FileNames) {
  struct Case {
    std::string name;
    const char* problem;  // "" = accepted; else a part of the reason
  } cases[] = {
      {"café.txt", ""},
      {"naïve dir", ""},
      {"日本語", ""},
      {"ファイル.txt", ""},
      {"\xF0\x9F\x98\x80 smile.txt", ""},  // U+1F600, outside the BMP
      {".hidden", ""},
      {"a.b.c", ""},
      {"console.txt", ""},
      {"NULL", ""},
      {"COM0", ""},
      {"COM10", ""},
      {"con x.txt", ""},
      {"", "empty"},
      {"caf\xE9.txt", "not valid UTF-8"},           // Latin-1, not UTF-8
      {"caf\xC3", "not valid UTF-8"},               // cut short
      {"\xC0\xAF", "not valid UTF-8"},              // overlong "/"
      {"\xED\xA0\x80", "not valid UTF-8"},          // a surrogate
      {"\xF4\x90\x80\x80", "not valid UTF-8"},      // past U+10FFFF
      {"a\x01" "b", "control character U+0001"},
      {"tab\there", "control character U+0009"},
      {"a<b", "'<'"}, {"a>b", "'>'"}, {"a:b", "':'"}, {"a\"b", "'\"'"}, {"a/b", "'/'"},
      {"a\\b", "'\\'"}, {"a|b", "'|'"}, {"a?b", "'?'"}, {"a*b", "'*'"},
      {"trailing.", "ends in a dot or space"},
      {"trailing ", "ends in a dot or space"},
      {"CON", "device"},
      {"con.txt", "device"},
      {"Nul .tar.gz", "device"},
      {"aux", "device"},
      {"PRN.log", "device"},
      {"COM1", "device"},
      {"lpt9.txt", "device"},
      {"COM\xC2\xB9", "device"},  // COM with a superscript one
  };
  for (const Case& c : cases) {
    std::string problem = WindowsNameProblem(c.name);
    if (!*c.problem) {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
  }
  // A non-ASCII character whose low byte is a reserved one is no reserved character.
  EXPECT_EQ(WindowsNameProblem("\xC4\xBC"), "");  // U+013C, low byte '<'
}

TEST(WindowsText, Utf16Length) {
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("café"), 4u);
  EXPECT_EQ(Utf16Length("日本語"), 3u);  // 9 bytes
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);  // a surrogate pair
}

TEST(WindowsText, DisplayTextsInTheCodePage) {
  struct Case {
    std::string text;
    int codePage;
    std::string stored;  // the bytes, or "" when refused
    const char* refusal;
  } cases[] = {
      {"Café Crème Déjà Vu", 1252, "Caf\xE9 Cr\xE8me D\xE9j\xE0 Vu", nullptr},
      {"\xE2\x82\xAC 5", 1252, "\x80 5", nullptr},  // the euro sign
      {"Łódź", 1250, "\xA3\xF3" "d\x9F", nullptr},
      {"Привет", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2", nullptr},
      {"日本語", 932, "\x93\xFA\x96\x7B\x8C\xEA", nullptr},
      {"", 1252, "", nullptr},
      {"Ab 日本", 1252, "", "the title: U+65E5 '日' is not in code page 1252"},
      {"Łódź", 1252, "", "U+0141 'Ł'"},
      {"Café", 1251, "", "U+00E9 'é'"},
      {"\xF0\x9F\x98\x80", 932, "", "U+1F600"},
      {"Caf\xE9", 1252, "", "the title is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.codePage));
    if (!c.refusal) {
      EXPECT_EQ(ToCodePage(c.text, c.codePage, "the title"), c.stored);
      continue;
    }
    try {
      ToCodePage(c.text, c.codePage, "the title");
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.exitCode(), kExitFault);
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
}

TEST(WindowsText, AnsiCodePagesAndTheirCharacterSets) {
  for (int page : {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
    EXPECT_TRUE(IsAnsiCodePage(page)) << page;
    EXPECT_NO_THROW(ToCodePage("Setup 1.0", page, "the title")) << page;  // iconv knows it
  }
  for (int page : {0, 437, 850, 65001, 1200}) EXPECT_FALSE(IsAnsiCodePage(page)) << page;
  EXPECT_EQ(CharSetOfCodePage(1252), 0);    // ANSI_CHARSET
  EXPECT_EQ(CharSetOfCodePage(1250), 238);  // EASTEUROPE_CHARSET
  EXPECT_EQ(CharSetOfCodePage(1251), 204);  // RUSSIAN_CHARSET
  EXPECT_EQ(CharSetOfCodePage(932), 128);   // SHIFTJIS_CHARSET
  try {
    ToCodePage("x", 437, "the title");
    ADD_FAILURE() << "437 accepted";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.exitCode(), kExitUsage);
  }
}

}  // namespace
