// The tarnpkg binary as scripts use it: exit codes (0 ok, 1 faulty package or unusable
// input, 2 usage), one-line errors on stderr, every header option landing in its field,
// build/extract round trips, entry names that would escape the output directory, and the
// inflate command's verdicts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <zlib.h>

#include "support/package_fixture.h"
#include "launcher/package/byte_order.h"

namespace {

// What one run of the binary left behind. The code stays -1 when the shell did not exit normally,
// a value that matches none of the expected codes 0, 1 and 2.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Makes one shell word of any argument. Inside single quotes the shell interprets nothing, so only
// the quote itself needs care: it's becomes 'it'\''s'. An empty string becomes '', which still
// reaches tarnpkg as an argument; the empty --name in the round trip relies on that.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the real binary through the shell and keeps the files of a test in its own temporary
// directory. Build writes the input files through Inputs and Put and returns the arguments,
// Tarnpkg runs them, and the test reads the results back through Path. The captured stdout and
// stderr lie in the same directory and are replaced by the next run, so Tarnpkg copies them into
// the Outcome before it returns.
class Cli : public ::testing::Test {
 protected:
  // Runs tarnpkg with args, in the directory `cwd` when one is given; `program` and `env`
  // ("NAME=value ..." for env(1), without the outer environment's TARN_WIN32_DIR) run another
  // copy of it.
  Outcome Tarnpkg(const std::vector<std::string>& args, const std::string& cwd = "",
                  const std::string& program = TARNPKG_PATH, const std::string& env = "") {
    // The env text goes in unquoted so that several NAME=value pairs split into words; its values
    // must therefore hold no spaces or shell characters. TARN_WIN32_DIR is removed only when env
    // is not empty, and before the assignments, so a value given in env still takes effect.
    std::string command = (cwd.empty() ? "" : "cd " + Quote(cwd) + " && ") +
                          (env.empty() ? "" : "env -u TARN_WIN32_DIR " + env + " ") + Quote(program);
    for (const std::string& a : args) command += " " + Quote(a);
    // Standard input is empty, so a command that tried to read it would see the end at once
    // instead of blocking the test run.
    command += " >" + Quote(dir_ / "stdout") + " 2>" + Quote(dir_ / "stderr") + " </dev/null";
    Outcome r;
    int status = std::system(command.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
    r.out = text(fixture::ReadFile(dir_ / "stdout"));
    r.err = text(fixture::ReadFile(dir_ / "stderr"));
    return r;
  }
  std::string Path(const std::string& name) { return dir_ / name; }
  // Returns the full path, so a file can be written in the middle of an argument list. Callers
  // create subdirectories beforehand.
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    fixture::WriteFile(Path(name), bytes);
    return Path(name);
  }
  // The inputs of a small package, and the build arguments that use them.
  std::vector<std::string> Inputs() {
    return {"--launcher", Put("launcher.exe", fixture::FakeLauncher()),
            "--bitmap", Put("splash.bmp", fixture::BmpFile(30, 11, 4)),
            "--script", Put("script.bin", fixture::MixedBytes(900, 1)),
            "--engine", Put("engine.dll", fixture::MixedBytes(5000, 2))};
  }
  // Calling this already writes the input files, even if the arguments are never run. The extra
  // arguments come after the standard ones, so a repeated option such as --bitmap replaces the
  // earlier value, and plain file names in them become entries behind the engine.
  std::vector<std::string> Build(const std::string& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"build", "-o", Path(out)};
    for (const std::string& a : Inputs()) args.push_back(a);
    for (const std::string& a : more) args.push_back(a);
    return args;
  }

  fixture::TempDir dir_;
};

