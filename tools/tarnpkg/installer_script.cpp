/*
 * Builds the plan of an installer package and encodes it as the script's bytes. ScanInstallerTree
 * fills the directories and files, NameInstaller the product, default target and app id, and
 * ParseShortcut and InstalledFile check paths against the scanned files, so the scan has to come
 * before them. NameInstaller reads the per-user bit, so the plan's flags must be set before it
 * runs. The scan leaves each file's sizes and checksum at zero; they must be filled in before
 * EncodeInstallerScript, which copies them as they stand. Problems are thrown as InputError, while
 * the functions named "Problem" return a text that is empty when all is well.
 */
#include "tools/tarnpkg/installer_script.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <map>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engines/installer/script_format.h"
#include "tools/tarnpkg/append_le.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace fs = std::filesystem;

namespace {

// The engine turns every text of the script into UTF-16 and refuses one that is not UTF-8.
void PutString(std::vector<uint8_t>& out, const std::string& text, const char* what) {
  // Strings are stored without a length and end at their NUL, so one inside the text would end it
  // early and shift everything read after it.
  if (text.find('\0') != std::string::npos)
    throw InputError(std::string(what) + " cannot contain a NUL character");
  if (!DecodeUtf8(text)) throw InputError(std::string(what) + " is not valid UTF-8");
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// A relative path of a directory or file: one the engine can make below any target.
void PutPath(std::vector<uint8_t>& out, const std::string& path, const char* what) {
  PutString(out, path, what);
  if (std::string problem = ScriptPathProblem(path); !problem.empty())
    throw InputError(std::string(what) + " " + path + ": " + problem);
  // The limit counts UTF-16 units, not bytes: a path of 100 "é" has 100 units although it takes
  // 200 bytes in UTF-8.
  if (size_t units = Utf16Length(path); units > kMaxRelativePath)
    throw InputError(path.substr(0, 80) + "...: the path has " + std::to_string(units) +
                     " characters; an installer makes paths of at most " +
                     std::to_string(kMaxRelativePath));
}

}  // namespace

namespace {

// "" when `name` can name a folder or file of its own, else why not.
std::string FolderNameProblem(const std::string& name) {
  if (name == "." || name == "..") return "\"" + name + "\" names a folder itself or its parent";
  return WindowsNameProblem(name);
}

// Whether `inner` is `outer` or lies below it; both canonical.
bool Within(const fs::path& inner, const fs::path& outer) {
  // Compares part by part, so "/a/bc" is not within "/a/b", as a comparison of text prefixes would
  // claim.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// State shared by the whole recursion. realPath works as a stack: each directory is pushed before
// its scan and popped after it, so it holds exactly the chain being scanned, with links resolved.
struct TreeScan {
  fs::path root;                   // canonical
  std::vector<fs::path> realPath;  // canonical directories from the root down to the one scanned
  std::vector<std::string> dirs;
  std::vector<InstallerFile> files;
};

// Scans the directory `dir` (as reached from the root given, for messages), whose path in
// the installation is `relative`. A link counts as what it points at, under its own name.
void ScanDirectory(const fs::path& dir, const std::string& relative, TreeScan* scan) {
  std::error_code error;
  // The names are collected first, so the directory iterator is gone before the recursion opens
  // further directories. Their order is the file system's; ScanInstallerTree sorts the results.
  std::vector<fs::path> children;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    children.push_back(it->path());
  if (error) throw InputError("cannot read " + dir.string() + ": " + error.message());
  for (const fs::path& child : children) {
    const std::string name = child.filename().string();
    if (std::string problem = WindowsNameProblem(name); !problem.empty())
      throw InputError(child.string() + ": refusing the name: " + problem);
    const std::string path = relative.empty() ? name : relative + "\\" + name;
    // Looks at the entry itself without following a link. For a link, status is replaced further
    // down by that of its target.
    fs::file_status status = fs::symlink_status(child, error);
    if (error) throw InputError("cannot read " + child.string() + ": " + error.message());
    // The error is judged only below, because it means different things: for a link a target that
    // cannot be resolved, for anything else a failed read.
    fs::path real = fs::canonical(child, error);
    if (fs::is_symlink(status)) {
      if (error) {
        std::error_code ignored;
        throw InputError(child.string() + ": a link to " + fs::read_symlink(child, ignored).string() +
                         ", which does not exist");
      }
      if (!Within(real, scan->root))
        throw InputError(child.string() + ": a link to " + real.string() +
                         ", outside the folder installed");
      status = fs::status(real, error);
      // A link to a directory is refused when a directory now being scanned is that target or lies
      // below it. With root /r, a link in /r/a to /r is refused, while one to /r/b is followed and
      // b's tree is installed under the link's name too. The whole chain is tested, not just its
      // last directory: if /r/b, reached through that link, links back to /r/a, only the earlier
      // entry /r/a reveals the loop.
      if (fs::is_directory(status))
        for (const fs::path& up : scan->realPath)
          if (Within(up, real))
            throw InputError(child.string() + ": a link to " + real.string() +
                             ", a folder it lies in: following it would never end");
    } else if (error) {
      throw InputError("cannot read " + child.string() + ": " + error.message());
    }
    if (fs::is_directory(status)) {
      scan->dirs.push_back(path);
      scan->realPath.push_back(real);
      ScanDirectory(child, path, scan);
      scan->realPath.pop_back();
    } else if (fs::is_regular_file(status)) {
      // sourcePath keeps the path as reached, so reading a linked file goes through the link. The
      // sizes and the checksum stay zero here.
      InstallerFile file;
      file.path = path;
      file.sourcePath = child.string();
      scan->files.push_back(std::move(file));
    } else {
      throw InputError(child.string() + ": neither a directory nor a regular file");
    }
  }
}

// Refuses two paths of the tree that Windows folds to one: the installation would keep only
// one of the files, or fail to make a directory where a file of its name already is.
void RefuseFoldedTwins(const std::string& root, const std::vector<std::string>& dirs,
                       const std::vector<InstallerFile>& files) {
  // Keyed by the folded path, with the original spelling and kind kept for the message.
  // Directories and files share one map, so a directory "Data" and a file "data" collide as well.
  std::map<std::u32string, std::pair<std::string, const char*>> seen;
  auto add = [&](const std::string& path, const char* kind) {
    auto [at, fresh] = seen.emplace(FoldedName(path), std::make_pair(path, kind));
    if (!fresh)
      throw InputError(root + ": the " + at->second.second + " " + at->second.first + " and the " +
                       kind + " " + path + " are one name to Windows; the installation would " +
                       "keep only one of them");
  };
  for (const std::string& dir : dirs) add(dir, "directory");
  for (const InstallerFile& file : files) add(file.path, "file");
}

}  // namespace

void ScanInstallerTree(const std::string& root, InstallerScriptSpec* plan) {
  std::error_code error;
  if (!fs::is_directory(root, error))
    throw InputError("cannot install " + root + ": not a directory");
  // Everything is gathered in a local scan and moved into the plan after the last check, so a
  // throw leaves the plan's lists as they were.
  TreeScan scan;
  scan.root = fs::canonical(root, error);
  if (error) throw InputError("cannot read " + root + ": " + error.message());
  scan.realPath.push_back(scan.root);
  ScanDirectory(root, "", &scan);
  // A parent's path is a prefix of its children's, so plain string order puts it first: "a", then
  // "a.b", then "a\c". Sorting also makes the twin check below name the same pair whatever order
  // the file system lists.
  std::sort(scan.dirs.begin(), scan.dirs.end());
  std::sort(scan.files.begin(), scan.files.end(),
            [](const InstallerFile& a, const InstallerFile& b) { return a.path < b.path; });
  RefuseFoldedTwins(root, scan.dirs, scan.files);
  plan->dirs = std::move(scan.dirs);
  plan->files = std::move(scan.files);
}

std::string ScriptPathProblem(const std::string& path) {
  if (path.empty()) return "it is empty";
  if (path[0] == '\\' || path[0] == '/') return "it is absolute";
  if (path.size() >= 2 && path[1] == ':') return "it names a drive";
  // Takes the path apart at each backslash. In "bin\tide.exe" the first part ends at 3; the next
  // starts at 4, where find gives npos and min turns it into the size, 12, which ends the loop. A
  // trailing backslash, as in "bin\", leaves start equal to the size and so an empty part, which
  // is refused.
  for (size_t start = 0;;) {
    size_t end = std::min(path.find('\\', start), path.size());
    std::string part = path.substr(start, end - start);
    if (part.empty()) return "it has an empty part";
    if (std::string problem = FolderNameProblem(part); !problem.empty())
      return "its part \"" + part + "\": " + problem;
    if (end == path.size()) return "";
    start = end + 1;
  }
}

// Maps one character to one character, so a key has as many characters as its name. Text that is
// not UTF-8 gives an empty key and would equal any other such text, so names must be checked
// before they are compared.
std::u32string FoldedName(const std::string& utf8) {
#ifdef _WIN32
  // The system's own upper-casing table, which is what NTFS's comes from; characters beyond
  // the Basic Multilingual Plane have no case there.
  std::u32string folded = DecodeUtf8(utf8).value_or(std::u32string());
  for (char32_t& c : folded)
    if (c < 0x10000) {
      WCHAR unit = static_cast<WCHAR>(c);
      CharUpperBuffW(&unit, 1);
      c = unit;
    }
  return folded;
#else
  // Created on the first call and kept for the life of the process. If that fails, the null is
  // kept too and every call throws, since comparing without case mapping would miss twins.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!unicode) throw InputError("the C.UTF-8 locale is missing: names cannot be compared");
  std::u32string folded = DecodeUtf8(utf8).value_or(std::u32string());
  for (char32_t& c : folded) c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode));
  return folded;
#endif
}

