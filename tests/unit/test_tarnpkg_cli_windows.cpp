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
#include "tools/tarnpkg/signer.h"
#include "tools/tarnpkg/tool_error.h"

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

// sign on Windows runs osslsigncode.exe, else signtool.exe, from a folder of PATH (never the
// current folder's), with the arguments each takes for the same request, and checks and
// writes what it signed as on Linux. The signers are a stand-in that logs its arguments and
// hands back a package the Linux tarnpkg signed with osslsigncode.
TEST_F(WindowsTarnpkg, SignsWithTheSignerOnPath) {
  if (std::system("command -v osslsigncode >/dev/null && command -v openssl >/dev/null") != 0)
    GTEST_SKIP() << "no osslsigncode or openssl";
  const fs::path standIn = fs::path(exe_).parent_path() / "signer_stand_in.exe";
  ASSERT_TRUE(fs::exists(standIn)) << standIn << " (make test builds it beside tarnpkg.exe)";
  fs::create_directories(dir / "pay");
  fixture::WriteFile(dir / "pay/a.txt", {'a'});
  ASSERT_EQ(std::system(("cd " + Quote(dir.path()) +
                         " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem"
                         " -subj /CN=Stand-in -days 2 2>/dev/null && openssl pkcs12 -export -in cert.pem"
                         " -inkey key.pem -passout pass: -out id.p12").c_str()), 0);
  ASSERT_EQ(OnLinux({"installer", "pay", "--title", "Pay", "--app-id", "Pay", "-o", "setup.exe"}).code, 0);
  ASSERT_EQ(OnLinux({"sign", "--cert", "cert.pem", "--key", "key.pem", "setup.exe", "-o", "signed.exe"}).code, 0);
  // Only osslsigncode, only signtool, both (signtool's folder first), and a signtool.exe in
  // the current folder that a search must pass over.
  for (const char* folder : {"only ossl", "only signtool", "both"}) fs::create_directories(dir / folder);
  fs::copy_file(standIn, dir / "only ossl/osslsigncode.exe");
  fs::copy_file(standIn, dir / "only signtool/signtool.exe");
  fs::copy_file(standIn, dir / "both/osslsigncode.exe");
  fs::copy_file(standIn, dir / "signtool.exe");
  auto folder = [&](const std::string& name) { return "Z:" + dir / name; };

  // What Windows quoting must carry whole: spaces, quotes, backslashes before a quote and at
  // the end, a character outside ASCII.
  const std::string name = "Caf\xC3\xA9 \\\"Tools\" a\\b \\";
  const std::vector<std::string> pkcs12 = {"sign", "--pkcs12", "id.p12", "--name", name, "--url",
                                           "https://example.org/a b", "--timestamp", "http://127.0.0.1:9/ts",
                                           "setup.exe", "-o", "out.exe"};
  const std::string signtoolLog = "--\nsign\n/fd\nsha256\n/f\nid.p12\n/d\n" + name +
                                  "\n/du\nhttps://example.org/a b\n/tr\nhttp://127.0.0.1:9/ts\n/td\nsha256\n"
                                  "out.exe.tarnpkg-part\n";
  struct Case {
    const char* what;
    std::string path;  // the Windows PATH's folders in front of Wine's own
    std::vector<std::string> args;
    bool signerFails;
    int code;
    std::string err;  // a part of the one line, for a failure
    std::string log;  // the signer's arguments
  } cases[] = {
      {"osslsigncode", folder("only signtool") + ";" + folder("both"), pkcs12, false, 0, "",
       "--\nsign\n-pkcs12\nid.p12\n-n\n" + name +
           "\n-i\nhttps://example.org/a b\n-ts\nhttp://127.0.0.1:9/ts\n-h\nsha256\n-in\nsetup.exe\n-out\n"
           "out.exe.tarnpkg-part\n"},
      {"PEM and password to osslsigncode", folder("only ossl"),
       {"sign", "--cert", "cert.pem", "--key", "key.pem", "--pass", "pass.txt", "setup.exe", "-o", "out.exe"},
       false, 0, "",
       "--\nsign\n-certs\ncert.pem\n-key\nkey.pem\n-readpass\npass.txt\n-h\nsha256\n-in\nsetup.exe\n-out\n"
       "out.exe.tarnpkg-part\n"},
      {"signtool", ".;" + folder("only signtool"), pkcs12, false, 0, "", signtoolLog},
      {"signtool failing", folder("only signtool"), pkcs12, true, 1,
       "tarnpkg: signtool could not sign setup.exe: Error: the stand-in refuses", signtoolLog},
      {"signtool and PEM", folder("only signtool"),
       {"sign", "--cert", "cert.pem", "--key", "key.pem", "setup.exe", "-o", "out.exe"}, false, 2,
       "signtool signs with a PKCS#12 file: give --pkcs12", ""},
      {"signtool and a password", folder("only signtool"),
       {"sign", "--pkcs12", "id.p12", "--pass", "pass.txt", "setup.exe", "-o", "out.exe"}, false, 2,
       "signtool takes a password only on its command line", ""},
      {"none on PATH", ".;pay;" + folder("pay"), pkcs12, false, 1,
       "tarnpkg sign needs osslsigncode.exe or signtool.exe in a folder of PATH", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "log.txt");
    std::string program = "WINEPATH=" + Quote(c.path) + " TARN_STAND_IN_LOG=log.txt TARN_STAND_IN_SIGNED=signed.exe " +
                          (c.signerFails ? "TARN_STAND_IN_FAIL=1 " : "") + "wine " + Quote(exe_);
    Outcome r = RunIn(dir.path(), program, c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    std::vector<uint8_t> log = fs::exists(dir / "log.txt") ? fixture::ReadFile(dir / "log.txt") : std::vector<uint8_t>{};
    EXPECT_EQ(std::string(log.begin(), log.end()), c.log);
    if (c.code == 0) EXPECT_EQ(fixture::ReadFile(dir / "out.exe"), fixture::ReadFile(dir / "signed.exe"));
    else EXPECT_FALSE(fs::exists(dir / "out.exe"));
    EXPECT_FALSE(fs::exists(dir / "out.exe.tarnpkg-part"));
    fs::remove(dir / "out.exe");
  }
}

// The PATH forms the Wine run above does not meet: quoted folders, a trailing separator, a
// drive's root, a share; relative and empty entries passed over; $TARN_OSSLSIGNCODE first.
TEST(WindowsSignerSearch, ReadsPathAsWindowsDoes) {
  const std::vector<std::string> files = {"C:\\Program Files\\Sign Kit\\signtool.exe", "C:\\osslsigncode.exe",
                                          "\\\\host\\tools\\signtool.exe", "tools\\osslsigncode.exe"};
  auto isFile = [&](const std::string& path) { return std::find(files.begin(), files.end(), path) != files.end(); };
  struct Case {
    const char* override;
    std::string path;
    Signer::Kind kind;
    std::string program;  // "" when none is found
  } cases[] = {
      {nullptr, "C:\\Windows;\"C:\\Program Files\\Sign Kit\\\";D:\\", Signer::kSigntool,
       "C:\\Program Files\\Sign Kit\\signtool.exe"},
      {nullptr, ";;C:\\Program Files\\Sign Kit;C:\\", Signer::kOsslsigncode, "C:\\osslsigncode.exe"},
      {nullptr, "\\\\host\\tools\\", Signer::kSigntool, "\\\\host\\tools\\signtool.exe"},
      {nullptr, "tools;.;C:", Signer::kOsslsigncode, ""},
      {"D:\\kit\\osslsigncode.exe", "C:\\", Signer::kOsslsigncode, "D:\\kit\\osslsigncode.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      Signer found = FindWindowsSigner(c.override, c.path, isFile);
      EXPECT_EQ(found.program, c.program);
      EXPECT_EQ(found.kind, c.kind);
    } catch (const ToolError& e) {
      EXPECT_EQ(c.program, "") << e.what();
    }
  }
}

}  // namespace
