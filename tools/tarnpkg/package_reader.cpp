/*
 * Locates the overlay in a package file, decodes its header and walks the entries behind it,
 * recording what it finds without extracting anything. WalkPackage takes the overlay offset, which
 * FindOverlayOffset can supply. It runs the launcher's header reader into the global SharedState,
 * copies the result out, then advances one file position from entry to entry. Problems with the
 * file size, the marker or the header are thrown as InputError, while entry faults end the walk
 * and stay in its result for FaultText to put into words.
 */
#include "tools/tarnpkg/package_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "launcher/abi/shared_state.h"
#include "launcher/package/header_reader.h"
#include "launcher/package/package_file.h"
#include "launcher/ui/display_text.h"
#include "tools/tarnpkg/byte_order.h"
#include "tools/tarnpkg/tool_error.h"

namespace {


std::string Num(uint64_t v) { return std::to_string(v); }

}  // namespace

// The offset limit keeps the cast to LONG from going negative, since _llseek takes a signed 32-bit
// distance. A short read counts as failure, so on true the whole of `into` is filled.
bool ReadAt(HFILE file, uint64_t offset, void* into, uint32_t count) {
  return offset <= 0x7FFFFFFF &&
         _llseek(file, static_cast<LONG>(offset), FILE_BEGIN) == static_cast<LONG>(offset) &&
         _lread(file, into, count) == count;
}

// Measures by seeking to the end, so the file position is lost: callers must seek again before
// reading, as ReadAt does on each call.
int64_t FileSize(HFILE file) {
  LONG size = _llseek(file, 0, FILE_END);
  return size < 0 ? -1 : size;
}

uint32_t FindOverlayOffset(HFILE file) {
  int64_t size = FileSize(file);
  if (size < 0) throw InputError("cannot tell the package's size (is it larger than 2 GiB?)");
  // Chunks overlap by the marker and offset field, so a marker on a chunk border is found.
  const uint32_t kChunk = 1 << 16, kKeep = sizeof kOverlayMarkerBytes + 4;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::min<uint64_t>(kChunk + kKeep, size) + 1]);
  // Steps by kChunk but reads 12 bytes more. A marker starting at 65535, the last byte of the
  // first step, has its 8 bytes and the 4-byte offset end at 65546, still inside the 65548 bytes
  // read.
  for (uint64_t at = 0; at < static_cast<uint64_t>(size); at += kChunk) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kChunk + kKeep, size - at));
    if (!ReadAt(file, at, buffer.get(), want)) break;
    long hit = NextOverlayMarker(buffer.get(), want, 0);
    if (hit < 0) continue;
    uint32_t offset = GetLe32(buffer.get() + hit + kOverlayMarkerSize);
    if (offset == 0)
      throw InputError("the launcher's overlay offset was never written (0); give --offset");
    if (offset > size)
      throw InputError("the launcher's overlay offset " + Num(offset) +
                       " lies beyond the end of the file (" + Num(size) + " bytes)");
    return offset;
  }
  throw InputError("no launcher overlay offset marker in the file; give --offset");
}

