// tarnpkg build: assembles a package from a launcher image, a bitmap, a script, an engine
// and further entries, with every overlay header field under the author's control.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "tools/tarnpkg/bitmap.h"
#include "tools/tarnpkg/commands.h"
#include "tools/tarnpkg/installer_options.h"
#include "tools/tarnpkg/option_table.h"
#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/package_writer.h"
#include "tools/tarnpkg/pe_image.h"
#include "tools/tarnpkg/product_identity.h"
#include "tools/tarnpkg/size_table.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace {

const char kUsage[] =
    "build -o OUT --launcher EXE [--bitmap BMP] --script FILE --engine DLL\n"
    "                     [options] [FURTHER-ENTRY...]\n"
    "   or: tarnpkg build --installer DIR -o OUT [options]   (= tarnpkg installer DIR ...)";
const char kAbout[] =
    "To make an installer for a folder, use tarnpkg installer DIR -o OUT (or --installer\n"
    "DIR here): it takes the options of tarnpkg installer --help, not those below.\n"
    "\n"
    "Writes OUT: the launcher image, the overlay header, then the entries bitmap, script,\n"
    "engine and every FURTHER-ENTRY in the order given, each compressed with DEFLATE. Equal\n"
    "inputs always give equal bytes.";
const char kExitStatus[] =
    "Exit status: 0 written, 1 an input is unusable (message on stderr), 2 usage error.";

// An entry as the command line names it, before its file is read. A missing name means the file's
// base name, while a name that is present but empty gives a nameless record, so the two must stay
// distinguishable.
struct PendingEntry {
  std::string path;
  std::optional<std::string> name;
};

// What the command line of build gives, in the order it gives it.
struct BuildRequest {
  std::string output, launcherPath, sizesOut;
  std::optional<PendingEntry> bitmap, script, engine;
  std::vector<PendingEntry> further;
  // Each entry uses it up: with --name A --script s.dat --engine e.dll the script is called A and
  // the engine e.dll.
  std::optional<std::string> nextName;  // --name, waiting for its entry
  // The switches change single bits after --flags, wherever they stand.
  std::vector<std::function<void(uint32_t&)>> flagChanges;
  // Optional, because an explicit 0 must not be mistaken for "not given", where the code page
  // decides.
  std::optional<uint8_t> charSet;
  IdentityOptions identity;  // any of them set: the launcher image gets a version resource
  PackageSpec plan;

  // Binds the waiting --name to this path and clears it, so that one name cannot reach two
  // entries. Options and bare paths both come through here, which keeps the naming rule the same
  // for all of them.
  PendingEntry Entry(const std::string& path) {
    PendingEntry e{path, nextName};
    nextName.reset();
    return e;
  }
};

void SetBit(uint32_t& flags, uint32_t mask, bool on) { flags = on ? flags | mask : flags & ~mask; }

std::string EntryName(const PendingEntry& pending) {
  // Tests whether a name was given, not whether it is empty, so --name "" is kept.
  return pending.name ? *pending.name : BaseName(pending.path);
}