// The unsigned cast keeps the bytes of non-ASCII characters, and the test against 0x20 also
// rejects NUL, which strchr would otherwise find at the end of its list. "Tide: Chart 1.0." loses
// the colon and the last dot and becomes "Tide Chart 1.0".
std::string AppIdFromTitle(const std::string& title) {
  std::string id;
  for (char c : title)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && !std::strchr("<>:\"/\\|?*", c)) id += c;
  while (!id.empty() && (id.back() == '.' || id.back() == ' ')) id.pop_back();
  return id;
}

std::string AppIdProblem(const std::string& appId) {
  if (std::string problem = FolderNameProblem(appId); !problem.empty()) return problem;
  // The system's limit for one key name.
  if (Utf16Length(appId) > 255) return "it is longer than 255 characters";
  return "";
}

std::string NameInstaller(const std::string& folder, const std::optional<std::string>& title,
                          const std::optional<std::string>& appId,
                          const std::optional<std::string>& defaultDir, bool shortcutFolder,
                          InstallerScriptSpec* plan) {
  if (title) {
    plan->product = *title;
  } else {
    std::error_code error;
    // Resolving the folder first gives "." or a link the name of the real directory. The root of a
    // file system has no last part, so the name is empty and a title must be given.
    plan->product = fs::canonical(folder, error).filename().string();
    if (error) throw InputError("cannot install " + folder + ": " + error.message());
    if (plan->product.empty())
      throw InputError("cannot take a title from " + folder + ", which has no name (give --title)");
  }
  // The title names the default target's folder and the Start-menu folder of the shortcuts.
  if (!defaultDir || shortcutFolder) {
    if (std::string problem = FolderNameProblem(plan->product); !problem.empty())
      throw InputError("the title " + plan->product + " cannot name " +
                       (defaultDir ? "the shortcuts' folder" : "the target folder") + ": " +
                       problem + (title ? "" : " (give --title)"));
  }
  // A per-user installation goes where the user may write without elevation, the folder
  // Windows keeps for the user's own programs.
  const char* programs = plan->flags & kScriptPerUser ? "%LOCALAPPDATA%\\Programs\\" : "%ProgramFiles%\\";
  // The variable between percent signs goes into the plan as text; nothing is expanded here. The
  // title "Tide Chart" gives %ProgramFiles%\Tide Chart.
  plan->defaultTarget = defaultDir ? *defaultDir : programs + plan->product;
  plan->appId = appId ? *appId : AppIdFromTitle(plan->product);
  if (std::string problem = AppIdProblem(plan->appId); !problem.empty())
    throw InputError("the app id " + plan->appId + ": " + problem + (appId ? "" : " (give --app-id)"));
  if (appId) return "";
  return "the app id \"" + plan->appId + "\" is the title's: another product of that title would " +
         "share its registration, and uninstalling one would hide the other (give --app-id)";
}

