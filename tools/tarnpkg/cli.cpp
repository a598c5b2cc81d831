/*
 * Turns command-line words into checked values and opens packages for the commands that read them.
 * ParseReaderArgs offers each argument to ReaderOptions and then to the command's own handler, and
 * what is left must be the package path. The index is shared by reference: whoever takes a value
 * leaves it on that value, and the loop steps past it. PackageFile then works from the filled
 * options.
 */
#include "tools/tarnpkg/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/installer_contents.h"
#include "tools/tarnpkg/package_reader.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// The next word is taken whatever it looks like, so a value may start with a dash. The reference
// points into args.
const std::string& OptionValue(const std::vector<std::string>& args, size_t& i) {
  if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
  return args[++i];
}

int64_t ParseNumber(const std::string& text, int64_t min, int64_t max, const std::string& what) {
  const char* s = text.c_str();
  bool negative = *s == '-';
  if (negative) ++s;
  int base = (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 16 : 10;
  char* end = nullptr;
  errno = 0;
  // The sign was already stripped, and strtoull would accept another one, so "--5" is refused
  // here. An empty text also leaves end null and fails below.
  unsigned long long magnitude = *s && *s != '-' && *s != '+' ? std::strtoull(s, &end, base) : 0;
  // "12k" leaves end at the k. The cap of 2^40 lets the magnitude be negated in an int64_t without
  // overflow.
  if (!end || *end || errno || magnitude > (1ull << 40))
    throw UsageError(what + " must be a number, not '" + text + "'");
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < min || value > max)
    throw UsageError(what + " must lie between " + std::to_string(min) + " and " +
                     std::to_string(max) + ", not " + text);
  return value;
}

int ParseCodePage(const std::string& text) {
  int codePage = static_cast<int>(ParseNumber(text, 0, 65535, "--codepage"));
  if (!IsAnsiCodePage(codePage))
    throw UsageError("--codepage " + text + " is not a Windows ANSI code page (874, 932, 936, 949, "
                     "950, 1250 to 1258)");
  return codePage;
}

bool ReaderOptions::Take(const std::vector<std::string>& args, size_t& i) {
  if (args[i] == "--offset") {
    offset = static_cast<uint32_t>(ParseNumber(OptionValue(args, i), 0, 0x7FFFFFFF, "--offset"));
    return true;
  }
  if (args[i] == "--sizes") {
    sizesPath = OptionValue(args, i);
    return true;
  }
  return false;
}

bool ReaderOptions::TakePackage(const std::string& arg) {
  if (!package.empty()) return false;
  package = arg;
  return true;
}

bool ParseReaderArgs(const std::vector<std::string>& args, const std::string& command,
                     const char* help, ReaderOptions* options,
                     const std::function<bool(const std::vector<std::string>&, size_t&)>& extra) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      std::fputs(help, stdout);
      return false;
    }
    if (options->Take(args, i) || (extra && extra(args, i))) continue;
    // A lone "-" is not an option and is taken as the package path.
    if (args[i].size() > 1 && args[i][0] == '-')
      throw UsageError(command + ": unknown option " + args[i]);
    if (!options->TakePackage(args[i])) throw UsageError(command + " takes one package");
  }
  if (options->package.empty())
    throw UsageError(command + " needs a package (try tarnpkg " + command + " --help)");
  return true;
}

PackageFile::PackageFile(const ReaderOptions& options) {
  if (options.sizesPath) {
    std::vector<uint8_t> text = ReadWholeFile(*options.sizesPath);
    sizes_ = ParseSizeTable(std::string(text.begin(), text.end()), *options.sizesPath);
  }
  handle_ = _lopen(options.package.c_str(), OF_READ);
  if (handle_ == HFILE_ERROR) throw InputError(SystemFailure("open", options.package));
  try {
    overlayOffset_ = options.offset ? *options.offset : FindOverlayOffset(handle_);
    // A table from --sizes wins: the installer script is then not read, and installerDirs stays
    // empty.
    if (!sizes_) {
      if (std::optional<InstallerContents> installer =
              ReadInstallerContents(handle_, overlayOffset_, options.package)) {
        sizes_ = std::move(installer->files);
        installerDirs_ = std::move(installer->dirs);
      }
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the handle must be closed here.
    _lclose(handle_);
    throw;
  }
}

PackageFile::~PackageFile() { _lclose(handle_); }
