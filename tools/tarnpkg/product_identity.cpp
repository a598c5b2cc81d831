// The product's version resource and icon in a launcher image. Layouts from the platform's
// documentation of VS_VERSIONINFO, VS_FIXEDFILEINFO, String, StringFileInfo, VarFileInfo,
// the icon file (ICONDIR) and the icon group resource (GRPICONDIR).
#include "tools/tarnpkg/product_identity.h"

#include <algorithm>
#include <set>

#include "launcher/package/byte_order.h"
#include "tools/tarnpkg/append_le.h"
#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/package_writer.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace {

enum : uint32_t {
  kFixedSignature = 0xFEEF04BD,
  kFixedStructVersion = 0x00010000,
  kFixedFlagsMask = 0x3F,         // VS_FFI_FILEFLAGSMASK
  kFixedOs = 0x00040004,          // VOS_NT_WINDOWS32
  kFixedTypeApp = 1,              // VFT_APP
  kVersionTextType = 1,           // wType of a node whose value is text
  kVersionBinaryType = 0,
  kVersionResourceId = 1,
  kEnglishUs = 0x0409,
  // 1200 is 0x04B0, UTF-16: with kEnglishUs it must match the string table's key "040904B0" below.
  kUnicodeCodePage = 1200,
  // Icon file: ICONDIR (6 bytes) then ICONDIRENTRY (16 each); in the resource the entry is
  // GRPICONDIRENTRY: the same first 12 bytes, then the image's 16-bit number.
  kIconDirSize = 6,
  kIconFileEntrySize = 16,
  // Two bytes less than in the file, because a 16-bit icon number replaces the 32-bit file offset.
  kIconGroupEntrySize = 14,
  kIconTypeIcon = 1,
};

// Converts UTF-8 to UTF-16 and throws with `what` as the field's name. Characters past U+FFFF
// become a surrogate pair: U+1F600 leaves 0xF600, whose upper bits (0x3D) give 0xD83D and whose
// low ten (0x200) give 0xDE00.
std::u16string Utf16(const std::string& text, const char* what) {
  std::optional<std::u32string> decoded = DecodeUtf8(text);
  if (!decoded) throw InputError(std::string(what) + ": not valid UTF-8");
  std::u16string out;
  for (char32_t c : *decoded) {
    // The values are stored NUL-terminated, so an inner NUL would cut the text short for readers.
    if (c == 0) throw InputError(std::string(what) + ": cannot contain a NUL character");
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// Pads relative to the vector's own start. That still holds after nesting, because VersionNode
// places each child at a multiple of 4 in its parent.
void PadTo4(std::vector<uint8_t>* out) {
  while (out->size() % 4) out->push_back(0);
}

// One node of the version block: wLength, wValueLength, wType, the key (UTF-16 with its
// NUL), padding, the value, then each child on a 4-byte boundary. wLength counts it all.
std::vector<uint8_t> VersionNode(const std::u16string& key, uint16_t type,
                                 const std::vector<uint8_t>& value, uint16_t valueLength,
                                 const std::vector<std::vector<uint8_t>>& children = {}) {
  // Reserves wLength and wValueLength, which are filled in at the end once the size is known.
  std::vector<uint8_t> node(4);
  PutLe16(node, type);
  for (char16_t c : key) PutLe16(node, c);
  PutLe16(node, 0);
  PadTo4(&node);
  node.insert(node.end(), value.begin(), value.end());
  // Padding goes before a child and not after the last one, so wLength has no trailing padding.
  // The "Translation" node is 6 + 24 bytes, padded to 32, plus 4 of value: 36. Its parent
  // "VarFileInfo" is 32 + 36 = 68.
  for (const std::vector<uint8_t>& child : children) {
    PadTo4(&node);
    node.insert(node.end(), child.begin(), child.end());
  }
  // wLength has 16 bits and a parent counts its children, so this limits the whole version block
  // to 65,535 bytes.
  if (node.size() > 0xFFFF) throw InputError("the version resource's texts are too long");
  SetLe16(&node[0], static_cast<uint16_t>(node.size()));
  SetLe16(&node[2], valueLength);
  return node;
}

}  // namespace

uint64_t FixedVersion(const std::string& version) {
  uint64_t parts[4] = {};
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    size_t digits = at;
    uint32_t value = 0;
    while (digits < version.size() && version[digits] >= '0' && version[digits] <= '9') {
      // Clamping to 0x10000 keeps a long run of digits from overflowing, and a clamped value stays
      // above 0xFFFF whatever digits follow.
      value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(version[digits++] - '0'), 0x10000);
    }
    if (digits == at || value > 0xFFFF) break;
    parts[part] = value;
    if (digits == version.size() || version[digits] != '.') break;
    at = digits + 1;
  }
  return parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
}

