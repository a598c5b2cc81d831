// uninstall.exe: the running package's front (launcher image, header, bitmap entry, engine
// entry) with the uninstall list as its script entry, and the list of an earlier uninstaller
// read back. The engine has no compressor: the list is written as stored DEFLATE blocks,
// which the launcher's decoder takes like any other, and read back by walking those blocks.
#include "engines/installer/uninstaller_writer.h"

#include "engines/installer/exports.h"
#include "engines/installer/file_io.h"
#include "engines/installer/install.h"
#include "engines/installer/output.h"
#include "engines/installer/ownership.h"
#include "engines/installer/script_format.h"
#include "engines/installer/target.h"
#include "engines/installer/uninstall_list.h"
#include "launcher/package/byte_order.h"
#include "launcher/package/overlay_header.h"
#include "launcher/package/package_file.h"

namespace {

enum : uint32_t { kStoredBlockMax = 65535 };

uint32_t Crc(const Bytes* bytes) {
  State->CrcUpdateProc(nullptr, 0);
  return State->CrcUpdateProc(bytes->data, bytes->size);
}

// The list of the uninstaller in `data`, checked whole; its records in this installation's
// scope go to `records`. -1 when it is no uninstaller of this app id; 0 (no records) when it
// is an uninstaller cut off while it was written, whosever it was: empty, or shorter than
// its header says and without a whole list of this app id.
int ParseEarlier(const uint8_t* data, uint32_t size, Bytes* records) {
  // The overlay offset: the 4 bytes behind the first of the launcher's markers that holds one.
  uint32_t overlay = 0;
  for (long at = 0; !overlay && (at = NextOverlayMarker(data, size, at)) >= 0; ++at)
    overlay = GetLe32(data + at + kOverlayMarkerSize);
  // A run killed, or a machine stopped, while it wrote its uninstaller leaves the file empty or
  // cut short. That file is nobody's working uninstaller and holds no list to keep; refusing
  // it would refuse every later run into this target.
  if (!overlay) return size ? -1 : 0;
  if (overlay >= size || size - overlay < kHeaderFixedSize) return 0;
  const uint8_t* header = data + overlay;
  const uint8_t* sizes = header + kHeaderEntrySizes;
  // Shorter than its header says: an uninstaller cut off in its last entries. Its list, when
  // whole and this app id's, is still adopted; otherwise the file is replaced, not refused.
  const int failed = GetLe32(sizes + 4 * kSizePackageFile) > size ? 0 : -1;
  uint64_t at = uint64_t{overlay} + kHeaderFixedSize + header[kHeaderDisplayTextLength] +
                GetLe32(sizes + 4 * kSizeBitmapStored);
  uint32_t stored = GetLe32(sizes + 4 * kSizeScriptStored);
  if (at + stored > size) return failed;
  const uint8_t* entry = data + at;
  const uint8_t* end = entry + stored;
  uint32_t crc;
  if (GetLe32(header + kHeaderFlags) & kFlagEntryRecords) {
    if (stored < kRecordHeaderSize) return failed;
    crc = GetLe32(entry + kRecordCrcOffset);
    entry += kRecordHeaderSize + GetLe16(entry + kRecordNameLengthOffset);
    if (entry > end) return failed;
  } else {
    if (stored < kRawTrailerSize) return failed;
    end -= kRawTrailerSize;
    crc = GetLe32(end);
  }
  // The stored blocks' contents, then the list in them, checked whole as its uninstaller
  // would check it.
  Bytes list = {};
  int whole = 0;
  while (end - entry >= 5 && !(entry[0] & 6)) {  // a stored block
    uint32_t length = entry[1] | entry[2] << 8;
    if ((length ^ (entry[3] | entry[4] << 8)) != 0xFFFF ||
        static_cast<uint32_t>(end - entry - 5) < length)
      break;
    Append(&list, entry + 5, length);
    whole = entry[0] & 1;
    entry += 5 + length;
    if (whole) break;
  }
  UninstallList earlier;
  int count = failed;
  if (whole && !list.failed && Crc(&list) == crc &&
      ReadUninstallList(list.data, list.size, &earlier) && !lstrcmpA(earlier.appId, Script.appId)) {
    // Only what this installation owns: the earlier list's location may lie elsewhere, and a
    // list that someone put in the target may name anything.
    static Ownership owner;
    OwnershipOf(&owner, Target, Script.product, Script.appId, Script.flags & kScriptPerUser);
    count = 0;
    const uint8_t* next = earlier.firstRecord;
    for (uint32_t i = 0; i < earlier.count; ++i) {
      const uint8_t* record = next;
      UninstallRecord read;
      next = ReadUninstallRecord(next, &read);
      if (!OwnsRecord(&owner, read.kind, read.path)) continue;
      Append(records, record, static_cast<uint32_t>(next - record));
      ++count;
    }
  }
  LocalFree(list.data);
  return records->failed ? 0 : count;
}

// The PE checksum as the loader and signing tools compute it: the file's 16-bit little-endian
// words added up with every carry out of 16 bits folded back in, then the file's length added;
// the checksum field counts as zero. The file is written in pieces that may end at odd
// offsets, so bytes are added one by one in their places (odd offsets the high byte). Adds
// `size` bytes at file offset `at` to `sum`.
uint32_t AddToCheckSum(uint32_t sum, const uint8_t* bytes, uint32_t size, uint32_t at) {
  for (uint32_t i = 0; i < size; ++i) {
    sum += uint32_t{bytes[i]} << ((at + i) & 1) * 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum;
}

}  // namespace

int ReadEarlierRecords(const WCHAR* path, Bytes* records, DWORD* error) {
  *error = 0;
  // A directory of that name is no program's uninstaller: writing the new one fails on it.
  DWORD attributes = FileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  HANDLE file = OpenToRead(path);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return *error == ERROR_FILE_NOT_FOUND ? 0 : -1;
  }
  int count = -1;
  DWORD size = GetFileSize(file, nullptr), got = 0;
  uint8_t* data = size < (256u << 20) ? static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, size + 1))
                                      : nullptr;
  if (data && ReadFile(file, data, size, &got, nullptr) && got == size)
    count = ParseEarlier(data, size, records);
  CloseHandle(file);
  LocalFree(data);
  return count;
}

