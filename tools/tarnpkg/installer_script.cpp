#include "tools/tarnpkg/installer_script.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "engines/installer/script_format.h"
#include "tools/tarnpkg/append_le.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace fs = std::filesystem;

namespace {

// The engine turns every text of the script into UTF-16 and refuses one that is not UTF-8.
void PutString(std::vector<uint8_t>& out, const std::string& text, const char* what) {
  if (text.find('\0') != std::string::npos)
    throw InputError(std::string(what) + " cannot contain a NUL character");
  if (!DecodeUtf8(text)) throw InputError(std::string(what) + " is not valid UTF-8");
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// A relative path of a directory or file: one the engine can make below any target.
void PutPath(std::vector<uint8_t>& out, const std::string& path, const char* what) {
  PutString(out, path, what);
  if (size_t units = Utf16Length(path); units > kMaxRelativePath)
    throw InputError(path.substr(0, 80) + "...: the path has " + std::to_string(units) +
                     " characters; an installer makes paths of at most " +
                     std::to_string(kMaxRelativePath));
}

}  // namespace

void ScanInstallerTree(const std::string& root, InstallerScriptSpec* plan) {
  std::error_code error;
  if (!fs::is_directory(root, error))
    throw InputError("cannot install " + root + ": not a directory");
  std::vector<std::string> dirs;
  std::vector<InstallerFile> files;
  fs::recursive_directory_iterator it(root, error), end;
  for (; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    std::string relative;
    for (const fs::path& part : fs::relative(entry.path(), root)) {
      std::string name = part.string();
      std::string problem = WindowsNameProblem(name);
      if (!problem.empty())
        throw InputError(entry.path().string() + ": refusing the name: " + problem);
      relative += (relative.empty() ? "" : "\\") + name;
    }
    if (entry.is_symlink(error) && entry.is_directory(error))
      throw InputError(entry.path().string() + ": a link to a directory is not followed");
    if (entry.is_directory(error)) {
      dirs.push_back(relative);
    } else if (entry.is_regular_file(error)) {
      InstallerFile file;
      file.path = relative;
      file.sourcePath = entry.path().string();
      files.push_back(std::move(file));
    } else {
      throw InputError(entry.path().string() + ": neither a directory nor a regular file");
    }
  }
  if (error) throw InputError("cannot read " + root + ": " + error.message());
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end(),
            [](const InstallerFile& a, const InstallerFile& b) { return a.path < b.path; });
  plan->dirs = std::move(dirs);
  plan->files = std::move(files);
}

std::string AppIdFromTitle(const std::string& title) {
  std::string id;
  for (char c : title)
    if (c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) id += c;
  return id;
}

std::string AppIdProblem(const std::string& appId) {
  if (appId.empty()) return "it is empty";
  if (!DecodeUtf8(appId)) return "it is not valid UTF-8";
  if (AppIdFromTitle(appId) != appId) return "a key name cannot hold '\\' or control characters";
  // The system's limit for one key name.
  if (Utf16Length(appId) > 255) return "it is longer than 255 characters";
  return "";
}

InstallerShortcut ParseShortcut(const std::string& text, const InstallerScriptSpec& plan) {
  size_t equals = text.find('=');
  if (equals == std::string::npos)
    throw InputError("--shortcut " + text + ": give NAME=RELATIVE\\PATH");
  InstallerShortcut shortcut{text.substr(0, equals), text.substr(equals + 1)};
  std::replace(shortcut.path.begin(), shortcut.path.end(), '/', '\\');
  std::string problem = WindowsNameProblem(shortcut.name);
  if (!problem.empty())
    throw InputError("--shortcut " + text + ": refusing the name: " + problem);
  if (std::none_of(plan.files.begin(), plan.files.end(),
                   [&](const InstallerFile& f) { return f.path == shortcut.path; }))
    throw InputError("--shortcut " + text + ": " + shortcut.path +
                     " is not one of the package's files");
  auto folded = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const InstallerShortcut& other : plan.shortcuts)
    if (folded(other.name) == folded(shortcut.name))
      throw InputError("--shortcut " + text + ": a shortcut of that name is given already");
  return shortcut;
}

std::vector<uint8_t> EncodeInstallerScript(const InstallerScriptSpec& plan) {
  if (plan.flags & ~kScriptKnownFlags) throw InputError("unknown installer script flags");
  if (plan.command.size() > 127)
    throw InputError("the command to run after installing has " +
                     std::to_string(plan.command.size()) + " characters; at most 127 fit");
  std::vector<uint8_t> out;
  PutLe32(out, kScriptMagic);
  PutLe32(out, plan.flags);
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
  for (const std::string& dir : plan.dirs) PutPath(out, dir, "a directory name");
  for (const InstallerFile& file : plan.files) {
    PutLe32(out, file.storedSize);
    PutLe32(out, file.size);
    PutLe32(out, file.crc);
    PutPath(out, file.path, "a file name");
  }
  for (const InstallerShortcut& shortcut : plan.shortcuts) {
    PutString(out, shortcut.name, "a shortcut name");
    PutString(out, shortcut.path, "a shortcut's path");
  }
  return out;
}
