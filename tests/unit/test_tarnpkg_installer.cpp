// Guards the installer package between the tool that writes it and the engine that reads
// it: what tarnpkg encodes, the engine reads back field for field; a damaged script is
// refused before anything is installed; the folder scan gives parents before children, keeps
// empty files and directories and names with spaces, and refuses names Windows cannot hold;
// the engine's reading of "/S" and "/D=" in the command tail; and a whole package from
// `tarnpkg build --installer`, walked with the launcher's own extractor the way the engine
// walks it, gives back every file.
#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "engines/installer/command_tail.h"
#include "engines/installer/script.h"
#include "engines/installer/script_format.h"
#include "launcher/abi/shared_state.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/extract.h"
#include "launcher/package/header_reader.h"
#include "launcher/package/bitmap_check.h"
#include "launcher/package/byte_order.h"
#include "launcher/package/display_text.h"
#include "support/open_package.h"
#include "support/package_fixture.h"
#include "support/tarnpkg_process.h"
#include "tools/tarnpkg/installer_script.h"
#include "tools/tarnpkg/package_reader.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace fs = std::filesystem;

namespace {

InstallerScriptSpec SampleSpec() {
  InstallerScriptSpec plan;
  plan.flags = kScriptRestart;
  plan.product = "Sample Product";
  plan.defaultTarget = "%ProgramFiles%\\Sample Product";
  plan.command = "\"$INSTDIR\\bin\\run me.exe\" /first";
  plan.appId = "Sample.Product_1";
  plan.version = "1.2.3";
  plan.publisher = "Sample Makers";
  plan.dirs = {"bin", "empty", "empty\\deeper", "my docs"};
  plan.files = {{"bin\\tool.dll", "", 1234, 5000, 0xDEADBEEF},
                {"my docs\\read me.txt", "", 6, 0, 0},
                {"top.txt", "", 0xFFFFFFFF, 0xFFFFFFF0, 0x01020304}};
  plan.shortcuts = {{"Tool", "bin\\tool.dll"}, {"Read me", "my docs\\read me.txt"}};
  return plan;
}

std::vector<FileRecord> Walk(const InstallerScript& script) {
  std::vector<FileRecord> records(script.fileCount);
  const uint8_t* p = script.firstFile;
  for (FileRecord& r : records) p = ReadFileRecord(p, &r);
  return records;
}

TEST(InstallerScript, EngineReadsBackWhatTheToolWrites) {
  InstallerScriptSpec plan = SampleSpec();
  std::vector<uint8_t> bytes = EncodeInstallerScript(plan);
  InstallerScript script;
  ASSERT_EQ(ReadScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script), 1);
  EXPECT_EQ(script.flags, kScriptRestart);
  EXPECT_STREQ(script.product, "Sample Product");
  EXPECT_STREQ(script.defaultTarget, "%ProgramFiles%\\Sample Product");
  EXPECT_STREQ(script.command, "\"$INSTDIR\\bin\\run me.exe\" /first");
  EXPECT_STREQ(script.appId, "Sample.Product_1");
  EXPECT_STREQ(script.version, "1.2.3");
  EXPECT_STREQ(script.publisher, "Sample Makers");
  ASSERT_EQ(script.dirCount, 4u);
  const char* dir = script.firstDir;
  for (const std::string& expected : plan.dirs) {
    EXPECT_STREQ(dir, expected.c_str());
    dir = NextString(dir);
  }
  ASSERT_EQ(script.fileCount, 3u);
  std::vector<FileRecord> records = Walk(script);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_STREQ(records[i].path, plan.files[i].path.c_str());
    EXPECT_EQ(records[i].storedSize, plan.files[i].storedSize);
    EXPECT_EQ(records[i].size, plan.files[i].size);
    EXPECT_EQ(records[i].crc, plan.files[i].crc);
  }
  // Summed in 64 bits: two files near 4 GiB do not wrap.
  EXPECT_EQ(script.totalSize, 5000ull + 0xFFFFFFF0ull);
  ASSERT_EQ(script.shortcutCount, 2u);
  const char* text = script.firstShortcut;
  for (const InstallerShortcut& expected : plan.shortcuts) {
    EXPECT_STREQ(text, expected.name.c_str());
    text = NextString(text);
    EXPECT_STREQ(text, expected.path.c_str());
    text = NextString(text);
  }
}

