// tarnpkg list: the overlay header and every entry that can be walked, without decoding.
#include <cinttypes>
#include <cstdio>

#include "tools/tarnpkg/commands.h"
#include "tools/tarnpkg/package_file.h"
#include "tools/tarnpkg/package_reader.h"
#include "tools/tarnpkg/pe_signature.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

const char kUsage[] = "list [--offset N] [--sizes FILE] PACKAGE";
const char kAbout[] =
    "Prints the overlay header and every entry (index, layout, offset, stored size,\n"
    "uncompressed size, CRC-32, name) without decoding or running anything, and whether it\n"
    "carries an Authenticode signature. An installer package's script gives its files'\n"
    "sizes and names.";
const char kExitStatus[] =
    "Exit status: 0 listed, 1 the package is faulty or unreadable (the fault on stderr),\n"
    "2 usage error.";

// Quoted, with bytes outside printable ASCII as \xNN.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  // The bytes are read as unsigned so that one at or above 0x80 stays positive. 0xE9 prints as
  // \xe9; as a negative char it would widen to ffffffe9 and overrun the form.
  for (unsigned char c : text) {
    // The quote and the backslash take the hex form as well, so a quote inside the text cannot be
    // mistaken for the closing one: a"b comes out as "a\x22b".
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

void PrintHeader(const PackageWalk& walk) {
  const HeaderView& h = walk.header;
  std::printf("file size:     %" PRIu64 " bytes\n", walk.fileSize);
  std::printf("overlay:       offset %u, header %u bytes\n", walk.overlayOffset, walk.headerSize);
  std::printf("flags:         0x%08" PRIx32 " (layout %u, %s, %s, gradient %s, flagged counter %s, "
              "background %s)\n",
              h.flags, h.flags & kFlagLayoutMask,
              h.flags & kFlagBackgroundCaption ? "caption" : "no caption",
              h.entryRecords() ? "entry records" : "raw entries",
              h.flags & kFlagGradient ? "on" : "off", h.flags & kFlagCountWritten ? "on" : "off",
              h.flags & kFlagShowBackground ? "shown" : "hidden");
  std::printf("gradient:      %d,%d,%d,%d,%d,%d\n", h.gradient[0], h.gradient[1], h.gradient[2],
              h.gradient[3], h.gradient[4], h.gradient[5]);
  std::printf("aux data:      ");
  for (uint8_t b : h.auxData) std::printf("%02x", b);
  std::printf("\nfont:          %s, %u pt, character set %u\n", Quote(h.fontFace).c_str(),
              h.fontPointSize, h.fontCharSet);
  std::printf("title:         %s\n", Quote(h.title).c_str());
  std::printf("status:        %s\n", Quote(h.status).c_str());
  std::printf("display text:  %zu bytes\n", h.displayText.size());
  std::printf("entry sizes:  ");
  for (int i = 0; i < kEntrySizeCount; ++i) std::printf(" %d=%" PRIu32, i, h.entrySizes[i]);
  // Zero in this slot means the size check is off, so it is tested first; sizeCheckShort decides
  // the wording only for a nonzero size.
  std::printf("\nsize check:    %s\n",
              h.entrySizes[kSizePackageFile] == 0 ? "off"
              : walk.sizeCheckShort               ? "FILE IS SHORTER"
                                                  : "on");
}

}  // namespace

int RunList(const std::vector<std::string>& args) {
  ReaderOptions options;
  CommandSyntax syntax = ReaderSyntax("list", kUsage, kAbout, kExitStatus, &options);
  // A false return ends the command with status 0, so a usage error has to arrive as an exception
  // to give status 2.
  if (!ParseReaderArgs(syntax, args, options)) return kExitOk;

  PackageFile file(options);
  PackageWalk walk = WalkPackage(file.handle(), file.overlayOffset(), file.sizeTable());
  PrintHeader(walk);
  std::printf("signature:     %s\n", CertificateTableText(PackageSignature(file.handle(), walk)).c_str());
  std::printf("\n%5s  %-6s  %10s  %10s  %12s  %-8s  %s\n", "index", "layout", "offset", "stored",
              "uncompressed", "crc32", "name");
  for (const WalkedEntry& e : walk.entries) {
    std::string uncompressed = e.expectedSize ? std::to_string(*e.expectedSize) : "?";
    // The dash stays when the CRC is not known. Eight hex digits and the terminator fit the
    // buffer.
    char crc[12] = "-";
    if (e.crcKnown) std::snprintf(crc, sizeof crc, "%08" PRIx32, e.storedCrc);
    // An entry with a record but an empty name shows as "", while a raw entry without a name
    // leaves the column blank.
    std::string name = e.hasRecord || !e.name.empty() ? Quote(e.name) : "";
    // The role follows the name in parentheses, with a space only when there is a name: "a.dll"
    // (engine), or just (engine).
    if (*e.role) name += std::string(name.empty() ? "" : " ") + "(" + e.role + ")";
    // A stored size of 0 is tested first, so an entry that has a record but no bytes is listed as
    // absent, not as record.
    const char* layout = e.storedSize == 0 ? "absent" : e.hasRecord ? "record" : "raw";
    std::printf("%5d  %-6s  %10" PRIu64 "  %10" PRIu32 "  %12s  %-8s  %s\n", e.index, layout, e.offset,
                e.storedSize, uncompressed.c_str(), crc, name.c_str());
  }
  if (!walk.note.empty()) std::printf("\nnote: %s\n", walk.note.c_str());
  std::fflush(stdout);
  // Faults are raised only after the table is out, so a damaged package still shows the entries
  // walked before the damage. The size check goes before the walk's own stop, the same order as in
  // CheckPackage, and only the first of the two is reported.
  if (auto fault = SizeCheckFault(walk)) throw InputError(FaultText(*fault, &walk));
  if (walk.stop) throw InputError(FaultText(*walk.stop, &walk));
  return kExitOk;
}
