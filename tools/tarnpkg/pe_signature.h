// Whether a package carries an Authenticode signature: the certificate-table entry of its PE
// image's data directory (entry 4, "security"). Its offset is a file offset, and the table
// sits at the end of the file, behind the overlay, outside the package's recorded size.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/host/platform.h"

struct CertificateTable {
  enum State { kNoImage, kUnsigned, kSigned, kBroken } state = kNoImage;
  uint32_t offset = 0;  // file offset of the table
  uint32_t size = 0;    // its bytes
  std::string what;     // kNoImage, kBroken: what is wrong
};

// Reads the directory entry of the PE image at the start of `file` (fileSize bytes).
// kBroken: the entry names a table that does not lie inside the file.
CertificateTable ReadCertificateTable(HFILE file, uint64_t fileSize);

struct PackageWalk;
// The certificate table of a walked package; also kBroken when the table starts inside the
// package's recorded size (the size check's EntrySizes index 13), where it would overlie
// entries.
CertificateTable PackageSignature(HFILE file, const PackageWalk& walk);

// One line for list and verify: "Authenticode, 1528 bytes at offset 19880", "none", ...
std::string CertificateTableText(const CertificateTable& table);