TEST(InstallerScript, EmptyScriptHasNoRecords) {
  InstallerScriptSpec plan;
  std::vector<uint8_t> bytes = EncodeInstallerScript(plan);
  InstallerScript script;
  ASSERT_EQ(ReadScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script), 1);
  EXPECT_EQ(script.dirCount, 0u);
  EXPECT_EQ(script.fileCount, 0u);
  EXPECT_EQ(script.shortcutCount, 0u);
  EXPECT_EQ(script.totalSize, 0u);
}

TEST(InstallerScript, EveryTruncationIsRefused) {
  std::vector<uint8_t> bytes = EncodeInstallerScript(SampleSpec());
  for (size_t size = 0; size < bytes.size(); ++size) {
    // An exact-size copy, so that a read past the end is a read past the allocation.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + size);
    InstallerScript script;
    EXPECT_EQ(ReadScript(cut.data(), static_cast<uint32_t>(size), &script), 0) << size;
  }
}

TEST(InstallerScript, DamagedScriptsAreRefused) {
  const std::vector<uint8_t> good = EncodeInstallerScript(SampleSpec());
  const InstallerScriptSpec sample = SampleSpec();
  const size_t appId = 20 + sample.product.size() + 1 + sample.defaultTarget.size() + 1 +
                       sample.command.size() + 1;
  const size_t firstDir = appId + sample.appId.size() + 1 + sample.version.size() + 1 +
                          sample.publisher.size() + 1 + sample.displayIcon.size() + 1;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"wrong magic", [](auto& b) { b[0] ^= 1; }},
      {"wrong version of the magic", [](auto& b) { b[3] = '1'; }},
      {"unknown flag", [](auto& b) { b[4] |= 0x20; }},
      {"empty app id", [&](auto& b) { b[appId] = 0; }},
      // (one more may happen to parse: the records carry no redundancy)
      {"more directories than present", [](auto& b) { b[11] = 0xFF; }},
      {"more files than present", [](auto& b) { b[12] += 100; }},
      // A count whose double wraps to a small number must not pass as two records.
      {"shortcut count near 2^31", [](auto& b) { b[16] = 1; b[19] = 0x80; }},
      {"empty shortcut path", [](auto& b) { b[b.size() - 2] = 0; }},
      {"a byte left over", [](auto& b) { b.push_back(0); }},
      {"empty directory path", [&](auto& b) { b[firstDir] = 0; }},
      {"last path runs to the end", [](auto& b) { b.back() = 'x'; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    InstallerScript script;
    EXPECT_EQ(ReadScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script), 0) << c.what;
  }
  InstallerScript script;
  EXPECT_EQ(ReadScript(nullptr, 0, &script), 0);
}

// A relative path or shortcut name with a part that is empty or only dots and spaces would
// lead out of the target (or name it): refused whole, whichever record holds it.
// The sample's script with the `occurrence`th copy of the string `from` (its terminator
// behind it) made `to`: names the encoder refuses to write, as a hostile tool would write them.
std::vector<uint8_t> WithString(const std::string& from, int occurrence, const std::string& to) {
  std::vector<uint8_t> bytes = EncodeInstallerScript(SampleSpec());
  const std::string needle = from + '\0';
  auto at = bytes.begin();
  for (int n = 0;; ++n, ++at) {
    at = std::search(at, bytes.end(), needle.begin(), needle.end());
    if (at == bytes.end()) throw std::logic_error("no " + from + " in the sample");
    if (n == occurrence) break;
  }
  at = bytes.erase(at, at + static_cast<long>(from.size()));
  bytes.insert(at, to.begin(), to.end());
  return bytes;
}

