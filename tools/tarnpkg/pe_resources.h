// The resources of a PE image as a tree that can be edited and written back: read from the
// image's resource directory, written whole into a section of its own appended to the image.
//
// A package's launcher image cannot grow in place: its data section, which holds the
// resources, is followed by the zero-filled section the code addresses. So the rebuilt tree
// goes into a new last section, and the resource directory points at it; the old tree stays
// behind as unused bytes. The image's own length (the end of its last section's raw data)
// grows by the new section: whoever keeps an offset of the image's end must move it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A resource type or name: a number, or a string (UTF-16) that sorts before every number.
struct ResourceKey {
  std::u16string name;  // empty: the key is `id`
  uint16_t id = 0;

  ResourceKey() = default;
  ResourceKey(uint16_t number) : id(number) {}  // NOLINT: a number is a key
  bool named() const { return !name.empty(); }
  // The order of a directory's entries: names first, by case-insensitive comparison (ASCII
  // letters folded), then numbers ascending.
  bool operator<(const ResourceKey& other) const;
  bool operator==(const ResourceKey& other) const {
    return name == other.name && id == other.id;
  }
};

struct ResourceData {
  std::vector<uint8_t> bytes;
  uint32_t codePage = 0;
  // Where these bytes already lie in the image (0: nowhere yet). A section appended to that
  // image points there instead of holding a second copy, as long as the image still holds
  // exactly these bytes there. Not part of the value (==).
  uint32_t rva = 0;
  bool operator==(const ResourceData& other) const {
    return bytes == other.bytes && codePage == other.codePage;
  }
};

// type -> name -> language -> data: the three levels every image uses.
using ResourceTree =
    std::map<ResourceKey, std::map<ResourceKey, std::map<uint16_t, ResourceData>>>;

enum : uint16_t { kResourceIcon = 3, kResourceGroupIcon = 14, kResourceVersion = 16 };

// The tree of the 32-bit image `image` (no overlay needed); empty when it has no resource
// directory. Throws InputError, naming `name`, when the directory or a data entry lies
// outside the image's sections or the tree is deeper or wider than the three levels.
ResourceTree ReadResources(const std::vector<uint8_t>& image, const std::string& name);

// The tree laid out as a resource section that will be mapped at `rva`: directory tables,
// names, data entries, then the data, each piece 4-byte aligned. Data with an `rva` of its own
// is not copied: its entry points there.
std::vector<uint8_t> WriteResources(const ResourceTree& tree, uint32_t rva);

// Appends a section ".rsrc" holding `tree` to `image` (which must end at its last section's
// raw data: no overlay, no certificate table) and points the resource directory at it (data
// the image already holds where its `rva` says stays there, the rest is copied in);
// SizeOfImage, SizeOfInitializedData and the section count follow. When the headers have no
// room for one more section header, the PE headers move down over the DOS stub (the loader
// reads only the DOS header's e_lfanew there). The checksum is left to the caller, who must
// set it over the finished file. Throws InputError, naming `name`, when none of this fits.
void AppendResourceSection(std::vector<uint8_t>* image, const ResourceTree& tree,
                           const std::string& name);
