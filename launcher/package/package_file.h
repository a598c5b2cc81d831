// What a program that writes a whole package file, or reads one back, needs beside the byte
// map of overlay_header.h: the head of an entry record as every writer lays it out, the
// search for the launcher image's overlay-offset marker, and the PE fields of the image that
// a copy of a signed package clears. tarnpkg builds packages with it and the installer engine
// writes uninstall.exe with it; the launcher itself reads none of it. Freestanding: no
// library calls, so the engine can take it as it is.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/package/byte_order.h"
#include "launcher/package/overlay_header.h"

// Offsets of an entry record's fields that overlay_header.h leaves to the writers (the
// extractor skips them unread).
enum {
  kRecordVersionOffset = 4,
  kRecordGeneralFlagsOffset = 6,
  kRecordMethodOffset = 8,
  kRecordDosTimeOffset = 10,
  kRecordDosDateOffset = 12,
};

// Time and date written into every entry record: 1980-01-01 00:00, the first DOS date, so that
// equal inputs give equal packages.
enum : uint16_t { kRecordDosTime = 0, kRecordDosDate = (1 << 5) | 1 };

// Writes the kRecordHeaderSize bytes of an entry record's head at `head`: DEFLATE, the fixed
// date, no extra field (the extractor would not skip one). The name of `nameLength` bytes and
// the stream follow it.
inline void WriteRecordHead(uint8_t* head, uint32_t crc, uint32_t compressedSize,
                            uint32_t uncompressedSize, uint16_t nameLength) {
  SetLe32(head, kRecordSignature);
  SetLe16(head + kRecordVersionOffset, kRecordVersion);
  SetLe16(head + kRecordGeneralFlagsOffset, kRecordGeneralFlags);
  SetLe16(head + kRecordMethodOffset, kRecordMethodDeflate);
  SetLe16(head + kRecordDosTimeOffset, kRecordDosTime);
  SetLe16(head + kRecordDosDateOffset, kRecordDosDate);
  SetLe32(head + kRecordCrcOffset, crc);
  SetLe32(head + kRecordCompressedSizeOffset, compressedSize);
  SetLe32(head + kRecordUncompressedSizeOffset, uncompressedSize);
  SetLe16(head + kRecordNameLengthOffset, nameLength);
  SetLe16(head + kRecordExtraLengthOffset, 0);
}

// Offset of the first overlay-offset marker at or behind `from` in `image` (`size` bytes)
// whose offset field lies inside the image too, or -1. The field is the uint32 right behind
// the marker.
inline long NextOverlayMarker(const uint8_t* image, size_t size, size_t from) {
  for (size_t i = from; i + kOverlayMarkerSize + kOverlayOffsetFieldSize <= size; ++i) {
    size_t same = 0;
    while (same < kOverlayMarkerSize &&
           image[i + same] == static_cast<uint8_t>(kOverlayMarkerBytes[same]))
      ++same;
    if (same == kOverlayMarkerSize) return static_cast<long>(i);
  }
  return -1;
}

// Offsets in the launcher image (PE32; PE32+ where named), from the platform's PE/COFF
// description.
enum : uint32_t {
  kPeNewHeaderPointer = 0x3C,      // e_lfanew: file offset of the signature
  kPeSignature = 0x00004550,       // "PE\0\0" read as a little-endian u32
  kPeOptionalHeader = 4 + 20,      // behind the signature and the COFF file header
  kPe32Magic = 0x10B,              // the optional header's first field
  kPe32PlusMagic = 0x20B,
  kPe32CheckSum = 64,              // in the optional header
  kPe32DirectoryCount = 92,        // NumberOfRvaAndSizes
  kPe32PlusDirectoryCount = 108,
  kPe32Directories = 96,           // data directories, 8 bytes each
  kPe32PlusDirectories = 112,
  kPeSecurityDirectory = 4,        // IMAGE_DIRECTORY_ENTRY_SECURITY: the certificate table
  // From "PE\0\0" of a PE32 image: the checksum and the certificate table's entry, which a
  // copy that drops the certificate table clears.
  kPe32CheckSumAt = kPeOptionalHeader + kPe32CheckSum,
  kPe32CertificateEntryAt = kPeOptionalHeader + kPe32Directories + 8 * kPeSecurityDirectory,
};