TEST(InstallerScript, PathsWithDotPartsAreRefused) {
  struct Case {
    const char* what;
    const char* from;
    int occurrence;
    const char* to;
  } cases[] = {
      {"file in the parent", "top.txt", 0, "..\\top.txt"},
      {"file through a deeper parent", "bin\\tool.dll", 0, "bin\\..\\..\\x.dll"},
      {"file with a slash", "bin\\tool.dll", 0, "bin/../../x.dll"},
      {"file in the current directory", "top.txt", 0, ".\\top.txt"},
      {"file below dots and a space", "top.txt", 0, "bin\\. .\\top.txt"},
      {"file with an empty part", "bin\\tool.dll", 0, "bin\\\\tool.dll"},
      {"file ending in a separator", "top.txt", 0, "top.txt\\"},
      {"directory that is the parent", "empty", 0, ".."},
      {"directory under dots", "empty\\deeper", 0, "empty\\..."},
      {"shortcut to the parent", "bin\\tool.dll", 1, "..\\bin\\tool.dll"},
      {"shortcut named dots", "Read me", 0, ".."},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = WithString(c.from, c.occurrence, c.to);
    InstallerScript script;
    EXPECT_EQ(ReadScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script), 0) << c.what;
    // tarnpkg reads the layout alone and names the path itself.
    EXPECT_EQ(ReadScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script, 0), 1)
        << c.what;
  }
  // Dots inside a name are a name.
  std::vector<uint8_t> bytes = WithString("top.txt", 0, "..top.txt");
  InstallerScript script;
  EXPECT_EQ(ReadScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script), 1);
  bytes = WithString("empty", 0, "empty.");
  EXPECT_EQ(ReadScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script), 1);
}

TEST(InstallerScript, EncoderRefusesWhatTheEngineCannotCarry) {
  InstallerScriptSpec longCommand = SampleSpec();
  longCommand.command = std::string(128, 'x');
  EXPECT_THROW(EncodeInstallerScript(longCommand), ToolError);
  longCommand.command.pop_back();
  EXPECT_NO_THROW(EncodeInstallerScript(longCommand));

  InstallerScriptSpec nul = SampleSpec();
  nul.files[0].path = std::string("a\0b", 3);
  EXPECT_THROW(EncodeInstallerScript(nul), ToolError);

  InstallerScriptSpec flags = SampleSpec();
  flags.flags = 0x80;
  EXPECT_THROW(EncodeInstallerScript(flags), ToolError);

  InstallerScriptSpec noId = SampleSpec();
  noId.appId.clear();
  EXPECT_THROW(EncodeInstallerScript(noId), ToolError);
}

// Relative paths are counted in UTF-16 units, as the engine builds them: a character past
// U+FFFF takes two. A path of the most units fits, one unit more is refused, as a directory
// and as a file.
TEST(InstallerScript, RelativePathsUpToTheLimitTheEngineCanMake) {
  const std::string fox = "\xF0\x9F\xA6\x8A";  // U+1F98A, two units
  std::string deep;
  while (deep.size() + 100 < kMaxRelativePath) deep += std::string(99, 'd') + "\\";
  const std::string atLimit = deep + std::string(kMaxRelativePath - deep.size() - 2, 'f') + fox;
  ASSERT_EQ(Utf16Length(atLimit), kMaxRelativePath);
  const std::string pastLimit = atLimit.substr(0, atLimit.size() - fox.size()) + "x" + fox;
  for (bool asDir : {false, true}) {
    for (const std::string& path : {atLimit, pastLimit}) {
      InstallerScriptSpec plan = SampleSpec();
      if (asDir)
        plan.dirs.push_back(path);
      else
        plan.files[0].path = path;
      if (path == atLimit)
        EXPECT_NO_THROW(EncodeInstallerScript(plan)) << asDir;
      else
        EXPECT_THROW(EncodeInstallerScript(plan), ToolError) << asDir;
    }
  }
}

