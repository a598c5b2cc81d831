// tarnpkg installer (and build --installer): a whole installer package from a folder: launcher, splash
// bitmap, the installer engine's script, the engine, and one entry per file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engines/installer/script_format.h"
#include "tools/tarnpkg/bitmap.h"
#include "tools/tarnpkg/append_le.h"
#include "tools/tarnpkg/commands.h"
#include "tools/tarnpkg/installer_options.h"
#include "tools/tarnpkg/installer_project.h"
#include "tools/tarnpkg/shipped_files.h"
#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/installer_script.h"
#include "tools/tarnpkg/installer_texts.h"
#include "tools/tarnpkg/package_writer.h"
#include "tools/tarnpkg/pe_image.h"
#include "tools/tarnpkg/product_identity.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace {

// Turns a folder into one installer package. InstallerSyntax records the command line in an
// InstallerRequest, OverlaySettings lays it over the project file's settings, and RunInstaller
// checks the merged result and carries it out. There an InstallerScriptSpec gathers what is to be
// installed, a FileSpool supplies the built file entries, and a PackageSpec brings launcher,
// bitmap, engine, script and spool together for BuildPackage and WritePackage. The order matters:
// the script can be encoded for good only after the spool has given sizes and CRCs, and the spool
// must live until the package is written.
const char kUsage[] =
    "installer DIR -o OUT [options]\n"
    "   or: tarnpkg build --installer DIR -o OUT [options]";
const char kAbout[] =
    "Writes OUT, a package that installs every file and directory below DIR (empty ones\n"
    "too) into the target directory, in the order of their sorted paths, under the names\n"
    "they have in DIR (UTF-8; a name that is not, or that Windows cannot hold, is refused).\n"
    "The package takes \"/S\" (no windows) and \"/D=path\" (the target; last on the line)\n"
    "on its command line.";
const char kExitStatus[] =
    "Installer exit codes: 0 installed, 2 failed (a message names the file and the reason;\n"
    "none under /S), 3 cancelled by the user, 7 target refused; everything written is then\n"
    "removed again.\n"
    "Exit status of tarnpkg: 0 written, 1 an input is unusable, 2 usage error.";

// The splash picture when none is given: 300 x 110 pixels, 16 colours, a dark title strip
// under the launcher's white title text and a blue gradient under its status text.
std::vector<uint8_t> DefaultSplash() {
  // Two pixels share a byte, so a row needs 150 bytes; rows of a DIB are padded to a multiple of
  // four, and (150 + 3) & ~3 gives 152.
  const int width = 300, height = 110, stride = (width / 2 + 3) & ~3, stripRows = 26;
  std::vector<uint8_t> dib;
  // The data starts with the 40-byte info header, without the file header a .bmp file has, because
  // a bitmap entry is stored that way. With 64 bytes of palette and 152 * 110 = 16720 bytes of
  // pixels it comes to 16824 bytes.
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
    // A palette entry is stored as blue, green, red and a zero byte. The blue, green and red
    // values run from 96, 24, 8 at i = 0 to 174, 102, 21 at i = 13, so none overflows its byte.
    dib.push_back(static_cast<uint8_t>(96 + i * 6));  // blue
    dib.push_back(static_cast<uint8_t>(24 + i * 6));  // green
    dib.push_back(static_cast<uint8_t>(8 + i));       // red
    dib.push_back(0);
  }
  // Two more entries in the same byte order complete the 16 colours the header announces; the
  // pixel data must start right after them.
  for (uint8_t c : {0x40, 0x10, 0x08, 0x00, 0xE0, 0xB0, 0x40, 0x00}) dib.push_back(c);
  for (int row = 0; row < height; ++row) {
    const int y = height - 1 - row;  // bottom-up: the first row stored is the picture's last
    // Zeroed so that the nibbles can be ORed in below and the two padding bytes at the end of the
    // row stay 0.
    std::vector<uint8_t> line(stride, 0);
    for (int x = 0; x < width; ++x) {
      // Rows 0-23 are the strip and rows 24-25 its rule. Below them the colour grows towards the
      // lower right corner, where x = 299, y = 109 gives 517 * 14 / 520 = 13, so the gradient
      // never runs into the strip's colours 14 and 15.
      int colour = y < stripRows - 2 ? 14 : y < stripRows ? 15 : (x + 2 * y) * 14 / (width + 2 * height);
      // The left pixel of a pair takes the high nibble: x = 0 and x = 1 both land in line[0], in
      // its upper and lower half.
      line[x / 2] |= static_cast<uint8_t>(x % 2 ? colour : colour << 4);
    }
    dib.insert(dib.end(), line.begin(), line.end());
  }
  return dib;
}

