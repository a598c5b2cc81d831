#include "tools/tarnpkg/package_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "launcher/package/byte_order.h"
#include "tools/tarnpkg/append_le.h"
#include "tools/tarnpkg/pe_image.h"
#include "tools/tarnpkg/portable_io.h"
#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

namespace {


struct Compressed {
  std::vector<uint8_t> stream;
  uint32_t crc = 0;
};

Compressed Compress(libdeflate_compressor* compressor, const std::vector<uint8_t>& data) {
  Compressed out;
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
  std::vector<Compressed> results(sources.size());
  uint64_t totalBytes = 0;
  for (const EntrySource* s : sources) totalBytes += s->data.size();

  std::atomic<size_t> next{0};
  std::mutex progressLock;
  size_t entriesDone = 0;
  uint64_t bytesDone = 0;
  std::exception_ptr failure;
  auto work = [&] {
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(12), libdeflate_free_compressor);
    for (size_t i; (i = next++) < sources.size();) {
      try {
        if (!compressor) throw InputError("out of memory for the compressor");
        results[i] = Compress(compressor.get(), sources[i]->data);
      } catch (...) {
        std::lock_guard<std::mutex> hold(progressLock);
        if (!failure) failure = std::current_exception();
        next = sources.size();
        return;
      }
      std::lock_guard<std::mutex> hold(progressLock);
      ++entriesDone;
      bytesDone += sources[i]->data.size();
      if (plan.progress) plan.progress(entriesDone, sources.size(), bytesDone, totalBytes);
    }
  };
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

namespace {

// Each worker holds libdeflate's level-12 compressor (9 MiB, measured with mallinfo2) and a
// piece in and out (4 MiB): four keep the spool's peak below 64 MiB with room to spare.
constexpr size_t kSpoolWorkers = 4;

// A piece of a file: the unit of work of the spool. A file of up to kSpoolPieceSize bytes
// is one piece.
struct Piece {
  size_t source;
  uint64_t offset;
  uint32_t length;
  bool first, last;
};

void ReadAt(int fd, uint8_t* out, uint32_t length, uint64_t offset, const std::string& path) {
  for (uint32_t done = 0; done < length;) {
    ssize_t n = pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputError(SystemFailure("read", path));
    if (n == 0) throw InputError(path + " became shorter while it was read");
    done += static_cast<uint32_t>(n);
  }
}

void WriteAll(int fd, const uint8_t* data, size_t length, const std::string& what) {
  for (size_t done = 0; done < length;) {
    ssize_t n = write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw InputError(SystemFailure("write", what));
    done += static_cast<size_t>(n);
  }
}

// Makes a complete DEFLATE stream from libdeflate continue into the next piece's stream:
// its last block loses BFINAL, and an empty stored block (3 header bits, padding to a byte,
// LEN 0, NLEN 0xFFFF) ends it on a byte boundary, where the next piece's first block
// begins. zlib's inflate, stopping at every block boundary (Z_BLOCK), tells where the last
// block's header and the stream's end lie: the bit position of a boundary is 8 * total_in
// less the unused bits of the last byte read (data_type & 7). The end is the last block's
// end-of-block code, not the byte boundary behind it: the next header must follow at once.
void ContinueStream(std::vector<uint8_t>& stream, uint8_t* scratch, size_t scratchSize) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw InputError("out of memory for zlib");
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  uint64_t lastBlock = 0, end = 0;
  for (;;) {
    z.next_out = scratch;
    z.avail_out = static_cast<uInt>(scratchSize);
    const int result = inflate(&z, Z_BLOCK);
    // At a block's end (128), 64 says whether the block just ended was the last one.
    const uint64_t at = 8 * uint64_t{z.total_in} - (z.data_type & 7);
    if ((z.data_type & 128) && (z.data_type & 64)) {
      end = at;
      break;
    }
    if (z.data_type & 128) lastBlock = at;
    if (result != Z_OK) {  // never: libdeflate wrote the stream
      inflateEnd(&z);
      throw InputError("libdeflate's stream does not decode");
    }
  }
  inflateEnd(&z);
  stream[lastBlock / 8] &= static_cast<uint8_t>(~(1u << (lastBlock % 8)));  // BFINAL = 0
  stream.resize((end + 3 + 7) / 8, 0);  // header 000 of a stored block, then padding
  for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) stream.push_back(b);
}