TEST(InstallerScript, AppIdAndShortcutsAreNamesWindowsCanHold) {
  EXPECT_EQ(AppIdFromTitle("My\\App\t 2.0\x7F"), "MyApp 2.0");
  EXPECT_EQ(AppIdFromTitle("\\\x01"), "");
  EXPECT_EQ(AppIdProblem("Caf\xC3\xA9 {1234-ABCD}"), "");
  for (const std::string& bad : {std::string(), std::string("a\\b"), std::string("tab\t"),
                                 std::string("caf\xE9"), std::string(256, 'x')})
    EXPECT_NE(AppIdProblem(bad), "") << bad;

  InstallerScriptSpec plan = SampleSpec();
  InstallerShortcut parsed = ParseShortcut("Tool Two=bin/tool.dll", plan);
  EXPECT_EQ(parsed.name, "Tool Two");
  EXPECT_EQ(parsed.path, "bin\\tool.dll");
  for (const char* bad : {"no equals sign", "=top.txt", "a:b=top.txt", "CON=top.txt",
                          "Name=missing.txt", "Name=bin", "Name=", "tool=top.txt"})
    EXPECT_THROW(ParseShortcut(bad, plan), ToolError) << bad;
}

class InstallerTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tarn-installer-tree-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void File(const std::string& relative, const std::string& content = "") {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }
  fs::path root_;
};

TEST_F(InstallerTree, SortedParentsFirstWithEmptyOnesAndSpaces) {
  File("z.txt", "last");
  File("a b/c d.txt", "spaced");
  File("a/empty.bin");
  fs::create_directories(root_ / "a" / "x" / "y" / "z");
  fs::create_directories(root_ / "Empty Top");
  InstallerScriptSpec plan;
  ScanInstallerTree(root_.string(), &plan);
  EXPECT_EQ(plan.dirs, (std::vector<std::string>{"Empty Top", "a", "a b", "a\\x", "a\\x\\y",
                                                 "a\\x\\y\\z"}));
  ASSERT_EQ(plan.files.size(), 3u);
  EXPECT_EQ(plan.files[0].path, "a b\\c d.txt");
  EXPECT_EQ(plan.files[1].path, "a\\empty.bin");
  EXPECT_EQ(plan.files[2].path, "z.txt");
  EXPECT_EQ(plan.files[2].sourcePath, (root_ / "z.txt").string());
}

TEST_F(InstallerTree, NamesWindowsCannotHoldAreRefused) {
  for (const char* name : {"a:b", "back\\slash", "star*", "why?", "trailing.", "trailing ",
                           "quote\"", "pipe|", "ctl\x01", "caf\xE9 latin1.txt", "con.txt"}) {
    fs::remove_all(root_);
    File(std::string("dir/") + name, "x");
    InstallerScriptSpec plan;
    EXPECT_THROW(ScanInstallerTree(root_.string(), &plan), ToolError) << name;
  }
  InstallerScriptSpec plan;
  EXPECT_THROW(ScanInstallerTree((root_ / "missing").string(), &plan), ToolError);
}

TEST(InstallerTail, OptionsOfTheCommandTail) {
  struct Case {
    const wchar_t* tail;
    int silent;
    const wchar_t* target;  // null: no /D=
    int restart = 0;
  } cases[] = {
      {L"", 0, nullptr},
      {L"/S", 1, nullptr},
      {L"/s", 1, nullptr},
      {L"/M4 /S", 1, nullptr},
      {L"/SX /Silent", 0, nullptr},
      {L"/D=C:\\Program Files\\My App", 0, L"C:\\Program Files\\My App"},
      {L"/S /D=C:\\a b  ", 1, L"C:\\a b"},
      {L"/D=C:\\x /S", 0, L"C:\\x /S"},  // /D= takes the rest of the line
      {L"x/D=C:\\no", 0, nullptr},      // only at the start of a word
      {L"/d=C:\\lower", 0, nullptr},    // the convention is upper case
      {L"\t/S\t/D=C:\\tab", 1, L"C:\\tab"},
      {L"/D=", 0, L""},
      {L"/S \"/D=C:\\Program Files\\Q\"", 1, L"C:\\Program Files\\Q"},
      // The tail ends at a relaunch marker, as the launcher's own does.
      {L"/D=C:\\x \x7f" L"12 C:\\pkg.exe", 0, L"C:\\x"},
      {L"/S\x7f" L"0", 1, nullptr},
      {L"/S /RESTART", 1, nullptr, 1},
      {L"/restart /s", 1, nullptr, 1},
      {L"/ReStArT", 0, nullptr, 1},
      // Whole words only, before /D=; a control character is no '/' in another case.
      {L"/RESTARTX /RESTAR \x0fs /D=C:\\x /RESTART", 0, L"C:\\x /RESTART", 0},
  };
  for (const Case& c : cases) {
    TailOptions options;
    ParseTail(c.tail, &options);
    EXPECT_EQ(options.silent, c.silent) << c.tail;
    EXPECT_EQ(options.restart, c.restart) << c.tail;
    if (!c.target) {
      EXPECT_EQ(options.target, nullptr) << c.tail;
    } else {
      ASSERT_NE(options.target, nullptr) << c.tail;
      EXPECT_EQ(std::wstring(options.target, options.targetLength), c.target) << c.tail;
    }
  }
}

