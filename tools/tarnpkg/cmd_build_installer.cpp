// tarnpkg build --installer: a whole installer package from a folder: launcher, splash
// bitmap, the installer engine's script, the engine, and one entry per file.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engines/installer/script_format.h"
#include "tools/tarnpkg/bitmap.h"
#include "tools/tarnpkg/byte_order.h"
#include "tools/tarnpkg/cli.h"
#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/installer_script.h"
#include "tools/tarnpkg/package_writer.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace {

const char kHelp[] =
    "usage: tarnpkg build --installer DIR -o OUT [options]\n"
    "\n"
    "Writes OUT, a package that installs every file and directory below DIR (empty ones\n"
    "too) into the target directory, in the order of their sorted paths, under the names\n"
    "they have in DIR (UTF-8; a name that is not, or that Windows cannot hold, is refused).\n"
    "The package takes \"/S\" (no windows) and \"/D=path\" (the target; last on the line)\n"
    "on its command line.\n"
    "\n"
    "  --title T          product name: status window title and message caption\n"
    "                     (default: DIR's name)\n"
    "  --codepage N       Windows ANSI code page the status window paints the title in\n"
    "                     (874, 932, 936, 949, 950, 1250-1258; default 1252); a title it\n"
    "                     cannot hold is refused. Names and message captions stay UTF-8.\n"
    "  --default-dir D    target without /D=; %NAME% expands from the environment\n"
    "                     (default: %ProgramFiles%\\TITLE)\n"
    "  --run CMD          command to start after a successful installation, at most 127\n"
    "                     characters once $INSTDIR is replaced by the target\n"
    "  --restart          restart Windows after a successful installation\n"
    "  --allow-root       let the target be a drive's root or a system folder (Windows,\n"
    "                     the programs folder, the profile, ...), which is refused otherwise\n"
    "  --app-id ID        name of the registration key under ...\\CurrentVersion\\Uninstall\n"
    "                     (default: the title without '\\' and control characters)\n"
    "  --version V        DisplayVersion of the registration (default: none)\n"
    "  --publisher P      Publisher of the registration (default: none)\n"
    "  --shortcut NAME=RELATIVE\\PATH\n"
    "                     a Start-menu shortcut NAME, in a folder named after the title,\n"
    "                     to that file of the installation (repeatable)\n"
    "  --no-uninstall     write no uninstall.exe, no registration and no shortcuts\n"
    "  --background       show the full-screen background window with a progress bar\n"
    "                     (as if started with /M4)\n"
    "  --bitmap BMP       splash bitmap (default: a generated 300 x 110 picture)\n"
    "  --launcher EXE     default: $TARN_WIN32_DIR/launcher.exe or the build's own\n"
    "  --engine DLL       default: $TARN_WIN32_DIR/engines/installer.dll or the build's own\n"
    "\n"
    "Installer exit codes: 0 installed, 2 failed (a message names the file and the reason;\n"
    "none under /S), 3 cancelled by the user, 7 target refused; everything written is then\n"
    "removed again.\n"
    "Exit status of tarnpkg: 0 written, 1 an input is unusable, 2 usage error.\n";

// The Win32 build tree: $TARN_WIN32_DIR, else the one this tarnpkg was configured with.
std::string Win32Dir() {
  // A variable that is set but empty counts as unset and falls through to the configured
  // directory.
  if (const char* dir = std::getenv("TARN_WIN32_DIR"); dir && *dir) return dir;
#ifdef TARN_WIN32_DIR
  return TARN_WIN32_DIR;
#else
  // Reached only when a path has to be defaulted: a command line with both --launcher and --engine
  // never calls this function.
  throw UsageError("build --installer: give --launcher and --engine, or set TARN_WIN32_DIR");
#endif
}

