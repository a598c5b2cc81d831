// Guards the package's identity in its launcher image: the resource tree read back as written
// (named and numbered keys in the order Windows' binary search needs, several languages, odd
// sizes), the new last section that holds it (the PE headers moved over the DOS stub when the
// section table is full, sizes and the resource directory updated, the old bytes kept, the
// built-in overlay offset moved to the new end), images and trees refused when they would
// give a wrong file, the fixed version's numbers, and the icon group replaced by an .ico
// file's images. The build check reads the strings and the icon of real packages back with
// pefile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher/package/byte_order.h"
#include "launcher/package/overlay_header.h"
#include "tools/tarnpkg/append_le.h"
#include "tools/tarnpkg/product_identity.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

constexpr uint32_t kPe = 0x80, kOptional = kPe + 24, kDirectories = kOptional + 96,
                   kSections = kOptional + 224, kResourceRva = 0x2000, kMarkerAt = 0x210;

void SetSection(std::vector<uint8_t>* image, int index, const char* name, uint32_t va,
                uint32_t virtualSize, uint32_t pointer, uint32_t rawSize, uint32_t flags) {
  uint8_t* h = &(*image)[kSections + 40 * index];
  std::memcpy(h, name, std::strlen(name));
  SetLe32(h + 8, virtualSize);
  SetLe32(h + 12, va);
  SetLe32(h + 16, rawSize);
  SetLe32(h + 20, pointer);
  SetLe32(h + 36, flags);
}

// The launcher's layout in small: headers of 0x200 bytes with the PE header at 0x80 behind a
// DOS stub and three section headers (no room for a fourth), code holding the overlay-offset
// marker, a data section holding `tree`, and zeroed data last.
std::vector<uint8_t> LauncherLike(const ResourceTree& tree) {
  std::vector<uint8_t> rsrc = WriteResources(tree, kResourceRva);
  const uint32_t dataRaw = (static_cast<uint32_t>(rsrc.size()) + 0x1FF) & ~0x1FFu;
  std::vector<uint8_t> image(0x400 + dataRaw, 0);
  image[0] = 'M', image[1] = 'Z';
  SetLe32(&image[0x3C], kPe);
  std::memset(&image[0x40], 0x0E, kPe - 0x40);  // the stub's code and text
  SetLe32(&image[kPe], 0x00004550);
  SetLe16(&image[kPe + 4], 0x14C);
  SetLe16(&image[kPe + 6], 3);
  SetLe16(&image[kPe + 20], 224);
  SetLe16(&image[kOptional], 0x10B);
  SetLe32(&image[kOptional + 8], 0x200 + dataRaw);  // SizeOfInitializedData
  SetLe32(&image[kOptional + 32], 0x1000);
  SetLe32(&image[kOptional + 36], 0x200);
  SetLe32(&image[kOptional + 56], 0x5000);  // SizeOfImage
  SetLe32(&image[kOptional + 60], 0x200);   // SizeOfHeaders
  SetLe32(&image[kOptional + 92], 16);
  SetLe32(&image[kDirectories + 16], kResourceRva);
  SetLe32(&image[kDirectories + 20], static_cast<uint32_t>(rsrc.size()));
  SetSection(&image, 0, ".text", 0x1000, 0x100, 0x200, 0x200, 0x60000020);
  SetSection(&image, 1, ".idata", kResourceRva, static_cast<uint32_t>(rsrc.size()), 0x400, dataRaw, 0xC0000040);
  SetSection(&image, 2, ".bss", 0x3000, 0x1800, 0, 0, 0xC0000080);
  std::memcpy(&image[kMarkerAt], kOverlayMarkerBytes, kOverlayMarkerSize);
  SetLe32(&image[kMarkerAt + kOverlayMarkerSize], static_cast<uint32_t>(image.size()));
  std::copy(rsrc.begin(), rsrc.end(), image.begin() + 0x400);
  return image;
}

