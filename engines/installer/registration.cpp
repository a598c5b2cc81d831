// The step after the last file: the registration key and the shortcuts are made first, as
// the uninstall list names them; then uninstall.exe with that list, then the key's values,
// which point at it. The list holds this run's records and those of an earlier uninstaller
// in the target that this run does not repeat.
#include "engines/installer/registration.h"

#include "engines/installer/bytes.h"
#include "engines/installer/exit_codes.h"
#include "engines/installer/exports.h"
#include "engines/installer/file_io.h"
#include "engines/installer/install.h"
#include "engines/installer/output.h"
#include "engines/installer/ownership.h"
#include "engines/installer/progress.h"
#include "engines/installer/registry.h"
#include "engines/installer/report.h"
#include "engines/installer/script_format.h"
#include "engines/installer/shortcut.h"
#include "engines/installer/target.h"
#include "engines/installer/uninstaller_writer.h"
#include "engines/installer/wide_text.h"

namespace {

char TargetUtf8[3 * MAX_PATH];
Bytes Records;  // this run's records: kind, path\0
WCHAR Uninstaller[kLongPath];  // Target\uninstall.exe
WCHAR FailedName[kLongPath];   // what a failed shortcut names
WCHAR KeyPath[kMessageSize];   // kUninstallKeyPath, for a message
WCHAR FilePath[kLongPath];     // a file of the run, or an earlier run's leftover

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

// This run's records in a hash table, so that merging an earlier list of n records takes
// O(n) rather than a walk over this run's records for each: open addressing, each slot 0 or
// 1 + the record's offset in Records, at most half of the slots used.
uint32_t* Table;
uint32_t TableMask;

// FNV-1a over the kind and the path.
uint32_t HashRecord(const uint8_t* record) {
  uint32_t hash = 2166136261u;
  const uint8_t* p = record;
  do hash = (hash ^ *p) * 16777619u;
  while (*++p);
  return hash;
}

// The slot that holds `record`, or the empty slot where it would go.
uint32_t* FindSlot(const uint8_t* record) {
  for (uint32_t i = HashRecord(record);; ++i) {
    uint32_t* slot = &Table[i & TableMask];
    if (!*slot || SameRecord(Records.data + *slot - 1, record)) return slot;
  }
}

// Fills the table with this run's records; 0 when there is no memory for it.
int HashRecords(uint32_t count) {
  uint32_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  Table = static_cast<uint32_t*>(LocalAlloc(LPTR, slots * sizeof *Table));
  if (!Table) return 0;
  TableMask = slots - 1;
  for (const uint8_t* p = Records.data; p < Records.data + Records.size; p = NextRecord(p))
    *FindSlot(p) = static_cast<uint32_t>(p - Records.data) + 1;
  return 1;
}

int IsThisRunsRecord(const uint8_t* record) { return *FindSlot(record) != 0; }

// This run's records: files (uninstall.exe last), shortcuts, the directories it created
// (parents first: the target's missing parents, the target, the script's, the shortcuts'
// folder), the key.
void CollectRecords() {
  const uint8_t* next = Script.firstFile;
  for (uint32_t i = 0; i < Script.fileCount; ++i) {
    FileRecord file;
    next = ReadFileRecord(next, &file);
    AddRecord(kUninstallFile, TargetUtf8, file.path, nullptr);
    // The file it replaced, when the end of the run cannot delete it (a running program's):
    // the uninstaller or the next installation removes it.
    if (HasBackup(i) && BuildPath(file.path, FilePath))
      if (const char* suffix = StuckBackup(FilePath, i))
        AddRecord(kUninstallFile, TargetUtf8, file.path, suffix);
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

// The whole list: the earlier records this run does not repeat, then this run's, kind by
// kind, so that files go before the shortcuts, directories (parents first) and the key.
void BuildList(Bytes* list, const Bytes* earlier) {
  AppendLe32(list, kUninstallMagic);
  AppendLe32(list, Script.flags & kUninstallScriptFlags);  // the list's own bits
  AppendLe32(list, 0);  // the count, below
  AppendString(list, Script.product);
  AppendString(list, Script.appId);
  AppendString(list, TargetUtf8);
  uint32_t records = 0;
  for (const uint8_t* p = Records.data; p < Records.data + Records.size; p = NextRecord(p))
    ++records;
  if (!HashRecords(records)) list->failed = 1;
  static const uint8_t kOrder[] = {kUninstallFile, kUninstallShortcut, kUninstallDirectory,
                                   kUninstallKey};
  uint32_t count = 0;
  for (uint8_t kind : kOrder) {
    for (const uint8_t* p = earlier->data; p < earlier->data + earlier->size && !list->failed;
         p = NextRecord(p)) {
      PumpMessages();
      if (*p == kind && !IsThisRunsRecord(p)) {
        Append(list, p, static_cast<uint32_t>(NextRecord(p) - p));
        ++count;
      }
    }
    for (const uint8_t* p = Records.data; p < Records.data + Records.size; p = NextRecord(p))
      if (*p == kind) {
        Append(list, p, static_cast<uint32_t>(NextRecord(p) - p));
        ++count;
      }
  }
  // The package's texts, for the uninstaller's pages (kUninstallMessages).
  if (Script.messages) {
    const char* end = Script.messages;
    for (uint32_t i = 0; i < kScriptMessageCount; ++i) end = NextString(end);
    Append(list, Script.messages, static_cast<uint32_t>(end - Script.messages));
  }
  LocalFree(Table);
  if (!list->failed) memcpy(list->data + 8, &count, 4);
}

}  // namespace

int Register(const Bytes* earlier) {
  ToUtf8(Target, -1, TargetUtf8);
  BuildPath(TARN_UNINSTALLER_NAME, Uninstaller);  // fits: checked before the files
  DWORD error = 0;
  uint32_t size = 0;
  TextId lead = kTextNone;
  const WCHAR* name = Uninstaller;
  Utf8ToWide(kUninstallKeyPath, KeyPath, kMessageSize);
  if (!OpenKey(&error)) {
    lead = kTextRunCreateKey;
    name = KeyPath;
  } else if (!MakeShortcuts(&error, FailedName)) {
    lead = kTextRunCreateShortcut;
    name = FailedName;
  } else {
    CollectRecords();
    Bytes list = {};
    BuildList(&list, earlier);
    if (Records.failed || list.failed) {
      lead = kTextRunOutOfMemory;
      name = L"";
    } else if (State->AbortFlag) {
      // A Close or Cancel while the earlier list was merged: undone as a failure is, without
      // a box, before the uninstaller and the key's values are written.
      RemoveShortcuts();
      RemoveKey();
      return kInstallAborted;
    } else if (!WriteUninstaller(Uninstaller, &list, &size, &error)) {
      lead = kTextTargetUnwritable;
    } else if (!WriteValues(Uninstaller, size, &error)) {
      lead = kTextRunRegister;
      name = KeyPath;
      RemoveOutput(Uninstaller, Script.fileCount);
    }
  }
  if (lead == kTextNone) return kInstallOk;
  ShowFailure(lead, name, error, kUndone);
  RemoveShortcuts();
  RemoveKey();
  return ExitCodeOf(error);
}

void RemoveLeftovers(Bytes* earlier) {
  static const char kSuffix[] = ".tarn-old-";
  uint32_t kept = 0;
  for (const uint8_t* p = earlier->data; p < earlier->data + earlier->size;) {
    const uint8_t* next = NextRecord(p);
    const char* path = reinterpret_cast<const char*>(p + 1);
    int length = lstrlenA(path);
    const char* suffix = path + length - 12;
    int gone = *p == kUninstallFile && length > 12 && !memcmp(suffix, kSuffix, 10) &&
               suffix[10] >= '0' && suffix[10] <= '9' && suffix[11] >= '0' && suffix[11] <= '9' &&
               Utf8ToWide(path, FilePath, kLongPath) >= 0 && IsInside(FilePath, Target) &&
               !ThroughLink(FilePath, Target) &&
               (DeleteFileAt(FilePath) || GetLastError() == ERROR_FILE_NOT_FOUND ||
                GetLastError() == ERROR_PATH_NOT_FOUND);
    if (!gone) {
      memmove(earlier->data + kept, p, next - p);
      kept += static_cast<uint32_t>(next - p);
    }
    p = next;
  }
  earlier->size = kept;
}
