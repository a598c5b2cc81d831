/*
 * Classifies the security directory entry of a PE image, reading the headers in small pieces at
 * file offsets and never loading the image. ReadCertificateTable follows the DOS header to the
 * optional header and sets a state, with the reason in `what` when no usable entry is found.
 * PackageSignature runs it on a walked package and tightens the result against the recorded
 * package size. CertificateTableText turns either result into display text.
 */
#include "tools/tarnpkg/pe_signature.h"

#include "launcher/package/package_file.h"
#include "tools/tarnpkg/byte_order.h"
#include "tools/tarnpkg/package_reader.h"

CertificateTable ReadCertificateTable(HFILE file, uint64_t fileSize) {
  CertificateTable table;
  uint8_t mz[2], word[4];
  if (!ReadAt(file, 0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z' ||
      !ReadAt(file, kPeNewHeaderPointer, word, 4)) {
    // The state stays at its default, kNoImage, on this and the later returns that set only
    // `what`.
    table.what = "no PE image";
    return table;
  }
  // Held in 64 bits so that adding header offsets to a large 32-bit pointer cannot wrap to the
  // file's start.
  const uint64_t pe = GetLe32(word);
  uint8_t signature[4], magic[2];
  if (!ReadAt(file, pe, signature, 4) || GetLe32(signature) != kPeSignature ||
      !ReadAt(file, pe + kPeOptionalHeader, magic, 2) ||
      (GetLe16(magic) != kPe32Magic && GetLe16(magic) != kPe32PlusMagic)) {
    table.what = "no PE image";
    return table;
  }
  const bool plus = GetLe16(magic) == kPe32PlusMagic;
  const uint64_t optional = pe + kPeOptionalHeader;
  uint8_t count[4], entry[8];
  if (!ReadAt(file, optional + (plus ? kPe32PlusDirectoryCount : kPe32DirectoryCount), count, 4)) {
    table.what = "the PE optional header is cut short";
    return table;
  }
  // A count of 4 covers entries 0 to 3 only, so entry 4 does not exist and its place must not be
  // read as one.
  if (GetLe32(count) <= kPeSecurityDirectory) {
    table.state = CertificateTable::kUnsigned;
    return table;
  }
  if (!ReadAt(file, optional + (plus ? kPe32PlusDirectories : kPe32Directories) + 8 * kPeSecurityDirectory,
              entry, 8)) {
    table.what = "the PE data directory is cut short";
    return table;
  }
  table.offset = GetLe32(entry);
  table.size = GetLe32(entry + 4);
  // Both fields must be zero to mean unsigned. A certificate starts with an 8-byte header, hence
  // the minimum below. The sum is 64-bit: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 and
  // seem to fit.
  if (table.offset == 0 && table.size == 0) {
    table.state = CertificateTable::kUnsigned;
  } else if (table.size < 8 || uint64_t{table.offset} + table.size > fileSize) {
    table.state = CertificateTable::kBroken;
    table.what = "the certificate table (" + std::to_string(table.size) + " bytes at offset " +
                 std::to_string(table.offset) + ") does not lie inside the file";
  } else {
    table.state = CertificateTable::kSigned;
  }
  return table;
}

CertificateTable PackageSignature(HFILE file, const PackageWalk& walk) {
  CertificateTable table = ReadCertificateTable(file, walk.fileSize);
  const uint32_t packageSize = walk.header.entrySizes[kSizePackageFile];
  // A table may start exactly at packageSize. Only kSigned is narrowed, so an earlier kBroken
  // keeps its own reason.
  if (table.state == CertificateTable::kSigned && table.offset < packageSize) {
    table.state = CertificateTable::kBroken;
    table.what = "the certificate table at offset " + std::to_string(table.offset) +
                 " starts inside the package (" + std::to_string(packageSize) + " bytes)";
  }
  return table;
}

std::string CertificateTableText(const CertificateTable& table) {
  switch (table.state) {
    case CertificateTable::kSigned:
      return "Authenticode, " + std::to_string(table.size) + " bytes at offset " +
             std::to_string(table.offset);
    case CertificateTable::kUnsigned:
      return "none";
    case CertificateTable::kNoImage:
      return "none (" + table.what + ")";
    case CertificateTable::kBroken:
      return "BROKEN: " + table.what;
  }
  return "";
}