// The splash picture when none is given: 300 x 110 pixels, 16 colours, a dark title strip
// under the launcher's white title text and a blue gradient under its status text.
std::vector<uint8_t> DefaultSplash() {
  // Rows must be a multiple of four bytes long. At two pixels per byte 300 pixels take 150 bytes,
  // and (150 + 3) & ~3 makes that 152, so the rows together take 152 * 110 = 16720 bytes.
  const int width = 300, height = 110, stride = (width / 2 + 3) & ~3, stripRows = 26;
  std::vector<uint8_t> dib;
  // The information header, field by field. Planes and bit count are 16 bits wide and the other
  // nine fields 32, which gives the 40 bytes stated here; a field of the wrong width would shift
  // everything behind it.
  PutLe32(dib, 40);
  PutLe32(dib, width);
  PutLe32(dib, height);  // bottom-up
  PutLe16(dib, 1);
  PutLe16(dib, 4);
  PutLe32(dib, 0);  // BI_RGB
  PutLe32(dib, static_cast<uint32_t>(stride * height));
  PutLe32(dib, 2835);
  PutLe32(dib, 2835);
  PutLe32(dib, 16);
  PutLe32(dib, 0);
  // Colours 0-13: the gradient from deep navy to teal; 14: title strip; 15: its rule.
  for (int i = 0; i < 14; ++i) {
    // The table stores blue, green, red and an unused byte. Colour 0 is 96, 24, 8 and colour 13 is
    // 174, 102, 21.
    dib.push_back(static_cast<uint8_t>(96 + i * 6));  // blue
    dib.push_back(static_cast<uint8_t>(24 + i * 6));  // green
    dib.push_back(static_cast<uint8_t>(8 + i));       // red
    dib.push_back(0);
  }
  // Colours 14 and 15 complete the 64-byte table, so the pixel rows start at byte 104, right
  // behind it.
  for (uint8_t c : {0x40, 0x10, 0x08, 0x00, 0xE0, 0xB0, 0x40, 0x00}) dib.push_back(c);
  for (int row = 0; row < height; ++row) {
    const int y = height - 1 - row;  // bottom-up: the first row stored is the picture's last
    std::vector<uint8_t> line(stride, 0);
    for (int x = 0; x < width; ++x) {
      // Rows 0 to 23 are the strip and 24 and 25 its rule. Below, the divisor is 300 + 220 = 520,
      // so the last pixel (299, 109) gives 517 * 14 / 520 = 13 and the gradient never runs into
      // the strip's colours.
      int colour = y < stripRows - 2 ? 14 : y < stripRows ? 15 : (x + 2 * y) * 14 / (width + 2 * height);
      // The left pixel of each pair goes into the high four bits. The line starts out as zeros, so
      // OR is enough, and the two padding bytes stay zero.
      line[x / 2] |= static_cast<uint8_t>(x % 2 ? colour : colour << 4);
    }
    dib.insert(dib.end(), line.begin(), line.end());
  }
  return dib;
}

}  // namespace

