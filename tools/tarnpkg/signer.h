// The program that signs for tarnpkg sign: osslsigncode, or on Windows signtool when no
// osslsigncode is there; where it is found, its arguments, and running it without a shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What tarnpkg sign's options ask of the signature.
struct SignRequest {
  std::optional<std::string> cert, key, pkcs12, pass, name, url, timestamp;
};

struct Signer {
  enum Kind { kOsslsigncode, kSigntool } kind;
  std::string program;  // a path, or on Linux a name that PATH resolves
  bool SignsInPlace() const { return kind == kSigntool; }
  std::string Name() const { return kind == kSigntool ? "signtool" : "osslsigncode"; }
};

// The argument vector that signs `target` (SHA-256): osslsigncode reads `package` and writes
// `target`; signtool signs `target`, a copy of the package, in place. Throws UsageError for
// what signtool cannot do as asked: PEM files (--cert, --key) and a password file (signtool
// takes the password only on its command line, where other programs can read it).
std::vector<std::string> SignerArguments(const Signer& signer, const SignRequest& request,
                                         const std::string& package, const std::string& target);

// The Windows choice: $TARN_OSSLSIGNCODE (`override`, a path) when set, else osslsigncode.exe,
// else signtool.exe in the first folder of `searchPath` (PATH: ';' between folders, a folder
// may be quoted) that holds it. Relative folders are passed over: they would name the current
// folder, where the files being signed lie. Throws InputError when there is neither.
Signer FindWindowsSigner(const char* override, const std::string& searchPath,
                         const std::function<bool(const std::string&)>& isFile);

// The signer of this host: on Linux $TARN_OSSLSIGNCODE or osslsigncode, found by PATH when it
// runs; on Windows FindWindowsSigner over the process's PATH.
Signer ChooseSigner();

// A Windows command line that the C runtime's parser (and CommandLineToArgvW) reads back
// as `args`; the program name, args[0], is only quoted.
std::string WindowsCommandLine(const std::vector<std::string>& args);

// Runs `args` (args[0] the program) without a shell, its standard input empty; returns its
// exit status, and its standard output and error together in *output. Throws InputError when
// it cannot be started.
int RunSigner(const std::vector<std::string>& args, std::string* output);