void PutRecordHeader(uint8_t* at, const BuiltEntry& e) {
  SetLe32(at, kRecordSignature);
  SetLe16(at + 4, kRecordVersion);
  SetLe16(at + 6, kRecordGeneralFlags);
  SetLe16(at + 8, kRecordMethodDeflate);
  SetLe16(at + 10, kRecordDosTime);
  SetLe16(at + 12, kRecordDosDate);
  SetLe32(at + 14, e.crc);
  SetLe32(at + 18, e.compressedSize);
  SetLe32(at + 22, e.uncompressedSize);
  SetLe16(at + 26, static_cast<uint16_t>(e.name.size()));
  SetLe16(at + 28, 0);  // no extra field: the extractor would not skip it
}

// An anonymous file in `directory` (or the temporary folder), gone when closed.
int OpenSpoolFile(const std::string& directory) {
  int fd = OpenAnonymousFile(directory);
  if (fd < 0) throw InputError(SystemFailure("create a temporary file in", directory));
  return fd;
}

}  // namespace

FileSpool::FileSpool(const std::vector<SpoolSource>& sources, bool records,
                     const std::string& directory, const Progress& progress)
    : records_(records) {
  // Every size is known and checked before the first byte is read.
  std::vector<Piece> pieces;
  uint64_t totalBytes = 0;
  entries_.resize(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    const SpoolSource& s = sources[i];
    struct stat st;
    if (stat(s.path.c_str(), &st) != 0) throw InputError(SystemFailure("open", s.path));
    if (!S_ISREG(st.st_mode)) throw InputError("cannot read " + s.path + ": not a regular file");
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size >= kMaxPackageSize)
      throw InputError(s.path + " is too large: " + std::to_string(size) +
                       " bytes; an entry must stay below 2 GiB");
    if (records && s.name.size() > 0xFFFF)
      throw InputError(s.path + ": the name is longer than 65,535 bytes");
    paths_.push_back(s.path);
    entries_[i].name = s.name;
    entries_[i].uncompressedSize = static_cast<uint32_t>(size);
    totalBytes += size;
    uint64_t offset = 0;
    do {
      uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kSpoolPieceSize, size - offset));
      pieces.push_back({i, offset, length, offset == 0, offset + length == size});
      offset += length;
    } while (offset < size);
  }
  fd_ = OpenSpoolFile(directory);

  // Workers take pieces in order and compress them side by side; each appends its piece
  // when every earlier piece is in (its turn), so a worker holds one piece at most.
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::condition_variable turnChanged;
  size_t turn = 0, filesDone = 0;
  uint64_t bytesDone = 0;
  bool failed = false;
  std::exception_ptr failure;
  auto append = [&](const Piece& p, std::vector<uint8_t>& stream, uint32_t crc) {
    BuiltEntry& e = entries_[p.source];
    const std::string& path = sources[p.source].path;
    if (p.first) {
      e.offset = static_cast<uint32_t>(std::min<uint64_t>(size_, kMaxPackageSize));
      e.crc = crc;
      if (records_) {
        std::vector<uint8_t> header(kRecordHeaderSize, 0);
        header.insert(header.end(), e.name.begin(), e.name.end());
        WriteAll(fd_, header.data(), header.size(), "the spool");
        size_ += header.size();
      }
    } else {
      e.crc = static_cast<uint32_t>(crc32_combine(e.crc, crc, p.length));
    }
    if (uint64_t{e.compressedSize} + stream.size() >= kMaxPackageSize)
      throw InputError(path + " compresses to more than 2 GiB; an entry must stay below that");
    WriteAll(fd_, stream.data(), stream.size(), "the spool");
    e.compressedSize += static_cast<uint32_t>(stream.size());
    size_ += stream.size();
    if (p.last) {
      if (records_) {
        uint8_t header[kRecordHeaderSize];
        PutRecordHeader(header, e);
        if (pwrite(fd_, header, sizeof header, e.offset) != static_cast<ssize_t>(sizeof header))
          throw InputError(SystemFailure("write", "the spool"));
      } else {
        uint8_t trailer[4];
        SetLe32(trailer, e.crc);
        WriteAll(fd_, trailer, sizeof trailer, "the spool");
        size_ += sizeof trailer;
      }
      e.storedSize = static_cast<uint32_t>(size_ - e.offset);
      ++filesDone;
    }
    if (size_ >= kMaxPackageSize)
      throw InputError("the package would reach 2 GiB at " + path + "; the launcher cannot read that far");
    bytesDone += p.length;
    if (progress) progress(filesDone, sources.size(), bytesDone, totalBytes);
  };
  auto work = [&] {
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(12), libdeflate_free_compressor);
    std::vector<uint8_t> input(kSpoolPieceSize), stream;
    int fd = -1;
    size_t fdSource = SIZE_MAX;
    try {
      if (!compressor) throw InputError("out of memory for the compressor");
      for (size_t i; (i = next++) < pieces.size();) {
        const Piece& p = pieces[i];
        const std::string& path = sources[p.source].path;
        if (fdSource != p.source) {
          if (fd >= 0) close(fd);
          fd = open(path.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC);
          if (fd < 0) throw InputError(SystemFailure("open", path));
          fdSource = p.source;
        }
        ReadAt(fd, input.data(), p.length, p.offset, path);
        uint8_t probe;
        if (p.last && pread(fd, &probe, 1, static_cast<off_t>(p.offset + p.length)) != 0)
          throw InputError(path + " grew while it was read");
        const uint32_t crc = libdeflate_crc32(0, input.data(), p.length);
        stream.resize(libdeflate_deflate_compress_bound(compressor.get(), p.length) + 8);
        size_t n = libdeflate_deflate_compress(compressor.get(), input.data(), p.length,
                                               stream.data(), stream.size());
        if (n == 0) throw InputError("libdeflate could not compress " + path);
        stream.resize(n);
        if (!p.last) ContinueStream(stream, input.data(), input.size());
        std::unique_lock<std::mutex> hold(lock);
        turnChanged.wait(hold, [&] { return turn == i || failed; });
        if (failed) break;
        append(p, stream, crc);
        ++turn;
        turnChanged.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!failed) failure = std::current_exception();
      failed = true;
      next = pieces.size();
      turnChanged.notify_all();
    }
    if (fd >= 0) close(fd);
  };
  const size_t workers = std::min<size_t>(
      {pieces.size(), kSpoolWorkers, std::max(1u, std::thread::hardware_concurrency())});
  std::vector<std::thread> threads;
  for (size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  if (failure) {
    close(fd_);
    fd_ = -1;
    std::rethrow_exception(failure);
  }
}

