/*
 * Turns the names stored in a package into paths that can be created below an output directory.
 * OutputNames settles the names for the whole package in one pass and throws on the first one
 * UnsafeNameReason rejects, so a caller that asks for them first has written nothing by then.
 * MakeParentDirectories then creates the directories one name needs; it does not check the name
 * itself and relies on that earlier test.
 */
#include "tools/tarnpkg/entry_names.h"

#include <cerrno>
#include <cstdio>
#include <set>

#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/portable_io.h"
#include "tools/tarnpkg/tool_error.h"

std::string UnsafeNameReason(const std::string& name) {
  if (name.empty()) return "it is empty";
  // System calls take C strings and would cut the name at the NUL, so the file created would not
  // be the one checked.
  if (name.find('\0') != std::string::npos) return "it contains a NUL byte";
  if (name.find('\\') != std::string::npos) return "it contains a backslash";
  if (name.find(':') != std::string::npos) return "it contains a colon (a drive letter?)";
  if (name[0] == '/') return "it is an absolute path";
  size_t start = 0;
  for (;;) {
    // Each part between slashes is tested, including the one after the last slash: "a//b" and "a/"
    // both fail for an empty part, and "a/../b" for the "..".
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return "it has an empty, \".\" or \"..\" component";
    if (slash == std::string::npos) return "";
    start = slash + 1;
  }
}

std::vector<std::string> OutputNames(const PackageWalk& walk) {
  std::vector<std::string> names(walk.entries.size());
  std::set<std::string> used;
  for (const WalkedEntry& e : walk.entries) {
    std::string name = e.name;
    if (!name.empty()) {
      std::string reason = UnsafeNameReason(name);
      if (!reason.empty())
        throw InputError(FaultText({e.index, e.offset, "refusing the entry name \"" + name +
                                                           "\": " + reason},
                                   &walk));
    }
    // Fallback names enter the set as well, so a later record that is itself called entry03.bin
    // cannot collide with one handed out earlier.
    if (name.empty() || used.count(name)) {
      char fallback[32];
      const char* suffix = e.index == 0 ? "bmp" : "bin";
      std::snprintf(fallback, sizeof fallback, "entry%02d.%s", e.index, suffix);
      name = fallback;
      // Counts up until a name is free: if entry03.bin is taken, entry03-1.bin is tried, then
      // entry03-2.bin.
      for (int n = 1; used.count(name); ++n) {
        std::snprintf(fallback, sizeof fallback, "entry%02d-%d.%s", e.index, n, suffix);
        name = fallback;
      }
    }
    used.insert(name);
    // Stored by the entry's own index, which must therefore be below the number of walked entries.
    names[static_cast<size_t>(e.index)] = name;
  }
  return names;
}

void MakeParentDirectories(const std::string& directory, const std::string& name) {
  // Stops at the last slash, so the file itself is not created: "a/b/c.txt" makes a, then a/b. The
  // output directory must already exist.
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    std::string path = directory + "/" + name.substr(0, slash);
    struct stat st;
    if (LinkStat(path.c_str(), &st) == 0) {
      // A directory that is already there is fine, since several entries may share it.
      if (!S_ISDIR(st.st_mode))
        throw InputError("cannot create " + path + ": it exists and is no directory");
    } else if (MakeDirectory(path.c_str()) != 0) {
      throw InputError(SystemFailure("create", path));
    }
  }
}