// The launcher image, the engine and the splash bitmap are read whole: none is near this.
constexpr uint64_t kMaxSmallInput = 16u << 20;

}  // namespace

// Copies the settings that are present in over and leaves the others in base alone. A setting
// without a line here would be accepted on the command line and then lost, since RunInstaller
// works from the merged copy.
void OverlaySettings(const InstallerSettings& over, InstallerSettings* base) {
  // The test is for presence, not for value: uninstall set to false still replaces a true in base.
  auto lay = [](const auto& from, auto& to) {
    if (from) to = from;
  };
  lay(over.folder, base->folder);
  lay(over.output, base->output);
  lay(over.title, base->title);
  lay(over.defaultDir, base->defaultDir);
  lay(over.run, base->run);
  lay(over.appId, base->appId);
  lay(over.version, base->version);
  lay(over.publisher, base->publisher);
  lay(over.description, base->description);
  lay(over.copyright, base->copyright);
  lay(over.icon, base->icon);
  lay(over.ui, base->ui);
  lay(over.license, base->license);
  lay(over.messages, base->messages);
  lay(over.codePage, base->codePage);
  lay(over.restart, base->restart);
  lay(over.uninstall, base->uninstall);
  lay(over.background, base->background);
  lay(over.perUser, base->perUser);
  lay(over.allowRoot, base->allowRoot);
  // The list is replaced as a whole, not merged: one --shortcut on the command line drops all the
  // shortcuts of the project file.
  lay(over.shortcuts, base->shortcuts);
  lay(over.displayIcon, base->displayIcon);
  lay(over.bitmap, base->bitmap);
  lay(over.launcher, base->launcher);
  lay(over.engine, base->engine);
}

// Returns the text unchanged when it is one of the two modes and throws UsageError otherwise, so
// that a later comparison with "wizard" need not deal with misspellings.
std::string ParseUi(const std::string& text) {
  if (text != "progress" && text != "wizard")
    throw UsageError("--ui takes progress or wizard, not '" + text + "'");
  return text;
}

