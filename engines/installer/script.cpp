// Reading the installer script. The entry comes from the package and is checked once, whole,
// before anything is installed; afterwards the walks need no bounds.
#include "engines/installer/script.h"

#include "engines/installer/script_format.h"
#include "launcher/package/byte_order.h"

namespace {

// Steps over one NUL-terminated string that must end before `end`; null when it does not, or
// when it is empty and `nonEmpty` is asked for.
const uint8_t* SkipString(const uint8_t* p, const uint8_t* end, bool nonEmpty) {
  const uint8_t* start = p;
  while (p < end && *p) ++p;
  if (p == end || (nonEmpty && p == start)) return nullptr;
  return p + 1;
}

}  // namespace

int IsPlainPath(const char* path) {
  for (const char* part = path;; ++part) {
    int name = 0;
    for (; *part && *part != '\\' && *part != '/'; ++part)
      name |= *part != '.' && *part != ' ';
    if (!name) return 0;  // empty, or dots and spaces alone
    if (!*part) return 1;
  }
}

const char* NextString(const char* s) {
  while (*s) ++s;
  return s + 1;
}

const uint8_t* ReadFileRecord(const uint8_t* p, FileRecord* record) {
  record->storedSize = GetLe32(p);
  record->size = GetLe32(p + 4);
  record->crc = GetLe32(p + 8);
  record->path = reinterpret_cast<const char*>(p + kScriptFileFixedSize);
  return reinterpret_cast<const uint8_t*>(NextString(record->path));
}

int ReadScript(const uint8_t* data, uint32_t size, InstallerScript* script, int plainPaths) {
  if (!data || size < kScriptFixedSize || GetLe32(data) != kScriptMagic) return 0;
  const uint8_t* end = data + size;
  script->flags = GetLe32(data + 4);
  script->dirCount = GetLe32(data + 8);
  script->fileCount = GetLe32(data + 12);
  script->shortcutCount = GetLe32(data + 16);
  if (script->flags & ~kScriptKnownFlags) return 0;

  // Product name, default target, command, app id, version, publisher, display icon.
  const char** texts[] = {&script->product, &script->defaultTarget, &script->command,
                          &script->appId,   &script->version,       &script->publisher,
                          &script->displayIcon};
  const uint8_t* p = data + kScriptFixedSize;
  for (const char** text : texts) {
    *text = reinterpret_cast<const char*>(p);
    if (!(p = SkipString(p, end, text == &script->appId))) return 0;
  }

  script->firstDir = reinterpret_cast<const char*>(p);
  for (uint32_t i = 0; i < script->dirCount; ++i) {
    const char* dir = reinterpret_cast<const char*>(p);
    if (!(p = SkipString(p, end, true)) || (plainPaths && !IsPlainPath(dir))) return 0;
  }

  script->firstFile = p;
  script->totalSize = 0;
  for (uint32_t i = 0; i < script->fileCount; ++i) {
    if (static_cast<uint32_t>(end - p) < kScriptFileFixedSize) return 0;
    script->totalSize += GetLe32(p + 4);
    const char* path = reinterpret_cast<const char*>(p + kScriptFileFixedSize);
    if (!(p = SkipString(p + kScriptFileFixedSize, end, true)) ||
        (plainPaths && !IsPlainPath(path)))
      return 0;
  }

  script->firstShortcut = reinterpret_cast<const char*>(p);
  for (uint32_t i = 0; i < script->shortcutCount; ++i)
    for (int text = 0; text < 2; ++text) {  // a name, then a relative path
      const char* plain = reinterpret_cast<const char*>(p);
      if (!(p = SkipString(p, end, true)) || (plainPaths && !IsPlainPath(plain))) return 0;
    }

  script->license = nullptr;
  if (script->flags & kScriptLicense) {
    script->license = reinterpret_cast<const char*>(p);
    if (!(p = SkipString(p, end, true)) ||
        static_cast<uint32_t>(p - 1 - reinterpret_cast<const uint8_t*>(script->license)) >
            kMaxLicense)
      return 0;
  }
  script->messages = nullptr;
  if (script->flags & kScriptMessages) {
    script->messages = reinterpret_cast<const char*>(p);
    for (uint32_t i = 0; i < kScriptMessageCount; ++i)
      if (!(p = SkipString(p, end, false))) return 0;
  }
  return p == end;
}
