// The resource tree of a PE image: read, written, and appended as a section of its own.
// Layouts from the platform's PE/COFF description (".rsrc Section").
#include "tools/tarnpkg/pe_resources.h"

#include <algorithm>
#include <cstring>

#include "launcher/package/byte_order.h"
#include "launcher/package/package_file.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

enum : uint32_t {
  // COFF file header, from "PE\0\0".
  kNumberOfSectionsAt = 4 + 2,
  kSizeOfOptionalHeaderAt = 4 + 16,
  // Optional header (PE32) fields.
  kSizeOfInitializedData = 8,
  kSectionAlignment = 32,
  kFileAlignment = 36,
  kSizeOfImage = 56,
  kSizeOfHeaders = 60,
  kResourceDirectory = 2,
  kBoundImportDirectory = 11,
  // A section header and its fields.
  kSectionHeaderSize = 40,
  kSectionVirtualSize = 8,
  kSectionVirtualAddress = 12,
  kSectionRawSize = 16,
  kSectionRawPointer = 20,
  kSectionCharacteristics = 36,
  kSectionInitializedData = 0x00000040,
  kSectionRead = 0x40000000,
  // The smallest place for the PE headers: right behind the 64-byte DOS header.
  kDosHeaderSize = 0x40,
  // Resource directory tables, entries and data entries.
  kTableSize = 16,
  kTableNamedCount = 12,
  kTableIdCount = 14,
  kEntrySize = 8,
  kDataEntrySize = 16,
  kHighBit = 0x80000000u,
};

uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Where the headers of a PE32 image are, checked against the file's size.
struct PeLayout {
  uint32_t pe = 0, optional = 0, sections = 0, sectionCount = 0, directories = 0,
           directoryCount = 0;

  PeLayout(const std::vector<uint8_t>& image, const std::string& name) {
    auto fail = [&name](const char* why) { return InputError(name + ": " + why); };
    if (image.size() < kDosHeaderSize || image[0] != 'M' || image[1] != 'Z')
      throw fail("not a PE image");
    pe = GetLe32(&image[kPeNewHeaderPointer]);
    if (pe > image.size() || image.size() - pe < kPeOptionalHeader + kPe32Directories ||
        GetLe32(&image[pe]) != kPeSignature ||
        GetLe16(&image[pe + kPeOptionalHeader]) != kPe32Magic)
      throw fail("not a 32-bit PE image");
    optional = pe + kPeOptionalHeader;
    sections = optional + GetLe16(&image[pe + kSizeOfOptionalHeaderAt]);
    sectionCount = GetLe16(&image[pe + kNumberOfSectionsAt]);
    directories = optional + kPe32Directories;
    directoryCount = GetLe32(&image[optional + kPe32DirectoryCount]);
    if (directoryCount > 16 || directories + 8 * directoryCount > sections ||
        sections + uint64_t{kSectionHeaderSize} * sectionCount > image.size())
      throw fail("its PE headers do not fit in the file");
  }
  uint32_t Field(const std::vector<uint8_t>& image, uint32_t at) const {
    return GetLe32(&image[optional + at]);
  }
  uint32_t Section(const std::vector<uint8_t>& image, uint32_t index, uint32_t at) const {
    return GetLe32(&image[sections + index * kSectionHeaderSize + at]);
  }
  uint32_t SectionTableEnd() const { return sections + sectionCount * kSectionHeaderSize; }
  // The bytes of the image that RVA `rva` maps to, to the end of its section's raw data:
  // {file offset, count}; count 0 when no section holds it in the file.
  std::pair<uint32_t, uint32_t> Map(const std::vector<uint8_t>& image, uint32_t rva) const {
    for (uint32_t i = 0; i < sectionCount; ++i) {
      uint32_t va = Section(image, i, kSectionVirtualAddress);
      uint32_t raw = Section(image, i, kSectionRawSize);
      uint32_t pointer = Section(image, i, kSectionRawPointer);
      if (rva < va || rva - va >= raw || pointer > image.size()) continue;
      uint32_t in = rva - va;
      uint32_t available = static_cast<uint32_t>(std::min<uint64_t>(raw, image.size() - pointer));
      if (in >= available) return {0, 0};
      return {pointer + in, available - in};
    }
    return {0, 0};
  }
};

