// Builds package files: a launcher image followed by the overlay header and the entries,
// every entry compressed with libdeflate at its strongest level (12). The output depends on
// the inputs alone (fixed DOS date and time, no clock), so equal inputs give equal bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/package/overlay_header.h"
#include "launcher/package/package_file.h"

// The launcher seeks with signed 32-bit offsets and counts stream bytes in a signed 32-bit
// value: no package and no entry may reach 2 GiB.
enum : uint32_t { kMaxPackageSize = 0x7FFFFFFF };

struct EntrySource {
  std::string name;  // the record's name (ignored for raw entries); may be empty
  std::vector<uint8_t> data;
};

// The header fields that the package author chooses. The writer fills the EntrySizes that
// describe the launcher's own entries (0, 1, 2, 13, 14, 15, and 11, 12 with a fourth entry).
struct HeaderFields {
  uint32_t flags = kFlagEntryRecords;
  int16_t gradient[6] = {0, 0, 255, 0, 0, -255};
  uint8_t auxData[8] = {};
  uint8_t fontCharSet = 0;
  uint8_t fontPointSize = 8;
  std::string fontFace = "MS Sans Serif";
  std::string title = "Setup";
  std::string status = "Initializing Tarn Installation Wizard...";
  // The three texts above are UTF-8; the header stores them in this ANSI code page, the one
  // the launcher's ANSI calls paint them in.
  int codePage = 1252;
  // EntrySizes indexes 3 to 12 belong to the engine: values set here go in as given.
  std::optional<uint32_t> engineSizes[kEntrySizeCount];
};

struct PackageSpec {
  std::vector<uint8_t> launcher;      // the launcher image; its overlay offset is checked
  HeaderFields header;
  bool sizeCheck = true;              // EntrySizes index 13 = the package's size
  std::optional<EntrySource> bitmap;  // in-memory DIB (see bitmap.h); absent: no bitmap
  EntrySource script;
  EntrySource engine;
  std::vector<EntrySource> further;   // the entries only the engine extracts, in order
  // Called after each entry is compressed: (entries done, entries in all, input bytes done,
  // input bytes in all). May be empty.
  std::function<void(size_t, size_t, uint64_t, uint64_t)> progress;
};

// Where each entry landed, for the engine's script and for reports.
struct BuiltEntry {
  std::string name;
  uint32_t offset = 0;            // file offset of the entry's first byte
  uint32_t storedSize = 0;        // bytes the entry occupies (0: absent bitmap)
  uint32_t compressedSize = 0;    // bytes of DEFLATE stream
  uint32_t uncompressedSize = 0;
  uint32_t crc = 0;
};

struct BuiltPackage {
  std::vector<uint8_t> bytes;
  uint32_t overlayOffset = 0;
  std::vector<BuiltEntry> entries;  // bitmap, script, engine, then the further entries
};

// Throws InputError when an input cannot make a package the launcher can run.
BuiltPackage BuildPackage(const PackageSpec& plan);

// face\0title\0status\0 in the fields' code page; throws InputError for a text with a NUL
// or one the code page cannot hold, and past 255 bytes.
std::vector<uint8_t> EncodeDisplayText(const HeaderFields& fields);

// Offset of the 8-byte overlay-offset marker in a launcher image, or -1; -2 when it occurs
// more than once.
long FindOverlayMarker(const std::vector<uint8_t>& image);