// Errors are one line, "tarnpkg: ...", and the exit code tells usage from faults.
TEST_F(Cli, ExitCodesAndOneLineErrors) {
  // This package has to exist before the table runs, as the sign, list and extract cases name it.
  // Building it also leaves launcher.exe behind, which one verify case uses as a file that ends
  // before any overlay.
  ASSERT_EQ(Tarnpkg(Build("good.exe")).code, 0);
  std::vector<uint8_t> bad = fixture::ReadFile(Path("good.exe"));
  // One flipped bit near the end leaves the file's length and the overlay header as they were, so
  // verify has to notice the damage from the contents.
  bad[bad.size() - 10] ^= 0x40;
  Put("bad.exe", bad);
  Put("text.bmp", {'n', 'o', 't'});
  std::filesystem::create_directories(Path("tree"));
  Put("tree/a.txt", {'a'});

  // An empty text in says limits the case to its exit code; the run without arguments is the one
  // that uses it. Calls to Build inside the table run while it is being set up, before the first
  // case.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{}, 2, ""},
      {{"frobnicate"}, 2, "unknown command"},
      {{"build", "--script", "x"}, 2, "needs -o OUT"},
      {Build("x.exe", {"--layout", "4"}), 2, "--layout must lie between 0 and 3"},
      {Build("x.exe", {"--gradient", "1,2,3"}), 2, "six values"},
      {Build("x.exe", {"--aux", "00"}), 2, "16 hex digits"},
      {Build("x.exe", {"--name", "orphan"}), 2, "names no entry"},
      {Build("x.exe", {"--bogus"}), 2, "build: unknown option --bogus"},
      {Build("x.exe", {"--restart"}), 2, "build: unknown option --restart"},
      {{"installer", Path("none"), "-o", Path("x.exe"), "--script", "s"}, 2, "installer: unknown option --script"},
      {{"installer", Path("a"), Path("b")}, 2, "installer takes one folder"},
      {{"installer", Path("tree"), "-o", Path("x.exe"), "--app-id", "A", "--display-icon", "none.exe"}, 1,
       "--display-icon: none.exe is not one of the package's files"},
      {{"installer", Path("tree"), "-o", Path("x.exe"), "--display-icon", "a.txt", "--no-uninstall"},
       2, "--display-icon needs the uninstaller"},
      {{"build", "--installer", Path("a"), "--title"}, 2, "installer: --title needs a value"},
      {Build("x.exe", {"--bitmap", Path("text.bmp")}), 1, "not a .bmp file"},
      {Build("x.exe", {Path("missing.bin")}), 1, "cannot open"},
      {Build("x.exe", {"--title", std::string(300, 't')}), 1, "at most 255"},
      {Build("x.exe", {"--title", "\xE6\x97\xA5"}), 1, "the title: U+65E5"},
      {Build("x.exe", {"--status", "\xC5\x81", "--codepage", "1251"}), 1, "U+0141 'Ł' is not in code page 1251"},
      {Build("x.exe", {"--font-face", "Caf\xE9"}), 1, "the font face is not valid UTF-8"},
      {Build("x.exe", {"--codepage", "65001"}), 2, "not a Windows ANSI code page"},
      {Build("x.exe", {"--copyright", "(c)"}), 1, "not a PE32 image; the identity options need one"},
      {{"sign", Path("good.exe")}, 2, "needs -o OUT"},
      {{"sign", Path("good.exe"), "-o", Path("x.exe")}, 2, "--cert and --key, or --pkcs12"},
      {{"sign", "--cert", Path("none.pem"), "--key", Path("none.pem"), Path("good.exe"), "-o", Path("x.exe")},
       1, "osslsigncode could not sign"},
      {{"list"}, 2, "needs a package"},
      {{"list", Path("good.exe"), Path("bad.exe")}, 2, "one package"},
      {{"verify", Path("missing.exe")}, 1, "cannot open"},
      {{"verify", Path("bad.exe")}, 1, "at offset"},
      {{"verify", Path("launcher.exe")}, 1, "truncated: the file ends inside the overlay header"},
      {{"extract", Path("good.exe")}, 2, "needs -C DIR"},
      {{"inflate", Path("good.exe")}, 2, "takes IN and OUT"},
  };
  for (const Case& c : cases) {
    Outcome r = Tarnpkg(c.args);
    // Names the case by its command and last argument, for example "build --bogus"; a lone command
    // stands by itself.
    std::string shown = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args.back() : "");
    SCOPED_TRACE(shown + " -> " + r.err);
    EXPECT_EQ(r.code, c.code);
    if (!*c.says) continue;
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the prefix.
    EXPECT_EQ(r.err.rfind("tarnpkg: ", 0), 0u);
    // Exactly one newline means the message is terminated and nothing follows it, such as a usage
    // text.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos);
  }
  // The cases that name an output all name x.exe, so one look after the loop covers them together.
  EXPECT_FALSE(std::ifstream(Path("x.exe")).good()) << "a failed build leaves no package";

  // An option's value is never read as an option: a title of "--installer" is a title.
  Outcome titled = Tarnpkg(Build("titled.exe", {"--title", "--installer"}));
  EXPECT_EQ(titled.code, 0) << titled.err;

  // Help goes to stdout with exit code 0, unlike the usage errors above, and has to open with the
  // command's own usage line.
  for (const char* command : {"installer", "build", "list", "verify", "extract", "inflate", "sign"}) {
    Outcome r = Tarnpkg({command, "--help"});
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_EQ(r.out.rfind(std::string("usage: tarnpkg ") + command, 0), 0u) << command;
    EXPECT_NE(r.out.find("Exit status"), std::string::npos) << command;
  }
}

