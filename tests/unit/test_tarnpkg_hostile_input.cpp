// Guards tarnpkg against hostile and unlucky input: installer scripts whose paths would lead
// out of the target (verify and every reader refuse them, the encoder never writes them);
// titles and app ids that cannot name a folder or a registration key; links in the folder
// installed; names Windows folds to one; and files too large for a package, refused by name
// before they are read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engines/installer/script.h"
#include "support/installer_fixture.h"
#include "support/package_fixture.h"
#include "support/tarnpkg_process.h"
#include "tools/tarnpkg/installer_script.h"
#include "tools/tarnpkg/package_writer.h"
#include "tools/tarnpkg/tool_error.h"

namespace fs = std::filesystem;

namespace {

using Outcome = fixture::TarnpkgRun;

Outcome Tarnpkg(const std::vector<std::string>& args, const std::string& cwd = "") {
  return fixture::RunTarnpkgProcess(args, cwd);
}

// Paths no installer may hold: each could put a file outside the target, or names nothing.
const char* const kHostilePaths[] = {
    "..\\evil.txt", "sub\\..\\..\\evil.txt", ".\\a.txt", "sub\\.\\a.txt", "sub\\..",
    "\\abs.txt", "/abs.txt", "\\\\server\\share\\a.txt", "C:\\Windows\\evil.dll", "C:evil.txt",
    "sub\\\\a.txt", "sub\\", "sub/../a.txt", "CON\\a.txt", "dot.\\a.txt", "a:stream.txt",
};

TEST(HostileScript, PathsThatLeaveTheTargetAreRefused) {
  fixture::TempDir dir;
  for (const char* path : kHostilePaths) {
    SCOPED_TRACE(path);
    EXPECT_NE(ScriptPathProblem(path), "");
    InstallerScriptSpec script;
    script.files.push_back({path, "", 0, 0, 0});
    EXPECT_THROW(EncodeInstallerScript(script), ToolError);
    // As a file and as a directory in a package otherwise sound: every reader refuses it,
    // naming the path, before it reads an entry or writes a file.
    for (bool asDir : {false, true}) {
      std::vector<uint8_t> bytes =
          asDir ? fixture::CraftInstallerPackage({path}, {{"ok.txt", {'o', 'k'}}})
                : fixture::CraftInstallerPackage({}, {{"ok.txt", {'o', 'k'}}, {path, {'x'}}});
      fixture::WriteFile(dir / "setup.exe", bytes);
      Outcome verify = Tarnpkg({"verify", dir / "setup.exe"});
      EXPECT_EQ(verify.code, 1) << asDir;
      EXPECT_NE(verify.err.find(std::string("\"") + path + "\""), std::string::npos) << verify.err;
      EXPECT_EQ(Tarnpkg({"list", dir / "setup.exe"}).code, 1) << asDir;
      EXPECT_EQ(Tarnpkg({"extract", dir / "setup.exe", "-C", dir / "out"}).code, 1) << asDir;
      EXPECT_FALSE(fs::exists(dir / "out")) << asDir;
      EXPECT_FALSE(fs::exists(dir / "evil.txt")) << asDir;
    }
  }
  // The crafted package itself is sound when its paths are.
  fixture::WriteFile(dir / "setup.exe",
                     fixture::CraftInstallerPackage({"sub"}, {{"sub\\a b.txt", {'x'}}, {"c.txt", {}}}));
  Outcome verify = Tarnpkg({"verify", dir / "setup.exe"});
  EXPECT_EQ(verify.code, 0) << verify.err;
  // So is an app id that could not name the registration key: refused as well.
  fixture::WriteFile(dir / "setup.exe", fixture::CraftInstallerPackage({}, {}, "..\\..\\Run"));
  EXPECT_EQ(Tarnpkg({"verify", dir / "setup.exe"}).code, 1);
}

class HostileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::WriteFile(dir_ / "launcher.exe", fixture::FakeLauncher());
    fixture::WriteFile(dir_ / "engine.dll", fixture::MixedBytes(6000, 9));
    fs::create_directories(tree_);
  }
  void Put(const std::string& relative, const std::string& content = "x") {
    fs::create_directories((fs::path(tree_) / relative).parent_path());
    fixture::WriteFile(tree_ + "/" + relative, std::vector<uint8_t>(content.begin(), content.end()));
  }
  Outcome Build(const std::string& folder, const std::vector<std::string>& more,
            const std::string& cwd = "") {
    std::vector<std::string> args = {"build", "--installer", folder, "-o", dir_ / "setup.exe",
                                     "--launcher", dir_ / "launcher.exe", "--engine", dir_ / "engine.dll"};
    args.insert(args.end(), more.begin(), more.end());
    fs::remove(dir_ / "setup.exe");
    return Tarnpkg(args, cwd);
  }
  // The installer script of the package built last, read by the engine's own reader.
  std::vector<uint8_t> ScriptBytes() {
    fs::remove_all(dir_ / "out");
    EXPECT_EQ(Tarnpkg({"extract", dir_ / "setup.exe", "-C", dir_ / "out"}).code, 0);
    return fixture::ReadFile(dir_ / "out/entry01.bin");
  }
  fixture::TempDir dir_;
  const std::string tree_ = dir_ / "tree";
};