FileSpool::~FileSpool() {
  if (fd_ >= 0) close(fd_);
}

void WritePackage(const std::string& path, const BuiltPackage& package, const FileSpool* spool) {
  const std::string temporary = path + ".tarnpkg-part";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_CLOEXEC, 0644);
  if (fd < 0) throw InputError(SystemFailure("create", temporary));
  try {
    // BuildPackage set the checksum over package.bytes; the spooled entries behind them are
    // part of the file, so it is taken again over everything written and stored last.
    std::optional<PeChecksumStream> checksum;
    if (spool && IsPe32Image(package.bytes)) checksum.emplace(package.bytes);
    if (checksum) checksum->Add(package.bytes.data(), package.bytes.size());
    WriteAll(fd, package.bytes.data(), package.bytes.size(), path);
    std::vector<uint8_t> buffer(spool ? 1u << 20 : 0);
    for (uint64_t done = 0; spool && done < spool->size();) {
      uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), spool->size() - done));
      ReadAt(spool->fd(), buffer.data(), length, done, "the spool");
      if (checksum) checksum->Add(buffer.data(), length);
      WriteAll(fd, buffer.data(), length, path);
      done += length;
    }
    if (checksum) {
      uint8_t sum[4];
      SetLe32(sum, checksum->Sum());
      if (pwrite(fd, sum, 4, static_cast<off_t>(checksum->FieldOffset())) != 4)
        throw InputError(SystemFailure("write", path));
    }
    if (close(fd) != 0) {
      fd = -1;
      throw InputError(SystemFailure("write", path));
    }
    fd = -1;
    if (ReplaceWith(temporary.c_str(), path.c_str()) != 0) throw InputError(SystemFailure("write", path));
  } catch (...) {
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    throw;
  }
}

