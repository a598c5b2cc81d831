// Guards the texts an author gives the installer's pages: the licence file becomes the text
// the licence page's box needs (no byte order mark, CRLF line ends) or is refused with the
// file and line named; the script carries it to the engine's reader, which refuses one that
// is empty, too long or cut; a messages file gives one text per key of the engine's table,
// and every line that would show garbage or nothing is refused with its line; both are
// refused where no page would show them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engines/installer/script.h"
#include "engines/installer/script_format.h"
#include "support/package_fixture.h"
#include "support/tarnpkg_process.h"
#include "tools/tarnpkg/installer_script.h"
#include "tools/tarnpkg/installer_texts.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

// The message of the InputError `run` throws, or "" when it throws none.
template <typename Run>
std::string Refusal(Run run) {
  try {
    run();
  } catch (const ToolError& e) {
    EXPECT_EQ(e.exitCode(), kExitFault);
    return e.what();
  }
  return "";
}

TEST(LicenseText, LinesEndInCrlfWithoutByteOrderMark) {
  const struct {
    const char* file;
    const char* text;
  } cases[] = {
      {"one line", "one line"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\rb\r", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\nb"},
      {"a\n\r\n\rb\n\n", "a\r\n\r\n\r\nb\r\n\r\n"},  // blank lines of each kind stay
      {"\xEF\xBB\xBF\xC2\xA7 1\n", "\xC2\xA7 1\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(LicenseText(c.file, "L.txt"), c.text) << c.file;
}

TEST(LicenseText, RefusalsNameTheFileAndLine) {
  const std::string longest(kMaxLicense, 'x');
  EXPECT_EQ(LicenseText(longest, "L.txt"), longest);
  const struct {
    std::string file;
    const char* message;
  } cases[] = {
      {"fine\nbad \xC3(\n", "L.txt:2: not valid UTF-8"},
      {"\xEF\xBB\xBFok\nok\n\xED\xA0\x80", "L.txt:3: not valid UTF-8"},  // a surrogate
      {std::string("a\nb\nc\0d", 7), "L.txt:3: holds a NUL character"},
      {"", "L.txt: the licence is empty"},
      {"\xEF\xBB\xBF \r\n\t\n", "L.txt: the licence is empty"},
      {longest + "y", "L.txt: the licence has 65536 bytes"},
      // Within the limit as a file, beyond it once each LF is a CRLF.
      {"x" + std::string(kMaxLicense / 2 + 1, '\n'), "L.txt: the licence has 65537 bytes"},
  };
  for (const auto& c : cases) {
    std::string message = Refusal([&] { LicenseText(c.file, "L.txt"); });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.file.substr(0, 40) << ": " << message;
  }
}

std::vector<uint8_t> ScriptWithLicense(const std::string& license) {
  InstallerScriptSpec plan;
  plan.product = "P";
  plan.defaultTarget = "C:\\P";
  plan.shortcuts = {};
  plan.license = license;
  return EncodeInstallerScript(plan);
}

TEST(LicenseText, TheEngineReadsItBackAndRefusesItDamaged) {
  std::vector<uint8_t> bytes = ScriptWithLicense("Terms\r\n");
  InstallerScript script;
  ASSERT_EQ(ReadScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script), 1);
  EXPECT_EQ(script.flags, kScriptLicense);
  EXPECT_STREQ(script.license, "Terms\r\n");

  InstallerScriptSpec plain;
  plain.product = "P";
  std::vector<uint8_t> without = EncodeInstallerScript(plain);
  ASSERT_EQ(ReadScript(without.data(), static_cast<uint32_t>(without.size()), &script), 1);
  EXPECT_EQ(script.license, nullptr);

  // The flag without a licence, an empty one, one cut, one past the limit.
  std::vector<uint8_t> flagOnly = without;
  flagOnly[4] |= kScriptLicense;
  std::vector<uint8_t> empty = flagOnly;
  empty.push_back(0);
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
  std::string longest(kMaxLicense, 'x');
  std::vector<uint8_t> atLimit = ScriptWithLicense(longest);
  std::vector<uint8_t> overLimit = atLimit;
  overLimit.insert(overLimit.end() - 1, 'x');
  ASSERT_EQ(ReadScript(atLimit.data(), static_cast<uint32_t>(atLimit.size()), &script), 1);
  for (const std::vector<uint8_t>* damaged : {&flagOnly, &empty, &cut, &overLimit})
    EXPECT_EQ(ReadScript(damaged->data(), static_cast<uint32_t>(damaged->size()), &script), 0)
        << damaged->size();
  EXPECT_NE(Refusal([&] { ScriptWithLicense(""); }), "");
  EXPECT_NE(Refusal([&] { ScriptWithLicense(longest + "x"); }), "");
}

TEST(PageTexts, LicenseAndMessagesAreRefusedWithoutThePages) {
  fixture::TempDir dir;
  std::filesystem::create_directory(dir / "tree");
  fixture::WriteFile(dir / "tree/a.txt", {'a'});
  fixture::WriteFile(dir / "text.txt", {'L'});
  for (const char* option : {"--license", "--messages"}) {
    fixture::TarnpkgRun run = fixture::RunTarnpkgProcess(
        {"build", "--installer", dir / "tree", "-o", dir / "setup.exe", "--ui", "progress", option,
         dir / "text.txt"});
    EXPECT_EQ(run.code, kExitUsage);
    EXPECT_NE(run.err.find(std::string(option) + " needs the pages, not --ui progress"),
              std::string::npos)
        << run.err;
  }
}

size_t KeyIndex(const std::string& key) {
  for (size_t i = 0; i < kPageTextKeyCount; ++i)
    if (key == kPageTextKeys[i].key) return i;
  ADD_FAILURE() << key;
  return 0;
}

TEST(MessageTexts, OneTextPerKeyInTheEnginesOrder) {
  // The engine's table: as many keys as texts, each key once.
  ASSERT_EQ(kPageTextKeyCount, size_t{kScriptMessageCount});
  for (size_t i = 0; i < kPageTextKeyCount; ++i)
    for (size_t j = 0; j < i; ++j) EXPECT_STRNE(kPageTextKeys[i].key, kPageTextKeys[j].key);
  std::vector<std::string> texts = MessageTexts(
      "\xEF\xBB\xBF# German\r\n\n  caption = %s \xE2\x80\x93 Setup  \r\n"
      "button.next=&Weiter >\n"
      "\t# a comment too\n"
      "welcome.next = Zeile 1\\nZeile 2 in C:\\\\Programme\n"
      "license.accept = Ich &akzeptiere = ja",
      "de.txt");
  ASSERT_EQ(texts.size(), kPageTextKeyCount);
  std::vector<std::string> expected(kPageTextKeyCount);
  expected[KeyIndex("caption")] = "%s \xE2\x80\x93 Setup";
  expected[KeyIndex("button.next")] = "&Weiter >";
  expected[KeyIndex("welcome.next")] = "Zeile 1\r\nZeile 2 in C:\\Programme";
  expected[KeyIndex("license.accept")] = "Ich &akzeptiere = ja";
  EXPECT_EQ(texts, expected);

  // Written into the script, the engine's reader finds them where the English ones are.
  InstallerScriptSpec plan;
  plan.product = "P";
  plan.messages = texts;
  std::vector<uint8_t> bytes = EncodeInstallerScript(plan);
  InstallerScript script;
  ASSERT_EQ(ReadScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script), 1);
  EXPECT_EQ(script.flags, kScriptMessages);
  const char* text = script.messages;
  for (size_t i = 0; i < KeyIndex("button.next"); ++i) text = NextString(text);
  EXPECT_STREQ(text, "&Weiter >");
  for (size_t cut = 1; cut <= kPageTextKeyCount - KeyIndex("license.accept"); ++cut) {
    std::vector<uint8_t> shorter(bytes.begin(), bytes.end() - cut);
    EXPECT_EQ(ReadScript(shorter.data(), static_cast<uint32_t>(shorter.size()), &script), 0);
  }
  plan.messages.pop_back();
  EXPECT_NE(Refusal([&] { EncodeInstallerScript(plan); }), "");
}