ResourceKey Named(const std::u16string& name) {
  ResourceKey key;
  key.name = name;
  return key;
}

ResourceData Data(size_t size, uint8_t seed, uint32_t codePage = 0) {
  ResourceData data;
  for (size_t i = 0; i < size; ++i) data.bytes.push_back(static_cast<uint8_t>(seed + i * 7));
  data.codePage = codePage;
  return data;
}

// An icon group resource naming the icons `ids`.
ResourceData Group(const std::vector<uint16_t>& ids) {
  ResourceData data;
  PutLe16(data.bytes, 0);
  PutLe16(data.bytes, 1);
  PutLe16(data.bytes, static_cast<uint16_t>(ids.size()));
  for (uint16_t id : ids) {
    for (uint8_t b : {32, 32, 0, 0}) data.bytes.push_back(b);
    PutLe16(data.bytes, 1);
    PutLe16(data.bytes, 32);
    PutLe32(data.bytes, 100);
    PutLe16(data.bytes, id);
  }
  return data;
}

ResourceTree SampleTree() {
  ResourceTree tree;
  tree[kResourceIcon][1][1033] = Data(5, 1);
  tree[kResourceIcon][2][1033] = Data(8, 2);
  tree[kResourceGroupIcon][108][1033] = Group({1, 2});
  tree[kResourceGroupIcon][109][1033] = Group({2});
  tree[24][1][1033] = Data(749, 3);
  tree[Named(u"tYpe")][Named(u"Bb")][7] = Data(3, 4, 1252);
  tree[Named(u"tYpe")][Named(u"aC")][7] = Data(1, 5);
  tree[Named(u"tYpe")][Named(u"aC")][1031] = Data(0, 6);
  tree[Named(u"TYPE2")][9][0] = Data(2, 7);
  return tree;
}

void ExpectThrowsNaming(const std::function<void()>& run, const std::string& name,
                        const std::string& says) {
  try {
    run();
    ADD_FAILURE() << "no error; expected: " << says;
  } catch (const ToolError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(name + ": ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
  }
}

TEST(Resources, TreeReadsBackAsWrittenInTheOrderWindowsSearches) {
  const ResourceTree tree = SampleTree();
  std::vector<uint8_t> image = LauncherLike(tree);
  EXPECT_EQ(ReadResources(image, "l.exe"), tree);

  // The root table: the two named types first, case-insensitively ("TYPE2" before "tYpe"),
  // then the numbered ones ascending; every target a table.
  const uint8_t* root = &image[0x400];
  ASSERT_EQ(GetLe16(root + 12), 2);
  ASSERT_EQ(GetLe16(root + 14), 3);
  std::vector<std::u16string> names;
  for (int i = 0; i < 2; ++i) {
    uint32_t key = GetLe32(root + 16 + 8 * i);
    ASSERT_TRUE(key & 0x80000000u);
    const uint8_t* text = root + (key & 0x7FFFFFFF);
    names.emplace_back();
    for (uint16_t c = 0; c < GetLe16(text); ++c) names.back().push_back(GetLe16(text + 2 + 2 * c));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"TYPE2", u"tYpe"}));
  for (int i = 2; i < 5; ++i)
    EXPECT_EQ(GetLe32(root + 16 + 8 * i), (std::vector<uint32_t>{3, 14, 24})[i - 2]);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(GetLe32(root + 20 + 8 * i) & 0x80000000u);
  // Data entries hold RVAs of 4-aligned data inside the section.
  EXPECT_TRUE(ReadResources(LauncherLike({}), "l.exe").empty());
}