long FindOverlayMarker(const std::vector<uint8_t>& image) {
  long first = NextOverlayMarker(image.data(), image.size(), 0);
  if (first < 0) return -1;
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
    uint64_t overhead = records ? uint64_t{kRecordHeaderSize} + built.name.size()
                                : uint64_t{kRawTrailerSize};
    uint64_t stored = c.stream.size() + overhead;
    position += stored;
    if (position > kMaxPackageSize)
      throw InputError("the package would reach 2 GiB at " + Describe(*sources[i], i) +
                       "; the launcher cannot read that far");
    built.storedSize = static_cast<uint32_t>(stored);
    if (records) {
      uint8_t head[kRecordHeaderSize];
      WriteRecordHead(head, built.crc, built.compressedSize, built.uncompressedSize,
                      static_cast<uint16_t>(built.name.size()));
      entries.insert(entries.end(), head, head + sizeof head);
#include "tools/tarnpkg/file_io.h"
      entries.insert(entries.end(), built.name.begin(), built.name.end());
      entries.insert(entries.end(), c.stream.begin(), c.stream.end());
    } else {
      entries.insert(entries.end(), c.stream.begin(), c.stream.end());
      PutLe32(entries, built.crc);
    }
    package.entries.push_back(built);
  }
  if (const FileSpool* spool = plan.spooled) {
    if (spool->records() != records)
      throw InputError("the spooled entries are not in the layout the header names");
    for (size_t i = 0; i < spool->entries().size(); ++i) {
      BuiltEntry built = spool->entries()[i];
      built.offset = static_cast<uint32_t>(std::min<uint64_t>(position, kMaxPackageSize));
      position += built.storedSize;
      if (position > kMaxPackageSize)
        throw InputError("the package would reach 2 GiB at " + spool->path(i) +
                         "; the launcher cannot read that far");
      package.entries.push_back(built);
    }
  }

  uint32_t sizes[kEntrySizeCount] = {};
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
  sizes[kSizePackageFile] = plan.sizeCheck ? static_cast<uint32_t>(position) : 0;

  uint8_t header[kHeaderFixedSize] = {};
  SetLe32(&header[kHeaderFlags], plan.header.flags);
  for (int i = 0; i < 6; ++i)
    SetLe16(&header[kHeaderGradient + 2 * i], static_cast<uint16_t>(plan.header.gradient[i]));
  std::memcpy(&header[kHeaderAuxData], plan.header.auxData, 8);
  for (int i = 0; i < kEntrySizeCount; ++i) SetLe32(&header[kHeaderEntrySizes + 4 * i], sizes[i]);
  header[kHeaderFontCharSet] = plan.header.fontCharSet;
  header[kHeaderFontPointSize] = plan.header.fontPointSize;
  header[kHeaderDisplayTextLength] = static_cast<uint8_t>(displayText.size());

  package.bytes.reserve(position - (plan.spooled ? plan.spooled->size() : 0));
  package.bytes.insert(package.bytes.end(), header, header + sizeof header);
  package.bytes.insert(package.bytes.end(), displayText.begin(), displayText.end());
  package.bytes.insert(package.bytes.end(), entries.begin(), entries.end());
  // Last, over the finished file (a launcher image without PE headers is a test's stand-in).
  if (IsPe32Image(package.bytes)) SetPeChecksum(&package.bytes);
  return package;
}
