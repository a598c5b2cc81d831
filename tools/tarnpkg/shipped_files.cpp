/*
 * Finds a file shipped with tarnpkg by trying places in a fixed order: a directory from the
 * environment, then two layouts around the running executable, then a directory compiled in.
 * FindShippedFile builds its candidates on OwnDirectory and returns the first that is a regular
 * file; if none is, the error lists the paths tried.
 */
#include "tools/tarnpkg/shipped_files.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <vector>

#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

}  // namespace

std::string OwnDirectory() {
  std::string own(32768, '\0');
#ifdef _WIN32
  // In UTF-8, the code page of tarnpkg's manifest.
  DWORD n = GetModuleFileNameA(nullptr, own.data(), static_cast<DWORD>(own.size()));
  if (n == 0 || n >= own.size()) return "";
#else
  // readlink adds no terminating NUL and cuts a long path silently, so a result that fills the
  // buffer counts as failure.
  ssize_t n = readlink("/proc/self/exe", own.data(), own.size());
  if (n <= 0 || static_cast<size_t>(n) >= own.size()) return "";
#endif
  own.resize(static_cast<size_t>(n));
  const std::string directory = DirectoryPart(own);
  // Drops the last character, the separator: "/opt/t/bin/" becomes "/opt/t/bin", and callers add
  // their own "/".
  return directory.empty() ? "" : directory.substr(0, directory.size() - 1);
}

std::string FindShippedFile(ShippedFile file) {
  const bool launcher = file == ShippedFile::kLauncher;
  const std::string name = launcher ? "launcher.exe" : "installer.dll";
  const std::string inTree = launcher ? "launcher.exe" : "engines/installer.dll";
  // The environment wins without a check: a wrong path there should fail loudly.
  if (const char* dir = std::getenv("TARN_WIN32_DIR"); dir && *dir) return std::string(dir) + "/" + inTree;
  std::vector<std::string> candidates;
  // With no known directory both relative candidates are left out; they would otherwise start at
  // the file system's root.
  if (std::string own = OwnDirectory(); !own.empty()) {
    candidates.push_back(own + "/../share/tarn/" + name);
    candidates.push_back(own + "/" + name);
  }
#ifdef TARN_WIN32_DIR
  candidates.push_back(std::string(TARN_WIN32_DIR) + "/" + inTree);
#endif
  for (const std::string& path : candidates)
    if (IsFile(path)) return path;
  std::string looked;
  for (const std::string& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
  throw InputError("no " + name + " found (looked at " + (looked.empty() ? "nothing" : looked) +
                   "); give " + (launcher ? "--launcher" : "--engine") + " or set TARN_WIN32_DIR");
}
