// The Windows x64 tarnpkg.exe against the Linux tarnpkg: the same folder and options give the
// same package, byte for byte, on Wine's 64-bit side (native code here) — names outside
// ASCII, CR LF bytes that text mode would rewrite, an empty directory, a title in another
// code page — and the same refusals. Skipped when there is no tarnpkg.exe (make test and make
// dist build it in build/win64; make test names it in $TARN_WIN64_DIR) or no wine.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/package_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string WindowsTarnpkgPath() {
  const char* dir = std::getenv("TARN_WIN64_DIR");
  fs::path exe = dir && *dir ? fs::path(dir) / "tarnpkg.exe"
                             : fs::path(TARNPKG_PATH).parent_path().parent_path() / "win64" / "tarnpkg.exe";
  return fs::exists(exe) ? exe.string() : "";
}

struct Outcome {
  int code;
  std::string err;
};

// Runs `program args...` in `cwd`; its standard error in Outcome::err.
Outcome RunIn(const std::string& cwd, const std::string& program, const std::vector<std::string>& args) {
  std::string command = "cd " + Quote(cwd) + " && env -u TARN_WIN32_DIR LANG=C.UTF-8 " + program;
  for (const std::string& a : args) command += " " + Quote(a);
  command += " >/dev/null 2>" + Quote(cwd + "/stderr.txt") + " </dev/null";
  int status = std::system(command.c_str());
  std::vector<uint8_t> err = fixture::ReadFile(cwd + "/stderr.txt");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end())};
}

class WindowsTarnpkg : public testing::Test {
 protected:
  void SetUp() override {
    exe_ = WindowsTarnpkgPath();
    // make test names the tree it has built: there a missing tarnpkg.exe is a fault.
    if (exe_.empty() && std::getenv("TARN_WIN64_DIR")) FAIL() << "no tarnpkg.exe in $TARN_WIN64_DIR";
    if (exe_.empty()) GTEST_SKIP() << "no tarnpkg.exe (make test and make dist build it)";
    if (std::system("command -v wine >/dev/null") != 0) GTEST_SKIP() << "no wine";
    // One prefix for the whole build tree: making one takes seconds.
    const std::string prefix = (fs::path(TARNPKG_PATH).parent_path() / "wine64-tarnpkg").string();
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
  }
  Outcome OnWindows(const std::vector<std::string>& args) { return RunIn(dir.path(), "wine " + Quote(exe_), args); }
  Outcome OnLinux(const std::vector<std::string>& args) { return RunIn(dir.path(), Quote(TARNPKG_PATH), args); }

  fixture::TempDir dir;
  std::string exe_;
};