class TreeReader {
 public:
  TreeReader(const std::vector<uint8_t>& image, const PeLayout& layout, const std::string& name,
             uint32_t start, uint32_t size)
      : image_(image), layout_(layout), name_(name), start_(start), size_(size) {}

  ResourceTree Read() {
    ResourceTree tree;
    for (const auto& [type, typeTable] : Entries(0, true))
      for (const auto& [name, nameTable] : Entries(typeTable, true))
        for (const auto& [language, dataEntry] : Entries(nameTable, false)) {
          if (language.named()) throw Fail("a language given by name");
          tree[type][name][language.id] = Data(dataEntry);
        }
    return tree;
  }

 private:
  ToolError Fail(const std::string& why) const {
    return InputError(name_ + ": resource directory: " + why);
  }
  // The directory's bytes at `offset` (from its start), `count` of them.
  const uint8_t* At(uint32_t offset, uint32_t count) const {
    if (offset > size_ || size_ - offset < count) throw Fail("an offset past its section");
    return &image_[start_ + offset];
  }
  // The entries of the table at `offset`: key and target offset (without its high bit).
  // `directories`: every target must be a table (else every one must be a data entry), so
  // the walk ends after three levels whatever the offsets point at.
  std::vector<std::pair<ResourceKey, uint32_t>> Entries(uint32_t offset, bool directories) {
    const uint8_t* table = At(offset, kTableSize);
    uint32_t count = uint32_t{GetLe16(table + kTableNamedCount)} + GetLe16(table + kTableIdCount);
    const uint8_t* entry = At(offset + kTableSize, count * kEntrySize);
    std::vector<std::pair<ResourceKey, uint32_t>> entries;
    for (uint32_t i = 0; i < count; ++i, entry += kEntrySize) {
      uint32_t key = GetLe32(entry), target = GetLe32(entry + 4);
      if (((target & kHighBit) != 0) != directories)
        throw Fail(directories ? "data where a table belongs" : "a fourth level of tables");
      entries.emplace_back(Key(key), target & ~kHighBit);
    }
    return entries;
  }
  ResourceKey Key(uint32_t key) const {
    ResourceKey k;
    if (!(key & kHighBit)) {
      if (key > 0xFFFF) throw Fail("an identifier past 65,535");
      k.id = static_cast<uint16_t>(key);
      return k;
    }
    uint32_t offset = key & ~kHighBit;
    uint16_t length = GetLe16(At(offset, 2));
    const uint8_t* text = At(offset + 2, 2u * length);
    if (!length) throw Fail("an empty name");
    for (uint32_t i = 0; i < length; ++i) k.name.push_back(GetLe16(text + 2 * i));
    return k;
  }
  ResourceData Data(uint32_t offset) const {
    const uint8_t* entry = At(offset, kDataEntrySize);
    uint32_t rva = GetLe32(entry), size = GetLe32(entry + 4);
    auto [file, available] = layout_.Map(image_, rva);
    if (size > available) throw Fail("resource data outside the image's sections");
    ResourceData data;
    data.bytes.assign(image_.begin() + file, image_.begin() + file + size);
    data.codePage = GetLe32(entry + 8);
    data.rva = rva;
    return data;
  }

  const std::vector<uint8_t>& image_;
  const PeLayout& layout_;
  const std::string& name_;
  uint32_t start_, size_;
};

