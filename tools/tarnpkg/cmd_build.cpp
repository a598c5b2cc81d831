// tarnpkg build: assembles a package from a launcher image, a bitmap, a script, an engine
// and further entries, with every overlay header field under the author's control.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "tools/tarnpkg/bitmap.h"
#include "tools/tarnpkg/cli.h"
#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/package_writer.h"
#include "tools/tarnpkg/size_table.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace {

const char kHelp[] =
    "usage: tarnpkg build -o OUT --launcher EXE [--bitmap BMP] --script FILE --engine DLL\n"
    "                     [options] [FURTHER-ENTRY...]\n"
    "\n"
    "Writes OUT: the launcher image, the overlay header, then the entries bitmap, script,\n"
    "engine and every FURTHER-ENTRY in the order given, each compressed with DEFLATE. Equal\n"
    "inputs always give equal bytes.\n"
    "\n"
    "Entries:\n"
    "  --launcher EXE      launcher image; its built-in overlay offset must be its size (or 0)\n"
    "  --bitmap BMP        .bmp file for the status window (uncompressed, a depth the\n"
    "                      launcher paints); stored without its 14-byte file header.\n"
    "                      Without it the package has no bitmap entry.\n"
    "  --script FILE       data for the engine, inflated into memory by the launcher\n"
    "  --engine DLL        the engine DLL\n"
    "  --name NAME         record name of the next entry given (default: the file's base\n"
    "                      name); --name \"\" gives a nameless record\n"
    "\n"
    "Header flags (--flags first, then the switches change single bits):\n"
    "  --flags N           HeaderFlags as a number (default 0x100: entry records)\n"
    "  --layout 0..3       background window layout mode (bits 0-1)\n"
    "  --caption, --no-caption           background window with caption (bit 3)\n"
    "  --entry-records, --raw-entries    entry layout (bit 8)\n"
    "  --gradient-on, --gradient-off     background gradient (bit 12)\n"
    "  --count-written, --no-count-written  FlaggedWrittenBytes counting (bit 16)\n"
    "  --show-background, --no-show-background  as if started with /M4 (bit 30)\n"
    "\n"
    "Other header fields:\n"
    "  --gradient R,G,B,DR,DG,DB  six signed 16-bit values (default 0,0,255,0,0,-255)\n"
    "  --aux HEX           AuxData, 16 hex digits (default all zero)\n"
    "  --font-face TEXT    status window font (default \"MS Sans Serif\")\n"
    "  --point-size N      its size in points (default 8)\n"
    "  --charset N         its character set (default: the one of the code page, 0 for 1252)\n"
    "  --title TEXT        product title (default \"Setup\")\n"
    "  --status TEXT       status text (default \"Initializing Tarn Installation Wizard...\")\n"
    "  --codepage N        Windows ANSI code page the launcher paints face, title and status\n"
    "                      in (874, 932, 936, 949, 950, 1250-1258; default 1252). They are\n"
    "                      given in UTF-8 and stored in that code page; a character it cannot\n"
    "                      hold is refused. Together they take at most 255 bytes there,\n"
    "                      with terminators.\n"
    "  --size-check, --no-size-check  EntrySizes index 13 = the package size (default on)\n"
    "  --entry-size I=V    EntrySizes index I (3..12, the engine's) = V; 11 and 12 are\n"
    "                      filled from the fourth entry when there is one\n"
    "  --sizes-out FILE    write every entry's offset, sizes and CRC-32 as a text table\n"
    "                      (raw entries keep no sizes in the package; the script needs them)\n"
    "\n"
    "Exit status: 0 written, 1 an input is unusable (message on stderr), 2 usage error.\n";

struct PendingEntry {
  std::string path;
  std::optional<std::string> name;
};

void SetBit(uint32_t& flags, uint32_t mask, bool on) { flags = on ? flags | mask : flags & ~mask; }

std::string EntryName(const PendingEntry& pending) {
  return pending.name ? *pending.name : BaseName(pending.path);
}

