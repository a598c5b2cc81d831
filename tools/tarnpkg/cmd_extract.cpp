// tarnpkg extract: writes every entry of a package as a file, checked as verify checks it.
#include <cerrno>
#include <cstdio>
#include <memory>

#include "tools/tarnpkg/bitmap.h"
#include "tools/tarnpkg/commands.h"
#include "tools/tarnpkg/package_file.h"
#include "tools/tarnpkg/entry_check.h"
#include "tools/tarnpkg/entry_names.h"
#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/output_file.h"
#include "tools/tarnpkg/portable_io.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

// Unpacks one package into a directory while running the full check over it. RunExtract maps the
// entries with WalkPackage, settles all output names, then hands CheckPackage a callback that
// supplies the destination for an entry. That callback closes the previous file before it opens
// the next, so current and currentIndex describe the one file still open. Entry 0, the bitmap, is
// gathered in memory instead and written last, once the check has found no fault.
const char kUsage[] = "extract [--offset N] [--sizes FILE] PACKAGE -C DIR";
const char kAbout[] =
    "Writes every entry of PACKAGE into DIR (created when missing), named as its record\n"
    "names it; an installer package's files and directories get the paths its script gives,\n"
    "byte for byte. Other nameless and raw entries become entryNN.bin, and a second entry\n"
    "of the same name too. The bitmap is written as a .bmp file, its file header restored.\n"
    "Names that would leave DIR (absolute, \"..\", drive letters, backslashes) are refused\n"
    "before anything is written. Every entry is checked as tarnpkg verify checks it; a\n"
    "faulty entry's file is removed. Options as for tarnpkg list.";
const char kExitStatus[] =
    "Exit status: 0 all written, 1 the package is faulty or a file could not be written\n"
    "(the reason on stderr), 2 usage error.";

}  // namespace

int RunExtract(const std::vector<std::string>& args) {
  ReaderOptions options;
  std::string directory;
  CommandSyntax syntax =
      ReaderSyntax("extract", kUsage, kAbout, kExitStatus, &options,
                   {{{"-C"}, "DIR", "the directory to write into (created when missing)",
                     [&directory](const std::string& v) { directory = v; }}});
  if (!ParseReaderArgs(syntax, args, options)) return kExitOk;
  if (directory.empty()) throw UsageError("extract needs -C DIR (try tarnpkg extract --help)");

  PackageFile file(options);
  PackageWalk walk = WalkPackage(file.handle(), file.overlayOffset(), file.sizeTable());
  // Every name is judged before the first file is written.
  std::vector<std::string> names = OutputNames(walk);
  // Refusing here, ahead of MakeDirectory, means that a bad directory name does not even leave a
  // new DIR behind.
  for (const std::string& dir : file.installerDirs())
    if (std::string reason = UnsafeNameReason(dir); !reason.empty())
      throw InputError(options.package + ": refusing the directory name \"" + dir + "\": " + reason);
  if (MakeDirectory(directory.c_str()) != 0 && errno != EEXIST)
    throw InputError(SystemFailure("create", directory));
  // An installer's directories, empty ones too, as it would create them.
  for (const std::string& dir : file.installerDirs()) MakeParentDirectories(directory, dir + "/");

  LauncherExtractor extractor(walk.header.flags);
  std::unique_ptr<OutputFile> current;  // the file of the entry being extracted
  int currentIndex = -1;
  MemoryOutput bitmap;
  size_t written = 0;
  auto openFile = [&](int index) {
    const std::string& name = names[static_cast<size_t>(index)];
    MakeParentDirectories(directory, name);
    current = std::make_unique<OutputFile>(directory + "/" + name);
    currentIndex = index;
    ++written;
  };
  // A pointer into current lasts only until the next call, which finishes and destroys that file.
  // Entry 0 opens no file, so currentIndex keeps its value.
  auto outputFor = [&](const WalkedEntry& e) -> EntryOutput* {
    if (current) current->Finish();
    current.reset();
    if (e.index == 0) return &bitmap;
    openFile(e.index);
    return current.get();
  };
  std::optional<Fault> fault;
  try {
    fault = CheckPackage(extractor, file.handle(), walk, outputFor);
  } catch (...) {
    // An exception can leave the open file incomplete, so it is dropped before the error travels
    // on; files finished earlier stay.
    if (current) current->Discard();
    throw;
  }
  if (current) {
    // With file 5 open, a fault in entry 5 discards it; a fault reported for a different entry
    // says nothing against file 5, which is finished and kept.
    if (fault && fault->entry == currentIndex) current->Discard();
    else current->Finish();
    current.reset();
  }
  if (fault) throw InputError(options.package + ": " + FaultText(*fault, &walk));

  // An empty bitmap entry gets no file and is not counted in written.
  if (!walk.entries.empty() && walk.entries[0].storedSize != 0) {
    std::vector<uint8_t> bmp = BmpFileFromBitmapEntry(bitmap.bytes);
    // An empty result means that no file header could be put in front, so the extracted bytes are
    // written as they are.
    if (bmp.empty()) bmp = bitmap.bytes;
    openFile(0);
    if (!current->Write(bmp.data(), static_cast<uint32_t>(bmp.size())))
      throw InputError(current->failure());
    current->Finish();
  }
  std::printf("%s: %zu files written to %s\n", options.package.c_str(), written, directory.c_str());
  if (!walk.note.empty()) std::printf("note: %s\n", walk.note.c_str());
  return kExitOk;
}