std::vector<uint8_t> g_output;  // what the extractor wrote for the current file

UINT WINAPI CollectWrite(HFILE, LPCCH buffer, UINT count) {
  g_output.insert(g_output.end(), buffer, buffer + count);
  return count;
}

// Runs tarnpkg with these arguments, output discarded; its exit code.
int RunTarnpkg(const std::vector<std::string>& args) { return fixture::RunTarnpkgProcess(args).code; }

class InstallerPackage : public OpenPackageTest {
 protected:
  void Put(const std::string& relative, const std::vector<uint8_t>& bytes) {
    std::string path = dir_ / ("tree/" + relative);
    fs::create_directories(fs::path(path).parent_path());
    fixture::WriteFile(path, bytes);
  }
  int Build(const std::vector<std::string>& more) {
    fixture::WriteFile(dir_ / "launcher.exe", fixture::FakeLauncher());
    fixture::WriteFile(dir_ / "engine.dll", fixture::MixedBytes(6000, 9));
    std::vector<std::string> args = {"build", "--installer", dir_ / "tree", "-o", dir_ / "setup.exe",
                                     "--launcher", dir_ / "launcher.exe", "--engine", dir_ / "engine.dll"};
    args.insert(args.end(), more.begin(), more.end());
    return RunTarnpkg(args);
  }
  // Opens the package as start-up leaves it: header read, bitmap and script in memory, the
  // engine extracted, the file positioned at the first file entry.
  void Start() {
    file_ = _lopen((dir_ / "setup.exe").c_str(), OF_READ);
    ASSERT_NE(file_, HFILE_ERROR);
    ASSERT_EQ(AllocWorkBuffers(), 1);
    SharedState = SharedStateBlock{};
    SharedState.FileWriteProc = CollectWrite;
    uint32_t overlay = FindOverlayOffset(file_);
    _llseek(file_, static_cast<LONG>(overlay), FILE_BEGIN);
    ASSERT_EQ(ReadOverlayHeader(file_, displayText_), kHeaderReadOk);
    for (int entry : {kSizeBitmapStored, kSizeScriptStored}) {
      uint32_t size = SharedState.EntrySizes[entry == kSizeBitmapStored ? kSizeBitmapUncompressed
                                                                        : kSizeScriptUncompressed];
      std::vector<uint8_t>& memory = entry == kSizeBitmapStored ? bitmap_ : script_;
      memory.assign(size + 1, 0);
      SharedState.OutputMemory = memory.data();
      Extractor.OutputMemoryLimit = memory.data() + memory.size();
      ExtractEntry(file_, 0, SharedState.EntrySizes[entry], nullptr);
      SharedState.OutputMemory = nullptr;
      Extractor.OutputMemoryLimit = nullptr;
      memory.pop_back();
    }
    ExtractEntry(file_, 0, SharedState.EntrySizes[kSizeEngineStored], nullptr);
    ASSERT_EQ(SharedState.ExtractStatus, kExtractOk);
    ASSERT_EQ(ReadScript(script_.data(), static_cast<uint32_t>(script_.size()), &script), 1);
  }

  fixture::TempDir dir_;
  char displayText_[kDisplayTextSize];
  std::vector<uint8_t> bitmap_, script_;
  InstallerScript script;
};

