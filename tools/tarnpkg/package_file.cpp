/*
 * Gives the commands that read one package a common syntax and an open package. The callbacks made
 * by ReaderSyntax fill a ReaderOptions, ParseReaderArgs checks that a package was named, and
 * PackageFile turns the options into a handle, an overlay offset and, where there is one, a size
 * table. The callbacks hold a pointer to the options, so that object must outlive the parsing and
 * be the one passed to ParseReaderArgs.
 */
#include "tools/tarnpkg/package_file.h"

#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/installer_contents.h"
#include "tools/tarnpkg/package_reader.h"
#include "tools/tarnpkg/tool_error.h"

CommandSyntax ReaderSyntax(const std::string& command, const std::string& usage,
                           const std::string& about, const std::string& exitStatus,
                           ReaderOptions* options, std::vector<Option> more) {
  CommandSyntax syntax{command, usage, about, {}, nullptr, exitStatus};
  syntax.options = {
      {{"--offset"}, "N", "overlay offset (default: read from the launcher image in PACKAGE)",
       [options](const std::string& v) {
         options->offset = static_cast<uint32_t>(ParseNumber(v, 0, 0x7FFFFFFF, "--offset"));
       }},
      {{"--sizes"}, "FILE",
       "size table from `tarnpkg build --sizes-out`: raw entries past the fourth\n"
       "keep their sizes only in the engine's script, so without it the walk\n"
       "stops there and says so",
       [options](const std::string& v) { options->sizesPath = v; }},
  };
  for (Option& o : more) syntax.options.push_back(std::move(o));
  syntax.operand = [options, command](const std::string& arg) {
    // An empty name means no operand was taken yet, so a second one is refused.
    if (!options->package.empty()) throw UsageError(command + " takes one package");
    options->package = arg;
  };
  return syntax;
}

bool ParseReaderArgs(const CommandSyntax& syntax, const std::vector<std::string>& args,
                     const ReaderOptions& options) {
  if (!ParseCommandLine(syntax, args)) return false;
  if (options.package.empty())
    throw UsageError(syntax.command + " needs a package (try tarnpkg " + syntax.command + " --help)");
  return true;
}

PackageFile::PackageFile(const ReaderOptions& options) {
  // Read before the package is opened, so a failure here leaves no handle to close.
  if (options.sizesPath) {
    std::vector<uint8_t> text = ReadWholeFile(*options.sizesPath);
    sizes_ = ParseSizeTable(std::string(text.begin(), text.end()), *options.sizesPath);
  }
  handle_ = _lopen(options.package.c_str(), OF_READ);
  if (handle_ == HFILE_ERROR) throw InputError(SystemFailure("open", options.package));
  try {
    // Tests whether an offset was given, not its value, so `--offset 0` is used as it stands.
    overlayOffset_ = options.offset ? *options.offset : FindOverlayOffset(handle_);
    // The installer's script is consulted only without --sizes; with it, installerDirs_ stays
    // empty.
    if (!sizes_) {
      if (std::optional<InstallerContents> installer =
              ReadInstallerContents(handle_, overlayOffset_, options.package)) {
        sizes_ = std::move(installer->files);
        installerDirs_ = std::move(installer->dirs);
      }
    }
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the handle is closed here.
    _lclose(handle_);
    throw;
  }
}

PackageFile::~PackageFile() { _lclose(handle_); }
