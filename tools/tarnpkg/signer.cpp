/*
 * Turns a signing request into a command for osslsigncode or signtool, finds the program and runs
 * it while collecting its output. The Signer that ChooseSigner returns selects the branch in
 * SignerArguments, and the resulting vector is what RunSigner takes. Windows has to flatten that
 * vector into one string through WindowsCommandLine, while elsewhere it is passed on as argv. Both
 * RunSigner versions keep the same order: start the child, close the parent's writing end, drain
 * the pipe, then wait.
 */
#include "tools/tarnpkg/signer.h"

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tools/tarnpkg/portable_io.h"
#include "tools/tarnpkg/tool_error.h"

#ifndef _WIN32
extern char** environ;
#endif

std::vector<std::string> SignerArguments(const Signer& signer, const SignRequest& request,
                                         const std::string& package, const std::string& target) {
  std::vector<std::string> command = {signer.program, "sign"};
  if (signer.kind == Signer::kOsslsigncode) {
    // Without a PKCS#12 file the caller must have set both cert and key, since they are
    // dereferenced here.
    if (request.pkcs12) command.insert(command.end(), {"-pkcs12", *request.pkcs12});
    else command.insert(command.end(), {"-certs", *request.cert, "-key", *request.key});
    // -readpass takes the name of a file, so the password itself stays off the command line.
    if (request.pass) command.insert(command.end(), {"-readpass", *request.pass});
    if (request.name) command.insert(command.end(), {"-n", *request.name});
    if (request.url) command.insert(command.end(), {"-i", *request.url});
    if (request.timestamp) command.insert(command.end(), {"-ts", *request.timestamp});
    command.insert(command.end(), {"-h", "sha256", "-in", package, "-out", target});
    return command;
  }
  const char* instead = " (or put osslsigncode.exe on PATH, which takes it)";
  if (!request.pkcs12)
    throw UsageError(std::string("signtool signs with a PKCS#12 file: give --pkcs12") + instead);
  if (request.pass)
    throw UsageError(std::string("signtool takes a password only on its command line, where other "
                                 "programs can read it: give a PKCS#12 file without --pass") + instead);
  command.insert(command.end(), {"/fd", "sha256", "/f", *request.pkcs12});
  if (request.name) command.insert(command.end(), {"/d", *request.name});
  if (request.url) command.insert(command.end(), {"/du", *request.url});
  // /td sets the digest of the timestamp that /tr requests, so the two are added together.
  if (request.timestamp) command.insert(command.end(), {"/tr", *request.timestamp, "/td", "sha256"});
  // signtool rewrites this file itself, so the package must have been copied to `target`
  // beforehand; `package` is not used on this path.
  command.push_back(target);
  return command;
}

namespace {

bool IsAbsoluteWindowsPath(const std::string& path) {
  // The separator after the colon is required: "C:tools" is relative to the current folder of
  // drive C.
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
    return std::isalpha(static_cast<unsigned char>(path[0])) != 0;
  return path.rfind("\\\\", 0) == 0;  // \\server\share
}

}  // namespace

Signer FindWindowsSigner(const char* override, const std::string& searchPath,
                         const std::function<bool(const std::string&)>& isFile) {
  // An override is taken without asking isFile, so a wrong path shows up only when the program is
  // started. An empty one counts as unset.
  if (override && *override) return {Signer::kOsslsigncode, override};
  std::vector<std::string> folders;
  // For "a;b" (size 3) start is 0, then 2, then 4, which ends the loop. Empty pieces, as from ";;"
  // or an empty PATH, are dropped by the absolute-path test below.
  for (size_t start = 0; start <= searchPath.size();) {
    size_t end = searchPath.find(';', start);
    if (end == std::string::npos) end = searchPath.size();
    std::string folder = searchPath.substr(start, end - start);
    // Quotes go first, because the absolute-path test expects the drive letter at position 0. The
    // trimming that follows stops at three characters so that "C:\" keeps the separator that makes
    // it absolute.
    folder.erase(std::remove(folder.begin(), folder.end(), '"'), folder.end());
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (IsAbsoluteWindowsPath(folder)) folders.push_back(folder);
    start = end + 1;
  }
  // The program is the outer loop, so osslsigncode.exe in the last folder still wins over
  // signtool.exe in the first.
  for (auto [kind, name] : {std::pair{Signer::kOsslsigncode, "osslsigncode.exe"},
                            std::pair{Signer::kSigntool, "signtool.exe"}})
    for (const std::string& folder : folders) {
      std::string path = folder + (folder.back() == '\\' ? "" : "\\") + name;
      if (isFile(path)) return {kind, path};
    }
  throw InputError("tarnpkg sign needs osslsigncode.exe or signtool.exe in a folder of PATH "
                   "(or TARN_OSSLSIGNCODE naming osslsigncode.exe); neither was found");
}