TEST(Resources, NewLastSectionHoldsTheTreeAndTheImageStaysWhole) {
  const ResourceTree before = SampleTree();
  std::vector<uint8_t> image = LauncherLike(before);
  const std::vector<uint8_t> original = image;
  ResourceTree after = before;
  after[kResourceVersion][1][1033] = Data(700, 9);
  SetProductIdentity(&image, {"P", "1", "", "", ""}, std::nullopt, "", "l.exe");
  after[kResourceVersion][1][1033] = ResourceData{VersionResource({"P", "1", "", "", ""}), 0};

  // The PE headers moved over the stub to 0x40, with room for the fourth section header.
  ASSERT_EQ(GetLe32(&image[0x3C]), 0x40u);
  const uint32_t pe = 0x40, optional = pe + 24, sections = optional + 224;
  EXPECT_EQ(std::memcmp(&image[pe], &original[kPe], 6), 0);
  EXPECT_EQ(std::memcmp(&image[sections], &original[kSections], 120), 0);
  EXPECT_TRUE(std::all_of(&image[sections + 160], &image[0x200], [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(GetLe16(&image[pe + 6]), 4);
  const uint8_t* added = &image[sections + 120];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(added)), ".rsrc");
  EXPECT_EQ(GetLe32(added + 12), 0x5000u);                       // behind .bss, aligned
  EXPECT_EQ(GetLe32(added + 20), original.size());               // behind the old image
  EXPECT_EQ(GetLe32(added + 16) % 0x200, 0u);
  EXPECT_EQ(image.size(), original.size() + GetLe32(added + 16));
  EXPECT_EQ(GetLe32(added + 36), 0x40000040u);                   // initialised, read-only
  EXPECT_EQ(GetLe32(&image[optional + 56]), (0x5000 + GetLe32(added + 8) + 0xFFF) & ~0xFFFu);
  EXPECT_EQ(GetLe32(&image[optional + 8]), GetLe32(&original[kOptional + 8]) + GetLe32(added + 16));
  EXPECT_EQ(GetLe32(&image[optional + 96 + 16]), 0x5000u);
  EXPECT_EQ(GetLe32(&image[optional + 96 + 20]), GetLe32(added + 8));
  // Every section's bytes as they were, but the overlay offset: it names the new end.
  std::vector<uint8_t> expect = original;
  SetLe32(&expect[kMarkerAt + kOverlayMarkerSize], static_cast<uint32_t>(image.size()));
  EXPECT_TRUE(std::equal(expect.begin() + 0x200, expect.end(), image.begin() + 0x200));
  const ResourceTree reread = ReadResources(image, "l.exe");
  EXPECT_EQ(reread, after);
  // What the image held already stays where it was; only the version block is new data.
  EXPECT_EQ(reread.at(24).at(1).at(1033).rva, ReadResources(original, "l.exe").at(24).at(1).at(1033).rva);
  for (const auto& [type, names] : reread)
    for (const auto& [key, languages] : names)
      for (const auto& [language, data] : languages)
        EXPECT_EQ(data.rva >= 0x5000, type == ResourceKey(kResourceVersion)) << type.id << "/" << key.id;

  // Data read from the image but changed since is copied, not pointed at.
  std::vector<uint8_t> edited = original;
  ResourceTree changed = ReadResources(edited, "l.exe");
  changed.at(24).at(1).at(1033).bytes[0] ^= 1;
  AppendResourceSection(&edited, changed, "l.exe");
  EXPECT_EQ(ReadResources(edited, "l.exe"), changed);

  // Again on the finished image: the headers have room now and stay where they are.
  SetProductIdentity(&image, {"Q", "2", "", "", ""}, std::nullopt, "", "l.exe");
  EXPECT_EQ(GetLe32(&image[0x3C]), 0x40u);
  EXPECT_EQ(GetLe16(&image[pe + 6]), 5);
  EXPECT_EQ(GetLe32(&image[kMarkerAt + kOverlayMarkerSize]), image.size());
}

TEST(Resources, ImagesThatWouldGoWrongAreRefused) {
  struct Case {
    const char* says;
    std::function<void(std::vector<uint8_t>*)> spoil;
  } cases[] = {
      {"does not end with its last section", [](auto* i) { i->resize(i->size() + 0x200); }},
      {"not a multiple", [](auto* i) { i->push_back(0); }},
      {"is signed", [](auto* i) { SetLe32(&(*i)[kDirectories + 36], 8); }},
      {"no room for another section header",
       [](auto* i) { SetLe32(&(*i)[kDirectories + 88], 0x1F0); }},  // a bound-import table
      {"not a 32-bit PE image", [](auto* i) { SetLe16(&(*i)[kOptional], 0x20B); }},
      {"PE headers do not fit", [](auto* i) { SetLe16(&(*i)[kPe + 6], 200); }},
      {"resource directory outside", [](auto* i) { SetLe32(&(*i)[kDirectories + 16], 0x9000); }},
      {"a fourth level",  // the first type's table is the root again
       [](auto* i) { SetLe32(&(*i)[0x400 + 20], 0x80000000u); }},
      {"a fourth level", [](auto* i) {
         const uint32_t type = GetLe32(&(*i)[0x400 + 20]) & 0x7FFFFFFF;
         const uint32_t name = GetLe32(&(*i)[0x400 + type + 20]) & 0x7FFFFFFF;
         SetLe32(&(*i)[0x400 + name + 20], 0x80000000u);
       }},
      {"data outside the image's sections", [](auto* i) {
         const uint32_t type = GetLe32(&(*i)[0x400 + 20]) & 0x7FFFFFFF;
         const uint32_t name = GetLe32(&(*i)[0x400 + type + 20]) & 0x7FFFFFFF;
         const uint32_t leaf = GetLe32(&(*i)[0x400 + name + 20]);
         SetLe32(&(*i)[0x400 + leaf + 4], 0x10000);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<uint8_t> image = LauncherLike(SampleTree());
    c.spoil(&image);
    ExpectThrowsNaming([&] { SetProductIdentity(&image, {"P", "", "", "", ""}, std::nullopt, "", "l.exe"); },
                       "l.exe", c.says);
  }
}

TEST(Resources, FixedVersionTakesTheLeadingNumbers) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"1.2.3.4", 0x0001000200030004}, {"2.1-beta", 0x0002000100000000},
      {"10", 0x000A000000000000},       {"", 0},
      {"v1.0", 0},                       {"1.70000.3", 0x0001000000000000},
      {"1.2.3.4.5", 0x0001000200030004}, {"65535.0.0.65535", 0xFFFF00000000FFFF},
      {"1..2", 0x0001000000000000},      {"0000001.2", 0x0001000200000000},
  };
  for (const auto& [text, fixed] : cases) EXPECT_EQ(FixedVersion(text), fixed) << text;
}