// Reads the built package at fixed header offsets instead of asking the list command, so an option
// stored in the wrong place cannot be hidden by a reader making the same mistake.
TEST_F(Cli, EveryHeaderOptionLandsInItsField) {
  ASSERT_EQ(Tarnpkg(Build("setup.exe", {"--flags", "0x80000000", "--layout", "2", "--caption", "--gradient-on",
                                        "--count-written", "--show-background", "--raw-entries",
                                        "--gradient", "1,-2,300,-32768,32767,0", "--aux", "0123456789abcdef",
                                        "--font-face", "Arial", "--point-size", "12", "--charset", "238",
                                        "--title", "Product", "--status", "Wait", "--no-size-check",
                                        "--entry-size", "3=77", "--entry-size", "12=0xffffffff"}))
                .code,
            0);
  std::vector<uint8_t> p = fixture::ReadFile(Path("setup.exe"));
  // The launcher is copied to the front of the package unchanged, so its size is the offset at
  // which the overlay header starts.
  const size_t o = fixture::FakeLauncher().size();
  EXPECT_EQ(GetLe32(&p[o + kHeaderFlags]), 0x80000000u | 2 | kFlagBackgroundCaption | kFlagGradient |
                                               kFlagCountWritten | kFlagShowBackground);
  // The values include both ends of the signed 16-bit range. Each takes two bytes, and -2 is
  // stored as 0xFFFE, hence the cast back to int16_t before comparing.
  const int16_t gradient[] = {1, -2, 300, -32768, 32767, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<int16_t>(GetLe16(&p[o + kHeaderGradient + 2 * i])), gradient[i]);
  // The hex digits are bytes in reading order, not a little-endian number: the first pair, 01,
  // lands at the lowest address.
  const uint8_t aux[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(0, std::memcmp(&p[o + kHeaderAuxData], aux, 8));
  EXPECT_EQ(p[o + kHeaderFontCharSet], 238);
  EXPECT_EQ(p[o + kHeaderFontPointSize], 12);
  // Three zero-terminated strings one behind the other. The literal's own terminator closes the
  // last, so the expected length is 5 + 1 + 7 + 1 + 4 + 1 = 19.
  const char text[] = "Arial\0Product\0Wait";
  ASSERT_EQ(p[o + kHeaderDisplayTextLength], sizeof text);
  EXPECT_EQ(0, std::memcmp(&p[o + kHeaderDisplayText], text, sizeof text));
  // Sizes are four bytes each and picked by index, so 3=77 is read 12 bytes into the array and
  // 12=0xffffffff 48 bytes in.
  auto size = [&](int i) { return GetLe32(&p[o + kHeaderEntrySizes + 4 * i]); };
  EXPECT_EQ(size(3), 77u);
  EXPECT_EQ(size(12), 0xFFFFFFFFu);
  // --no-size-check leaves the package file's own size at 0.
  EXPECT_EQ(size(kSizePackageFile), 0u);

  // Switches clear what --flags set; entry records are the default.
  ASSERT_EQ(Tarnpkg(Build("plain.exe", {"--flags", "0xFFFFFFFF", "--no-caption", "--gradient-off",
                                        "--no-count-written", "--no-show-background", "--layout", "0"}))
                .code,
            0);
  // Starting from all bits set shows both halves of the rule: the layout bits and the four
  // switches are cleared, and the remaining bits of --flags pass through untouched.
  EXPECT_EQ(GetLe32(&fixture::ReadFile(Path("plain.exe"))[o + kHeaderFlags]),
            0xFFFFFFFFu & ~(kFlagLayoutMask | kFlagBackgroundCaption | kFlagGradient | kFlagCountWritten |
                            kFlagShowBackground));
}

// Takes six files through build, list, verify and extract, once with entry records and once raw.
// Records carry names, so files come back under them; raw entries have none and come back
// numbered. The sizes file written by the build is what lets verify and extract walk the raw
// package to its end.
TEST_F(Cli, BuildListVerifyExtractGiveTheFilesBack) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "records");
    // --name applies to the file after it. readme.txt has no --name and keeps its file name, the
    // empty name makes extract fall back to entry04.bin in both modes, and docs/empty.txt covers
    // an entry of zero bytes in a subfolder.
    std::vector<std::string> more = {Put("readme.txt", fixture::MixedBytes(3000, 3)),
                                     "--name", "", Put("data.bin", fixture::MixedBytes(70000, 4)),
                                     "--name", "docs/empty.txt", Put("nothing", {}),
                                     "--sizes-out", Path("sizes.txt")};
    if (raw) more.push_back("--raw-entries");
    ASSERT_EQ(Tarnpkg(Build("setup.exe", more)).code, 0);
    // A second build from the same inputs has to be identical, so nothing that changes between
    // runs, such as the time, may enter a package.
    ASSERT_EQ(Tarnpkg(Build("again.exe", more)).code, 0);
    EXPECT_EQ(fixture::ReadFile(Path("setup.exe")), fixture::ReadFile(Path("again.exe")));

    Outcome list = Tarnpkg({"list", Path("setup.exe")});
    // list succeeds for the raw package too, although without sizes it cannot walk past the fourth
    // entry.
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find(raw ? "raw entries" : "entry records"), std::string::npos);
    // A raw package keeps no sizes past the fourth entry: the walk says where it stopped.
    EXPECT_EQ(list.out.find("give --sizes") != std::string::npos, raw);
    Outcome verify = Tarnpkg({"verify", "--sizes", Path("sizes.txt"), Path("setup.exe")});
    EXPECT_EQ(verify.code, 0) << verify.err;
    // Six is the bitmap, the script and the engine plus the three extra files.
    EXPECT_NE(verify.out.find("sound, 6 entries"), std::string::npos) << verify.out;

    // Separate folders keep files extracted in the first round from satisfying the checks of the
    // second.
    const std::string out = Path(raw ? "raw-out" : "records-out");
    Outcome extract = Tarnpkg({"extract", "--sizes", Path("sizes.txt"), Path("setup.exe"), "-C", out});
    ASSERT_EQ(extract.code, 0) << extract.err;
    // Entry 0 is the bitmap and gets .bmp even without a name; the other raw entries get .bin.
    const std::string bmp = raw ? "entry00.bmp" : "splash.bmp";
    const std::string script = raw ? "entry01.bin" : "script.bin";
    const std::string engine = raw ? "entry02.bin" : "engine.dll";
    const std::string readme = raw ? "entry03.bin" : "readme.txt";
    const std::string empty = raw ? "entry05.bin" : "docs/empty.txt";
    // Equality with the original .bmp also shows that extract put back the file header which the
    // entry leaves out.
    EXPECT_EQ(fixture::ReadFile(out + "/" + bmp), fixture::ReadFile(Path("splash.bmp")));
    EXPECT_EQ(fixture::ReadFile(out + "/" + script), fixture::ReadFile(Path("script.bin")));
    EXPECT_EQ(fixture::ReadFile(out + "/" + engine), fixture::ReadFile(Path("engine.dll")));
    EXPECT_EQ(fixture::ReadFile(out + "/" + readme), fixture::ReadFile(Path("readme.txt")));
    EXPECT_EQ(fixture::ReadFile(out + "/entry04.bin"), fixture::ReadFile(Path("data.bin")));
    // Opening the file proves that it exists although it has no bytes, and with records also that
    // extract created docs.
    EXPECT_TRUE(std::ifstream(out + "/" + empty).good());
  }
}