std::string WindowsCommandLine(const std::vector<std::string>& args) {
  std::string line = "\"" + args[0] + "\"";  // a program's path holds no '"'
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    line += ' ';
    // An empty argument must be quoted too, or the parser would see only a space and lose it.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    // Backslashes count only before a '"': there each is doubled and the '"' escaped.
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // One backslash before a quote becomes 1 * 2 + 1 = 3 backslashes and the quote, read back as
      // a backslash and a literal quote. Before other characters the count stays as it was.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    // The closing quote follows, so trailing backslashes are doubled; a single one would escape
    // that quote and run this argument into the next.
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

#ifdef _WIN32
namespace {

std::wstring Wide(const std::string& utf8) {
  // The first call only measures. With an explicit length the count includes no terminating NUL,
  // so the string gets exactly the text.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

}  // namespace

Signer ChooseSigner() {
  std::wstring path(32767, L'\0');
  DWORD n = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
  // An unset PATH returns 0 and one too long for the buffer returns the size needed; both leave an
  // empty search path, with which only the override can succeed.
  path.resize(n < path.size() ? n : 0);
  int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string searchPath(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), searchPath.data(), size,
                      nullptr, nullptr);
  return FindWindowsSigner(std::getenv("TARN_OSSLSIGNCODE"), searchPath, [](const std::string& file) {
    DWORD attributes = GetFileAttributesW(Wide(file).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  });
}

int RunSigner(const std::vector<std::string>& args, std::string* output) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0))
    throw InputError("cannot make a pipe (error " + std::to_string(GetLastError()) + ")");
  // The pipe was made with both ends inheritable; the child is to receive only the writing end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nothing;
  start.hStdOutput = writeEnd;
  start.hStdError = writeEnd;
  // The program is named by its path: CreateProcess's own search would try the current
  // folder first.
  std::wstring program = Wide(args[0]), line = Wide(WindowsCommandLine(args));
  PROCESS_INFORMATION process{};
  // CreateProcessW may modify the command line buffer, so it gets the writable `line`. Handle
  // inheritance must be on for the three standard handles to reach the child.
  BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &start, &process);
  // Saved before the CloseHandle calls, which may overwrite the last error.
  DWORD error = GetLastError();
  // While the parent holds a writing end, ReadFile below would never see the pipe end.
  CloseHandle(writeEnd);
  if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
  if (!started) {
    CloseHandle(readEnd);
    throw InputError("cannot run " + args[0] + " (error " + std::to_string(error) + ")");
  }
  CloseHandle(process.hThread);
  char buffer[4096];
  // Draining comes before the wait: a child that fills the pipe blocks until someone reads, and
  // waiting first would hang both.
  for (DWORD n; ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0;) output->append(buffer, n);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
#else
Signer ChooseSigner() {
  const char* tool = std::getenv("TARN_OSSLSIGNCODE");
  // Nothing is looked up here; posix_spawnp searches PATH in RunSigner, which reports a missing
  // program.
  return {Signer::kOsslsigncode, tool && *tool ? tool : "osslsigncode"};
}

int RunSigner(const std::vector<std::string>& args, std::string* output) {
  std::vector<char*> argv;
  // These pointers borrow from `args`, which must stay unchanged until the spawn is done.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw InputError(std::string("cannot make a pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Actions run in the child in the order added, so both duplicates exist before the original pipe
  // ends are closed.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  pid_t pid;
  // posix_spawnp returns the error number, hence strerror(spawned) below.
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without this the read loop would wait forever, since the parent itself would still count as a
  // writer.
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
  // Follows the shell's convention: a child killed by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif
