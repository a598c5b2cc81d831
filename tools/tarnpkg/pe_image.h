// Edits of a package's PE image that Windows reads: the execution level its manifest asks
// for, and the optional header's checksum over the whole file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The manifest's requestedExecutionLevel. The launcher's manifest asks for
// requireAdministrator and leaves room behind the attribute for the longest level, so that
// the image keeps its size, resources and overlay offset when the level changes.
enum class ExecutionLevel { kRequireAdministrator, kHighestAvailable, kAsInvoker };

// Rewrites the level in the launcher image `image` (no overlay yet), read from the file
// `name`. Throws InputError when the image does not hold the launcher's manifest attribute
// exactly once.
void SetExecutionLevel(std::vector<uint8_t>* image, ExecutionLevel level,
                       const std::string& name);

// The PE checksum of `file`, the whole file, overlay and certificate table included, with
// its own checksum field counted as zero: 16-bit words added with their carries folded back,
// plus the file's length. Throws InputError when `file` has no 32-bit PE header.
uint32_t PeChecksum(const std::vector<uint8_t>& file);

// The same checksum over a file given in pieces, in order, for a package too large to hold in
// memory: its front (which holds the PE headers) first, then the rest.
class PeChecksumStream {
 public:
  // `front`: the start of the file, holding its PE headers. Throws as PeChecksum does.
  explicit PeChecksumStream(const std::vector<uint8_t>& front);
  void Add(const uint8_t* data, size_t size);
  uint32_t Sum() const;            // of everything added, the file's length included
  size_t FieldOffset() const { return field_; }

 private:
  size_t field_;                   // file offset of the checksum field, counted as zero
  uint64_t position_ = 0, sum_ = 0;
};

// Whether `file` starts with a 32-bit PE image (a DOS header pointing at a PE32 header).
bool IsPe32Image(const std::vector<uint8_t>& file);

// Writes PeChecksum(*file) into the optional header. Any later edit of the file must set it
// again.
void SetPeChecksum(std::vector<uint8_t>* file);