std::vector<uint8_t> VersionResource(const ProductIdentity& identity) {
  const uint64_t fixed = FixedVersion(identity.version);
  std::vector<uint8_t> info;
  // Thirteen 32-bit fields, 52 bytes, with the high half of each version first. File and product
  // version are the same, and the date stays 0, so equal identities give equal bytes.
  for (uint32_t v : std::initializer_list<uint32_t>{kFixedSignature, kFixedStructVersion,
                     static_cast<uint32_t>(fixed >> 32), static_cast<uint32_t>(fixed),  // file
                     static_cast<uint32_t>(fixed >> 32), static_cast<uint32_t>(fixed),  // product
                     kFixedFlagsMask, 0u, kFixedOs, kFixedTypeApp, 0u, 0u, 0u})
    PutLe32(info, v);

  const std::pair<const char*, const std::string*> fields[] = {
      {"CompanyName", &identity.publisher},     {"FileDescription", &identity.description},
      {"FileVersion", &identity.version},       {"LegalCopyright", &identity.copyright},
      {"ProductName", &identity.product},       {"ProductVersion", &identity.version},
  };
  std::vector<std::vector<uint8_t>> strings;
  for (const auto& [key, text] : fields) {
    // An empty text gets no entry at all, not an empty string.
    if (text->empty()) continue;
    std::u16string value = Utf16(*text, key);
    std::vector<uint8_t> bytes;
    for (char16_t c : value) PutLe16(bytes, c);
    PutLe16(bytes, 0);
    // The length passed on counts UTF-16 units with the NUL ("abc" gives 4), so this check keeps
    // the 16-bit cast from wrapping.
    if (value.size() >= 0xFFFF) throw InputError(std::string(key) + ": too long");
    strings.push_back(VersionNode(Utf16(key, key), kVersionTextType, bytes,
                                  static_cast<uint16_t>(value.size() + 1)));
  }
  std::vector<uint8_t> translation;
  PutLe16(translation, kEnglishUs);
  PutLe16(translation, kUnicodeCodePage);
  // The tree is built from the inside out, since a parent copies finished children. The value
  // length is in bytes for binary nodes (52 and 4) but in characters for text nodes.
  return VersionNode(
      u"VS_VERSION_INFO", kVersionBinaryType, info, static_cast<uint16_t>(info.size()),
      {VersionNode(u"StringFileInfo", kVersionTextType, {}, 0,
                   {VersionNode(u"040904B0", kVersionTextType, {}, 0, strings)}),
       VersionNode(u"VarFileInfo", kVersionTextType, {}, 0,
                   {VersionNode(u"Translation", kVersionBinaryType, translation, 4)})});
}

