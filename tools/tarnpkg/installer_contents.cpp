#include "tools/tarnpkg/installer_contents.h"

#include <algorithm>

#include "engines/installer/script.h"
#include "tools/tarnpkg/entry_check.h"
#include "tools/tarnpkg/output_file.h"
#include "tools/tarnpkg/package_reader.h"

namespace {

// An installer script holds 12 bytes and a path per file; a header that promises more than
// this for the script is not an installer's, and is not inflated into memory.
constexpr uint32_t kMaxScriptSize = 64u << 20;

std::string SlashPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

std::optional<InstallerContents> ReadInstallerContents(HFILE file, uint32_t overlayOffset) {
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
      !ReadScript(script.bytes.data(), static_cast<uint32_t>(script.bytes.size()), &parsed))
    return std::nullopt;
  InstallerContents contents;
  const char* dir = parsed.firstDir;
  for (uint32_t i = 0; i < parsed.dirCount; ++i, dir = NextString(dir))
    contents.dirs.push_back(SlashPath(dir));
  const uint8_t* next = parsed.firstFile;
  for (uint32_t i = 0; i < parsed.fileCount; ++i) {
    FileRecord record;
    next = ReadFileRecord(next, &record);
    contents.files[3 + static_cast<int>(i)] = {record.storedSize, record.size, SlashPath(record.path)};
  }
  return contents;
}
