// An extraction output that writes a file (or standard output for "-"), created on demand.
#pragma once

#include <string>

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
