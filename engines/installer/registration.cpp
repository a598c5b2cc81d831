// The step after the last file: the registration key and the shortcuts are made first, as
// the uninstall list names them; then uninstall.exe with that list, then the key's values,
// which point at it. The list holds this run's records and those of an earlier uninstaller
// in the target that this run does not repeat.
#include "engines/installer/registration.h"

#include "engines/installer/exit_codes.h"
#include "engines/installer/installer_state.h"
#include "engines/installer/script_format.h"
#include "engines/installer/target.h"
#include "engines/installer/wide_text.h"

void Append(Bytes* bytes, const void* data, uint32_t size) {
  if (bytes->failed) return;
  if (bytes->size + size > bytes->capacity) {
    uint32_t capacity = (bytes->size + size) * 2 + 4096;
    void* grown = bytes->data ? LocalReAlloc(bytes->data, capacity, LMEM_MOVEABLE)
                              : LocalAlloc(LMEM_FIXED, capacity);
    if (!grown) {
      bytes->failed = 1;
      return;
    }
    bytes->data = static_cast<uint8_t*>(grown);
    bytes->capacity = capacity;
  }
  memcpy(bytes->data + bytes->size, data, size);
  bytes->size += size;
}

void AppendString(Bytes* bytes, const char* text) { Append(bytes, text, lstrlenA(text) + 1); }

void AppendLe32(Bytes* bytes, uint32_t value) { Append(bytes, &value, 4); }

