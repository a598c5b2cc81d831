// tarnpkg sign: an Authenticode signature over the whole package (launcher image and
// overlay), made by osslsigncode. The signed file is checked as tarnpkg verify checks a
// package before it replaces OUT.
#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/tarnpkg/commands.h"
#include "tools/tarnpkg/package_file.h"
#include "tools/tarnpkg/entry_check.h"
#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/pe_signature.h"
#include "tools/tarnpkg/portable_io.h"
#include "tools/tarnpkg/tool_error.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

const char kUsage[] =
    "sign (--cert CERT --key KEY | --pkcs12 FILE) [--pass FILE]\n"
    "                    [--name TEXT] [--url URL] [--timestamp URL] PACKAGE -o OUT";
const char kAbout[] =
    "Writes OUT, PACKAGE with an Authenticode signature (SHA-256) over the launcher image\n"
    "and the overlay, made by osslsigncode ($TARN_OSSLSIGNCODE, else the one on PATH). The\n"
    "certificate table goes behind the package, where the launcher's size check lets it\n"
    "pass; the signed file is checked like tarnpkg verify before OUT is written.";
const char kExitStatus[] =
    "Exit status: 0 signed, 1 signing failed or the package is faulty (one line on\n"
    "stderr), 2 usage error.";

#ifdef _WIN32
// The Windows tarnpkg does not start programs yet: it says what to do instead.
int Run(const std::vector<std::string>& args, std::string*) {
  throw InputError("this Windows tarnpkg cannot run " + args[0] +
                   " yet: sign with osslsigncode or signtool, then check with tarnpkg verify");
}
#else
// Runs the argument vector without a shell; its exit status, and its output (standard
// output and error together) in *output.
int Run(const std::vector<std::string>& args, std::string* output) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw InputError(std::string("cannot make a pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    throw InputError("cannot run " + args[0] + ": " + std::strerror(spawned) +
                     " (install osslsigncode, or set TARN_OSSLSIGNCODE)");
  }
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output->append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// The last line of osslsigncode's output that says what went wrong.
std::string LastLine(const std::string& text) {
  std::string last, line;
  for (char c : text + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line != "Failed" && line.find_first_not_of(" \t\r") != std::string::npos)
      last = line;
    line.clear();
  }
  return last.empty() ? "no reason given" : last;
}

}  // namespace

int RunSign(const std::vector<std::string>& args) {
  std::optional<std::string> cert, key, pkcs12, pass, name, url, timestamp;
  std::string package, output;
  auto set = [](std::optional<std::string>* field) {
    return [field](const std::string& v) { *field = v; };
  };
  CommandSyntax syntax{"sign", kUsage, kAbout,
                       {{{"--cert"}, "CERT", "certificate (chain) in PEM", set(&cert)},
                        {{"--key"}, "KEY", "its private key in PEM", set(&key)},
                        {{"--pkcs12"}, "FILE",
                         "certificate and key in one PKCS#12 file, instead of --cert and --key",
                         set(&pkcs12)},
                        {{"--pass"}, "FILE",
                         "the first line of FILE is the password of the key or PKCS#12 file\n"
                         "(it never appears on a command line)",
                         set(&pass)},
                        {{"--name"}, "TEXT", "the program's description in the signature", set(&name)},
                        {{"--url"}, "URL", "its web address in the signature", set(&url)},
                        {{"--timestamp"}, "URL",
                         "an RFC 3161 time-stamping authority that countersigns the\n"
                         "signature, so that it stays valid after the certificate expires",
                         set(&timestamp)},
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
  if (pkcs12 ? (cert || key) : !(cert && key))
    throw UsageError("sign needs --cert and --key, or --pkcs12 instead of both");
  if (output == package) throw UsageError("sign writes a new file: -o OUT must not be PACKAGE");

  const char* tool = std::getenv("TARN_OSSLSIGNCODE");
  std::vector<std::string> command = {tool && *tool ? tool : "osslsigncode", "sign"};
  if (pkcs12) command.insert(command.end(), {"-pkcs12", *pkcs12});
  else command.insert(command.end(), {"-certs", *cert, "-key", *key});
  if (pass) command.insert(command.end(), {"-readpass", *pass});
  if (name) command.insert(command.end(), {"-n", *name});
  if (url) command.insert(command.end(), {"-i", *url});
  if (timestamp) command.insert(command.end(), {"-ts", *timestamp});
  // osslsigncode refuses to write over a file; the signed file replaces OUT only when sound.
  const std::string temporary = output + ".tarnpkg-part";
  unlink(temporary.c_str());
  command.insert(command.end(), {"-h", "sha256", "-in", package, "-out", temporary});
  std::string said;
  if (Run(command, &said) != 0) {
    unlink(temporary.c_str());
    throw InputError("osslsigncode could not sign " + package + ": " + LastLine(said));
  }

  CertificateTable table;
  try {
    ReaderOptions options;
    options.package = temporary;
    PackageFile file(options);
    PackageWalk walk = WalkPackage(file.handle(), file.overlayOffset(), file.sizeTable());
    LauncherExtractor extractor(walk.header.flags);
    if (auto fault = CheckPackage(extractor, file.handle(), walk, nullptr))
      throw InputError(package + ": " + FaultText(*fault, &walk) + " (nothing written)");
    table = PackageSignature(file.handle(), walk);
    if (table.state != CertificateTable::kSigned)
      throw InputError(package + ": osslsigncode left no sound signature: " + CertificateTableText(table));
  } catch (...) {
    unlink(temporary.c_str());
    throw;
  }
  if (ReplaceWith(temporary.c_str(), output.c_str()) != 0) {
    int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    throw InputError(SystemFailure("write", output));
  }
  std::printf("%s: signed (%s), package sound\n", output.c_str(), CertificateTableText(table).c_str());
  return kExitOk;
}
