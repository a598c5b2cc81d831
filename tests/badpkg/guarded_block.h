// Memory blocks whose last byte sits right in front of an inaccessible page, so that a read or
// write one byte past the end faults at once, in any build (AddressSanitizer or not).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class GuardedBlock {
 public:
  GuardedBlock() = default;
  // size bytes, zero-filled; size may be 0 (data() then points at the guard page itself).
  explicit GuardedBlock(size_t size) { Allocate(size); }
  ~GuardedBlock() { Release(); }
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;

  // Replaces the block; false when the address space cannot be had.
  bool Allocate(size_t size) {
    Release();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (size + page - 1) / page * page;
    // Reserved lazily: a block as large as a header may ask for costs only what is touched.
    void* base = mmap(nullptr, body + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return false;
    if (mprotect(static_cast<uint8_t*>(base) + body, page, PROT_NONE) != 0) abort();
    base_ = static_cast<uint8_t*>(base);
    mapped_ = body + page;
    data_ = base_ + body - size;
    size_ = size;
    return true;
  }

  void Release() {
    if (base_) munmap(base_, mapped_);
    base_ = data_ = nullptr;
    mapped_ = size_ = 0;
  }

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t* end() const { return data_ + size_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t mapped_ = 0;
  size_t size_ = 0;
};