// Swaps one icon group in `tree` for the images of an .ico file. It can throw after it has already
// removed old icons, so the tree must be discarded on failure, as SetProductIdentity does with its
// local one.
void ReplaceIconGroup(ResourceTree* tree, uint16_t group, const std::vector<uint8_t>& ico,
                      const std::string& path) {
  auto fail = [&path](const std::string& why) { return InputError(path + ": " + why); };
  if (ico.size() < kIconDirSize || GetLe16(&ico[0]) != 0 || GetLe16(&ico[2]) != kIconTypeIcon)
    throw fail("not an icon file (.ico)");
  const uint16_t count = GetLe16(&ico[4]);
  if (!count) throw fail("the icon file holds no image");
  if (ico.size() < kIconDirSize + uint64_t{kIconFileEntrySize} * count)
    throw fail("the icon file ends inside its directory");

  // The images the old group showed, and those other groups show.
  std::map<ResourceKey, std::map<uint16_t, ResourceData>>& groups = (*tree)[kResourceGroupIcon];
  // Icon images form one pool of numbers that all groups refer to, so an image may go only when no
  // other group uses it.
  std::map<ResourceKey, std::map<uint16_t, ResourceData>>& icons = (*tree)[kResourceIcon];
  // Collects the icon numbers from a group's entries, each at byte 12 of its 14. The loop is also
  // bounded by the data's size: 20 bytes that claim three images yield one number.
  auto shown = [](const ResourceData& data, std::set<uint16_t>* ids) {
    const std::vector<uint8_t>& b = data.bytes;
    uint32_t n = b.size() >= kIconDirSize ? GetLe16(&b[4]) : 0;
    for (uint32_t i = 0; i < n && kIconDirSize + (i + 1) * kIconGroupEntrySize <= b.size(); ++i)
      ids->insert(GetLe16(&b[kIconDirSize + i * kIconGroupEntrySize + 12]));
  };
  std::set<uint16_t> old, kept;
  uint16_t language = kEnglishUs;
  for (const auto& [key, languages] : groups)
    for (const auto& [lang, data] : languages) {
      // The new icons take over the old group's language, the last one in order if it has several,
      // or US English if the group is new.
      if (key == ResourceKey(group)) language = lang;
      shown(data, key == ResourceKey(group) ? &old : &kept);
    }
  for (uint16_t id : old)
    if (!kept.count(id)) icons.erase(id);

  // The header is copied with its count, which stays right because each image below is either
  // added or ends the call with an error.
  std::vector<uint8_t> directory(ico.begin(), ico.begin() + kIconDirSize);
  uint16_t next = 1;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* entry = &ico[kIconDirSize + i * kIconFileEntrySize];
    const uint32_t size = GetLe32(entry + 8), offset = GetLe32(entry + 12);
    // Subtracting avoids the wrap that offset + size could have. At least 8 bytes are needed so
    // that the signature checks below stay inside the image.
    if (offset > ico.size() || ico.size() - offset < size || size < 8)
      throw fail("image " + std::to_string(i + 1) + " lies outside the file");
    const uint8_t* image = &ico[offset];
    bool png = image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G';
    // A DIB must begin with a complete BITMAPINFOHEADER, which makes the reads of its planes (byte
    // 12) and bit count (byte 14) valid.
    if (!png && (size < kBitmapInfoHeaderSize || GetLe32(image) != kBitmapInfoHeaderSize))
      throw fail("image " + std::to_string(i + 1) + " is neither a DIB nor a PNG");
    // Windows picks an image by the group's planes and bit count; icon files often leave
    // them 0, so they come from the image itself then.
    uint16_t planes = GetLe16(entry + 4), bits = GetLe16(entry + 6);
    if (!bits) {
      planes = png ? 1 : GetLe16(image + 12);
      bits = png ? 32 : GetLe16(image + 14);
    }
    while (icons.count(next)) ++next;
    // Takes the lowest free number: if 1 and 2 are still used by another group, the first image
    // becomes 3. Its rva stays 0, so the bytes are copied into the new section.
    icons[next][language] = ResourceData{std::vector<uint8_t>(image, image + size), 0};
    // Width, height, colour count and reserved byte come over unchanged. With planes, bits, size
    // and number that makes the 14 bytes of a group entry.
    directory.insert(directory.end(), entry, entry + 4);
    PutLe16(directory, planes);
    PutLe16(directory, bits);
    PutLe32(directory, size);
    PutLe16(directory, next++);
  }
  // Removes the group in all its languages, so no older variant is left beside the new one.
  groups.erase(group);
  groups[group][language] = ResourceData{directory, 0};
}

// Edits a copy of the resource tree and then appends it as a new section. Errors in the texts or
// the icon file are thrown before the image is touched.
void SetProductIdentity(std::vector<uint8_t>* image, const ProductIdentity& identity,
                        const std::optional<std::vector<uint8_t>>& ico,
                        const std::string& icoPath, const std::string& name) {
  ResourceTree tree = ReadResources(*image, name);
  // Drops the old version resource in every language, or a lookup in another language could still
  // find the old texts.
  tree[kResourceVersion].erase(kVersionResourceId);
  tree[kResourceVersion][kVersionResourceId][kEnglishUs] = ResourceData{VersionResource(identity), 0};
  if (ico) ReplaceIconGroup(&tree, kLauncherIconGroup, *ico, icoPath);
  // Must be taken before the append, which lengthens the image; the marker's field is compared
  // with it below.
  const uint32_t oldSize = static_cast<uint32_t>(image->size());
  AppendResourceSection(image, tree, name);
  // The overlay follows the image: its built-in offset, when set, moves to the new end.
  long marker = FindOverlayMarker(*image);
  // A negative result means there is no marker to update. The field is moved only if it equals the
  // old size: 40960 becomes 45056 when the section adds 4096 bytes, while any other value is left
  // alone.
  if (marker >= 0) {
    uint8_t* field = &(*image)[static_cast<size_t>(marker) + kOverlayMarkerSize];
    if (GetLe32(field) == oldSize) SetLe32(field, static_cast<uint32_t>(image->size()));
  }
}

void WriteIdentityOptions(std::vector<uint8_t>* image, const std::string& product,
                          const IdentityOptions& options, const std::string& name) {
  // Without a version, both version strings are omitted and the fixed version is 0.0.0.0. The
  // description falls back to the product name plus " Setup".
  ProductIdentity identity{product, options.version.value_or(""), options.publisher.value_or(""),
                           options.description.value_or(product + " Setup"),
                           options.copyright.value_or("")};
  // Stays empty without an icon option, and the image then keeps its existing icon group.
  std::optional<std::vector<uint8_t>> ico;
  if (options.icon) ico = ReadWholeFile(*options.icon, 16u << 20);  // icon files are far smaller
  SetProductIdentity(image, identity, ico, options.icon.value_or(""), name);
}
