#include "tools/tarnpkg/installer_contents.h"

#include <algorithm>

#include "engines/installer/script.h"
#include "tools/tarnpkg/entry_check.h"
#include "tools/tarnpkg/installer_script.h"
#include "tools/tarnpkg/output_file.h"
#include "tools/tarnpkg/package_reader.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace {

// An installer script holds 12 bytes and a path per file; a header that promises more than
// this for the script is not an installer's, and is not inflated into memory.
constexpr uint32_t kMaxScriptSize = 64u << 20;

std::string SlashPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

std::optional<InstallerContents> ReadInstallerContents(HFILE file, uint32_t overlayOffset,
                                                      const std::string& package) {
  PackageWalk walk = WalkPackage(file, overlayOffset, nullptr);
  if (walk.entries.size() < 2 || walk.entries[1].storedSize == 0 ||
      walk.header.entrySizes[kSizeScriptUncompressed] > kMaxScriptSize)
    return std::nullopt;
  MemoryOutput script;
  {
    LauncherExtractor extractor(walk.header.flags);
    if (ExtractAndCheck(extractor, file, walk.entries[1], &script)) return std::nullopt;
  }
  InstallerScript parsed;
  if (script.bytes.empty() ||
      !ReadScript(script.bytes.data(), static_cast<uint32_t>(script.bytes.size()), &parsed, 0))
    return std::nullopt;
  // The engine makes every path below its target: a path that could lead elsewhere, or a
  // name no installer of this tool writes, makes the package unsound for every reader.
  auto refuse = [&](const std::string& what, const std::string& text, const std::string& problem) {
    Fault fault{1, walk.entries[1].offset, "the script's " + what + " \"" + text + "\": " + problem};
    throw InputError(package + ": " + FaultText(fault, &walk));
  };
  if (std::string problem = AppIdProblem(parsed.appId); !problem.empty())
    refuse("app id", parsed.appId, problem);
  InstallerContents contents;
  const char* dir = parsed.firstDir;
  for (uint32_t i = 0; i < parsed.dirCount; ++i, dir = NextString(dir)) {
    if (std::string problem = ScriptPathProblem(dir); !problem.empty())
      refuse("directory " + std::to_string(i), dir, problem);
    contents.dirs.push_back(SlashPath(dir));
  }
  const uint8_t* next = parsed.firstFile;
  for (uint32_t i = 0; i < parsed.fileCount; ++i) {
    FileRecord record;
    next = ReadFileRecord(next, &record);
    if (std::string problem = ScriptPathProblem(record.path); !problem.empty())
      refuse("file " + std::to_string(i), record.path, problem);
    contents.files[3 + static_cast<int>(i)] = {record.storedSize, record.size, SlashPath(record.path)};
  }
  const char* shortcut = parsed.firstShortcut;
  for (uint32_t i = 0; i < parsed.shortcutCount; ++i) {
    const char* target = NextString(shortcut);
    if (std::string problem = WindowsNameProblem(shortcut); !problem.empty())
      refuse("shortcut " + std::to_string(i), shortcut, problem);
    if (std::string problem = ScriptPathProblem(target); !problem.empty())
      refuse("shortcut " + std::to_string(i) + "'s path", target, problem);
    shortcut = NextString(target);
  }
  return contents;
}
