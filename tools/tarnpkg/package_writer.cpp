/*
 * Assembles a whole package in memory. BuildPackage takes a checked copy of the launcher, encodes
 * the display texts, gathers the entries in package order and has CompressAll compress them on
 * several threads. It then lays them out one after another, and only after that fills in the
 * header, because the header stores sizes that the layout yields. The parts are joined as
 * launcher, header, texts and entries. Input found unfit on the way is thrown as InputError, so no
 * partial package is returned.
 */
#include "tools/tarnpkg/package_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/tarnpkg/byte_order.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace {


struct Compressed {
  std::vector<uint8_t> stream;
  // Taken over the uncompressed data, not the stream.
  uint32_t crc = 0;
};

Compressed Compress(libdeflate_compressor* compressor, const std::vector<uint8_t>& data) {
  Compressed out;
  // Sized for the worst case, then cut to the length the compressor reports; a return of 0 is
  // libdeflate's sign of failure.
  out.stream.resize(libdeflate_deflate_compress_bound(compressor, data.size()));
  size_t n = libdeflate_deflate_compress(compressor, data.data(), data.size(),
                                         out.stream.data(), out.stream.size());
  if (n == 0) throw InputError("libdeflate could not compress an entry");
  out.stream.resize(n);
  out.crc = libdeflate_crc32(0, data.data(), data.size());
  return out;
}

// Compresses every source, spreading the entries over the machine's cores; each result
// depends on its own input only, so the order of work does not change a byte.
std::vector<Compressed> CompressAll(const std::vector<const EntrySource*>& sources,
                                    const PackageSpec& plan) {
  // One slot per source, allocated up front: workers write to different slots, so the results need
  // no lock and keep the source order.
  std::vector<Compressed> results(sources.size());
  uint64_t totalBytes = 0;
  for (const EntrySource* s : sources) totalBytes += s->data.size();

  std::atomic<size_t> next{0};
  std::mutex progressLock;
  size_t entriesDone = 0;
  uint64_t bytesDone = 0;
  std::exception_ptr failure;
  auto work = [&] {
    // Each worker has its own compressor, since libdeflate does not allow one to be used by
    // several threads at once.
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(12), libdeflate_free_compressor);
    for (size_t i; (i = next++) < sources.size();) {
      try {
        if (!compressor) throw InputError("out of memory for the compressor");
        results[i] = Compress(compressor.get(), sources[i]->data);
      } catch (...) {
        // An exception leaving a thread would end the process, so the first one is kept for the
        // caller. Moving `next` to the end stops the other workers from taking more entries; those
        // they have begun are finished.
        std::lock_guard<std::mutex> hold(progressLock);
        if (!failure) failure = std::current_exception();
        next = sources.size();
        return;
      }
      std::lock_guard<std::mutex> hold(progressLock);
      ++entriesDone;
      bytesDone += sources[i]->data.size();
      // Called under the lock, from whichever worker finished, so calls do not overlap and the
      // counts only grow.
      if (plan.progress) plan.progress(entriesDone, sources.size(), bytesDone, totalBytes);
    }
  };
  // hardware_concurrency() may return 0, hence the minimum of 1. The calling thread is a worker
  // too: 4 entries on 8 cores give 4 workers and 3 new threads.
  size_t workers = std::min<size_t>(sources.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return results;
}

// The launcher's built-in overlay offset must name the first byte behind its image. An
// image whose offset was never written (0) gets its own size in the package's copy.
std::vector<uint8_t> CheckedLauncher(const std::vector<uint8_t>& image) {
  long at = FindOverlayMarker(image);
  if (at == -1) throw InputError("the launcher image has no overlay offset marker");
  if (at == -2) throw InputError("the launcher image has more than one overlay offset marker");
  if (image.size() > kMaxPackageSize) throw InputError("the launcher image is too large");
  std::vector<uint8_t> copy = image;
  uint8_t* field = &copy[static_cast<size_t>(at) + sizeof kOverlayMarkerBytes];
  uint32_t offset = GetLe32(field);
  // For an image of 15000 bytes, a stored 0 becomes 15000, 15000 is kept and 14990 is refused. The
  // change goes into the copy, and the image keeps its length.
  if (offset == 0) {
    SetLe32(field, static_cast<uint32_t>(copy.size()));
  } else if (offset != copy.size()) {
    throw InputError("the launcher's built-in overlay offset is " + std::to_string(offset) +
                     " but its image is " + std::to_string(copy.size()) +
                     " bytes: it would not find the package's overlay");
  }
  return copy;
}

