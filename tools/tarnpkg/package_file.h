// What list, verify, extract and sign share: the package named on the command line, opened
// with its overlay offset and size table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/host/platform.h"
#include "tools/tarnpkg/option_table.h"
#include "tools/tarnpkg/size_table.h"

// The package, where its overlay is, and a size table.
struct ReaderOptions {
  std::string package;
  std::optional<uint32_t> offset;
  std::optional<std::string> sizesPath;
};

// The syntax of a command that reads one package: the --offset and --sizes rows, then
// `more` rows, and the package as its one operand.
CommandSyntax ReaderSyntax(const std::string& command, const std::string& usage,
                           const std::string& about, const std::string& exitStatus,
                           ReaderOptions* options, std::vector<Option> more = {});
// Parses args with ReaderSyntax; false after --help. Throws UsageError without a package.
bool ParseReaderArgs(const CommandSyntax& syntax, const std::vector<std::string>& args,
                     const ReaderOptions& options);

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
