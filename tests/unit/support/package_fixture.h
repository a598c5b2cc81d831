// Small packages for the tests of the package format, the launcher's extractor and tarnpkg:
// a stand-in launcher image, .bmp files, test data and a scratch directory. Header-only, so
// that every test binary that wants it just includes it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/package/byte_order.h"
#include "launcher/package/overlay_header.h"
#include "tools/tarnpkg/package_writer.h"

namespace fixture {

// A launcher image of `size` bytes whose built-in overlay offset is stamped with its size,
// as the real build does. Nothing in the tests executes it.
inline std::vector<uint8_t> FakeLauncher(size_t size = 256) {
  std::vector<uint8_t> image(size, 0xCC);
  image[0] = 'M';
  image[1] = 'Z';
  std::memcpy(&image[64], kOverlayMarkerBytes, kOverlayMarkerSize);
  SetLe32(&image[64 + kOverlayMarkerSize], static_cast<uint32_t>(size));
  return image;
}

// A .bmp file: BITMAPFILEHEADER, BITMAPINFOHEADER, a full colour table for <= 8 bits, and
// `gap` bytes between the table and the pixel rows (named by bfOffBits).
inline std::vector<uint8_t> BmpFile(int32_t width, int32_t height, uint16_t bits, uint32_t gap = 0) {
  auto le = [](std::vector<uint8_t>& v, uint32_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  const uint32_t colours = bits <= 8 ? 1u << bits : 0;
  const uint32_t stride = ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4;
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  const uint32_t pixelsAt = 14 + 40 + 4 * colours + gap;
  std::vector<uint8_t> f;
  f.push_back('B');
  f.push_back('M');
  le(f, pixelsAt + stride * rows, 4);
  le(f, 0, 4);
  le(f, pixelsAt, 4);
  le(f, 40, 4);
  le(f, static_cast<uint32_t>(width), 4);
  le(f, static_cast<uint32_t>(height), 4);
  le(f, 1, 2);
  le(f, bits, 2);
  le(f, 0, 4);  // BI_RGB
  le(f, stride * rows, 4);
  le(f, 2835, 4);
  le(f, 2835, 4);
  le(f, colours, 4);
  le(f, 0, 4);
  for (uint32_t i = 0; i < colours; ++i) le(f, (i * 0x010203u) & 0xFFFFFF, 4);
  f.insert(f.end(), gap, 0xEE);
  for (uint32_t i = 0; i < stride * rows; ++i) f.push_back(static_cast<uint8_t>(i * 7 + 3));
  return f;
}

// Deterministic data that compresses about as well as program files do: runs of text-like
// repeats mixed with noise. `seed` picks the sequence.
inline std::vector<uint8_t> MixedBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out;
  out.reserve(size);
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  while (out.size() < size) {
    uint32_t r = next();
    size_t run = 1 + (r >> 8) % 64;
    if (r & 1) {
      for (size_t i = 0; i < run && out.size() < size; ++i) out.push_back(static_cast<uint8_t>(next()));
    } else if (out.size() > 300) {
      size_t from = out.size() - 1 - (r >> 16) % 300;
      for (size_t i = 0; i < run && out.size() < size; ++i) out.push_back(out[from + i]);
    } else {
      for (size_t i = 0; i < run && out.size() < size; ++i) out.push_back("setup files "[i % 12]);
    }
  }
  return out;
}

// The small package most tests start from: a bitmap, a script, an engine and two further
// entries (one empty, one without a name).
inline PackageSpec SmallSpec(bool entryRecords) {
  PackageSpec plan;
  plan.launcher = FakeLauncher();
  if (!entryRecords) plan.header.flags &= ~kFlagEntryRecords;
  std::vector<uint8_t> bmp = BmpFile(8, 4, 4);
  plan.bitmap = EntrySource{"splash.bmp", std::vector<uint8_t>(bmp.begin() + 14, bmp.end())};
  plan.script = EntrySource{"", MixedBytes(700, 1)};
  plan.engine = EntrySource{"TARN0001.DLL", MixedBytes(3000, 2)};
  plan.further.push_back(EntrySource{"empty.txt", {}});
  plan.further.push_back(EntrySource{"", MixedBytes(1500, 3)});
  return plan;
}

// A scratch directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/tarn-test-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    path_ = name;
  }
  ~TempDir() { Remove(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  static void Remove(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
          if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) Remove(path + "/" + e->d_name);
        closedir(d);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace fixture