// Builds the option table whose handlers write into *r. They hold r itself or references into it,
// so the request must outlive the returned syntax and stay where it is. Handlers for settings that
// depend on other options only record the value; RunBuild resolves them once the whole line is
// read.
CommandSyntax BuildSyntax(BuildRequest* r) {
  HeaderFields& h = r->plan.header;
  auto entry = [r](std::optional<PendingEntry>* slot) {
    return [r, slot](const std::string& v) { *slot = r->Entry(v); };
  };
  // A row of two switches, `on` and its opposite, setting or clearing `mask`.
  auto bit = [r](const char* on, const char* off, uint32_t mask, const char* help) {
    std::string onName = on;
    // One handler serves both spellings and tells them apart by the text given. The change is
    // queued and not applied, because a later --flags would overwrite it.
    return Option{{on, off}, "", help, [r, onName, mask](const std::string& given) {
                    const bool set = given == onName;
                    r->flagChanges.push_back([=](uint32_t& f) { SetBit(f, mask, set); });
                  }};
  };
  CommandSyntax syntax{"build", kUsage, kAbout, {}, nullptr, kExitStatus};
  // A bare path becomes a further entry, and the order of these paths is the order of the entries
  // in the package.
  syntax.operand = [r](const std::string& path) { r->further.push_back(r->Entry(path)); };
  syntax.options = {
      {{"--installer"}, "DIR", "an installer for the folder DIR (see tarnpkg installer --help)",
       [](const std::string&) {}},  // RunBuild hands such a command line to RunInstaller
      {{"-o", "--output"}, "OUT", "the package to write", [r](const std::string& v) { r->output = v; }},
      Heading("Entries:"),
      {{"--launcher"}, "EXE", "launcher image; its built-in overlay offset must be its size (or 0)",
       [r](const std::string& v) { r->launcherPath = v; }},
      {{"--bitmap"}, "BMP",
       ".bmp file for the status window (uncompressed, a depth the\n"
       "launcher paints); stored without its 14-byte file header.\n"
       "Without it the package has no bitmap entry.",
       entry(&r->bitmap)},
      {{"--script"}, "FILE", "data for the engine, inflated into memory by the launcher",
       entry(&r->script)},
      {{"--engine"}, "DLL", "the engine DLL", entry(&r->engine)},
      {{"--name"}, "NAME",
       "record name of the next entry given (default: the file's base\n"
       "name); --name \"\" gives a nameless record",
       [r](const std::string& v) { r->nextName = v; }},
      Heading("Header flags (--flags first, then the switches change single bits):"),
      {{"--flags"}, "N", "HeaderFlags as a number (default 0x100: entry records)",
       [&h](const std::string& v) {
         // Sets the whole word at once, while the switches wait in flagChanges. So --caption
         // --flags 0x100 still ends as 0x108, with bit 3 set.
         h.flags = static_cast<uint32_t>(ParseNumber(v, 0, 0xFFFFFFFF, "--flags"));
       }},
      {{"--layout"}, "0..3", "background window layout mode (bits 0-1)",
       [r](const std::string& v) {
         uint32_t mode = static_cast<uint32_t>(ParseNumber(v, 0, 3, "--layout"));
         // Both layout bits are cleared before the mode is put in; otherwise --layout 2 followed
         // by --layout 1 would end as 3.
         r->flagChanges.push_back([=](uint32_t& f) { f = (f & ~kFlagLayoutMask) | mode; });
       }},
      bit("--caption", "--no-caption", kFlagBackgroundCaption, "background window with caption (bit 3)"),
      bit("--entry-records", "--raw-entries", kFlagEntryRecords, "entry layout (bit 8)"),
      bit("--gradient-on", "--gradient-off", kFlagGradient, "background gradient (bit 12)"),
      bit("--count-written", "--no-count-written", kFlagCountWritten,
          "FlaggedWrittenBytes counting (bit 16)"),
      bit("--show-background", "--no-show-background", kFlagShowBackground,
          "as if started with /M4 (bit 30)"),
      Heading("Other header fields:"),
      {{"--gradient"}, "R,G,B,DR,DG,DB", "six signed 16-bit values (default 0,0,255,0,0,-255)",
       [&h](const std::string& v) {
         std::stringstream values(v);
         std::string item;
         int n = 0;
         while (std::getline(values, item, ',')) {
           // Tested before the store, so a seventh value never gets written behind the array.
           if (n == 6) throw UsageError("--gradient takes six values");
           // The range is exactly that of int16_t, so the cast loses nothing. An empty item, as in
           // "0,,255", is refused by ParseNumber.
           h.gradient[n++] = static_cast<int16_t>(ParseNumber(item, -32768, 32767, "a gradient value"));
         }
         if (n != 6) throw UsageError("--gradient takes six values");
       }},
      {{"--aux"}, "HEX", "AuxData, 16 hex digits (default all zero)",
       [&h](const std::string& hex) {
         // Checking length and digits up front means that each substr below is in range and stoul
         // has nothing to reject.
         if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
           throw UsageError("--aux takes 16 hex digits (8 bytes)");
         // Two digits make one byte, left to right, with no swapping: 0102030405060708 puts 1 into
         // auxData[0] and 8 into auxData[7].
         for (int b = 0; b < 8; ++b)
           h.auxData[b] = static_cast<uint8_t>(std::stoul(hex.substr(2 * b, 2), nullptr, 16));
       }},
      {{"--font-face"}, "TEXT", "status window font (default \"MS Sans Serif\")",
       [&h](const std::string& v) { h.fontFace = v; }},
      {{"--point-size"}, "N", "its size in points (default 8)",
       [&h](const std::string& v) {
         h.fontPointSize = static_cast<uint8_t>(ParseNumber(v, 0, 255, "--point-size"));
       }},
      {{"--charset"}, "N", "its character set (default: the one of the code page, 0 for 1252)",
       [r](const std::string& v) {
         r->charSet = static_cast<uint8_t>(ParseNumber(v, 0, 255, "--charset"));
       }},
      {{"--title"}, "TEXT", "product title (default \"Setup\")", [&h](const std::string& v) { h.title = v; }},
      {{"--status"}, "TEXT", "status text (default \"Initializing Tarn Installation Wizard...\")",
       [&h](const std::string& v) { h.status = v; }},
      {{"--codepage"}, "N",
       "Windows ANSI code page the launcher paints face, title and status\n"
       "in (874, 932, 936, 949, 950, 1250-1258; default 1252). They are\n"
       "given in UTF-8 and stored in that code page; a character it cannot\n"
       "hold is refused. Together they take at most 255 bytes there,\n"
       "with terminators.",
       [&h](const std::string& v) { h.codePage = ParseCodePage(v); }},
      {{"--size-check", "--no-size-check"}, "",
       "EntrySizes index 13 = the package size (default on)",
       [r](const std::string& given) { r->plan.sizeCheck = given == "--size-check"; }},
      {{"--entry-size"}, "I=V",
       "EntrySizes index I (3..12, the engine's) = V; 11 and 12 are\n"
       "filled from the fourth entry when there is one",
       [&h](const std::string& v) {
         // Splits at the first '='. For "5=0x2000" the index is 5 and the value 8192; both halves
         // go through ParseNumber, so either may be decimal or hexadecimal.
         size_t eq = v.find('=');
         if (eq == std::string::npos) throw UsageError("--entry-size takes INDEX=VALUE");
         int index = static_cast<int>(ParseNumber(v.substr(0, eq), 3, 12, "an --entry-size index"));
         // Index 3 to 12 is ensured above. A value of 0 looks the same as an index never given
         // when RunBuild checks 11 and 12.
         h.engineSizes[index] = static_cast<uint32_t>(
             ParseNumber(v.substr(eq + 1), 0, 0xFFFFFFFF, "an --entry-size value"));
       }},
      Heading("The package file's identity (any of these writes a version resource with\n"
              "ProductName = --title into the launcher image's resources):"),
      {{"--version"}, "V", "ProductVersion and FileVersion", TakeText(&r->identity.version)},
      {{"--publisher"}, "P", "CompanyName", TakeText(&r->identity.publisher)},
      {{"--description"}, "D", "FileDescription (default: \"TITLE Setup\")",
       TakeText(&r->identity.description)},
      {{"--copyright"}, "C", "LegalCopyright", TakeText(&r->identity.copyright)},
      {{"--icon"}, "ICO", "icon file (.ico) the package shows (default: the launcher's)",
       TakeText(&r->identity.icon)},
      Heading("Other outputs:"),
      {{"--sizes-out"}, "FILE",
       "write every entry's offset, sizes and CRC-32 as a text table\n"
       "(raw entries keep no sizes in the package; the script needs them)",
       [r](const std::string& v) { r->sizesOut = v; }},
  };
  return syntax;
}