TEST_F(InstallerPackage, EngineWalkGivesBackEveryFile) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"bin/big program.dll", fixture::MixedBytes(300000, 4)},  // several windows and blocks
      {"bin/empty.dat", {}},
      {"read me.txt", {'h', 'i', '\n'}},
      {"z/deep/er/file", fixture::MixedBytes(70000, 5)},
  };
  for (const auto& f : files) Put(f.first, f.second);
  fs::create_directories(dir_ / "tree/Empty One/inside");
  ASSERT_EQ(Build({"--title", "Demo App", "--run", "\"$INSTDIR\\read me.txt\"", "--restart"}), 0);
  Start();

  EXPECT_STREQ(script.product, "Demo App");
  EXPECT_STREQ(script.defaultTarget, "%ProgramFiles%\\Demo App");
  EXPECT_STREQ(script.command, "\"$INSTDIR\\read me.txt\"");
  EXPECT_EQ(script.flags, kScriptRestart | kScriptUninstaller | kScriptWizard);
  EXPECT_STREQ(script.appId, "Demo App");  // the title's
  EXPECT_STREQ(SharedState.DisplayText + std::strlen(SharedState.DisplayText) + 1, "Demo App");
  EXPECT_EQ(SharedState.HeaderFlags & kFlagEntryRecords, 0u);  // raw entries: 4 bytes a file

  std::vector<std::string> dirs;
  for (const char* d = script.firstDir; dirs.size() < script.dirCount; d = NextString(d))
    dirs.push_back(d);
  EXPECT_EQ(dirs, (std::vector<std::string>{"Empty One", "Empty One\\inside", "bin", "z",
                                            "z\\deep", "z\\deep\\er"}));

  ASSERT_EQ(script.fileCount, files.size());
  const uint8_t* next = script.firstFile;
  for (const auto& f : files) {
    FileRecord record;
    next = ReadFileRecord(next, &record);
    std::string path = f.first;
    std::replace(path.begin(), path.end(), '/', '\\');
    EXPECT_STREQ(record.path, path.c_str());
    EXPECT_EQ(record.size, f.second.size()) << path;
    g_output.clear();
    uint32_t crc = 1;
    EXPECT_EQ(ExtractEntry(file_, 1, record.storedSize, &crc), 0) << path;
    EXPECT_EQ(SharedState.ExtractStatus, kExtractOk) << path;
    EXPECT_EQ(crc, record.crc) << path;
    EXPECT_TRUE(g_output == f.second) << path;
  }
  // The last entry ends the file: nothing is left for the engine to miss.
  EXPECT_EQ(_llseek(file_, 0, FILE_CURRENT), _llseek(file_, 0, FILE_END));
}

TEST_F(InstallerPackage, DefaultSplashIsABitmapTheLauncherShows) {
  Put("a.txt", {'a'});
  ASSERT_EQ(Build({}), 0);
  Start();
  ASSERT_GE(bitmap_.size(), 40u);
  EXPECT_EQ(fixture::ReadFile(dir_ / "setup.exe").size(),
            SharedState.EntrySizes[kSizePackageFile]);  // the size check is on
  BitmapLayout layout;
  EXPECT_EQ(CheckBitmap(bitmap_.data(), static_cast<uint32_t>(bitmap_.size()), &layout), 1);
  EXPECT_EQ(GetLe32(&bitmap_[4]), 300u);
  EXPECT_EQ(GetLe32(&bitmap_[8]), 110u);
}

TEST_F(InstallerPackage, UnusableInputsAreRefused) {
  for (const char* name : {"bad:name.txt", "caf\xE9.txt", "NUL.txt"}) {
    Put(std::string("sub/") + name, {'x'});
    EXPECT_EQ(Build({}), 1) << name;
    fs::remove_all(dir_ / "tree");
  }
  Put("ok.txt", {'x'});
  EXPECT_EQ(Build({"--run", std::string(128, 'x')}), 1);
  EXPECT_EQ(Build({"--title", "\xE6\x97\xA5\xE6\x9C\xAC"}), 1);  // not in code page 1252
  EXPECT_EQ(Build({"--title", "Caf\xE9"}), 1);                      // not UTF-8
  EXPECT_EQ(Build({"--codepage", "437"}), 2);
  EXPECT_EQ(Build({"--frobnicate"}), 2);
  EXPECT_EQ(Build({"--shortcut", "A=ok.txt", "--no-uninstall"}), 2);
  EXPECT_EQ(Build({"--shortcut", "A=elsewhere.txt"}), 1);
  EXPECT_EQ(Build({"--app-id", "a\\b"}), 1);
  EXPECT_EQ(Build({"--title", "\\"}), 1);  // no app id is left of it
  EXPECT_EQ(Build({"--title", "a:b", "--shortcut", "A=ok.txt"}), 1);  // no folder name
  Put("Uninstall.EXE", {'x'});
  EXPECT_EQ(Build({}), 1);
  EXPECT_FALSE(fs::exists(dir_ / "setup.exe"));
}