// Collects the options, scans the folder into the script, derives the defaults from the title, and
// builds the package twice, because the script has to state sizes and checksums that only a build
// produces. The order of script.files ties everything together: it is also the order of the plan's
// further entries and of the built entries behind the first three.
int RunBuildInstaller(const std::vector<std::string>& args) {
  std::string folder, output, bitmapPath, launcherPath, enginePath;
  std::optional<std::string> title, defaultDir;
  InstallerScriptSpec script;
  bool background = false, uninstall = true;
  int codePage = 1252;
  std::optional<std::string> appId;
  std::vector<std::string> shortcuts;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (IsHelp(a)) {
      std::fputs(kHelp, stdout);
      // Help ends the command at once, so arguments behind it are not checked.
      return kExitOk;
    } else if (a == "--installer") {
      folder = OptionValue(args, i);
    } else if (a == "-o" || a == "--output") {
      output = OptionValue(args, i);
    } else if (a == "--title") {
      title = OptionValue(args, i);
    } else if (a == "--codepage") {
      codePage = ParseCodePage(OptionValue(args, i));
    } else if (a == "--default-dir") {
      defaultDir = OptionValue(args, i);
    } else if (a == "--run") {
      script.command = OptionValue(args, i);
    } else if (a == "--restart") {
      script.flags |= kScriptRestart;
    } else if (a == "--allow-root") {
      script.flags |= kScriptAllowRoot;
    } else if (a == "--app-id") {
      appId = OptionValue(args, i);
    } else if (a == "--version") {
      script.version = OptionValue(args, i);
    } else if (a == "--publisher") {
      script.publisher = OptionValue(args, i);
    } else if (a == "--shortcut") {
      // Kept as text for now, because ParseShortcut needs the script with the folder's files
      // already in it. This option adds up; the other options with a value keep the last one
      // given.
      shortcuts.push_back(OptionValue(args, i));
    } else if (a == "--no-uninstall") {
      uninstall = false;
    } else if (a == "--background") {
      background = true;
    } else if (a == "--bitmap") {
      bitmapPath = OptionValue(args, i);
    } else if (a == "--launcher") {
      launcherPath = OptionValue(args, i);
    } else if (a == "--engine") {
      enginePath = OptionValue(args, i);
    } else {
      throw UsageError("build --installer: unknown argument " + a + " (try --help)");
    }
  }
  if (folder.empty()) throw UsageError("build --installer needs the folder to install");
  if (output.empty()) throw UsageError("build --installer needs -o OUT");
  // Tested before the folder is scanned, so the contradiction is reported without reading any
  // files.
  if (!uninstall && !shortcuts.empty())
    throw UsageError("build --installer: --shortcut needs the uninstaller (no --no-uninstall)");
  // An explicit path wins. Launcher and engine are defaulted separately, so giving one still takes
  // the other from the build tree.
  if (launcherPath.empty()) launcherPath = Win32Dir() + "/launcher.exe";
  if (enginePath.empty()) enginePath = Win32Dir() + "/engines/installer.dll";

  ScanInstallerTree(folder, &script);
  // A trailing slash is cut off first, so that "app/" and "app" both give the name "app". The
  // folder is known not to be empty, which back() needs.
  std::string name = BaseName(folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder);
  // Must be settled before the next two lines, which derive from it: with the title Demo the
  // default target is %ProgramFiles%\Demo.
  script.product = title ? *title : name;
  script.defaultTarget = defaultDir ? *defaultDir : "%ProgramFiles%\\" + script.product;
  script.appId = appId ? *appId : AppIdFromTitle(script.product);
  // An empty problem text means that the id is usable. The hint to give --app-id is added only
  // when the id was derived from the title.
  if (std::string problem = AppIdProblem(script.appId); !problem.empty())
    throw InputError("the app id " + script.appId + ": " + problem +
                     (appId ? "" : " (give --app-id)"));
  if (uninstall) {
    script.flags |= kScriptUninstaller;
    // Compared without regard to case, as Windows treats file names. The whole path is compared,
    // so a file of that name inside a subdirectory is no conflict.
    for (const InstallerFile& file : script.files)
      if (strcasecmp(file.path.c_str(), TARN_UNINSTALLER_NAME) == 0)
        throw InputError(file.sourcePath + ": the uninstaller takes this name (or give --no-uninstall)");
    // The shortcuts' folder in the Start menu is named after the title.
    if (std::string problem = WindowsNameProblem(script.product); !shortcuts.empty() && !problem.empty())
      throw InputError("the title " + script.product + " cannot name the shortcuts' folder: " + problem);
    // Runs after the scan, since each shortcut is parsed against the script and its list of files.
    for (const std::string& text : shortcuts) script.shortcuts.push_back(ParseShortcut(text, script));
  }

  PackageSpec plan;
  plan.launcher = ReadWholeFile(launcherPath);
  // Raw entries: 4 bytes of CRC per file instead of a 30-byte record; the script knows the
  // sizes. The gradient shows behind the progress panel of the background window.
  plan.header.flags = kFlagGradient | (background ? kFlagShowBackground : 0u);
  // The same text serves as the title in the overlay header and as the product in the script.
  plan.header.title = script.product;
  plan.header.codePage = codePage;
  // The character set follows the code page; this command has no option to set it separately.
  plan.header.fontCharSet = CharSetOfCodePage(codePage);
  // There is always a bitmap entry here, given or generated, and the entry index used after the
  // first build relies on that. A given file is converted from .bmp form; DefaultSplash already
  // returns the in-memory form.
  plan.bitmap = EntrySource{"", bitmapPath.empty()
                                    ? DefaultSplash()
                                    : BitmapEntryFromBmpFile(ReadWholeFile(bitmapPath), bitmapPath)};
  plan.engine = EntrySource{"", ReadWholeFile(enginePath)};
  // One entry per file, in the order of script.files, with no name: the names are in the script.
  // All files are held in memory at the same time.
  for (const InstallerFile& file : script.files)
    plan.further.push_back(EntrySource{"", ReadWholeFile(file.sourcePath)});

  // The script names every file entry's stored size and CRC-32, which only compressing the
  // files tells: a first build learns them, the second one carries the finished script.
  plan.script.data = EncodeInstallerScript(script);
  BuiltPackage first = BuildPackage(plan);
  for (size_t i = 0; i < script.files.size(); ++i) {
    // Bitmap, script and engine are entries 0 to 2, so the first file is entry 3 and file i is
    // entry 3 + i.
    const BuiltEntry& built = first.entries[3 + i];
    script.files[i].storedSize = built.storedSize;
    script.files[i].size = built.uncompressedSize;
    script.files[i].crc = built.crc;
  }
  // Only the script differs in the second build. The files are compressed from the same data
  // again, so the sizes and checksums just recorded still hold, even if the script's own stored
  // size changes.
  plan.script.data = EncodeInstallerScript(script);
  BuiltPackage package = BuildPackage(plan);

  // OUT is touched only after both builds have succeeded, so an input that fails earlier leaves an
  // existing file alone.
  WriteFileReplacing(output, package.bytes);
  // Reports the second build; the first one is never written.
  std::printf("%s: %zu bytes, %zu files, %zu directories\n", output.c_str(), package.bytes.size(),
              script.files.size(), script.dirs.size());
  return kExitOk;
}
