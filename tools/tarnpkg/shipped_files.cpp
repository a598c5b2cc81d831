#include "tools/tarnpkg/shipped_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tools/tarnpkg/tool_error.h"

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string OwnDirectory() {
  // Linux names the running executable in /proc (a Windows build would ask
  // GetModuleFileNameW).
  std::string own(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", own.data(), own.size());
  if (n <= 0 || static_cast<size_t>(n) >= own.size()) return "";
  own.resize(static_cast<size_t>(n));
  size_t slash = own.find_last_of("/\\");
  return slash == std::string::npos ? "" : own.substr(0, slash);
}

std::string FindShippedFile(ShippedFile file) {
  const bool launcher = file == ShippedFile::kLauncher;
  const std::string name = launcher ? "launcher.exe" : "installer.dll";
  const std::string inTree = launcher ? "launcher.exe" : "engines/installer.dll";
  // The environment wins without a check: a wrong path there should fail loudly.
  if (const char* dir = std::getenv("TARN_WIN32_DIR"); dir && *dir) return std::string(dir) + "/" + inTree;
  std::vector<std::string> candidates;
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