TEST_F(Cli, ExtractRefusesNamesThatWouldLeaveTheDirectory) {
  // Parent steps at the start and in the middle, an absolute path, a drive letter, a backslash, an
  // empty component and a single dot are all refused, even where the result would stay inside the
  // directory.
  for (const char* name : {"../escape.txt", "/tmp/absolute.txt", "C:autoexec.bat", "dir\\file.txt",
                           "sub/../../x.txt", "sub//x.txt", "./x"}) {
    SCOPED_TRACE(name);
    // build accepts these names, so the refusal has to come from extract, which must cope with
    // packages made elsewhere.
    ASSERT_EQ(Tarnpkg(Build("setup.exe", {"--name", name, Put("payload", {'p'})})).code, 0);
    const std::string out = Path("out");
    Outcome r = Tarnpkg({"extract", Path("setup.exe"), "-C", out});
    EXPECT_EQ(r.code, 1);
    // The bitmap, script and engine are entries 0 to 2, so the badly named payload is entry 3.
    EXPECT_NE(r.err.find("entry 3 at offset"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("refusing the entry name"), std::string::npos) << r.err;
    // The engine stands before the refused entry. Had extract written entries as it went,
    // engine.dll would be there already.
    EXPECT_FALSE(std::ifstream(out + "/engine.dll").good()) << "names are judged before writing";
    // The output folder is directly below the test directory, so ../escape.txt would land here.
    EXPECT_FALSE(std::ifstream(Path("escape.txt")).good());
  }
}

// list and verify read the PE image's certificate-table entry: none, a table behind the
// package (as signing appends it), and tables that overlie the package or run past the file,
// which verify refuses.
TEST_F(Cli, CertificateTableEntry) {
  // A launcher with PE headers: "PE\0\0" at 0x100, a PE32 optional header at 0x118 with 16
  // data directories; the certificate-table entry is directory 4, at 0x118 + 128.
  std::vector<uint8_t> launcher = fixture::FakeLauncher(512);
  // The optional header follows the 4-byte signature and the 20-byte file header. Its data
  // directories start 96 bytes in and take 8 bytes each, so directory 4 is at 96 + 32 = 128. The
  // entry thus lies at 408, within the 512-byte launcher.
  const size_t pe = 0x100, optional = pe + 24, entry = optional + 128;
  // The field at 0x3C holds the file offset of the PE signature.
  SetLe32(&launcher[0x3C], pe);
  SetLe32(&launcher[pe], 0x00004550);
  // The two bytes form 0x010B, the magic number of a PE32 optional header.
  launcher[optional] = 0x0B;
  launcher[optional + 1] = 0x01;
  // The count of data directories; it must exceed 4 for the certificate entry to exist.
  SetLe32(&launcher[optional + 92], 16);
  std::vector<std::string> args = Build("setup.exe");
  // Replaces the value behind --launcher with the PE launcher. Build has already written the plain
  // one, which then goes unused.
  args[std::find(args.begin(), args.end(), "--launcher") - args.begin() + 1] = Put("pe.exe", launcher);
  ASSERT_EQ(Tarnpkg(args).code, 0);
  const std::vector<uint8_t> package = fixture::ReadFile(Path("setup.exe"));
  const uint32_t size = static_cast<uint32_t>(package.size());

  // The file under test is size + 104 bytes long. A table at size + 4 with 100 bytes ends exactly
  // there and is accepted; with 101 it ends one byte too far. The one at size - 8 ends at size +
  // 100, inside the file, so its overlap with the package is the sole reason to refuse it.
  struct Case {
    uint32_t offset, length;
    int code;
    const char* says;  // in verify's output (stdout or stderr)
  } cases[] = {
      {0, 0, 0, "signature: none"},
      {size + 4, 100, 0, "signature: Authenticode, 100 bytes at offset"},
      {size - 8, 108, 1, "starts inside the package"},
      {size + 4, 101, 1, "does not lie inside the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<uint8_t> bytes = package;
    bytes.resize(size + 104, 0);  // padding and a table's room behind the package
    // The launcher is the front of the package, so the entry has the same offset here as in the
    // launcher. A certificate table is located by file offset, not by a memory address.
    SetLe32(&bytes[entry], c.offset);
    SetLe32(&bytes[entry + 4], c.length);
    Put("signed.exe", bytes);
    Outcome verify = Tarnpkg({"verify", Path("signed.exe")});
    EXPECT_EQ(verify.code, c.code);
    EXPECT_NE((verify.out + verify.err).find(c.says), std::string::npos) << verify.out << verify.err;
    if (c.code == 0) {
      Outcome list = Tarnpkg({"list", Path("signed.exe")});
      EXPECT_EQ(list.code, 0) << list.err;
      // Skips the 11 characters of "signature: ", since only the verdict behind that label is
      // looked for in list's output.
      EXPECT_NE(list.out.find(std::string(c.says).substr(11)), std::string::npos) << list.out;
    }
  }
}

// Compresses data with zlib and lets tarnpkg's own decoder undo it, so the expected bytes and
// checksum come from an independent implementation.
TEST_F(Cli, InflateReportsTheDecodersVerdict) {
  const std::vector<uint8_t> data = fixture::MixedBytes(100000, 5);
  std::vector<uint8_t> stream(compressBound(data.size()));
  z_stream z{};
  // Negative window bits make zlib write a bare deflate stream, without its header and trailing
  // checksum; 15 stands for a 32 KB window.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  // A single Z_FINISH call must consume everything, which is why the buffer was sized with
  // compressBound; too little room would show here as another return value.
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts off the unused end of the buffer, so that the file holds the stream and nothing behind
  // it.
  stream.resize(z.total_out);
  deflateEnd(&z);
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08lx", crc32(0, data.data(), static_cast<uInt>(data.size())));

  Outcome good = Tarnpkg({"inflate", Put("good.deflate", stream), Path("good.out")});
  EXPECT_EQ(good.code, 0) << good.err;
  // The report goes to stderr even on success, as the decoded data goes to the output file.
  EXPECT_NE(good.err.find("decoder result 0"), std::string::npos) << good.err;
  EXPECT_NE(good.err.find(crc), std::string::npos) << good.err;
  EXPECT_EQ(fixture::ReadFile(Path("good.out")), data);

  // Cut short: the decoder fails; what it decoded before is written, and no more.
  Outcome cut = Tarnpkg({"inflate", Put("cut.deflate", std::vector<uint8_t>(stream.begin(), stream.begin() + stream.size() / 2)),
                     Path("cut.out")});
  EXPECT_EQ(cut.code, 1);
  // The minus sign stands for any negative result; which one a cut stream gives is left open.
  EXPECT_NE(cut.err.find("decoder result -"), std::string::npos) << cut.err;
  std::vector<uint8_t> partial = fixture::ReadFile(Path("cut.out"));
  // Strictly less also keeps the comparison below within data, since it runs over the length of
  // partial.
  EXPECT_LT(partial.size(), data.size());
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()));

  Outcome empty = Tarnpkg({"inflate", Put("empty.deflate", {}), Path("empty.out")});
  EXPECT_EQ(empty.code, 1);
  // An empty input gets a message of its own instead of a decoder result.
  EXPECT_NE(empty.err.find("no stream"), std::string::npos);
}