TEST(Resources, VersionBlockCarriesTheGivenTextsOnly) {
  std::vector<uint8_t> block = VersionResource({"Tide Chart", "2.1", "", "Tide Chart Setup", ""});
  EXPECT_EQ(GetLe16(&block[0]), block.size());
  EXPECT_EQ(GetLe16(&block[2]), 52);                  // VS_FIXEDFILEINFO
  EXPECT_EQ(GetLe32(&block[40]), 0xFEEF04BDu);        // behind "VS_VERSION_INFO\0" and padding
  EXPECT_EQ(GetLe32(&block[48]), 0x00020001u);        // FileVersionMS
  auto has = [&block](const std::u16string& text) {
    std::vector<uint8_t> utf16;
    for (char16_t c : text) PutLe16(utf16, c);
    return std::search(block.begin(), block.end(), utf16.begin(), utf16.end()) != block.end();
  };
  EXPECT_TRUE(has(u"ProductName"));
  EXPECT_TRUE(has(u"Tide Chart Setup"));
  EXPECT_FALSE(has(u"CompanyName"));
  EXPECT_FALSE(has(u"LegalCopyright"));
  ExpectThrowsNaming([] { VersionResource({"a\xff", "", "", "", ""}); }, "ProductName", "not valid UTF-8");
  ExpectThrowsNaming([] { VersionResource({"", "", std::string("a\0b", 3), "", ""}); },
                     "CompanyName", "NUL");
}