// The launcher's own entries, read whole: the launcher holds bitmap and script in memory.
EntrySource LoadEntry(const PendingEntry& pending) {
  return EntrySource{EntryName(pending), ReadWholeFile(pending.path, kMaxPackageSize - 1)};
}

}  // namespace

int RunBuild(const std::vector<std::string>& args) {
  std::string output, launcherPath, sizesOut;
  std::optional<PendingEntry> bitmap, script, engine;
  std::vector<PendingEntry> further;
  std::optional<std::string> nextName;
  std::vector<std::function<void(uint32_t&)>> flagChanges;
  std::optional<uint8_t> charSet;
  PackageSpec plan;
  HeaderFields& h = plan.header;

  auto entry = [&](const std::string& path) {
    PendingEntry e{path, nextName};
    nextName.reset();
    return e;
  };
  auto flag = [&](uint32_t mask, bool on) {
    flagChanges.push_back([=](uint32_t& f) { SetBit(f, mask, on); });
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      further.push_back(entry(a));
    } else if (a == "--") {
      optionsEnded = true;
    } else if (IsHelp(a)) {
      std::fputs(kHelp, stdout);
      return kExitOk;
    } else if (a == "-o" || a == "--output") {
      output = OptionValue(args, i);
    } else if (a == "--launcher") {
      launcherPath = OptionValue(args, i);
    } else if (a == "--bitmap") {
      bitmap = entry(OptionValue(args, i));
    } else if (a == "--script") {
      script = entry(OptionValue(args, i));
    } else if (a == "--engine") {
      engine = entry(OptionValue(args, i));
    } else if (a == "--name") {
      nextName = OptionValue(args, i);
    } else if (a == "--flags") {
      h.flags = static_cast<uint32_t>(ParseNumber(OptionValue(args, i), 0, 0xFFFFFFFF, "--flags"));
    } else if (a == "--layout") {
      uint32_t mode = static_cast<uint32_t>(ParseNumber(OptionValue(args, i), 0, 3, "--layout"));
      flagChanges.push_back([=](uint32_t& f) { f = (f & ~kFlagLayoutMask) | mode; });
    } else if (a == "--caption" || a == "--no-caption") {
      flag(kFlagBackgroundCaption, a == "--caption");
    } else if (a == "--entry-records" || a == "--raw-entries") {
      flag(kFlagEntryRecords, a == "--entry-records");
    } else if (a == "--gradient-on" || a == "--gradient-off") {
      flag(kFlagGradient, a == "--gradient-on");
    } else if (a == "--count-written" || a == "--no-count-written") {
      flag(kFlagCountWritten, a == "--count-written");
    } else if (a == "--show-background" || a == "--no-show-background") {
      flag(kFlagShowBackground, a == "--show-background");
    } else if (a == "--gradient") {
      std::stringstream values(OptionValue(args, i));
      std::string item;
      int n = 0;
      for (; std::getline(values, item, ','); ++n) {
        if (n == 6) throw UsageError("--gradient takes six values");
        h.gradient[n] = static_cast<int16_t>(ParseNumber(item, -32768, 32767, "a gradient value"));
      }
      if (n != 6) throw UsageError("--gradient takes six values");
    } else if (a == "--aux") {
      const std::string& hex = OptionValue(args, i);
      if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw UsageError("--aux takes 16 hex digits (8 bytes)");
      for (int b = 0; b < 8; ++b)
        h.auxData[b] = static_cast<uint8_t>(std::stoul(hex.substr(2 * b, 2), nullptr, 16));
    } else if (a == "--font-face") {
      h.fontFace = OptionValue(args, i);
    } else if (a == "--title") {
      h.title = OptionValue(args, i);
    } else if (a == "--status") {
      h.status = OptionValue(args, i);
    } else if (a == "--point-size") {
      h.fontPointSize = static_cast<uint8_t>(ParseNumber(OptionValue(args, i), 0, 255, "--point-size"));
    } else if (a == "--charset") {
      charSet = static_cast<uint8_t>(ParseNumber(OptionValue(args, i), 0, 255, "--charset"));
    } else if (a == "--codepage") {
      h.codePage = ParseCodePage(OptionValue(args, i));
    } else if (a == "--size-check" || a == "--no-size-check") {
      plan.sizeCheck = a == "--size-check";
    } else if (a == "--entry-size") {
      const std::string& v = OptionValue(args, i);
      size_t eq = v.find('=');
      if (eq == std::string::npos) throw UsageError("--entry-size takes INDEX=VALUE");
      int index = static_cast<int>(ParseNumber(v.substr(0, eq), 3, 12, "an --entry-size index"));
      h.engineSizes[index] =
          static_cast<uint32_t>(ParseNumber(v.substr(eq + 1), 0, 0xFFFFFFFF, "an --entry-size value"));
    } else if (a == "--sizes-out") {
      sizesOut = OptionValue(args, i);
    } else {
      throw UsageError("build: unknown option " + a + " (try tarnpkg build --help)");
    }
  }
  if (nextName) throw UsageError("--name \"" + *nextName + "\" names no entry (put it before one)");
  if (output.empty()) throw UsageError("build needs -o OUT");
  if (launcherPath.empty()) throw UsageError("build needs --launcher EXE");
  if (!script) throw UsageError("build needs --script FILE");
  if (!engine) throw UsageError("build needs --engine DLL");
  if (!further.empty() && (h.engineSizes[kSizeFourthStored] || h.engineSizes[kSizeFourthUncompressed]))
    throw UsageError("--entry-size 11 and 12 are the fourth entry's sizes; there is one");
  for (auto& change : flagChanges) change(h.flags);
  h.fontCharSet = charSet ? *charSet : CharSetOfCodePage(h.codePage);

  plan.launcher = ReadWholeFile(launcherPath, kMaxPackageSize - 1);
  if (bitmap) {
    EntrySource b = LoadEntry(*bitmap);
    b.data = BitmapEntryFromBmpFile(b.data, bitmap->path);
    plan.bitmap = std::move(b);
  }
  plan.script = LoadEntry(*script);
  plan.engine = LoadEntry(*engine);

  // Further entries are read in pieces while they are compressed, never whole.
  std::vector<SpoolSource> sources;
  uint64_t totalInput = 0;
  for (const PendingEntry& e : further) {
    sources.push_back({e.path, EntryName(e)});
    struct stat st;
    if (stat(e.path.c_str(), &st) == 0) totalInput += static_cast<uint64_t>(st.st_size);
  }
  const bool showProgress = isatty(STDERR_FILENO) && totalInput >= (8u << 20);
  FileSpool::Progress progress;
  if (showProgress)
    progress = [](size_t done, size_t all, uint64_t bytesDone, uint64_t bytesAll) {
      std::fprintf(stderr, "\rtarnpkg: compressing %zu/%zu entries, %.1f of %.1f MiB", done, all,
                   bytesDone / 1048576.0, bytesAll / 1048576.0);
      std::fflush(stderr);
    };
  const size_t slash = output.find_last_of('/');
  FileSpool spool(sources, (h.flags & kFlagEntryRecords) != 0,
                  slash == std::string::npos ? "." : output.substr(0, slash + 1), progress);
  if (showProgress) std::fputc('\n', stderr);
  plan.spooled = &spool;

  BuiltPackage package = BuildPackage(plan);
  WritePackage(output, package, &spool);
  if (!sizesOut.empty()) {
    std::string table = FormatSizeTable(package.entries);
    WriteFileReplacing(sizesOut, std::vector<uint8_t>(table.begin(), table.end()));
  }
  std::printf("%s: %llu bytes, overlay at %u, %zu entries\n", output.c_str(),
              static_cast<unsigned long long>(package.bytes.size() + spool.size()),
              package.overlayOffset, package.entries.size());
  return kExitOk;
}