// A project file holds what the options hold: the worked example of docs/installer.md from a
// file in another directory, run from a third, gives the package of the flags byte for byte;
// --print-config of the flags, saved as a file, gives it again; options override the file.
TEST_F(Cli, ProjectFileGivesThePackageOfTheFlags) {
  namespace fs = std::filesystem;
  fs::create_directories(Path("work/dist/bin"));
  fs::create_directories(Path("work/dist/docs"));
  fs::create_directories(Path("proj"));
  fs::create_directories(Path("elsewhere"));
  Put("work/dist/bin/tide.exe", fixture::MixedBytes(7000, 5));
  Put("work/dist/docs/readme.txt", fixture::MixedBytes(900, 6));
  Put("work/launcher.exe", fixture::FakeLauncher());
  Put("work/engine.dll", fixture::MixedBytes(6000, 9));
  fs::create_directories(Path("work/art"));
  Put("work/art/tide.ico", fixture::MixedBytes(300, 4));
  // Relative paths here are meant for a run inside work. The test later replaces elements 3 (the
  // output) and 5 (the title) by position, so new options belong behind those.
  const std::vector<std::string> flags = {
      "installer", "dist/", "-o", "flags.exe", "--title", "Tide Chart", "--app-id", "TideChart",
      "--version", "2.1.0", "--publisher", "Harbour Tools", "--shortcut", "Tide Chart=bin\\tide.exe",
      "--shortcut", "Read me=docs/readme.txt", "--launcher", "launcher.exe", "--engine", "engine.dll",
      "--description", "Tide Chart installer", "--copyright", "(c) Harbour Tools", "--icon",
      "art/tide.ico"};
  Outcome byFlags = Tarnpkg(flags, Path("work"));
  ASSERT_EQ(byFlags.code, 0) << byFlags.err;
  // The reference package: the project file, the printed configuration and the plain flags must
  // all lead to these bytes.
  const std::vector<uint8_t> expected = fixture::ReadFile(Path("work/flags.exe"));

  // The shortcut with a backslash stands in TOML single quotes, which keep it as written; in
  // double quotes \t would become a tab. The paths start from the project file's folder, so
  // ../work leads from proj to work.
  const std::string project =
      "# the worked example\n"
      "folder = '../work/dist/'\n"
      "output = \"../work/file.exe\"\n"
      "title = \"Tide Chart\"\n"
      "app-id = \"TideChart\"\n"
      "version = \"2.1.0\"\n"
      "publisher = \"Harbour Tools\"\n"
      "shortcuts = ['Tide Chart=bin\\tide.exe', \"Read me=docs/readme.txt\"]\n"
      "launcher = \"../work/launcher.exe\"\n"
      "engine = \"../work/engine.dll\"\n"
      "description = 'Tide Chart installer'\n"
      "copyright = '(c) Harbour Tools'\n"
      "icon = '../work/art/tide.ico'\n";
  Put("proj/tarn.toml", std::vector<uint8_t>(project.begin(), project.end()));
  Outcome byFile = Tarnpkg({"installer", "--config", "../proj/tarn.toml"}, Path("elsewhere"));
  ASSERT_EQ(byFile.code, 0) << byFile.err;
  // The outputs have different names, so equality also shows that the output name does not enter
  // the package.
  EXPECT_EQ(fixture::ReadFile(Path("work/file.exe")), expected);

  // Options override the file: another title and output, then the file's own again.
  Outcome overridden = Tarnpkg({"installer", "--title", "Other", "--config", Path("proj/tarn.toml"), "-o",
                                Path("other.exe")});
  // --title stood before --config on the command line and still won, so precedence does not depend
  // on the order. The run also started outside the temporary tree, where the relative paths can be
  // resolved from the project file's folder.
  ASSERT_EQ(overridden.code, 0) << overridden.err;
  EXPECT_NE(fixture::ReadFile(Path("other.exe")), expected);
  // The same override expressed as plain flags gives the package to compare with, so the title
  // must be the one thing that changed.
  std::vector<std::string> otherFlags = flags;
  otherFlags[5] = "Other";
  otherFlags[3] = "other-flags.exe";
  ASSERT_EQ(Tarnpkg(otherFlags, Path("work")).code, 0);
  EXPECT_EQ(fixture::ReadFile(Path("other.exe")), fixture::ReadFile(Path("work/other-flags.exe")));

  // From flags to a file: --print-config writes it and builds nothing.
  std::vector<std::string> print = flags;
  // A name not used so far: its absence after printing shows that nothing was built, and the
  // printed file later builds to it.
  print[3] = "printed.exe";
  print.push_back("--print-config");
  Outcome printed = Tarnpkg(print, Path("work"));
  ASSERT_EQ(printed.code, 0) << printed.err;
  EXPECT_FALSE(fs::exists(Path("work/printed.exe")));
  EXPECT_NE(printed.out.find("title = 'Tide Chart'\n"), std::string::npos) << printed.out;
  // The icon path is printed as it was given, still relative, which ties the printed file to the
  // folder it was printed for.
  for (const char* line : {"copyright = '(c) Harbour Tools'\n", "icon = 'art/tide.ico'\n"})
    EXPECT_NE(printed.out.find(line), std::string::npos) << printed.out;
  // Saved in work because its relative paths start from the file's own folder; the build after it
  // runs from another directory.
  Put("work/printed.toml", std::vector<uint8_t>(printed.out.begin(), printed.out.end()));
  ASSERT_EQ(Tarnpkg({"installer", "--config", Path("work/printed.toml")}).code, 0);
  EXPECT_EQ(fixture::ReadFile(Path("work/printed.exe")), expected);
  // The printed file prints itself back unchanged.
  Outcome again = Tarnpkg({"installer", "--config", "printed.toml", "--print-config"}, Path("work"));
  EXPECT_EQ(again.out, printed.out);
}