int WriteUninstaller(const WCHAR* path, const Bytes* list, uint32_t* size, DWORD* error) {
  // The running package's front: image, header, bitmap, script, engine, read through a handle
  // of its own (the launcher's stays where the extraction left it).
  const uint32_t* entrySizes = State->EntrySizes;
  uint32_t overlay = State->OverlayOffset;
  uint32_t bitmapEnd = overlay + kHeaderFixedSize + State->DisplayTextLength +
                       entrySizes[kSizeBitmapStored];
  uint32_t engineStart = bitmapEnd + entrySizes[kSizeScriptStored];
  uint32_t engineSize = entrySizes[kSizeEngineStored];
  uint8_t* front = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, engineStart + engineSize));
  HANDLE package = OpenPackage(State->PackagePath);
  DWORD got = 0;
  int ok = front && package != INVALID_HANDLE_VALUE &&
           ReadFile(package, front, engineStart + engineSize, &got, nullptr) &&
           got == engineStart + engineSize;
  *error = GetLastError();
  CloseHandle(package);
  if (!ok) return 0;

  // The script entry: stored blocks of at most 65,535 bytes (the last one may be empty),
  // in the layout of the package's other entries.
  uint32_t blocks = list->size / kStoredBlockMax + 1;
  uint32_t compressed = list->size + 5 * blocks;
  uint32_t crc = Crc(list);
  Bytes entry = {};
  int records = State->HeaderFlags & kFlagEntryRecords;
  if (records) {
    uint8_t head[kRecordHeaderSize];
    WriteRecordHead(head, crc, compressed, list->size, 0);  // no name
    Append(&entry, head, sizeof head);
  }
  for (uint32_t i = 0, done = 0; i < blocks; ++i) {
    uint32_t length = list->size - done < kStoredBlockMax ? list->size - done : kStoredBlockMax;
    uint8_t head[5] = {static_cast<uint8_t>(i + 1 == blocks), static_cast<uint8_t>(length),
                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(~length),
                       static_cast<uint8_t>(~length >> 8)};
    Append(&entry, head, 5);
    Append(&entry, list->data + done, length);
    done += length;
  }
  if (!records) AppendLe32(&entry, crc);
  if (entry.failed) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }

  // The header's sizes for the new file: its script, no fourth entry, its own length.
  *size = bitmapEnd + entry.size + engineSize;
  uint32_t newSizes[kEntrySizeCount];
  memcpy(newSizes, entrySizes, sizeof newSizes);
  newSizes[kSizeScriptUncompressed] = list->size;
  newSizes[kSizeScriptStored] = entry.size;
  newSizes[kSizeFourthStored] = newSizes[kSizeFourthUncompressed] = 0;
  newSizes[kSizePackageFile] = *size;
  memcpy(front + overlay + kHeaderEntrySizes, newSizes, sizeof newSizes);

  // A signed package's image names its certificate table; the copy carries none, so that it
  // is a plain unsigned file rather than one whose signature is broken. Its checksum is the
  // new file's own.
  uint32_t pe = GetLe32(front + kPeNewHeaderPointer);
  if (pe < overlay && overlay - pe >= kPe32CertificateEntryAt + 8) {
    uint8_t* header = front + pe;
    memset(header + kPe32CertificateEntryAt, 0, 8);
    memset(header + kPe32CheckSumAt, 0, 4);
    uint32_t sum = AddToCheckSum(0, front, bitmapEnd, 0);
    sum = AddToCheckSum(sum, entry.data, entry.size, bitmapEnd);
    sum = AddToCheckSum(sum, front + engineStart, engineSize, bitmapEnd + entry.size);
    SetLe32(header + kPe32CheckSumAt, sum + *size);
  }

  // An earlier uninstaller waits under a backup name until the run ends: a failed run gives it
  // back whole, however far this one got.
  HANDLE output = CreateOutput(path, Script.fileCount);
  ok = output != INVALID_HANDLE_VALUE && WriteAll(output, front, bitmapEnd) &&
       WriteAll(output, entry.data, entry.size) &&
       WriteAll(output, front + engineStart, engineSize);
  *error = GetLastError();
  if (output != INVALID_HANDLE_VALUE) {
    CloseHandle(output);
    if (!ok) RemoveOutput(path, Script.fileCount);
  }
  LocalFree(front);
  LocalFree(entry.data);
  return ok;
}