TEST_F(WindowsTarnpkg, WritesTheBytesOfTheLinuxOne) {
  fs::create_directories(dir / "pay/Sous-dossier \xC3\xA9");
  fs::create_directories(dir / "pay/\xE6\x97\xA5\xE6\x9C\xAC");
  fs::create_directories(dir / "pay/empty");
  fixture::WriteFile(dir / "pay/Sous-dossier \xC3\xA9/caf\xC3\xA9.txt", {'a', '\r', '\n', 'b', '\n', 0x1A, '\r'});
  fixture::WriteFile(dir / "pay/\xE6\x97\xA5\xE6\x9C\xAC/data.bin", fixture::MixedBytes(200000, 7));
  fixture::WriteFile(dir / "launcher.exe", fixture::FakeLauncher());
  fixture::WriteFile(dir / "engine.dll", fixture::MixedBytes(6000, 9));
  const std::vector<std::string> common = {"installer", "pay", "--launcher", "launcher.exe", "--engine",
                                           "engine.dll", "--shortcut", "Caf\xC3\xA9=Sous-dossier \xC3\xA9/caf\xC3\xA9.txt"};
  struct Case {
    std::vector<std::string> more;
    int code;
  } cases[] = {
      {{"--title", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "--codepage", "1251"}, 0},  // Привет
      {{"--title", "Caf\xC3\xA9", "--background", "--run", "$INSTDIR\\x.exe"}, 0},
      {{"--title", "\xE6\x97\xA5"}, 1},  // not in code page 1252
  };
  for (const Case& c : cases) {
    std::vector<std::string> linuxArgs = common, windowsArgs = common;
    linuxArgs.insert(linuxArgs.end(), c.more.begin(), c.more.end());
    windowsArgs.insert(windowsArgs.end(), c.more.begin(), c.more.end());
    linuxArgs.insert(linuxArgs.end(), {"-o", "linux.exe"});
    windowsArgs.insert(windowsArgs.end(), {"-o", "windows.exe"});
    Outcome onLinux = OnLinux(linuxArgs);
    Outcome onWindows = OnWindows(windowsArgs);
    SCOPED_TRACE(c.more[1] + ": " + onLinux.err + " | " + onWindows.err);
    ASSERT_EQ(onLinux.code, c.code);
    ASSERT_EQ(onWindows.code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(fixture::ReadFile(dir / "linux.exe"), fixture::ReadFile(dir / "windows.exe"));
    } else {
      // The same line; the Windows console's line ends are CR LF.
      onWindows.err.erase(std::remove(onWindows.err.begin(), onWindows.err.end(), '\r'), onWindows.err.end());
      EXPECT_EQ(onLinux.err, onWindows.err);
    }
    fs::remove(dir / "linux.exe");
    fs::remove(dir / "windows.exe");
  }
}

// '\\' separates a path's parts on Windows as '/' does: an entry's record name is the file's
// base name, a project file's relative paths start from its folder, and the package is
// written where -o says, on both hosts alike.
TEST_F(WindowsTarnpkg, TakesBackslashesAsSeparators) {
  fs::create_directories(dir / "in/pay");
  fs::create_directories(dir / "linux");
  fs::create_directories(dir / "windows");
  fixture::WriteFile(dir / "in/launcher.exe", fixture::FakeLauncher());
  fixture::WriteFile(dir / "in/engine.dll", fixture::MixedBytes(6000, 9));
  fixture::WriteFile(dir / "in/script.bin", fixture::MixedBytes(300, 4));
  fixture::WriteFile(dir / "in/pay/data.bin", fixture::MixedBytes(5000, 5));
  const std::string project = "folder = 'pay'\ntitle = 'Pay'\napp-id = 'Pay'\n";
  fixture::WriteFile(dir / "in/tarn.toml", std::vector<uint8_t>(project.begin(), project.end()));
  const std::vector<std::vector<std::string>> commands = {
      {"build", "--launcher", "in/launcher.exe", "--script", "in/script.bin", "--engine", "in/engine.dll",
       "in/pay/data.bin", "-o", "OUT/build.exe"},
      {"installer", "--config", "in/tarn.toml", "--launcher", "in/launcher.exe", "--engine", "in/engine.dll",
       "-o", "OUT/installer.exe"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> linuxArgs, windowsArgs;
    for (std::string arg : command) {
      if (arg.rfind("OUT/", 0) == 0) arg.replace(0, 3, "linux");
      linuxArgs.push_back(arg);
      std::replace(arg.begin(), arg.end(), '/', '\\');
      if (arg.rfind("linux\\", 0) == 0) arg.replace(0, 5, "windows");
      windowsArgs.push_back(arg);
    }
    Outcome onLinux = OnLinux(linuxArgs), onWindows = OnWindows(windowsArgs);
    SCOPED_TRACE(command[0] + ": " + onLinux.err + " | " + onWindows.err);
    ASSERT_EQ(onLinux.code, 0);
    ASSERT_EQ(onWindows.code, 0);
    const std::string name = fs::path(linuxArgs.back()).filename().string();
    EXPECT_EQ(fixture::ReadFile(dir / ("linux/" + name)), fixture::ReadFile(dir / ("windows/" + name)));
  }
}

}  // namespace
