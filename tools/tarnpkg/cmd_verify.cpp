// tarnpkg verify: inflates every entry through the launcher's own extractor and checks every
// CRC-32 and size; exit 0 only when the whole package is sound.
#include <cstdio>

#include "tools/tarnpkg/commands.h"
#include "tools/tarnpkg/package_file.h"
#include "tools/tarnpkg/entry_check.h"
#include "tools/tarnpkg/pe_signature.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

const char kUsage[] = "verify [--offset N] [--sizes FILE] PACKAGE";
const char kAbout[] =
    "Inflates every entry through the launcher's own extractor and decoder and checks the\n"
    "package as the launcher meets it: the size check, each entry's layout, stream, CRC-32,\n"
    "size and position, and that the bitmap is one the launcher can show; says whether the\n"
    "package carries an Authenticode signature (the certificate table must lie behind the\n"
    "package; checking the signature itself is osslsigncode verify's work). Options as for\n"
    "tarnpkg list.";
const char kExitStatus[] =
    "Exit status: 0 sound, 1 faulty or unreadable (the first fault on stderr: entry index,\n"
    "file offset and what is wrong), 2 usage error.";

}  // namespace

int RunVerify(const std::vector<std::string>& args) {
  ReaderOptions options;
  CommandSyntax syntax = ReaderSyntax("verify", kUsage, kAbout, kExitStatus, &options);
  if (!ParseReaderArgs(syntax, args, options)) return kExitOk;

  PackageFile file(options);
  PackageWalk walk = WalkPackage(file.handle(), file.overlayOffset(), file.sizeTable());
  // The extractor is set up from the flags in the overlay header, so the walk has to come first.
  LauncherExtractor extractor(walk.header.flags);
  // With no output the entries are decoded and dropped. CheckPackage also hands back whatever
  // stopped the walk, so a package that could be walked only in part is not reported as sound.
  if (auto fault = CheckPackage(extractor, file.handle(), walk, nullptr))
    throw InputError(options.package + ": " + FaultText(*fault, &walk));
  CertificateTable signature = PackageSignature(file.handle(), walk);
  // Only a broken table fails the command; a package without a signature passes and the line below
  // says so.
  if (signature.state == CertificateTable::kBroken)
    throw InputError(options.package + ": " + signature.what);
  // Printed after both checks, so a faulty package leaves nothing on standard output that a script
  // could take for success.
  std::printf("%s: sound, %zu entries\n", options.package.c_str(), walk.entries.size());
  std::printf("signature: %s\n", CertificateTableText(signature).c_str());
  // A note is information only and does not change the exit status.
  if (!walk.note.empty()) std::printf("note: %s\n", walk.note.c_str());
  return kExitOk;
}