// The title names the default target's folder and the shortcuts' folder; the app id names
// the registration key. Neither may be a name Windows cannot hold or one that leads elsewhere.
TEST_F(HostileFolder, TitlesAndAppIdsThatCannotNameAFolderOrKey) {
  Put("a.txt");
  for (const char* bad : {".", "..", "..\\..\\Windows", "../../Windows", "a/b", "a:b", "a*b",
                          "a?b", "a\"b", "a<b", "a>b", "a|b", "tab\tb", "CON", "nul.txt",
                          "Com1", "LPT9.log", "trailing.", "trailing ", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Build(tree_, {"--title", bad}).code, 1);
    EXPECT_EQ(Build(tree_, {"--title", "Fine", "--app-id", bad}).code, 1);
    EXPECT_FALSE(fs::exists(dir_ / "setup.exe"));
  }
  // With a target given and no shortcuts, the title is only a caption; the app id taken
  // from it drops what a key name cannot hold.
  ASSERT_EQ(Build(tree_, {"--title", "Game: Part 2?", "--default-dir", "C:\\Games\\G2"}).code, 0);
  std::vector<uint8_t> bytes = ScriptBytes();
  InstallerScript script;
  ASSERT_EQ(ReadScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script), 1);
  EXPECT_STREQ(script.product, "Game: Part 2?");
  EXPECT_STREQ(script.appId, "Game Part 2");
}

// The title taken from the folder is the folder's real name, "." and ".." resolved.
TEST_F(HostileFolder, TitleFromTheFolderIsItsRealName) {
  Put("sub/a.txt");
  fs::create_directories(dir_ / "Real Name");
  fs::create_symlink(tree_, dir_ / "Real Name/linked");
  struct Case {
    std::string folder, cwd, title;
  } cases[] = {
      {".", tree_, "tree"},
      {"sub/..", tree_, "tree"},
      {"./", tree_ + "/sub", "sub"},
      {tree_ + "/sub/..", "", "tree"},
      {dir_ / "Real Name/linked", "", "tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " in " + c.cwd);
    Outcome run = Build(c.folder, {}, c.cwd);
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<uint8_t> bytes = ScriptBytes();
    InstallerScript script;
    ASSERT_EQ(ReadScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script), 1);
    EXPECT_EQ(std::string(script.product), c.title);
    EXPECT_EQ(std::string(script.defaultTarget), "%ProgramFiles%\\" + c.title);
    EXPECT_EQ(std::string(script.appId), c.title);
  }
}

