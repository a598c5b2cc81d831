// Command-line helpers shared by the tarnpkg commands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/host/platform.h"
#include "tools/tarnpkg/size_table.h"

bool IsHelp(const std::string& arg);
// The value behind option args[i]; advances i. Throws UsageError when there is none.
const std::string& OptionValue(const std::vector<std::string>& args, size_t& i);
// Decimal or 0x-hexadecimal, between min and max; throws UsageError naming `what`.
int64_t ParseNumber(const std::string& text, int64_t min, int64_t max, const std::string& what);
// The value of --codepage: a Windows ANSI code page; throws UsageError naming those accepted.
int ParseCodePage(const std::string& text);

// What list, verify and extract share: the package, where its overlay is, and a size table.
struct ReaderOptions {
  std::string package;
  std::optional<uint32_t> offset;
  std::optional<std::string> sizesPath;
  // Takes --offset and --sizes; false for any other argument.
  bool Take(const std::vector<std::string>& args, size_t& i);
  // The package path when the command has none yet; false when it has one.
  bool TakePackage(const std::string& arg);
};

// Parses the arguments of list, verify and extract: --help (prints `help`; returns false),
// --offset, --sizes, options that `extra` takes (true: it took args[i], advancing i past
// any value), and one package. Throws UsageError for anything else.
bool ParseReaderArgs(const std::vector<std::string>& args, const std::string& command,
                     const char* help, ReaderOptions* options,
                     const std::function<bool(const std::vector<std::string>&, size_t&)>& extra = {});

// An open package file with its overlay offset and size table, closed on scope exit. Without
// --sizes, an installer package's script gives the table: its file entries' sizes and paths.
class PackageFile {
 public:
  explicit PackageFile(const ReaderOptions& options);
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  HFILE handle() const { return handle_; }
  uint32_t overlayOffset() const { return overlayOffset_; }
  const std::map<int, SizeTableRow>* sizeTable() const { return sizes_ ? &*sizes_ : nullptr; }
  // The installer script's directories ('/'-separated), empty for other packages.
  const std::vector<std::string>& installerDirs() const { return installerDirs_; }

 private:
  HFILE handle_;
  uint32_t overlayOffset_ = 0;
  std::optional<std::map<int, SizeTableRow>> sizes_;
  std::vector<std::string> installerDirs_;
};

int RunBuild(const std::vector<std::string>& args);
int RunBuildInstaller(const std::vector<std::string>& args);  // build --installer DIR
int RunList(const std::vector<std::string>& args);
int RunVerify(const std::vector<std::string>& args);
int RunExtract(const std::vector<std::string>& args);
int RunInflate(const std::vector<std::string>& args);
int RunSign(const std::vector<std::string>& args);