char16_t Folded(char16_t c) { return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

bool ResourceKey::operator<(const ResourceKey& other) const {
  if (named() != other.named()) return named();
  if (!named()) return id < other.id;
  return std::lexicographical_compare(
      name.begin(), name.end(), other.name.begin(), other.name.end(),
      [](char16_t a, char16_t b) { return Folded(a) < Folded(b) || (Folded(a) == Folded(b) && a < b); });
}

ResourceTree ReadResources(const std::vector<uint8_t>& image, const std::string& name) {
  PeLayout layout(image, name);
  if (layout.directoryCount <= kResourceDirectory) return {};
  uint32_t entry = layout.directories + 8 * kResourceDirectory;
  uint32_t rva = GetLe32(&image[entry]);
  if (!rva || !GetLe32(&image[entry + 4])) return {};
  auto [file, available] = layout.Map(image, rva);
  if (!available) throw InputError(name + ": resource directory outside the image's sections");
  return TreeReader(image, layout, name, file, available).Read();
}

std::vector<uint8_t> WriteResources(const ResourceTree& tree, uint32_t rva) {
  // Offsets of every piece, breadth first: the root, the type tables, the name tables; then
  // the names, the data entries and the data.
  uint32_t at = kTableSize + kEntrySize * static_cast<uint32_t>(tree.size());
  std::vector<uint32_t> typeTables, nameTables;
  for (const auto& [type, names] : tree) {
    typeTables.push_back(at);
    at += kTableSize + kEntrySize * static_cast<uint32_t>(names.size());
  }
  for (const auto& [type, names] : tree)
    for (const auto& [name, languages] : names) {
      nameTables.push_back(at);
      at += kTableSize + kEntrySize * static_cast<uint32_t>(languages.size());
    }
  std::map<std::u16string, uint32_t> strings;
  auto addString = [&](const ResourceKey& key) {
    if (key.named() && strings.emplace(key.name, at).second)
      at += 2 + 2 * static_cast<uint32_t>(key.name.size());
  };
  for (const auto& [type, names] : tree) {
    addString(type);
    for (const auto& [name, languages] : names) addString(name);
  }
  at = AlignUp(at, 4);
  uint32_t dataEntries = at, leaves = 0;
  for (const auto& [type, names] : tree)
    for (const auto& [name, languages] : names) leaves += static_cast<uint32_t>(languages.size());
  at += kDataEntrySize * leaves;

  std::vector<uint8_t> out(at);
  // Data is appended to `out` while the name tables are written: entries by offset, never by
  // pointer, and each target computed before its entry is written.
  auto writeTable = [&out, &strings](uint32_t offset, const auto& entries, auto target) {
    uint16_t named = 0, ids = 0;
    uint32_t entry = offset + kTableSize;
    for (const auto& [key, value] : entries) {
      ResourceKey k(key);
      (k.named() ? named : ids)++;
      uint32_t to = target(value);
      SetLe32(&out[entry], k.named() ? kHighBit | strings.at(k.name) : k.id);
      SetLe32(&out[entry + 4], to);
      entry += kEntrySize;
    }
    SetLe16(&out[offset + kTableNamedCount], named);
    SetLe16(&out[offset + kTableIdCount], ids);
  };
  for (const auto& [text, offset] : strings) {
    SetLe16(&out[offset], static_cast<uint16_t>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) SetLe16(&out[offset + 2 + 2 * i], text[i]);
  }
  size_t nextType = 0, nextName = 0;
  writeTable(0, tree, [&](const auto&) { return kHighBit | typeTables[nextType++]; });
  nextType = 0;
  for (const auto& [type, names] : tree)
    writeTable(typeTables[nextType++], names,
               [&](const auto&) { return kHighBit | nameTables[nextName++]; });
  nextName = 0;
  uint32_t nextEntry = dataEntries;
  for (const auto& [type, names] : tree)
    for (const auto& [name, languages] : names)
      writeTable(nameTables[nextName++], languages, [&](const ResourceData& data) {
        uint32_t entry = nextEntry;
        nextEntry += kDataEntrySize;
        if (data.rva) {
          SetLe32(&out[entry], data.rva);
        } else {
          out.resize(AlignUp(static_cast<uint32_t>(out.size()), 4));
          SetLe32(&out[entry], rva + static_cast<uint32_t>(out.size()));
          out.insert(out.end(), data.bytes.begin(), data.bytes.end());
        }
        SetLe32(&out[entry + 4], static_cast<uint32_t>(data.bytes.size()));
        SetLe32(&out[entry + 8], data.codePage);
        return entry;
      });
  return out;
}

void AppendResourceSection(std::vector<uint8_t>* imagePointer, const ResourceTree& given,
                           const std::string& name) {
  std::vector<uint8_t>& image = *imagePointer;
  PeLayout layout(image, name);
  // Data is left where it lies only if the image holds exactly its bytes there (an edited
  // resource, or one read from another image, is copied).
  ResourceTree tree = given;
  for (auto& [type, names] : tree)
    for (auto& [key, languages] : names)
      for (auto& [language, data] : languages) {
        if (!data.rva) continue;
        auto [file, available] = layout.Map(image, data.rva);
        if (!available || available < data.bytes.size() ||
            !std::equal(data.bytes.begin(), data.bytes.end(), image.begin() + file))
          data.rva = 0;
      }
  auto fail = [&name](const std::string& why) { return InputError(name + ": " + why); };
  if (layout.directoryCount <= kResourceDirectory)
    throw fail("its PE header has no resource directory");
  if (layout.directoryCount > kPeSecurityDirectory &&
      GetLe32(&image[layout.directories + 8 * kPeSecurityDirectory + 4]))
    throw fail("the image is signed: its resources cannot change");
  const uint32_t fileAlignment = layout.Field(image, kFileAlignment);
  const uint32_t sectionAlignment = layout.Field(image, kSectionAlignment);
  const uint32_t headersSize = layout.Field(image, kSizeOfHeaders);
  if (!fileAlignment || (fileAlignment & (fileAlignment - 1)) || !sectionAlignment ||
      (sectionAlignment & (sectionAlignment - 1)) || image.size() % fileAlignment)
    throw fail("its alignments are not powers of two or its size not a multiple of one");
  uint64_t rawEnd = headersSize, virtualEnd = 0;
  for (uint32_t i = 0; i < layout.sectionCount; ++i) {
    uint32_t raw = layout.Section(image, i, kSectionRawSize);
    if (raw) rawEnd = std::max<uint64_t>(rawEnd, uint64_t{layout.Section(image, i, kSectionRawPointer)} + raw);
    virtualEnd = std::max<uint64_t>(
        virtualEnd, uint64_t{layout.Section(image, i, kSectionVirtualAddress)} +
                        std::max(layout.Section(image, i, kSectionVirtualSize), raw));
  }
  if (rawEnd != image.size())
    throw fail("the image does not end with its last section (" + std::to_string(image.size()) +
               " bytes, sections end at " + std::to_string(rawEnd) + ")");

  // Room for one more section header in front of the first section's data.
  auto hasRoom = [&] {
    uint32_t end = layout.SectionTableEnd();
    if (end + kSectionHeaderSize > headersSize) return false;
    return std::all_of(&image[end], &image[end + kSectionHeaderSize], [](uint8_t b) { return b == 0; });
  };
  if (!hasRoom()) {
    // The linker's DOS stub lies between the DOS header and the PE headers. Moving them down
    // over it frees that much room behind the section table; a bound-import table, the one
    // thing that may sit in the headers and be found by file offset, must be absent.
    bool bound = layout.directoryCount > kBoundImportDirectory &&
                 GetLe32(&image[layout.directories + 8 * kBoundImportDirectory]);
    if (layout.pe <= kDosHeaderSize || bound)
      throw fail("its headers have no room for another section header");
    uint32_t shift = layout.pe - kDosHeaderSize, end = layout.SectionTableEnd();
    std::memmove(&image[kDosHeaderSize], &image[layout.pe], end - layout.pe);
    std::memset(&image[end - shift], 0, shift);
    SetLe32(&image[kPeNewHeaderPointer], kDosHeaderSize);
    layout = PeLayout(image, name);
    if (!hasRoom()) throw fail("its headers have no room for another section header");
  }

  const uint32_t rva = AlignUp(static_cast<uint32_t>(virtualEnd), sectionAlignment);
  std::vector<uint8_t> section = WriteResources(tree, rva);
  const uint32_t virtualSize = static_cast<uint32_t>(section.size());
  const uint32_t rawSize = AlignUp(virtualSize, fileAlignment);
  const uint32_t pointer = static_cast<uint32_t>(image.size());
  section.resize(rawSize);

  uint8_t* header = &image[layout.SectionTableEnd()];
  std::memcpy(header, ".rsrc\0\0\0", 8);
  SetLe32(header + kSectionVirtualSize, virtualSize);
  SetLe32(header + kSectionVirtualAddress, rva);
  SetLe32(header + kSectionRawSize, rawSize);
  SetLe32(header + kSectionRawPointer, pointer);
  SetLe32(header + kSectionCharacteristics, kSectionInitializedData | kSectionRead);
  SetLe16(&image[layout.pe + kNumberOfSectionsAt], static_cast<uint16_t>(layout.sectionCount + 1));
  SetLe32(&image[layout.optional + kSizeOfImage], AlignUp(rva + virtualSize, sectionAlignment));
  SetLe32(&image[layout.optional + kSizeOfInitializedData],
          layout.Field(image, kSizeOfInitializedData) + rawSize);
  SetLe32(&image[layout.directories + 8 * kResourceDirectory], rva);
  SetLe32(&image[layout.directories + 8 * kResourceDirectory + 4], virtualSize);
  image.insert(image.end(), section.begin(), section.end());
}