// An app id left to the title is shared by every product of that title: the author is told.
TEST_F(HostileFolder, AppIdTakenFromTheTitleIsWarnedOf) {
  Put("a.txt");
  Outcome run = Build(tree_, {"--title", "Tool"});
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(run.err.find("warning: the app id \"Tool\" is the title's"), std::string::npos) << run.err;
  run = Build(tree_, {"--title", "Tool", "--app-id", "com.example.tool"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  run = Build(tree_, {"--title", "Tool", "--no-uninstall"});  // no registration at all
  EXPECT_EQ(run.err, "");
}

// A link is installed under its own name with what it points at, when that lies inside the
// folder: a file's content, a directory's whole tree. A link that points outside, nowhere, or
// at a folder it lies in (following it would never end) is refused, saying so.
TEST_F(HostileFolder, LinksInstallUnderTheirOwnNameOrAreRefused) {
  Put("real.txt", "real content");
  Put("sub/inner.txt", "inner");
  fs::create_symlink("real.txt", tree_ + "/alias.txt");
  fs::create_symlink("sub", tree_ + "/dirlink");
  fs::create_symlink("../real.txt", tree_ + "/sub/up.txt");
  InstallerScriptSpec plan;
  ScanInstallerTree(tree_, &plan);
  EXPECT_EQ(plan.dirs, (std::vector<std::string>{"dirlink", "sub"}));
  std::vector<std::string> paths;
  for (const InstallerFile& f : plan.files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"alias.txt", "dirlink\\inner.txt", "dirlink\\up.txt",
                                             "real.txt", "sub\\inner.txt", "sub\\up.txt"}));
  ASSERT_EQ(Build(tree_, {"--app-id", "links"}).code, 0);
  ASSERT_EQ(Tarnpkg({"extract", dir_ / "setup.exe", "-C", dir_ / "out"}).code, 0);
  EXPECT_EQ(fixture::ReadFile(dir_ / "out/alias.txt"), fixture::ReadFile(tree_ + "/real.txt"));
  EXPECT_EQ(fixture::ReadFile(dir_ / "out/dirlink/inner.txt").size(), 5u);

  struct Case {
    const char* link;
    std::string target;
    const char* reason;
  } cases[] = {
      {"out.txt", dir_ / "launcher.exe", "outside the folder installed"},
      {"sub/out.txt", "../../engine.dll", "outside the folder installed"},
      {"outdir", dir_.path(), "outside the folder installed"},
      {"dangling.txt", "missing.txt", "which does not exist"},
      {"sub/loop", "..", "following it would never end"},
      {"sub/self", ".", "following it would never end"},
      {"top", tree_, "following it would never end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    fs::create_symlink(c.target, tree_ + "/" + c.link);
    try {
      ScanInstallerTree(tree_, &plan);
      ADD_FAILURE() << "not refused";
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      // (named as the scan first reaches it: through "dirlink" or "sub")
      EXPECT_NE(std::string(e.what()).find(fs::path(c.link).filename().string() + ": a link to"),
                std::string::npos) << e.what();
    }
    fs::remove(tree_ + "/" + c.link);
  }
}

// Windows compares names without case, as NTFS's upper-case table maps them: two names that
// fold to one would leave one file in place of two, or a file where a directory must go.
TEST_F(HostileFolder, NamesWindowsFoldToOneAreRefused) {
  struct Case {
    std::vector<std::string> files, dirs;
    bool refused;
  } cases[] = {
      {{"README.txt", "Readme.txt"}, {}, true},
      {{"data"}, {"Data"}, true},
      {{"Data/x.txt", "data"}, {}, true},
      {{"sub/A.TXT", "SUB/b.txt"}, {}, true},                 // two directories, one name
      {{"caf\xC3\xA9.txt", "CAF\xC3\x89.txt"}, {}, true},     // é, É
      {{"\xCE\xA3.txt", "\xCF\x83.txt"}, {}, true},           // Σ, σ
      {{"\xCE\xA3.txt", "\xCF\x82.txt"}, {}, true},           // Σ, final ς
      {{"\xD0\x96.txt", "\xD0\xB6.txt"}, {}, true},           // Ж, ж
      {{"\xC3\x9F.txt", "ss.txt"}, {}, false},                // ß is not SS to Windows
      {{"a.txt", "b.txt", "A b.txt"}, {"dir", "dir2"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files[0] + " " + c.files.back());
    fs::remove_all(tree_);
    fs::create_directories(tree_);
    for (const std::string& f : c.files) Put(f);
    for (const std::string& d : c.dirs) fs::create_directories(tree_ + "/" + d);
    Outcome run = Build(tree_, {"--app-id", "fold"});
    EXPECT_EQ(run.code, c.refused ? 1 : 0) << run.err;
    if (c.refused)
      EXPECT_NE(run.err.find("are one name to Windows"), std::string::npos) << run.err;
  }
}

// A file an entry cannot hold is refused by its name, from its size alone: the sparse files
// here would take gigabytes to read.
TEST_F(HostileFolder, FilesTooLargeAreRefusedByNameBeforeReading) {
  Put("small.txt");
  for (off_t size : {off_t{0x7FFFFFFF}, (off_t{4} << 30) + 1}) {
    SCOPED_TRACE(size);
    int fd = open((tree_ + "/huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    // As an installer's file, and as a further entry of a plain package.
    for (const Outcome& run :
         {Build(tree_, {"--app-id", "huge"}),
          Tarnpkg({"build", "-o", dir_ / "plain.exe", "--launcher", dir_ / "launcher.exe",
                   "--script", tree_ + "/small.txt", "--engine", dir_ / "engine.dll",
                   tree_ + "/huge.bin"})}) {
      EXPECT_EQ(run.code, 1);
      EXPECT_NE(run.err.find(tree_ + "/huge.bin is too large"), std::string::npos) << run.err;
    }
  }
}

// Files larger than a piece are compressed piece by piece and joined into one DEFLATE
// stream: the launcher's own extractor (verify, extract) gives every byte back, at the piece
// boundaries too, in both entry layouts.
TEST_F(HostileFolder, FilesLargerThanAPieceComeBackWhole) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"exact.bin", fixture::MixedBytes(kSpoolPieceSize, 1)},
      {"one more.bin", fixture::MixedBytes(kSpoolPieceSize + 1, 2)},
      {"sub/large.bin", fixture::MixedBytes(2 * kSpoolPieceSize + 12345, 3)},
      {"zeros.bin", std::vector<uint8_t>(3 * kSpoolPieceSize, 0)},
      {"empty.bin", {}},
  };
  for (const auto& f : files) {
    fs::create_directories((fs::path(tree_) / f.first).parent_path());
    fixture::WriteFile(tree_ + "/" + f.first, f.second);
  }
  Outcome run = Build(tree_, {"--app-id", "large"});
  ASSERT_EQ(run.code, 0) << run.err;
  run = Tarnpkg({"verify", dir_ / "setup.exe"});
  EXPECT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(Tarnpkg({"extract", dir_ / "setup.exe", "-C", dir_ / "out"}).code, 0);
  for (const auto& f : files) EXPECT_TRUE(fixture::ReadFile(dir_ / ("out/" + f.first)) == f.second) << f.first;

  // Entry records: each header is written once its stream's size and CRC are known.
  std::vector<SpoolSource> sources;
  for (const auto& f : files) sources.push_back({tree_ + "/" + f.first, f.first});
  FileSpool spool(sources, true, dir_.path());
  PackageSpec plan = fixture::SmallSpec(true);
  plan.spooled = &spool;
  WritePackage(dir_ / "records.exe", BuildPackage(plan), &spool);
  Outcome verify = Tarnpkg({"verify", dir_ / "records.exe"});
  EXPECT_EQ(verify.code, 0) << verify.err;
  fs::remove_all(dir_ / "out");
  ASSERT_EQ(Tarnpkg({"extract", dir_ / "records.exe", "-C", dir_ / "out"}).code, 0);
  for (const auto& f : files) EXPECT_TRUE(fixture::ReadFile(dir_ / ("out/" + f.first)) == f.second) << f.first;
}

}  // namespace