namespace {

char TargetUtf8[3 * MAX_PATH];
Bytes Records;  // this run's records: kind, path\0

void ToUtf8(const WCHAR* text, int length, char* out) {
  out[WideCharToMultiByte(CP_UTF8, 0, text, length, out, 3 * MAX_PATH - 1, nullptr, nullptr)] = 0;
}

// A record of `kind` for dir\name<suffix>; name and suffix may be null.
void AddRecord(uint8_t kind, const char* dir, const char* name, const char* suffix) {
  Append(&Records, &kind, 1);
  int length = lstrlenA(dir);
  Append(&Records, dir, length);
  if (name) {
    if (dir[length - 1] != '\\') Append(&Records, "\\", 1);
    Append(&Records, name, lstrlenA(name));
  }
  if (suffix) Append(&Records, suffix, lstrlenA(suffix));
  Append(&Records, "", 1);
}

const uint8_t* NextRecord(const uint8_t* record) {
  return reinterpret_cast<const uint8_t*>(NextString(reinterpret_cast<const char*>(record + 1)));
}

int SameRecord(const uint8_t* a, const uint8_t* b) {
  if (*a != *b) return 0;
  for (int i = 1;; ++i) {
    if (a[i] != b[i]) return 0;
    if (!a[i]) return 1;
  }
}

int IsThisRunsRecord(const uint8_t* record) {
  for (const uint8_t* p = Records.data; p < Records.data + Records.size; p = NextRecord(p))
    if (SameRecord(p, record)) return 1;
  return 0;
}

// This run's records: files (uninstall.exe last), shortcuts, the directories it created
// (parents first: the target's missing parents, the target, the script's, the shortcuts'
// folder), the key.
void CollectRecords() {
  const uint8_t* next = Script.firstFile;
  for (uint32_t i = 0; i < Script.fileCount; ++i) {
    FileRecord file;
    next = ReadFileRecord(next, &file);
    AddRecord(kUninstallFile, TargetUtf8, file.path, nullptr);
    // The file it replaced, when the end of the run cannot delete it (a running program): the
    // uninstaller or the next installation removes it.
    if (const char* backup = StuckBackup(i, file.path))
      AddRecord(kUninstallFile, TargetUtf8, file.path, backup);
  }
  AddRecord(kUninstallFile, TargetUtf8, TARN_UNINSTALLER_NAME, nullptr);

  char folder[3 * MAX_PATH];
  ToUtf8(ShortcutFolder, -1, folder);
  const char* shortcut = Script.firstShortcut;
  for (uint32_t i = 0; i < Script.shortcutCount; ++i, shortcut = NextString(NextString(shortcut)))
    AddRecord(kUninstallShortcut, folder, shortcut, ".lnk");

  char prefix[3 * MAX_PATH];
  if (MadeFrom)
    for (int i = MadeFrom; i <= TargetLength; ++i)
      if (i == TargetLength || Target[i] == '\\') {
        ToUtf8(Target, i, prefix);
        AddRecord(kUninstallDirectory, prefix, nullptr, nullptr);
      }
  for (uint32_t i = 0; i < MadeDirCount; ++i)
    AddRecord(kUninstallDirectory, TargetUtf8, MadeDirs[i], nullptr);
  if (ShortcutFolderMade) AddRecord(kUninstallDirectory, folder, nullptr, nullptr);

  memcpy(prefix, MachineWide ? "HKLM\\" : "HKCU\\", 5);
  memcpy(prefix + 5, kUninstallKeyPath, lstrlenA(kUninstallKeyPath) + 1);
  AddRecord(kUninstallKey, prefix, Script.appId, nullptr);
}

// An earlier run's backup of a file it replaced ("<file>.tarn-old-NN" inside the target, which
// its list names) is deleted now. Returns 1 when it is gone, so that the list drops it; one
// that stays (its program still runs) is kept, and goes at the next restart where the process
// may ask for that.
int LeftoverGone(const uint8_t* record) {
  const char* path = reinterpret_cast<const char*>(record + 1);
  int length = lstrlenA(path);
  const char* suffix = path + length - 12;
  if (*record != kUninstallFile || length < 12 || memcmp(suffix, ".tarn-old-", 10) ||
      suffix[10] < '0' || suffix[10] > '9' || suffix[11] < '0' || suffix[11] > '9' ||
      Utf8ToWide(path, Path, kLongPath) <= TargetLength)
    return 0;
  WCHAR after = Path[TargetLength];
  Path[TargetLength] = 0;
  int inside = after == '\\' && !lstrcmpiW(Path, Target);
  Path[TargetLength] = after;
  if (!inside) return 0;
  if (DeleteFileW(LongForm(Path, 0)) || GetLastError() == ERROR_FILE_NOT_FOUND) return 1;
  MoveFileExW(LongForm(Path, 0), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return 0;
}

// The whole list: the earlier records this run does not repeat, then this run's, kind by
// kind, so that files go before the shortcuts, directories (parents first) and the key.
void BuildList(Bytes* list, const Bytes* earlier) {
  AppendLe32(list, kUninstallMagic);
  AppendLe32(list, 0);
  AppendLe32(list, 0);  // the count, below
  AppendString(list, Script.product);
  AppendString(list, Script.appId);
  AppendString(list, TargetUtf8);
  static const uint8_t kOrder[] = {kUninstallFile, kUninstallShortcut, kUninstallDirectory,
                                   kUninstallKey};
  uint32_t count = 0;
  for (uint8_t kind : kOrder) {
    for (const uint8_t* p = earlier->data; p < earlier->data + earlier->size; p = NextRecord(p))
      if (*p == kind && !IsThisRunsRecord(p) && !LeftoverGone(p)) {
        Append(list, p, static_cast<uint32_t>(NextRecord(p) - p));
        ++count;
      }
    for (const uint8_t* p = Records.data; p < Records.data + Records.size; p = NextRecord(p))
      if (*p == kind) {
        Append(list, p, static_cast<uint32_t>(NextRecord(p) - p));
        ++count;
      }
  }
  if (!list->failed) memcpy(list->data + 8, &count, 4);
}

}  // namespace

int Register() {
  ToUtf8(Target, -1, TargetUtf8);
  Bytes earlier = {};
  ReadEarlierRecords(&earlier);
  DWORD error = 0;
  uint32_t size = 0;
  const char* lead = nullptr;
  const WCHAR* name = Path;
  if (!OpenKey(&error)) {
    lead = "Could not create the registration key";
    name = Wide(kUninstallKeyPath);
  } else if (!MakeShortcuts(&error)) {
    lead = "Could not create the shortcut";
  } else {
    CollectRecords();
    Bytes list = {};
    BuildList(&list, &earlier);
    if (Records.failed || list.failed) {
      lead = "Out of memory.";
      name = L"";
    } else if (!WriteUninstaller(&list, &size, &error)) {
      lead = "Could not write the uninstaller";
    } else if (!WriteValues(size, &error)) {
      lead = "Could not register the installation under";
      name = Wide(kUninstallKeyPath);
      BuildPath(TARN_UNINSTALLER_NAME);
      RemoveOutput(Script.fileCount);
    }
  }
  if (!lead) return kExitOk;
  Fail(lead, name, error, kUndone);
  RemoveShortcuts();
  RemoveKey();
  return ExitCodeOf(error);
}
