// The uninstall list in memory (format: script_format.h): one pass that checks the whole list
// before anything is removed, then plain walks over the records it found.
#pragma once

#include <stdint.h>

struct UninstallList {
  uint32_t flags;             // kUninstall* flags
  uint32_t count;             // records
  uint32_t dirCount;          // directory records among them
  const char* product;
  const char* appId;
  const char* location;       // absolute path of the target directory
  const uint8_t* firstRecord;
  const char* messages;       // the package's texts (kUninstallMessages), else null
};

struct UninstallRecord {
  uint8_t kind;               // kUninstall*
  const char* path;           // absolute path, or "HKLM\..." / "HKCU\..." for the key
};

// Checks the list of `size` bytes and fills `list`. Returns 0 when it is damaged: a wrong
// magic, unknown flags, a string or record past the end, bytes left over behind the last record, an
// unknown record kind, a string that is not valid UTF-8, a path that is not absolute, has a
// "." or ".." part (IsPlainPath behind its root) or does not fit (the install location
// MAX_PATH units, the other paths kLongPath), a key outside HKLM and HKCU, or with
// kUninstallMessages fewer than kScriptMessageCount texts or one that is not UTF-8. The location
// may be a drive's root only with kUninstallAtRoot.
int ReadUninstallList(const uint8_t* data, uint32_t size, UninstallList* list);
// Reads the record at p into *record and returns the address of the next one.
const uint8_t* ReadUninstallRecord(const uint8_t* p, UninstallRecord* record);