// An .ico file: a 16x16 DIB image whose directory entry leaves planes and bits 0, and a PNG.
std::vector<uint8_t> IconFile() {
  std::vector<uint8_t> dib(40 + 64, 0x11), png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2};
  SetLe32(&dib[0], 40);
  SetLe16(&dib[12], 1);
  SetLe16(&dib[14], 4);
  std::vector<uint8_t> ico;
  PutLe16(ico, 0);
  PutLe16(ico, 1);
  PutLe16(ico, 2);
  const uint32_t first = 6 + 32;
  for (uint8_t b : {16, 16, 16, 0}) ico.push_back(b);
  PutLe32(ico, 0);
  PutLe32(ico, static_cast<uint32_t>(dib.size()));
  PutLe32(ico, first);
  for (uint8_t b : {0, 0, 0, 0}) ico.push_back(b);
  PutLe16(ico, 1);
  PutLe16(ico, 32);
  PutLe32(ico, static_cast<uint32_t>(png.size()));
  PutLe32(ico, first + static_cast<uint32_t>(dib.size()));
  ico.insert(ico.end(), dib.begin(), dib.end());
  ico.insert(ico.end(), png.begin(), png.end());
  return ico;
}

TEST(Resources, IconGroupTakesTheIconFilesImages) {
  ResourceTree tree = SampleTree();
  tree[kResourceGroupIcon][108].clear();
  tree[kResourceGroupIcon][108][0x407] = Group({1, 2});
  const std::vector<uint8_t> ico = IconFile();
  ReplaceIconGroup(&tree, 108, ico, "a.ico");

  // Icon 1 went with the old group, icon 2 stays (group 109 shows it); the new images take
  // numbers 1 and 3, in the old group's language.
  const auto& icons = tree[kResourceIcon];
  ASSERT_EQ(icons.size(), 3u);
  EXPECT_EQ(icons.at(2).at(1033).bytes, Data(8, 2).bytes);
  EXPECT_EQ(icons.at(1).at(0x407).bytes, std::vector<uint8_t>(ico.begin() + 38, ico.begin() + 38 + 104));
  EXPECT_EQ(icons.at(3).at(0x407).bytes, std::vector<uint8_t>(ico.end() - 10, ico.end()));
  std::vector<uint8_t> group = {0, 0, 1, 0, 2, 0,
                                16, 16, 16, 0, 1, 0, 4, 0, 104, 0, 0, 0, 1, 0,  // from the DIB
                                0, 0, 0, 0, 1, 0, 32, 0, 10, 0, 0, 0, 3, 0};
  ASSERT_EQ(tree[kResourceGroupIcon][108].size(), 1u);
  EXPECT_EQ(tree[kResourceGroupIcon][108].at(0x407).bytes, group);

  struct Case {
    const char* says;
    std::function<void(std::vector<uint8_t>*)> spoil;
  } cases[] = {
      {"not an icon file", [](auto* f) { (*f)[2] = 2; }},  // a cursor
      {"not an icon file", [](auto* f) { f->resize(4); }},
      {"holds no image", [](auto* f) { (*f)[4] = 0; }},
      {"ends inside its directory", [](auto* f) { f->resize(30); }},
      {"image 2 lies outside", [](auto* f) { f->pop_back(); }},
      {"image 1 is neither a DIB nor a PNG", [](auto* f) { (*f)[38] = 41; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<uint8_t> bad = IconFile();
    c.spoil(&bad);
    ResourceTree t = SampleTree();
    ExpectThrowsNaming([&] { ReplaceIconGroup(&t, 108, bad, "a.ico"); }, "a.ico", c.says);
  }
}

}  // namespace