InstallerShortcut ParseShortcut(const std::string& text, const InstallerScriptSpec& plan) {
  // Splits at the first '=', so the path may contain more of them but the name cannot. "Tide
  // Chart=bin/tide.exe" gives the name "Tide Chart" and the path "bin\tide.exe".
  size_t equals = text.find('=');
  if (equals == std::string::npos)
    throw InputError("--shortcut " + text + ": give NAME=RELATIVE\\PATH");
  InstallerShortcut shortcut{text.substr(0, equals),
                             InstalledFile(text.substr(equals + 1), plan, "--shortcut " + text)};
  std::string problem = WindowsNameProblem(shortcut.name);
  if (!problem.empty())
    throw InputError("--shortcut " + text + ": refusing the name: " + problem);
  // Compares only with the shortcuts already in the plan, so the caller has to add each result
  // before parsing the next or a duplicate goes unnoticed.
  for (const InstallerShortcut& other : plan.shortcuts)
    if (FoldedName(other.name) == FoldedName(shortcut.name))
      throw InputError("--shortcut " + text + ": a shortcut of that name is given already");
  return shortcut;
}

std::string InstalledFile(const std::string& path, const InstallerScriptSpec& plan,
                          const std::string& what) {
  std::string file = path;
  std::replace(file.begin(), file.end(), '/', '\\');
  // The match is exact, upper and lower case included: "Bin\tide.exe" does not find
  // "bin\tide.exe". The path returned is therefore spelled just as the scanned file's is.
  if (std::none_of(plan.files.begin(), plan.files.end(),
                   [&](const InstallerFile& f) { return f.path == file; }))
    throw InputError(what + ": " + file + " is not one of the package's files");
  return file;
}

