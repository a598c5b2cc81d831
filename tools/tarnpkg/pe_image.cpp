// Edits of a package's PE image: the manifest's execution level and the checksum.
#include "tools/tarnpkg/pe_image.h"

#include <algorithm>
#include <cstring>
#include "launcher/package/byte_order.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

enum : uint32_t {
  kPeHeaderOffset = 0x3C,        // e_lfanew in the DOS header
  kOptionalHeader = 4 + 20,      // behind the "PE\0\0" signature and the file header
  kCheckSumField = kOptionalHeader + 64,
  kPe32Magic = 0x10B,
};

// The attribute as launcher.manifest spells it, then the room it leaves for another value:
// requireAdministrator is the longest level, and spaces between attributes are ignored.
constexpr char kLevelAttribute[] = "level=\"requireAdministrator\"";
constexpr size_t kLevelSlot = sizeof kLevelAttribute - 1;

const char* LevelName(ExecutionLevel level) {
  switch (level) {
    case ExecutionLevel::kRequireAdministrator: return "requireAdministrator";
    case ExecutionLevel::kHighestAvailable: return "highestAvailable";
    case ExecutionLevel::kAsInvoker: return "asInvoker";
  }
  return "requireAdministrator";
}

// File offset of the optional header's checksum field, or 0 when `file` is no PE32 image.
size_t FindCheckSum(const std::vector<uint8_t>& file) {
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return 0;
  uint32_t pe = GetLe32(&file[kPeHeaderOffset]);
  if (pe < 0x40 || pe > file.size() || file.size() - pe < kCheckSumField + 4 ||
      std::memcmp(&file[pe], "PE\0\0", 4) != 0 ||
      GetLe16(&file[pe + kOptionalHeader]) != kPe32Magic)
    return 0;
  return pe + kCheckSumField;
}

size_t CheckSumOffset(const std::vector<uint8_t>& file) {
  size_t field = FindCheckSum(file);
  if (!field) throw InputError("not a 32-bit PE image");
  return field;
}

}  // namespace

void SetExecutionLevel(std::vector<uint8_t>* image, ExecutionLevel level,
                       const std::string& name) {
  auto begin = image->begin(), end = image->end();
  auto found = std::search(begin, end, kLevelAttribute, kLevelAttribute + kLevelSlot);
  if (found == end ||
      std::search(found + 1, end, kLevelAttribute, kLevelAttribute + kLevelSlot) != end)
    throw InputError(name + ": no launcher manifest with one execution level to set");
  std::string slot = std::string("level=\"") + LevelName(level) + "\"";
  slot.resize(kLevelSlot, ' ');
  std::copy(slot.begin(), slot.end(), found);
}

bool IsPe32Image(const std::vector<uint8_t>& file) { return FindCheckSum(file) != 0; }

PeChecksumStream::PeChecksumStream(const std::vector<uint8_t>& front)
    : field_(CheckSumOffset(front)) {}

void PeChecksumStream::Add(const uint8_t* data, size_t size) {
  // Each byte is the low or the high half of a little-endian word by its offset in the file,
  // so that pieces may end at any offset; the carries are folded back once, in Sum().
  for (size_t i = 0; i < size; ++i, ++position_)
    if (position_ < field_ || position_ >= field_ + 4)
      sum_ += uint64_t{data[i]} << (position_ & 1 ? 8 : 0);
}

uint32_t PeChecksumStream::Sum() const {
  uint64_t sum = sum_;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum) + static_cast<uint32_t>(position_);
}

uint32_t PeChecksum(const std::vector<uint8_t>& file) {
  PeChecksumStream stream(file);
  stream.Add(file.data(), file.size());
  return stream.Sum();
}

void SetPeChecksum(std::vector<uint8_t>* file) {
  uint32_t sum = PeChecksum(*file);
  SetLe32(&(*file)[CheckSumOffset(*file)], sum);
}
