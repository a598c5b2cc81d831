// Extraction outputs: a file (or standard output for "-"), or a block of memory.
#pragma once

#include <string>
#include <vector>

#include "tools/tarnpkg/launcher_extract.h"

class OutputFile : public EntryOutput {
 public:
  // Throws InputError when the file cannot be created.
  explicit OutputFile(const std::string& path);
  ~OutputFile() override;
  bool Write(const uint8_t* data, uint32_t count) override;
  std::string failure() const override { return failure_; }
  // Closes the file; throws InputError when the last writes fail there.
  void Finish();
  // Closes and deletes the file.
  void Discard();

 private:
  std::string path_;
  int fd_;
  std::string failure_;
};

// Keeps an entry's bytes in memory.
class MemoryOutput : public EntryOutput {
 public:
  bool Write(const uint8_t* data, uint32_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    return true;
  }
  std::vector<uint8_t> bytes;
};