PackageWalk WalkPackage(HFILE file, uint32_t overlayOffset,
                        const std::map<int, SizeTableRow>* sizeTable) {
  PackageWalk walk;
  int64_t size = FileSize(file);
  if (size < 0) throw InputError("cannot tell the package's size (is it larger than 2 GiB?)");
  walk.fileSize = static_cast<uint64_t>(size);
  walk.overlayOffset = overlayOffset;

  // The launcher's own reader, into a fresh shared state block.
  char displayText[kDisplayTextSize];
  // The header reader delivers its fields through this global. It is cleared first to keep out
  // values of an earlier package, and again once the fields are copied into `walk.header`.
  SharedState = SharedStateBlock{};
  if (overlayOffset > walk.fileSize ||
      _llseek(file, static_cast<LONG>(overlayOffset), FILE_BEGIN) != static_cast<LONG>(overlayOffset) ||
      ReadOverlayHeader(file, displayText) != kHeaderReadOk)
    throw InputError("truncated: the file ends inside the overlay header at offset " +
                     Num(overlayOffset));
  HeaderView& h = walk.header;
  const SharedStateBlock& s = SharedState;
  h.flags = s.HeaderFlags;
  std::memcpy(h.gradient, s.Gradient, sizeof h.gradient);
  std::memcpy(h.auxData, s.AuxData, sizeof h.auxData);
  std::memcpy(h.entrySizes, s.EntrySizes, sizeof h.entrySizes);
  h.fontCharSet = s.FontCharSet;
  h.fontPointSize = s.FontPointSize;
  // The length is passed because the text holds NUL bytes between its three strings. Assigning up
  // to the first NUL would keep only the font face and make headerSize too small.
  h.displayText.assign(displayText, s.DisplayTextLength);
  h.fontFace = DisplayString(displayText, kTextFontFace);
  h.title = DisplayString(displayText, kTextTitle);
  h.status = DisplayString(displayText, kTextStatus);
  SharedState = SharedStateBlock{};
  walk.headerSize = kHeaderFixedSize + static_cast<uint32_t>(h.displayText.size());

  const uint32_t* sizes = h.entrySizes;
  // `end` is where the entries stop. A recorded size of 0 sets no limit, and one larger than the
  // file only sets the flag; both leave the file's end in force. With 1000 recorded in a 1200-byte
  // file, `end` is 1000.
  uint64_t end = walk.fileSize;
  if (sizes[kSizePackageFile] != 0) {
    if (sizes[kSizePackageFile] > walk.fileSize) walk.sizeCheckShort = true;
    else end = sizes[kSizePackageFile];  // anything behind is a trailer, not entries
  }
  const bool records = h.entryRecords();
  uint64_t position = uint64_t{overlayOffset} + walk.headerSize;

  auto fromTable = [&](int index) -> const SizeTableRow* {
    if (!sizeTable) return nullptr;
    auto it = sizeTable->find(index);
    return it == sizeTable->end() ? nullptr : &it->second;
  };

  // Adds one entry of `stored` bytes at `position`; false when the walk must stop.
  auto add = [&](int index, const char* role, uint32_t stored,
                 std::optional<uint32_t> headerUncompressed, const char* sizeFrom) {
    WalkedEntry e;
    e.index = index;
    e.role = role;
    e.offset = position;
    e.storedSize = stored;
    if (headerUncompressed) {
      e.expectedSize = headerUncompressed;
      e.expectedFrom = sizeFrom;
    }
    auto fail = [&](const std::string& what) {
      walk.stop = Fault{index, position, what};
      return false;
    };
    if (stored == 0) {  // the launcher extracts nothing and reads nothing
      walk.entries.push_back(e);
      return true;
    }
    // Subtracting from the file size, with `position` capped to it, avoids unsigned wraparound. At
    // position 900 of a 1000-byte file at most 100 stored bytes pass. The limit is the file, not
    // `end`; crossing `end` is reported after the loop.
    if (stored > walk.fileSize - std::min(position, walk.fileSize))
      return fail("truncated: the entry's " + Num(stored) + " bytes run past the end of the file (" +
                  Num(walk.fileSize) + " bytes)");
    if (records) {
      uint8_t r[kRecordHeaderSize];
      if (stored < kRecordHeaderSize)
        return fail("size mismatch: stored size " + Num(stored) +
                    " is smaller than an entry record (30 bytes)");
      if (!ReadAt(file, position, r, sizeof r)) return fail("truncated: cannot read the entry record");
      if (GetLe32(r) != kRecordSignature) return fail("no entry record signature here");
      e.hasRecord = true;
      e.crcKnown = true;
      e.storedCrc = GetLe32(r + kRecordCrcOffset);
      e.recordCompressed = GetLe32(r + kRecordCompressedSizeOffset);
      e.recordUncompressed = GetLe32(r + kRecordUncompressedSizeOffset);
      uint16_t nameLength = GetLe16(r + kRecordNameLengthOffset);
      uint16_t extraLength = GetLe16(r + kRecordNameLengthOffset + 2);
      if (uint64_t{kRecordHeaderSize} + nameLength > stored)
        return fail("size mismatch: stored size " + Num(stored) + " is smaller than the record and its " +
                    Num(nameLength) + "-byte name");
      e.name.resize(nameLength);
      if (nameLength && !ReadAt(file, position + kRecordHeaderSize, &e.name[0], nameLength))
        return fail("truncated: cannot read the entry name");
      // A 10-byte name and 500 compressed bytes must give a stored size of 540. The sum is 64-bit
      // because a compressed-size field near 4 GiB would wrap in 32 bits and could match by
      // accident.
      uint64_t recordStored = uint64_t{kRecordHeaderSize} + nameLength + e.recordCompressed;
      if (recordStored != stored)
        return fail("size mismatch: header says stored size " + Num(stored) + ", record says " +
                    Num(recordStored));
      if (extraLength != 0)
        return fail("the record has a " + Num(extraLength) +
                    "-byte extra field, which the launcher would decode as data");
      if (e.expectedSize && *e.expectedSize != e.recordUncompressed)
        return fail("size mismatch: header says " + Num(*e.expectedSize) + " bytes, record says " +
                    Num(e.recordUncompressed));
      if (!e.expectedSize) {
        e.expectedSize = e.recordUncompressed;
        e.expectedFrom = "record";
      }
    } else {
      uint8_t trailer[kRawTrailerSize];
      if (stored < kRawTrailerSize)
        return fail("size mismatch: stored size " + Num(stored) +
                    " is smaller than a raw entry's CRC trailer (4 bytes)");
      // A raw entry ends with its CRC, so the last 4 of its stored bytes are read: at position
      // 2000 with 504 stored, bytes 2500 to 2503.
      if (!ReadAt(file, position + stored - kRawTrailerSize, trailer, sizeof trailer))
        return fail("truncated: cannot read the CRC trailer");
      e.crcKnown = true;
      e.storedCrc = GetLe32(trailer);
      const SizeTableRow* row = fromTable(index);
      if (!e.expectedSize && row) {
        e.expectedSize = row->uncompressedSize;
        e.expectedFrom = "size table";
      }
    }
    if (const SizeTableRow* row = fromTable(index); row && e.name.empty()) e.name = row->name;
    walk.entries.push_back(e);
    position += stored;
    return true;
  };

  // The order matters because each call starts where the last one ended, and || stops at the first
  // fault. An absent bitmap still gets its place in `entries`, so an entry's index equals its
  // place in the vector.
  if (!add(0, "bitmap", sizes[kSizeBitmapStored], sizes[kSizeBitmapUncompressed], "header") ||
      !add(1, "script", sizes[kSizeScriptStored], sizes[kSizeScriptUncompressed], "header") ||
      !add(2, "engine", sizes[kSizeEngineStored], std::nullopt, ""))
    return walk;

  for (int index = 3; position < end; ++index) {
    uint32_t stored;
    std::optional<uint32_t> uncompressed;
    const char* from = "header";
    if (index == 3 && sizes[kSizeFourthStored] != 0) {
      stored = sizes[kSizeFourthStored];
      // With records, a 0 here means that the header gives no size and the record's value is used.
      // For a raw entry it is taken as the real size.
      if (sizes[kSizeFourthUncompressed] != 0 || !records)
        uncompressed = sizes[kSizeFourthUncompressed];
    } else if (records) {
      // A record's stored size is its own: 30 + name length + compressed-size field.
      uint8_t r[kRecordHeaderSize];
      if (end - position < kRecordHeaderSize || !ReadAt(file, position, r, sizeof r)) {
        walk.stop = Fault{index, position, "truncated: " + Num(end - position) +
                                                " bytes behind the last entry are not a record"};
        return walk;
      }
      uint64_t recordStored = uint64_t{kRecordHeaderSize} + GetLe16(r + kRecordNameLengthOffset) +
                              GetLe32(r + kRecordCompressedSizeOffset);
      // Clamping keeps an oversized sum large: 30 + 10 + 4294967295 would shrink to 39 in 32 bits,
      // while the clamped value fails add()'s check against the file size.
      stored = static_cast<uint32_t>(std::min<uint64_t>(recordStored, 0xFFFFFFFF));
      if (GetLe32(r) != kRecordSignature) stored = kRecordHeaderSize;  // add() names the fault
    } else if (const SizeTableRow* row = fromTable(index)) {
      stored = row->storedSize;
      uncompressed = row->uncompressedSize;
      from = "size table";
    } else {
      walk.note = Num(end - position) + " bytes from offset " + Num(position) +
                  " not walked: raw entries past the " + (index == 3 ? "third" : "fourth") +
                  " keep their sizes in the engine's script (give --sizes)";
      return walk;
    }
    // Only a size table row can bring a 0 here. add() would accept it as an absent entry, and the
    // next index would be read from the same position.
    if (stored == 0) {
      walk.stop = Fault{index, position, "size mismatch: stored size 0 for an entry inside the package"};
      return walk;
    }
    if (!add(index, "", stored, uncompressed, from)) return walk;
  }
  const int walked = static_cast<int>(walk.entries.size());
  // Indexes run without gaps, so `walked` is the first index not reached. With entries 0 to 4
  // walked and a table whose highest key is 6, the fault names entry 5.
  if (sizeTable && !sizeTable->empty() && sizeTable->rbegin()->first >= walked) {
    walk.stop = Fault{walked, position, "truncated: the size table lists entry " +
                                            Num(sizeTable->rbegin()->first) +
                                            ", but the package ends before it"};
    return walk;
  }
  // An entry that fits in the file may still cross the recorded size: with `end` at 1000, 150
  // bytes at 900 end at 1050. The entry stays in `entries`, which holds at least the first three
  // here, so back() is valid.
  if (position > end)
    walk.stop = Fault{static_cast<int>(walk.entries.size()) - 1, walk.entries.back().offset,
                      "the entry runs past the package size the header gives (" + Num(end) + ")"};
  else if (end < walk.fileSize)
    walk.note = Num(walk.fileSize - end) + " bytes behind the package's recorded size (" +
                Num(end) + ") are not part of it";
  return walk;
}

// Kept apart from `stop` because a short file does not itself end the walk, so a package can have
// both this fault and an entry fault.
std::optional<Fault> SizeCheckFault(const PackageWalk& walk) {
  if (!walk.sizeCheckShort) return std::nullopt;
  return Fault{-1, walk.fileSize, "package file shorter than its size check (" +
                                      Num(walk.header.entrySizes[kSizePackageFile]) + " bytes)"};
}

std::string FaultText(const Fault& fault, const PackageWalk* walk) {
  if (fault.entry < 0) return "package at offset " + Num(fault.offset) + ": " + fault.what;
  std::string role;
  if (walk)
    for (const WalkedEntry& e : walk->entries)
      if (e.index == fault.entry && *e.role) role = std::string(" (") + e.role + ")";
  // An entry rejected by add() is not among the walked ones, so for the first three the role is
  // derived from the index, as it is when `walk` is null.
  if (role.empty() && fault.entry < 3)
    role = fault.entry == 0 ? " (bitmap)" : fault.entry == 1 ? " (script)" : " (engine)";
  return "entry " + Num(fault.entry) + role + " at offset " + Num(fault.offset) + ": " + fault.what;
}
