// Reading the uninstall list. It comes from the uninstaller's own package and is checked once,
// whole, before anything is removed: a damaged list removes nothing.
#include "engines/installer/uninstall_list.h"

#include <windows.h>

#include "engines/installer/file_io.h"
#include "engines/installer/script.h"
#include "engines/installer/script_format.h"
#include "engines/installer/wide_text.h"
#include "launcher/package/byte_order.h"

namespace {

// "X:\..." or "\\server\...", valid UTF-8, fewer than `units` UTF-16 units, and plain
// behind its root (no "." or ".." parts, which would lead out of a folder that the path
// seems to lie in). The root alone ("X:\") only when `root` allows it.
int IsAbsolutePath(const char* p, int units, int root) {
  int drive = ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z' && p[1] == ':');
  if (!(drive || p[0] == '\\') || p[drive ? 2 : 1] != '\\') return 0;
  int length = Utf8ToWide(p, nullptr, 0);
  const char* rest = p + (drive ? 3 : 2);
  return length >= 0 && length < units && (IsPlainPath(rest) || (root && drive && !*rest));
}

// Each test stops at the first character that differs, so none reads past the terminator.
int IsKeyPath(const char* p) {
  return p[0] == 'H' && p[1] == 'K' &&
         ((p[2] == 'L' && p[3] == 'M') || (p[2] == 'C' && p[3] == 'U')) && p[4] == '\\' &&
         p[5] && IsUtf8(p);
}

}  // namespace

const uint8_t* ReadUninstallRecord(const uint8_t* p, UninstallRecord* record) {
  record->kind = p[0];
  record->path = reinterpret_cast<const char*>(p + 1);
  return reinterpret_cast<const uint8_t*>(NextString(record->path));
}

int ReadUninstallList(const uint8_t* data, uint32_t size, UninstallList* list) {
  // The list ends with a string's terminator: every walk over a string stops inside it.
  if (!data || size <= kUninstallFixedSize || data[size - 1] ||
      GetLe32(data) != kUninstallMagic || (GetLe32(data + 4) & ~kUninstallKnownFlags))
    return 0;
  list->flags = GetLe32(data + 4);
  const char* end = reinterpret_cast<const char*>(data + size);
  list->count = GetLe32(data + 8);
  list->dirCount = 0;
  const char* p = reinterpret_cast<const char*>(data + kUninstallFixedSize);
  list->product = p;
  if (!IsUtf8(p) || (p = NextString(p)) >= end) return 0;
  list->appId = p;
  if (!*p || !IsUtf8(p) || (p = NextString(p)) >= end) return 0;
  list->location = p;
  if (!IsAbsolutePath(p, MAX_PATH, list->flags & kUninstallAtRoot)) return 0;
  p = NextString(p);
  list->firstRecord = reinterpret_cast<const uint8_t*>(p);
  for (uint32_t i = 0; i < list->count; ++i) {
    if (end - p < 2) return 0;  // a kind byte and at least a terminator
    UninstallRecord record;
    p = reinterpret_cast<const char*>(
        ReadUninstallRecord(reinterpret_cast<const uint8_t*>(p), &record));
    int sound = record.kind == kUninstallKey ? IsKeyPath(record.path)
                                              : record.kind >= kUninstallFile &&
                                                    record.kind <= kUninstallShortcut &&
                                                    IsAbsolutePath(record.path, kLongPath, 0);
    if (!sound) return 0;
    list->dirCount += record.kind == kUninstallDirectory;
  }
  list->messages = nullptr;
  if (list->flags & kUninstallMessages) {
    list->messages = p;
    for (uint32_t i = 0; i < kScriptMessageCount; ++i) {
      if (p >= end || !IsUtf8(p)) return 0;
      p = NextString(p);
    }
  }
  return p == end;
}