// The pages are the default (EngineWalkGivesBackEveryFile reads their flag); --ui progress
// leaves the flag out; any other mode is a usage error.
TEST_F(InstallerPackage, UiProgressLeavesOutThePages) {
  Put("a.txt", {'a'});
  EXPECT_EQ(Build({"--ui", "pages"}), 2);
  ASSERT_EQ(Build({"--ui", "wizard", "--ui=progress"}), 0);  // the last one counts
  Start();
  EXPECT_EQ(script.flags, kScriptUninstaller);
}

// The status window paints the title with the launcher's ANSI calls: the header holds it in
// the package's code page, with the font character set that page needs. The engine's script
// keeps the product name in UTF-8 for its wide message boxes.
TEST_F(InstallerPackage, TitleInTheCodePageProductInUtf8) {
  Put("a.txt", {'a'});
  struct Case {
    const char* codePage;
    std::string title, stored;
    uint8_t charSet;
  } cases[] = {
      {nullptr, "Café Crème", "Caf\xE9 Cr\xE8me", 0},
      {"1250", "Łódź", "\xA3\xF3" "d\x9F", 238},
      {"932", "日本語", "\x93\xFA\x96\x7B\x8C\xEA", 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> options = {"--title", c.title};
    if (c.codePage) options.insert(options.end(), {"--codepage", c.codePage});
    ASSERT_EQ(Build(options), 0);
    Start();
    EXPECT_EQ(std::string(DisplayString(SharedState.DisplayText, kTextTitle)), c.stored);
    EXPECT_EQ(SharedState.FontCharSet, c.charSet);
    EXPECT_EQ(std::string(script.product), c.title);
    EXPECT_EQ(std::string(script.defaultTarget), "%ProgramFiles%\\" + c.title);
    Close();
  }
}

// extract gives an installer package's tree back: every file under its UTF-8 name, byte for
// byte, and every directory, empty ones too; verify walks every file entry without a size
// table, its sizes taken from the script.
TEST_F(InstallerPackage, ExtractGivesTheTreeBackByName) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"café.txt", {'c'}},
      {"naïve dir/x.txt", fixture::MixedBytes(5000, 1)},
      {"日本語/ファイル.txt", fixture::MixedBytes(70000, 2)},
      {"\xF0\x9F\x98\x80.txt", {}},
      {"Ünïcödé parent/déjà vu/Crème brûlée.txt", {'b'}},
      {"plain.bin", fixture::MixedBytes(100, 3)},
  };
  for (const auto& f : files) Put(f.first, f.second);
  fs::create_directories(dir_ / "tree/Été vide/日本");
  ASSERT_EQ(Build({}), 0);
  EXPECT_EQ(RunTarnpkg({"verify", dir_ / "setup.exe"}), 0);
  ASSERT_EQ(RunTarnpkg({"extract", dir_ / "setup.exe", "-C", dir_ / "out"}), 0);

  auto listing = [](const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
      paths.insert(fs::relative(e.path(), root).native() + (e.is_directory() ? "/" : ""));
    return paths;
  };
  std::set<std::string> got = listing(dir_ / "out");
  for (const char* launcherEntry : {"entry00.bmp", "entry01.bin", "entry02.bin"})
    EXPECT_EQ(got.erase(launcherEntry), 1u) << launcherEntry;
  EXPECT_EQ(got, listing(dir_ / "tree"));
  for (const auto& f : files)
    EXPECT_TRUE(fixture::ReadFile(dir_ / ("out/" + f.first)) == f.second) << f.first;
}

}  // namespace