std::string Describe(const EntrySource& source, size_t index) {
  return "entry " + std::to_string(index) + (source.name.empty() ? "" : " (" + source.name + ")");
}

}  // namespace

long FindOverlayMarker(const std::vector<uint8_t>& image) {
  long first = NextOverlayMarker(image.data(), image.size(), 0);
  if (first < 0) return -1;
  // Searching on from one byte past the first hit finds a second marker, which would leave open
  // which offset field counts.
  if (NextOverlayMarker(image.data(), image.size(), static_cast<size_t>(first) + 1) >= 0) return -2;
  return first;
}

std::vector<uint8_t> EncodeDisplayText(const HeaderFields& fields) {
  std::vector<uint8_t> text;
  const std::pair<const std::string*, const char*> texts[] = {
      {&fields.fontFace, "the font face"}, {&fields.title, "the title"}, {&fields.status, "the status text"}};
  for (const auto& [s, what] : texts) {
    if (s->find('\0') != std::string::npos)
      throw InputError("display texts cannot contain a NUL character");
    std::string stored = ToCodePage(*s, fields.codePage, what);
    text.insert(text.end(), stored.begin(), stored.end());
    text.push_back(0);
  }
  // The length field in the header is one byte. The limit counts encoded bytes: the default texts
  // take 14 + 6 + 41 = 61 with their terminators.
  if (text.size() > 255)
    throw InputError("font face, title and status text take " + std::to_string(text.size()) +
                     " bytes with their terminators; the header holds at most 255");
  return text;
}

