// The installer script in memory (format: script_format.h): one pass that checks every record
// lies inside the entry, then plain walks over the records it found.
#pragma once

#include <stdint.h>

struct InstallerScript {
  uint32_t flags;
  uint32_t dirCount;
  uint32_t fileCount;
  uint32_t shortcutCount;
  const char* product;
  const char* defaultTarget;
  const char* command;
  const char* appId;
  const char* version;
  const char* publisher;
  const char* displayIcon;    // relative path, or empty
  const char* firstDir;       // first directory record
  const uint8_t* firstFile;   // first file record
  const char* firstShortcut;  // first shortcut record: name, then the relative path
  const char* license;        // the licence text (kScriptLicense), else null
  const char* messages;       // the first of the pages' texts (kScriptMessages), else null
  uint64_t totalSize;         // sum of the files' sizes, for progress
};

struct FileRecord {
  uint32_t storedSize;
  uint32_t size;
  uint32_t crc;
  const char* path;
};

// Checks the script of `size` bytes and fills `script`. Returns 0 when it is malformed: a
// wrong magic, unknown flags, a string or record that runs past the end, an empty path, app
// id or shortcut name, a path or name that is not plain (IsPlainPath), an empty licence or
// one longer than kMaxLicense, fewer messages than kScriptMessageCount, or bytes left over
// behind the last record. `plainPaths` 0 skips the IsPlainPath check, for a tool that names
// the path it refuses itself.
int ReadScript(const uint8_t* data, uint32_t size, InstallerScript* script, int plainPaths = 1);
// 1 when every part of `path` between separators ('\' or '/', the system takes both) is a
// name: not empty and not made of dots and spaces alone ("." and "..", and the forms the
// system trims to them). ReadScript requires it of every relative path and shortcut name.
int IsPlainPath(const char* path);
// The string behind s's terminator.
const char* NextString(const char* s);
// Reads the file record at p into *record and returns the address of the next one.
const uint8_t* ReadFileRecord(const uint8_t* p, FileRecord* record);