// Builds the option table, whose handlers write through pointers into request; request must
// therefore stay in place for as long as the syntax is used. The handlers judge a single value at
// most. Rules that span several options wait for RunInstaller, because the other half may come
// from the project file.
CommandSyntax InstallerSyntax(InstallerRequest* request) {
  InstallerSettings* s = &request->settings;
  // Serves both the operand and --installer, so naming a folder twice is refused whichever forms
  // are used.
  auto folder = [s](const std::string& v) {
    if (s->folder) throw UsageError("installer takes one folder, not " + *s->folder + " and " + v);
    s->folder = v;
  };
  CommandSyntax syntax{"installer", kUsage, kAbout, {}, folder, kExitStatus};
  syntax.options = {
      {{"--config"}, "FILE",
       "project file (TOML) with these settings; options given here\n"
       "override it. Its relative paths are relative to it (see\n"
       "docs/installer.md)",
       [request](const std::string& v) { request->config = v; }},
      {{"--print-config"}, "",
       "write the settings (the project file's, then the options') as a\n"
       "project file on standard output, and build nothing",
       [request](const std::string&) { request->printConfig = true; }},
      {{"--installer"}, "DIR", "the folder to install (instead of the operand DIR)", folder},
      {{"-o", "--output"}, "OUT", "the package to write", TakeText(&s->output)},
      {{"--title"}, "T", "product name: status window title and message caption\n(default: DIR's name)",
       TakeText(&s->title)},
      {{"--codepage"}, "N",
       "Windows ANSI code page the status window paints the title in\n"
       "(874, 932, 936, 949, 950, 1250-1258; default 1252); a title it\n"
       "cannot hold is refused. Names and message captions stay UTF-8.",
       [s](const std::string& v) { s->codePage = ParseCodePage(v); }},
      {{"--default-dir"}, "D",
       "target without /D=; %NAME% expands from the environment\n(default: %ProgramFiles%\\TITLE, with --per-user\n"
       "%LOCALAPPDATA%\\Programs\\TITLE)",
       TakeText(&s->defaultDir)},
      {{"--run"}, "CMD",
       "command to start after a successful installation, at most 127\n"
       "characters once $INSTDIR is replaced by the target",
       TakeText(&s->run)},
      {{"--restart"}, "", "restart Windows after a successful installation",
       [s](const std::string&) { s->restart = true; }},
      {{"--app-id"}, "ID",
       "name of the registration key under ...\\CurrentVersion\\Uninstall\n"
       "(default: the title without what a key or folder name cannot hold and\n"
       "without trailing dots and spaces; tarnpkg then warns, since another\n"
       "product of that title would share the key)",
       TakeText(&s->appId)},
      {{"--version"}, "V", "DisplayVersion of the registration (default: none)",
       TakeText(&s->version)},
      {{"--publisher"}, "P", "Publisher of the registration (default: none)",
       TakeText(&s->publisher)},
      {{"--description"}, "D", "the package file's description (default: \"TITLE Setup\")",
       TakeText(&s->description)},
      {{"--copyright"}, "C", "the package file's copyright notice (default: none)",
       TakeText(&s->copyright)},
      {{"--icon"}, "ICO", "icon file (.ico) the package shows (default: the launcher's)",
       TakeText(&s->icon)},
      {{"--shortcut"}, "NAME=RELATIVE\\PATH",
       "a Start-menu shortcut NAME, in a folder named after the title,\n"
       "to that file of the installation (repeatable)",
       [s](const std::string& v) {
         // The list comes into being with the first --shortcut. Until then it stays unset, which
         // lets the project file's list show through in OverlaySettings.
         if (!s->shortcuts) s->shortcuts.emplace();
         s->shortcuts->push_back(v);
       }},
      {{"--display-icon"}, "RELATIVE\\PATH",
       "the file of the installation whose icon the list of installed\n"
       "programs shows (default: the first shortcut's target, else\n"
       "uninstall.exe)",
       TakeText(&s->displayIcon)},
      {{"--no-uninstall"}, "", "write no uninstall.exe, no registration and no shortcuts",
       [s](const std::string&) { s->uninstall = false; }},
      {{"--allow-root"}, "",
       "let the target be a drive's root or a system folder (Windows,\n"
       "the programs folder, the profile, ...), which is refused otherwise",
       [s](const std::string&) { s->allowRoot = true; }},
      {{"--per-user"}, "",
       "install for the user alone: the manifest asks for no elevation\n"
       "(asInvoker), the registration goes to HKCU only, the shortcuts to\n"
       "the user's Start menu; a --default-dir is taken as given, so name\n"
       "one the user may write",
       [s](const std::string&) { s->perUser = true; }},
      {{"--background"}, "",
       "show the full-screen background window with a progress bar\n(as if started with /M4)",
       [s](const std::string&) { s->background = true; }},
      {{"--ui"}, "MODE",
       "what a visible run shows: wizard (pages: welcome, licence, folder,\n"
       "progress, finish; default) or progress (the status window with the\n"
       "progress only)",
       [s](const std::string& v) { s->ui = ParseUi(v); }},
      {{"--license"}, "FILE",
       "a licence page between welcome and folder (not with --ui progress):\nFILE's "
       "text (UTF-8, at most 65,535 bytes with CRLF line ends), which the\n"
       "user must accept to go on; a silent run (/S) shows no page",
       TakeText(&s->license)},
      {{"--messages"}, "FILE",
       "the pages' texts (not with --ui progress) from FILE: UTF-8 lines of\n"
       "key = text, each key once (see docs/installer.md for the keys;\n"
       "'#' starts a comment, \\n in a text is a line break); a key left\n"
       "out keeps the English",
       TakeText(&s->messages)},
      {{"--bitmap"}, "BMP", "splash bitmap (default: a generated 300 x 110 picture)",
       TakeText(&s->bitmap)},
      {{"--launcher"}, "EXE",
       "default: $TARN_WIN32_DIR/launcher.exe, else the one of this\n"
       "release (../share/tarn/ or beside tarnpkg), else the build's own",
       TakeText(&s->launcher)},
      {{"--engine"}, "DLL",
       "default: $TARN_WIN32_DIR/engines/installer.dll, else installer.dll\n"
       "of this release, else the build's own",
       TakeText(&s->engine)},
  };
  return syntax;
}