std::vector<uint8_t> EncodeInstallerScript(const InstallerScriptSpec& plan) {
  if (plan.flags & ~kScriptKnownFlags) throw InputError("unknown installer script flags");
  if (plan.command.size() > 127)
    throw InputError("the command to run after installing has " +
                     std::to_string(plan.command.size()) + " characters; at most 127 fit");
  std::vector<uint8_t> out;
  PutLe32(out, kScriptMagic);
  // The licence and messages bits are derived from the plan's fields, so they announce the
  // optional texts that are appended at the end.
  PutLe32(out, plan.flags | (plan.license ? uint32_t{kScriptLicense} : 0u) |
                   (plan.messages.empty() ? 0u : uint32_t{kScriptMessages}));
  // The three counts come before the strings and records because the lists that follow have no end
  // marker.
  PutLe32(out, static_cast<uint32_t>(plan.dirs.size()));
  PutLe32(out, static_cast<uint32_t>(plan.files.size()));
  PutLe32(out, static_cast<uint32_t>(plan.shortcuts.size()));
  PutString(out, plan.product, "the product name");
  PutString(out, plan.defaultTarget, "the default target directory");
  PutString(out, plan.command, "the command");
  if (plan.appId.empty()) throw InputError("the app id is empty");
  PutString(out, plan.appId, "the app id");
  PutString(out, plan.version, "the version");
  PutString(out, plan.publisher, "the publisher");
  // PutPath refuses an empty path, so a missing icon is written through PutString as a lone NUL,
  // which keeps the field in its place.
  if (plan.displayIcon.empty())
    PutString(out, "", "the display icon");
  else
    PutPath(out, plan.displayIcon, "the display icon");
  for (const std::string& dir : plan.dirs) PutPath(out, dir, "a directory name");
  // Each record is three 32-bit numbers and the path with its NUL: 12 + 12 + 1 = 25 bytes for
  // "bin\tide.exe". ReadInstallerContents takes file i as package entry 3 + i, so the order here
  // must be the order in which the files are packed.
  for (const InstallerFile& file : plan.files) {
    PutLe32(out, file.storedSize);
    PutLe32(out, file.size);
    PutLe32(out, file.crc);
    PutPath(out, file.path, "a file name");
  }
  for (const InstallerShortcut& shortcut : plan.shortcuts) {
    PutString(out, shortcut.name, "a shortcut name");
    PutPath(out, shortcut.path, "a shortcut's path");
  }
  if (plan.license) {
    // A licence that is present but empty is an error, not the same as none; leaving the page out
    // means leaving the optional unset.
    if (plan.license->empty() || plan.license->size() > kMaxLicense)
      throw InputError("the licence must have 1 to " + std::to_string(kMaxLicense) + " bytes");
    PutString(out, *plan.license, "the licence");
  }
  // The texts are written without a key, so position alone tells them apart: either the full set
  // is given, in order, or none.
  if (!plan.messages.empty() && plan.messages.size() != kScriptMessageCount)
    throw InputError("the pages have " + std::to_string(kScriptMessageCount) + " texts, not " +
                     std::to_string(plan.messages.size()));
  for (const std::string& text : plan.messages) PutString(out, text, "a text of the pages");
  return out;
}
