// Byte map of a package file. The launcher, tarnpkg and the tests all take the format from
// here; nobody declares it again.
//
//   +--------------------------------+  0
//   | launcher image (launcher.exe)  |
//   +--------------------------------+  overlay offset = size of the launcher image
//   | overlay header                 |  92 + N bytes, little-endian, no padding:
//   |   0   1  reserved (0)          |
//   |   1   4  HeaderFlags           |  bits: kFlag* below
//   |   5  12  Gradient              |  six int16: start R, G, B, delta R, G, B
//   |  17   8  AuxData               |  for the engine
//   |  25  64  EntrySizes[16]        |  uint32 each, indexes kSize* below
//   |  89   1  FontCharSet           |
//   |  90   1  FontPointSize         |
//   |  91   1  DisplayTextLength N   |
//   |  92   N  display text          |  font face\0 product title\0 status text\0
//   +--------------------------------+
//   | bitmap entry                   |  DIB without file header (BITMAPINFOHEADER first)
//   | script entry                   |  data for the engine
//   | engine entry                   |  the engine DLL
//   | further entries ...            |  extracted by the engine only
//   +--------------------------------+
//
// Every entry has one of two layouts, chosen for the whole package by kFlagEntryRecords:
//
//   entry record (bit 8 set), the ZIP local-entry layout:
//     0  4  signature 50 4B 03 04     14  4  CRC-32 of the uncompressed data
//     4  2  version needed (20)       18  4  compressed size (not used by the extractor)
//     6  2  general flags (0x8000)    22  4  uncompressed size (not used by the extractor)
//     8  2  method (8 = deflate)      26  2  name length n
//    10  2  DOS time                  28  2  extra length (always 0)
//    12  2  DOS date                  30  n  name, no terminator (may be empty)
//                                   30+n  c  raw DEFLATE stream (RFC 1951)
//     stored size = 30 + n + c
//
//   raw entry (bit 8 clear):
//     0  c  raw DEFLATE stream
//     c  4  CRC-32 of the uncompressed data
//     stored size = c + 4
//
// The stored size of each entry is never in the entry itself: the header's EntrySizes give it
// for the launcher's three entries, and the engine knows the rest from its script.
#pragma once

#include <stdint.h>

// The launcher image keeps its built-in overlay offset (uint32) right behind these 8 bytes
// ("TarnOvl" and 0x7F) in its read-only data; the build writes the image's own size there.
enum { kOverlayMarkerSize = 8, kOverlayOffsetFieldSize = 4 };
#define TARN_OVERLAY_MARKER {'T', 'a', 'r', 'n', 'O', 'v', 'l', 0x7F}
constexpr char kOverlayMarkerBytes[kOverlayMarkerSize] = TARN_OVERLAY_MARKER;

// Header field offsets and sizes.
enum {
  kHeaderReserved = 0,
  kHeaderFlags = 1,
  kHeaderGradient = 5,
  kHeaderAuxData = 17,
  kHeaderEntrySizes = 25,
  kHeaderFontCharSet = 89,
  kHeaderFontPointSize = 90,
  kHeaderDisplayTextLength = 91,
  kHeaderDisplayText = 92,
  kHeaderFixedSize = 92,  // the header without its display text
};

// HeaderFlags bits.
enum : uint32_t {
  kFlagLayoutMask = 0x00000003,       // background layout mode 0..3
  kFlagBackgroundCaption = 0x00000008,// background window with caption, system menu, maximise box
  kFlagEntryRecords = 0x00000100,     // entries are entry records; clear: raw entries
  kFlagGradient = 0x00001000,         // clear: DisplayOptions = 1 (no gradient)
  kFlagCountWritten = 0x00010000,     // also count file output in FlaggedWrittenBytes
  kFlagShowBackground = 0x40000000,   // same as the "/M4" option
};

// EntrySizes indexes.
enum {
  kSizeScriptUncompressed = 0,  // start-up allocates this + 1 bytes for the script
  kSizeScriptStored = 1,
  kSizeEngineStored = 2,
  kSizeFourthStored = 11,       // engine's: stored size of the fourth entry
  kSizeFourthUncompressed = 12, // engine's: uncompressed size of the fourth entry
  kSizePackageFile = 13,        // whole package file in bytes; 0 = not checked
  kSizeBitmapStored = 14,
  kSizeBitmapUncompressed = 15, // start-up allocates this + 1 bytes for the bitmap
  kEntrySizeCount = 16,
};

// Entry record layout.
enum {
  kRecordSignature = 0x04034B50,
  kRecordVersion = 20,
  kRecordGeneralFlags = 0x8000,
  kRecordMethodDeflate = 8,
  kRecordCrcOffset = 14,      // the extractor skips the 14 bytes before the CRC unread
  kRecordFieldsRead = 16,     // CRC, sizes, name length, extra length
  kRecordCompressedSizeOffset = 18,
  kRecordUncompressedSizeOffset = 22,
  kRecordNameLengthOffset = 26,
  kRecordExtraLengthOffset = 28,
  kRecordHeaderSize = 30,
  kRawTrailerSize = 4,        // CRC-32 behind a raw entry's stream
};

// Size of a BITMAPINFOHEADER, the start of the bitmap entry.
enum { kBitmapInfoHeaderSize = 40 };
