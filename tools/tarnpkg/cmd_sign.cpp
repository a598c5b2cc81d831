// tarnpkg sign: an Authenticode signature over the whole package (launcher image and
// overlay), made by osslsigncode (on Windows, by signtool when there is no osslsigncode). The signed file is checked as tarnpkg verify checks a
// package before it replaces OUT.
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>

#include "tools/tarnpkg/commands.h"
#include "tools/tarnpkg/package_file.h"
#include "tools/tarnpkg/entry_check.h"
#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/pe_signature.h"
#include "tools/tarnpkg/signer.h"
#include "tools/tarnpkg/portable_io.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

const char kUsage[] =
    "sign (--cert CERT --key KEY | --pkcs12 FILE) [--pass FILE]\n"
    "                    [--name TEXT] [--url URL] [--timestamp URL] PACKAGE -o OUT";
const char kAbout[] =
    "Writes OUT, PACKAGE with an Authenticode signature (SHA-256) over the launcher image\n"
    "and the overlay, made by osslsigncode ($TARN_OSSLSIGNCODE, else the one on PATH). On\n"
    "Windows, signtool.exe on PATH signs when there is no osslsigncode.exe; it takes only\n"
    "--pkcs12 without --pass. The certificate table goes behind the package, where the\n"
    "launcher's size check lets it pass; the signed file is checked like tarnpkg verify\n"
    "before OUT is written.";
const char kExitStatus[] =
    "Exit status: 0 signed, 1 signing failed or the package is faulty (one line on\n"
    "stderr), 2 usage error.";

// The last line of the signer's output that says what went wrong.
std::string LastLine(const std::string& text) {
  std::string last, line;
  // The added newline closes a last line that has none of its own, so it is weighed like the
  // others.
  for (char c : text + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    // Blank lines and a bare "Failed" give no reason, so they do not displace an earlier line:
    // "bad key", then "Failed", yields "bad key".
    if (!line.empty() && line != "Failed" && line.find_first_not_of(" \t\r") != std::string::npos)
      last = line;
    line.clear();
  }
  return last.empty() ? "no reason given" : last;
}

}  // namespace

int RunSign(const std::vector<std::string>& args) {
  SignRequest r;
  std::string package, output;
  // Builds a handler that stores an option's value through a pointer into r, so r must outlive the
  // syntax. A field whose option was not given stays empty, and the check of the key options below
  // relies on that.
  auto set = [](std::optional<std::string>* field) {
    return [field](const std::string& v) { *field = v; };
  };
  CommandSyntax syntax{"sign", kUsage, kAbout,
                       {{{"--cert"}, "CERT", "certificate (chain) in PEM", set(&r.cert)},
                        {{"--key"}, "KEY", "its private key in PEM", set(&r.key)},
                        {{"--pkcs12"}, "FILE",
                         "certificate and key in one PKCS#12 file, instead of --cert and --key",
                         set(&r.pkcs12)},
                        {{"--pass"}, "FILE",
                         "the first line of FILE is the password of the key or PKCS#12 file\n"
                         "(it never appears on a command line)",
                         set(&r.pass)},
                        {{"--name"}, "TEXT", "the program's description in the signature", set(&r.name)},
                        {{"--url"}, "URL", "its web address in the signature", set(&r.url)},
                        {{"--timestamp"}, "URL",
                         "an RFC 3161 time-stamping authority that countersigns the\n"
                         "signature, so that it stays valid after the certificate expires",
                         set(&r.timestamp)},
                        {{"-o", "--output"}, "OUT", "the signed package to write",
                         [&output](const std::string& v) { output = v; }}},
                       [&package](const std::string& arg) {
                         if (!package.empty()) throw UsageError("sign takes one package");
                         package = arg;
                       },
                       kExitStatus};
  if (!ParseCommandLine(syntax, args)) return kExitOk;
  if (package.empty()) throw UsageError("sign needs a package (try tarnpkg sign --help)");
  if (output.empty()) throw UsageError("sign needs -o OUT");
  // With --pkcs12 neither --cert nor --key may be given; without it both must be. --cert alone
  // fails because the pair is incomplete, and --pkcs12 with --key fails because the key would come
  // from two places.
  if (r.pkcs12 ? (r.cert || r.key) : !(r.cert && r.key))
    throw UsageError("sign needs --cert and --key, or --pkcs12 instead of both");
  if (output == package) throw UsageError("sign writes a new file: -o OUT must not be PACKAGE");

  const Signer signer = ChooseSigner();
  // The signed file replaces OUT only when sound (osslsigncode also refuses to write over a
  // file); signtool signs a copy of the package in place.
  const std::string temporary = output + ".tarnpkg-part";
  // The command is put together before the disk is touched, so an exception here leaves no file
  // behind.
  std::vector<std::string> command = SignerArguments(signer, r, package, temporary);
  // Removes what an interrupted run may have left. copy_file without an overwrite option also
  // treats an existing target as an error.
  unlink(temporary.c_str());
  if (signer.SignsInPlace()) {
    std::error_code error;
    // u8path takes the names as UTF-8 whatever the system's code page is, and the error_code
    // overload reports a failure here instead of throwing filesystem_error, which RunTarnpkg does
    // not catch.
    std::filesystem::copy_file(std::filesystem::u8path(package), std::filesystem::u8path(temporary),
                               error);
    if (error) {
      // A copy that failed midway can leave part of the file. From here on, each failure path
      // removes the temporary file before it throws.
      unlink(temporary.c_str());
      throw InputError("cannot copy " + package + " to " + temporary + ": " + error.message());
    }
  }
  std::string said;
  int status = -1;
  try {
    status = RunSigner(command, &said);
  } catch (...) {
    unlink(temporary.c_str());
    throw;
  }
  if (status != 0) {
    unlink(temporary.c_str());
    throw InputError(signer.Name() + " could not sign " + package + ": " + LastLine(said));
  }

  // Declared outside the try block because the closing message still needs it.
  CertificateTable table;
  try {
    ReaderOptions options;
    // Only the path is set, so the signed file is read with the default options and not with an
    // offset or size table supplied by the user.
    options.package = temporary;
    PackageFile file(options);
    PackageWalk walk = WalkPackage(file.handle(), file.overlayOffset(), file.sizeTable());
    LauncherExtractor extractor(walk.header.flags);
    // The null output makes this a pure check: the entries are decoded and their bytes dropped.
    // The message names PACKAGE, since the temporary file is gone by the time the user reads it.
    if (auto fault = CheckPackage(extractor, file.handle(), walk, nullptr))
      throw InputError(package + ": " + FaultText(*fault, &walk) + " (nothing written)");
    table = PackageSignature(file.handle(), walk);
    // An exit status of 0 from the signer is not enough; the table itself must read as signed.
    // This is stricter than RunVerify, which turns down only a broken table and accepts an
    // unsigned package.
    if (table.state != CertificateTable::kSigned)
      throw InputError(package + ": " + signer.Name() + " left no sound signature: " +
                       CertificateTableText(table));
  } catch (...) {
    unlink(temporary.c_str());
    throw;
  }
  // OUT is untouched until this step, so any earlier failure leaves an existing OUT as it was.
  if (ReplaceWith(temporary.c_str(), output.c_str()) != 0) {
    // unlink can overwrite errno, and SystemFailure reads errno for its text, so the value from
    // the failed replacement is kept across the cleanup.
    int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    throw InputError(SystemFailure("write", output));
  }
  std::printf("%s: signed (%s), package sound\n", output.c_str(), CertificateTableText(table).c_str());
  return kExitOk;
}