// Runs the whole build and returns kExitOk, also when parsing or --print-config ends it early;
// failures leave as exceptions. Conflicts between settings are settled before the folder is
// scanned, and OUT is written in the last step but the summary.
int RunInstaller(const std::vector<std::string>& args) {
  InstallerRequest request;
  if (!ParseCommandLine(InstallerSyntax(&request), args)) return kExitOk;
  InstallerSettings settings;
  // The project file forms the base and the options go on top; the other way round the file would
  // override the command line.
  if (request.config) settings = ReadProjectFile(*request.config);
  OverlaySettings(request.settings, &settings);
  // Comes ahead of the checks for folder and output, so incomplete settings can be printed too.
  if (request.printConfig) {
    std::fputs(FormatProjectFile(settings).c_str(), stdout);
    return kExitOk;
  }
  // Tested on the merged settings, since the folder and the output may each come from the project
  // file instead of the command line.
  if (!settings.folder) throw UsageError("installer needs the folder to install (try tarnpkg installer --help)");
  if (!settings.output) throw UsageError("installer needs -o OUT");
  const std::string& folder = *settings.folder;
  const std::string& output = *settings.output;
  const std::vector<std::string> shortcuts = settings.shortcuts.value_or(std::vector<std::string>{});
  const bool uninstall = settings.uninstall.value_or(true);
  // A project file that lists shortcuts clashes with --no-uninstall here as well, because both
  // values are the merged ones.
  if (!uninstall && !shortcuts.empty())
    throw UsageError("installer: --shortcut needs the uninstaller (no --no-uninstall)");
  if (!uninstall && settings.displayIcon)
    throw UsageError("installer: --display-icon needs the uninstaller (no --no-uninstall)");
  // A path that was given is used as it is; the search for a shipped file runs only without one,
  // and the same goes for the engine.
  const std::string launcherPath =
      settings.launcher ? *settings.launcher : FindShippedFile(ShippedFile::kLauncher);
  const std::string enginePath =
      settings.engine ? *settings.engine : FindShippedFile(ShippedFile::kInstallerEngine);
  const int codePage = settings.codePage.value_or(1252);
  const bool background = settings.background.value_or(false);
  const std::optional<std::string>& title = settings.title;
  const std::optional<std::string>& defaultDir = settings.defaultDir;
  const std::optional<std::string>& appId = settings.appId;
  const std::string bitmapPath = settings.bitmap.value_or("");
  // Filled in stages: options and page texts first, then the folder's files and directories, the
  // names, the shortcuts, and last the sizes and CRCs from the spool.
  InstallerScriptSpec script;
  if (settings.run) script.command = *settings.run;
  if (settings.restart.value_or(false)) script.flags |= kScriptRestart;
  if (settings.allowRoot.value_or(false)) script.flags |= kScriptAllowRoot;
  if (settings.perUser.value_or(false)) script.flags |= kScriptPerUser;
  // An unset mode counts as wizard, so --license and --messages work without --ui.
  if (settings.ui.value_or("wizard") == "wizard") script.flags |= kScriptWizard;
  if (settings.version) script.version = *settings.version;
  if (settings.publisher) script.publisher = *settings.publisher;
  // Only the pages show a licence: a package that would install without showing it is refused.
  if (settings.license && !(script.flags & kScriptWizard))
    throw UsageError("installer: --license needs the pages, not --ui progress (the progress "
                     "window shows no licence)");
  if (settings.messages && !(script.flags & kScriptWizard))
    throw UsageError("installer: --messages needs the pages, not --ui progress (the progress "
                     "window shows none of the pages' texts)");
  if (settings.license) {
    const std::vector<uint8_t> bytes = ReadWholeFile(*settings.license, kMaxSmallInput);
    script.license = LicenseText(std::string(bytes.begin(), bytes.end()), *settings.license);
  }
  if (settings.messages) {
    const std::vector<uint8_t> bytes = ReadWholeFile(*settings.messages, kMaxSmallInput);
    script.messages = MessageTexts(std::string(bytes.begin(), bytes.end()), *settings.messages);
  }

  // Has to precede the checks below: the clash with the uninstaller's name, the shortcuts and the
  // display icon are all worked out against the scanned files.
  ScanInstallerTree(folder, &script);
  const std::string warning =
      NameInstaller(folder, title, appId, defaultDir, uninstall && !shortcuts.empty(), &script);
  // Without the uninstaller nothing is registered, so a warning about a shared registration key
  // would have no object.
  if (!warning.empty() && uninstall) std::fprintf(stderr, "tarnpkg: warning: %s\n", warning.c_str());
  if (uninstall) {
    script.flags |= kScriptUninstaller;
    // Both names are folded before they are compared, so a file clashes even when its spelling
    // differs from the uninstaller's in a way that folding removes.
    for (const InstallerFile& file : script.files)
      if (FoldedName(file.path) == FoldedName(TARN_UNINSTALLER_NAME))
        throw InputError(file.sourcePath + ": the uninstaller takes this name (or give --no-uninstall)");
    for (const std::string& text : shortcuts) script.shortcuts.push_back(ParseShortcut(text, script));
    // A given icon file wins, then the target of the first shortcut in the order given. With
    // neither, displayIcon is left unset and uninstall.exe supplies the icon.
    if (settings.displayIcon)
      script.displayIcon = InstalledFile(*settings.displayIcon, script, "--display-icon");
    else if (!script.shortcuts.empty())
      script.displayIcon = script.shortcuts.front().path;
  }

  // The script is checked before the files are read; it is complete once they are
  // compressed (their stored sizes and CRCs), and goes in front of them.
  EncodeInstallerScript(script);
  // Built in the order of script.files, which the loop after the spool relies on to match results
  // to files by index.
  std::vector<SpoolSource> sources;
  for (const InstallerFile& file : script.files) sources.push_back({file.sourcePath, ""});
  // An OUT without a directory part, such as setup.exe, leaves this empty, and the spool then goes
  // to the current directory.
  const std::string outputDirectory = DirectoryPart(output);  // the spool goes beside OUT
  FileSpool spool(sources, false, outputDirectory.empty() ? "." : outputDirectory);
  for (size_t i = 0; i < script.files.size(); ++i) {
    // Entry i of the spool belongs to file i of the script. Reordering or filtering either list
    // between these steps would give files the sizes and CRCs of others.
    const BuiltEntry& built = spool.entries()[i];
    script.files[i].storedSize = built.storedSize;
    script.files[i].size = built.uncompressedSize;
    script.files[i].crc = built.crc;
  }

  PackageSpec plan;
  plan.launcher = ReadWholeFile(launcherPath, kMaxSmallInput);
  // Changes the launcher image in memory only; the launcher file on disk is left alone. It has to
  // happen before BuildPackage takes the image over.
  if (settings.perUser.value_or(false))
    SetExecutionLevel(&plan.launcher, ExecutionLevel::kAsInvoker, launcherPath);
  // What Windows shows of the package file: the version strings with the product's name,
  // version and publisher, and the author's icon (a launcher image without PE headers is a
  // test's stand-in, as for the checksum).
  if (IsPe32Image(plan.launcher))
    WriteIdentityOptions(&plan.launcher, script.product,
                         {settings.version, settings.publisher, settings.description,
                          settings.copyright, settings.icon},
                         launcherPath);
  // Raw entries: 4 bytes of CRC per file instead of a 30-byte record; the script knows the
  // sizes. The gradient shows behind the progress panel of the background window.
  plan.header.flags = kFlagGradient | (background ? kFlagShowBackground : 0u);
  plan.header.title = script.product;
  plan.header.codePage = codePage;
  // Derived from the code page instead of being an option of its own, so the font's character set
  // and the encoding of the title cannot disagree.
  plan.header.fontCharSet = CharSetOfCodePage(codePage);
  // The status text the launcher paints from the moment its window shows, before the engine
  // runs, and the uninstaller's too: it names the product. With a title too long for both
  // texts in the header's 255 bytes it is the one without it.
  plan.header.status = "Initializing " + script.product + " Setup...";
  // A trial whose result is dropped: only whether it throws counts. Title and code page must
  // already be in the header, because they share in the decision.
  try {
    EncodeDisplayText(plan.header);
  } catch (const ToolError&) {
    plan.header.status = "Initializing Setup...";
  }
  // Both branches yield the bitmap without its file header: the generated picture is made that
  // way, and a .bmp file is converted.
  plan.bitmap = EntrySource{"", bitmapPath.empty() ? DefaultSplash()
                                                   : BitmapEntryFromBmpFile(
                                                         ReadWholeFile(bitmapPath, kMaxSmallInput),
                                                         bitmapPath)};
  plan.engine = EntrySource{"", ReadWholeFile(enginePath, kMaxSmallInput)};
  // This second encoding is the one that is stored. It must follow the loop over the spool, or the
  // script would carry no valid sizes and CRCs for its files.
  plan.script.data = EncodeInstallerScript(script);
  // Only a pointer is handed over, and WritePackage below needs the spool again, so it has to
  // outlive both calls.
  plan.spooled = &spool;
  BuiltPackage package = BuildPackage(plan);
  WritePackage(output, package, &spool);
  // The files' data stays in the spool and is not part of package.bytes, so the size of the
  // package is the sum of the two.
  std::printf("%s: %llu bytes, %zu files, %zu directories\n", output.c_str(),
              static_cast<unsigned long long>(package.bytes.size() + spool.size()),
              script.files.size(), script.dirs.size());
  return kExitOk;
}