// The launcher's own entries, read whole: the launcher holds bitmap and script in memory.
EntrySource LoadEntry(const PendingEntry& pending) {
  // The limit is one byte below the largest package, since an entry alone can never fill a
  // package.
  return EntrySource{EntryName(pending), ReadWholeFile(pending.path, kMaxPackageSize - 1)};
}

}  // namespace

// Works in stages whose order matters: parse, check that the options fit together, settle flags
// and character set, load the launcher and its own entries, compress the further entries into a
// spool, then build and write. Missing options are reported before any input file is read.
int RunBuild(const std::vector<std::string>& args) {
  BuildRequest request;
  CommandSyntax syntax = BuildSyntax(&request);
  {
    // --installer as an option (not the value of --title or another option) makes this an
    // installer; read with both commands' tables, since its options are those of installer.
    InstallerRequest unused;
    // The handlers of this table point at the throwaway request, so both live in this block and
    // serve only to find out which command is meant.
    CommandSyntax installer = InstallerSyntax(&unused);
    // The arguments are handed on unchanged, with --installer still among them.
    if (HasOption({&syntax, &installer}, args, "--installer")) return RunInstaller(args);
  }
  // False means that the command line asked for nothing to be built, which counts as success.
  if (!ParseCommandLine(syntax, args)) return kExitOk;
  // The names bind to the members of BuildRequest by position, not by name, so a member added or
  // moved there must be added or moved here as well. They refer to the request itself, not to
  // copies.
  auto& [output, launcherPath, sizesOut, bitmap, script, engine, further, nextName, flagChanges,
         charSet, identity, plan] = request;
  HeaderFields& h = plan.header;
  // An entry would have cleared the name, so one still waiting here was given after the last
  // entry.
  if (nextName) throw UsageError("--name \"" + *nextName + "\" names no entry (put it before one)");
  if (output.empty()) throw UsageError("build needs -o OUT");
  if (launcherPath.empty()) throw UsageError("build needs --launcher EXE");
  if (!script) throw UsageError("build needs --script FILE");
  if (!engine) throw UsageError("build needs --engine DLL");
  // Refused because the fourth entry fills these two sizes itself, and a number given by hand
  // would compete with it. Only nonzero values are noticed.
  if (!further.empty() && (h.engineSizes[kSizeFourthStored] || h.engineSizes[kSizeFourthUncompressed]))
    throw UsageError("--entry-size 11 and 12 are the fourth entry's sizes; there is one");
  // Runs the queued switches in command-line order, so the last one wins: --caption --no-caption
  // leaves the bit clear. It must come before the spool is made, which depends on the entry layout
  // flag.
  for (auto& change : flagChanges) change(h.flags);
  // Done after parsing so that --codepage counts wherever it stands on the line.
  h.fontCharSet = charSet ? *charSet : CharSetOfCodePage(h.codePage);

  plan.launcher = ReadWholeFile(launcherPath, kMaxPackageSize - 1);
  // Without any of these options the launcher image goes into the package unchanged; --title alone
  // does not touch it.
  if (identity.version || identity.publisher || identity.description || identity.copyright ||
      identity.icon) {
    if (!IsPe32Image(plan.launcher))
      throw InputError(launcherPath + ": not a PE32 image; the identity options need one");
    // Changes the image in memory, so it must happen before BuildPackage, which places the overlay
    // behind the launcher. By now h.title has its final value, whichever order the options came
    // in.
    WriteIdentityOptions(&plan.launcher, h.title, identity, launcherPath);
  }
  if (bitmap) {
    EntrySource b = LoadEntry(*bitmap);
    // The entry keeps the name taken from the .bmp path, but its data becomes the form without the
    // file header.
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
    // The sum only serves the progress display, so a file that stat cannot find is left out here
    // and is no error yet.
    if (stat(e.path.c_str(), &st) == 0) totalInput += static_cast<uint64_t>(st.st_size);
  }
  // Progress is shown only on a terminal and from 8 MiB (8388608 bytes) of input on, which keeps
  // redirected output free of carriage returns and short runs quiet.
  const bool showProgress = isatty(STDERR_FILENO) && totalInput >= (8u << 20);
  FileSpool::Progress progress;
  // Otherwise progress stays an empty function, and that is what the spool is given.
  if (showProgress)
    progress = [](size_t done, size_t all, uint64_t bytesDone, uint64_t bytesAll) {
      // The carriage return goes back to the start of the line, so each report overwrites the one
      // before.
      std::fprintf(stderr, "\rtarnpkg: compressing %zu/%zu entries, %.1f of %.1f MiB", done, all,
                   bytesDone / 1048576.0, bytesAll / 1048576.0);
      std::fflush(stderr);
    };
  // The spool goes beside OUT: on its volume, where there is room for the package.
  const std::string outputDirectory = DirectoryPart(output);
  // An empty directory part, as for a bare file name, means the current directory. The flag tells
  // the spool whether entries are wrapped in records, so it must be final here.
  FileSpool spool(sources, (h.flags & kFlagEntryRecords) != 0,
                  outputDirectory.empty() ? "." : outputDirectory, progress);
  // The progress reports end without a newline; this keeps later messages off their line.
  if (showProgress) std::fputc('\n', stderr);
  // The plan holds only a pointer, so the spool must live until WritePackage has copied its data
  // out.
  plan.spooled = &spool;

  BuiltPackage package = BuildPackage(plan);
  // The package's own bytes do not include the spooled entries, so the spool has to be passed
  // along.
  WritePackage(output, package, &spool);
  // Written after the package, so if this fails the package is already in place.
  if (!sizesOut.empty()) {
    std::string table = FormatSizeTable(package.entries);
    WriteFileReplacing(sizesOut, std::vector<uint8_t>(table.begin(), table.end()));
  }
  // Adds the spool's size to the bytes held in memory to give the size of the whole file.
  std::printf("%s: %llu bytes, overlay at %u, %zu entries\n", output.c_str(),
              static_cast<unsigned long long>(package.bytes.size() + spool.size()),
              package.overlayOffset, package.entries.size());
  return kExitOk;
}
