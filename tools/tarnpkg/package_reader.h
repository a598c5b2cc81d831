// Reads a package without running anything: finds the overlay, reads the header with the
// launcher's own header reader, and walks the entries by their stored sizes. A package is
// outside input: every size is checked against the file before it is used.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/host/platform.h"
#include "launcher/package/overlay_header.h"
#include "tools/tarnpkg/size_table.h"

// The overlay header as the launcher sees it.
struct HeaderView {
  uint32_t flags = 0;
  int16_t gradient[6] = {};
  uint8_t auxData[8] = {};
  uint32_t entrySizes[kEntrySizeCount] = {};
  uint8_t fontCharSet = 0;
  uint8_t fontPointSize = 0;
  std::string displayText;  // the DisplayTextLength bytes as stored
  std::string fontFace, title, status;  // the three strings the launcher takes from them
  bool entryRecords() const { return (flags & kFlagEntryRecords) != 0; }
};

// A fault found in a package: which entry (-1: the package as a whole), where, and what.
struct Fault {
  int entry = -1;
  uint64_t offset = 0;
  std::string what;
};

struct WalkedEntry {
  int index = 0;
  const char* role = "";    // "bitmap", "script", "engine", or "" for the engine's entries
  uint64_t offset = 0;      // file offset of the entry's first byte
  uint32_t storedSize = 0;  // bytes it occupies; 0 = absent (extracts to nothing)
  bool hasRecord = false;
  std::string name;         // from the record, else the size table's (an installer's path)
  bool crcKnown = false;    // storedCrc read from the record or the raw trailer
  uint32_t storedCrc = 0;
  uint32_t recordCompressed = 0, recordUncompressed = 0;
  // The uncompressed size the package promises (header, record or size table), if any.
  std::optional<uint32_t> expectedSize;
  std::string expectedFrom;  // "header", "record" or "size table"
};

struct PackageWalk {
  uint64_t fileSize = 0;
  uint32_t overlayOffset = 0;
  uint32_t headerSize = 0;  // 92 + display text length
  HeaderView header;
  bool sizeCheckShort = false;  // the file is shorter than EntrySizes index 13
  std::vector<WalkedEntry> entries;
  std::optional<Fault> stop;    // the fault that ended the walk, if one did
  std::string note;             // what was left unwalked, and why
};

// The launcher's built-in overlay offset: the 4 bytes behind the first "TarnOvl\x7f" in the
// file. Throws InputError when there is none or it points outside the file.
uint32_t FindOverlayOffset(HFILE file);
// Reads `count` bytes at `offset`; false when the file cannot give them all.
bool ReadAt(HFILE file, uint64_t offset, void* into, uint32_t count);
// Size of an open file, or -1 when it cannot be told or exceeds 2 GiB.
int64_t FileSize(HFILE file);

// Walks the package. A header the file cuts short is thrown as InputError("truncated ...");
// faults in the entries end up in `stop`. `sizeTable` gives the stored sizes of raw entries
// past the fourth (may be null).
PackageWalk WalkPackage(HFILE file, uint32_t overlayOffset,
                        const std::map<int, SizeTableRow>* sizeTable);

// The fault of a file shorter than the header's EntrySizes index 13, if it is.
std::optional<Fault> SizeCheckFault(const PackageWalk& walk);

// "entry 2 (engine) at offset 15032: " or "package: " for a whole-package fault.
std::string FaultText(const Fault& fault, const PackageWalk* walk);