TEST(MessageTexts, RefusalsNameTheLine) {
  const std::string longest(kMaxMessageText, 'x');
  EXPECT_EQ(MessageTexts("button.back = " + longest, "m.txt")[KeyIndex("button.back")], longest);
  const struct {
    std::string file;
    const char* message;
  } cases[] = {
      {"# c\ncaption %s Setup", "m.txt:2: give key = text"},
      {"caption = %s\nbutton.nxt = Next", "m.txt:2: unknown key 'button.nxt' (known: caption, "},
      {"\n= text", "m.txt:2: unknown key ''"},
      {"caption = %s A\n\ncaption = %s B", "m.txt:3: 'caption' is given again (first on line 1)"},
      {"caption = %s\nbutton.back = \xC3(", "m.txt:2: not valid UTF-8"},
      {"# \xFF\n", "m.txt:1: not valid UTF-8"},
      {std::string("button.back = a\0b", 17), "m.txt:1: holds a NUL character"},
      {"button.back =   ", "m.txt:1: 'button.back' has no text"},
      {"button.back = C:\\Program Files", "m.txt:1: a backslash must start \\n"},
      {"button.back = trailing\\", "m.txt:1: a backslash must start \\n"},
      // One "%s" too many would show garbage, one too few loses the product's name.
      {"button.back = < %s", "m.txt:1: 'button.back' has 1 \"%s\" where the English has 0"},
      {"caption = Setup", "m.txt:1: 'caption' has 0 \"%s\" where the English has 1"},
      {"welcome.heading = %s %s", "m.txt:1: 'welcome.heading' has 2 \"%s\" where the English has 1"},
      {"button.back = " + longest + "y", "m.txt:1: 'button.back' has 512 characters"},
  };
  for (const auto& c : cases) {
    std::string message = Refusal([&] { MessageTexts(c.file, "m.txt"); });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.file.substr(0, 40) << ": " << message;
  }
}

}  // namespace