// A bad project file is refused with its name, the line and the key, and nothing is written.
TEST_F(Cli, BadProjectFilesAreRefusedByFileLineAndKey) {
  std::filesystem::create_directories(Path("dist"));
  Put("dist/a.txt", {'a'});
  const std::string head = "folder = 'dist'\noutput = 'out.exe'\n";  // lines 1 and 2
  struct Case {
    const char* text;  // line 3 on
    const char* says;  // after "tarnpkg: FILE:"
  } cases[] = {
      {"colour = 'blue'\n", "3: key 'colour': unknown key"},
      {"\ntitle = 5\n", "4: key 'title': must be a string, not an integer"},
      {"restart = 'yes'\n", "3: key 'restart': must be true or false, not a string"},
      {"codepage = 65001\n", "3: key 'codepage': --codepage 65001 is not a Windows ANSI code page"},
      {"codepage = '1252'\n", "3: key 'codepage': must be an integer (a code page), not a string"},
      {"ui = 'pages'\n", "3: key 'ui': --ui takes progress or wizard, not 'pages'"},
      {"ui = true\n", "3: key 'ui': must be a string (progress or wizard), not a boolean"},
      {"shortcuts = ['a=a.txt', 3]\n", "3: key 'shortcuts': must be an array of strings"},
      {"shortcuts = 'a=a.txt'\n", "3: key 'shortcuts': must be an array of strings"},
      {"[title]\nx = 1\n", "3: key 'title': must be a string, not a table"},
      {"bitmap = ''\n", "3: key 'bitmap': the path is empty"},
      {"title = \"open\n", "3: "},
      {"title = 'a'\ntitle = 'b'\n", "4: "},
  };
  for (const Case& c : cases) {
    const std::string text = head + c.text;
    const std::string file = Put("bad.toml", std::vector<uint8_t>(text.begin(), text.end()));
    // Launcher and engine name files that do not exist, yet the error expected is the project
    // file's: it has to be judged before those are opened.
    Outcome r = Tarnpkg({"installer", "--config", file, "--launcher", Path("none"), "--engine", Path("none")});
    SCOPED_TRACE(c.text);
    EXPECT_EQ(r.code, 1);
    // The path appears as it was passed to --config, giving for example "tarnpkg: FILE:3: key
    // 'colour': unknown key".
    EXPECT_EQ(r.err.rfind("tarnpkg: " + file + ":" + c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The output path is relative to bad.toml, which lies in the test directory.
    EXPECT_FALSE(std::filesystem::exists(Path("out.exe")));
  }
  Outcome missing = Tarnpkg({"installer", "--config", Path("none.toml")});
  // A project file that cannot be read counts as unusable input, code 1, and not as a usage error.
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("none.toml"), std::string::npos) << missing.err;
}

// Without --launcher and --engine, an unpacked release uses its own files, found from
// tarnpkg's location (bin/ + share/tarn/, or side by side as in the Windows zip), and
// $TARN_WIN32_DIR still wins over them.
TEST_F(Cli, ReleaseFindsItsOwnLauncherAndEngine) {
  namespace fs = std::filesystem;
  fs::create_directories(Path("dist/sub"));
  Put("dist/sub/a.txt", {'a'});
  // Sets up an unpacked release and returns the path of its binary. The binary is copied, so that
  // it really runs from the new place. The mark varies launcher size and engine contents, giving
  // launchers made with 257 and 258 for the two releases, and so tells whose files were used.
  auto layout = [&](const std::string& exeDir, const std::string& dataDir, uint8_t mark) {
    fs::create_directories(Path(exeDir));
    fs::create_directories(Path(dataDir));
    fs::copy_file(TARNPKG_PATH, Path(exeDir + "/tarnpkg"), fs::copy_options::overwrite_existing);
    std::vector<uint8_t> engine = fixture::MixedBytes(3000, mark);
    Put(dataDir + "/launcher.exe", fixture::FakeLauncher(256 + mark));
    Put(dataDir + "/installer.dll", engine);
    return Path(exeDir + "/tarnpkg");
  };
  const std::string unpacked = layout("rel/bin", "rel/share/tarn", 1);
  const std::string flat = layout("zip", "zip", 2);
  // The directory for TARN_WIN32_DIR is arranged differently from a release: the launcher at the
  // top, the engine in engines.
  fs::create_directories(Path("tree/engines"));
  Put("tree/launcher.exe", fixture::FakeLauncher(256 + 3));
  Put("tree/engines/installer.dll", fixture::MixedBytes(3000, 3));
  // HOME=/ gives the first two cases a non-empty env, without which Tarnpkg would not remove an
  // outer TARN_WIN32_DIR. The third runs the same binary as the first, so the variable alone makes
  // the difference.
  struct Case {
    std::string program, env;
    int mark;  // whose launcher and engine the package holds
  } cases[] = {
      {unpacked, "HOME=/", 1},
      {flat, "HOME=/", 2},
      {unpacked, "TARN_WIN32_DIR=" + Path("tree"), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.env);
    Outcome r = Tarnpkg({"installer", Path("dist"), "-o", Path("setup.exe")}, "", c.program, c.env);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<uint8_t> package = fixture::ReadFile(Path("setup.exe"));
    std::vector<uint8_t> launcher = fixture::FakeLauncher(256 + c.mark);
    // Stops the case if the package is too short, as the comparison below reads launcher.size()
    // bytes from it.
    ASSERT_GT(package.size(), launcher.size());
    EXPECT_TRUE(std::equal(launcher.begin(), launcher.end(), package.begin()));
    Outcome verify = Tarnpkg({"extract", Path("setup.exe"), "-C", Path("out" + std::to_string(c.mark))});
    ASSERT_EQ(verify.code, 0) << verify.err;
  }
}

}  // namespace