BuiltPackage BuildPackage(const PackageSpec& plan) {
  BuiltPackage package;
  package.bytes = CheckedLauncher(plan.launcher);
  package.overlayOffset = static_cast<uint32_t>(package.bytes.size());
  const std::vector<uint8_t> displayText = EncodeDisplayText(plan.header);
  const bool records = (plan.header.flags & kFlagEntryRecords) != 0;

  std::vector<const EntrySource*> sources;
  // An empty source holds the bitmap's place, so that script and engine keep indexes 1 and 2. It
  // must live as long as `sources`, which stores pointers.
  const EntrySource noBitmap;
  sources.push_back(plan.bitmap ? &*plan.bitmap : &noBitmap);
  sources.push_back(&plan.script);
  sources.push_back(&plan.engine);
  for (const EntrySource& e : plan.further) sources.push_back(&e);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i]->data.size() >= kMaxPackageSize)
      throw InputError(Describe(*sources[i], i) + " is too large: an entry must stay below 2 GiB");
    if (records && sources[i]->name.size() > 0xFFFF)
      throw InputError(Describe(*sources[i], i) + ": the name is longer than 65,535 bytes");
  }
  std::vector<Compressed> compressed = CompressAll(sources, plan);

  // Lay the entries out behind the header.
  std::vector<uint8_t> entries;
  // With a 15000-byte launcher and 61 bytes of text, the first entry starts at 15000 + 92 + 61 =
  // 15153.
  uint64_t position = uint64_t{package.overlayOffset} + kHeaderFixedSize + displayText.size();
  for (size_t i = 0; i < sources.size(); ++i) {
    BuiltEntry built;
    built.name = sources[i]->name;
    built.offset = static_cast<uint32_t>(std::min<uint64_t>(position, kMaxPackageSize));
    built.uncompressedSize = static_cast<uint32_t>(sources[i]->data.size());
    if (i == 0 && !plan.bitmap) {  // no bitmap: stored size 0, not a byte in the package
      package.entries.push_back(built);
      continue;
    }
    const Compressed& c = compressed[i];
    built.crc = c.crc;
    built.compressedSize = static_cast<uint32_t>(std::min<size_t>(c.stream.size(), kMaxPackageSize));
    // A 500-byte stream with a 10-byte name takes 540 bytes as a record and 504 as a raw entry,
    // which leaves out the name and has its CRC behind the stream.
    uint64_t overhead = records ? uint64_t{kRecordHeaderSize} + built.name.size()
                                : uint64_t{kRawTrailerSize};
    uint64_t stored = c.stream.size() + overhead;
    position += stored;
    // `position` is now the end of this entry, so the test covers the package up to here and makes
    // the narrowing to 32 bits below lossless.
    if (position > kMaxPackageSize)
      throw InputError("the package would reach 2 GiB at " + Describe(*sources[i], i) +
                       "; the launcher cannot read that far");
    built.storedSize = static_cast<uint32_t>(stored);
    if (records) {
      uint8_t head[kRecordHeaderSize];
      WriteRecordHead(head, built.crc, built.compressedSize, built.uncompressedSize,
                      static_cast<uint16_t>(built.name.size()));
      entries.insert(entries.end(), head, head + sizeof head);
      entries.insert(entries.end(), built.name.begin(), built.name.end());
      entries.insert(entries.end(), c.stream.begin(), c.stream.end());
    } else {
      entries.insert(entries.end(), c.stream.begin(), c.stream.end());
      PutLe32(entries, built.crc);
    }
    package.entries.push_back(built);
  }

  uint32_t sizes[kEntrySizeCount] = {};
  // Engine values go in first, and the writer's own sizes then overwrite theirs. Values for the
  // fourth entry's two fields survive only when there is no fourth entry.
  for (int i = 0; i < kEntrySizeCount; ++i)
    if (plan.header.engineSizes[i]) sizes[i] = *plan.header.engineSizes[i];
  const std::vector<BuiltEntry>& e = package.entries;
  sizes[kSizeBitmapStored] = e[0].storedSize;
  sizes[kSizeBitmapUncompressed] = e[0].uncompressedSize;
  sizes[kSizeScriptUncompressed] = e[1].uncompressedSize;
  sizes[kSizeScriptStored] = e[1].storedSize;
  sizes[kSizeEngineStored] = e[2].storedSize;
  if (e.size() > 3) {
    sizes[kSizeFourthStored] = e[3].storedSize;
    sizes[kSizeFourthUncompressed] = e[3].uncompressedSize;
  }
  // After the loop `position` is the end of the last entry, so it equals the package's size. A 0
  // means no check; WalkPackage then walks to the end of the file.
  sizes[kSizePackageFile] = plan.sizeCheck ? static_cast<uint32_t>(position) : 0;

  uint8_t header[kHeaderFixedSize] = {};
  SetLe32(&header[kHeaderFlags], plan.header.flags);
  // The cast keeps the two's complement bits: -255 is stored as 0xFF01.
  for (int i = 0; i < 6; ++i)
    SetLe16(&header[kHeaderGradient + 2 * i], static_cast<uint16_t>(plan.header.gradient[i]));
  std::memcpy(&header[kHeaderAuxData], plan.header.auxData, 8);
  for (int i = 0; i < kEntrySizeCount; ++i) SetLe32(&header[kHeaderEntrySizes + 4 * i], sizes[i]);
  header[kHeaderFontCharSet] = plan.header.fontCharSet;
  header[kHeaderFontPointSize] = plan.header.fontPointSize;
  header[kHeaderDisplayTextLength] = static_cast<uint8_t>(displayText.size());

  package.bytes.reserve(position);
  package.bytes.insert(package.bytes.end(), header, header + sizeof header);
  package.bytes.insert(package.bytes.end(), displayText.begin(), displayText.end());
  package.bytes.insert(package.bytes.end(), entries.begin(), entries.end());
  return package;
}
