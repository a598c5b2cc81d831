// The Windows x64 tarnpkg.exe against the Linux tarnpkg: the same folder and options give the
// same package, byte for byte, on Wine's 64-bit side (native code here) — names outside
// ASCII, CR LF bytes that text mode would rewrite, an empty directory, a title in another
// code page — and the same refusals. Skipped when there is no tarnpkg.exe (make dist builds
// it in build/win64, or $TARN_WIN64_DIR) or no wine.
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

std::string WindowsTarnpkg() {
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

TEST(WindowsTarnpkg, WritesTheBytesOfTheLinuxOne) {
  const std::string exe = WindowsTarnpkg();
  if (exe.empty()) GTEST_SKIP() << "no tarnpkg.exe (make dist)";
  if (std::system("command -v wine >/dev/null") != 0) GTEST_SKIP() << "no wine";
  // One prefix for the whole build tree: making one takes seconds.
  const std::string prefix = (fs::path(TARNPKG_PATH).parent_path() / "wine64-tarnpkg").string();
  setenv("WINEPREFIX", prefix.c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);

  fixture::TempDir dir;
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
    Outcome onLinux = RunIn(dir.path(), Quote(TARNPKG_PATH), linuxArgs);
    Outcome onWindows = RunIn(dir.path(), "wine " + Quote(exe), windowsArgs);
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

}  // namespace
