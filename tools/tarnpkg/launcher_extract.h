// Runs entries through the launcher's own extractor: ExtractEntry with its refills, the
// decoder, FlushWindow and the CRC, exactly as the launcher and its engines call it. Output
// leaves through FileWriteProc, which points at a host routine feeding an EntryOutput.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/host/platform.h"

class EntryOutput {
 public:
  virtual ~EntryOutput() = default;
  // false: the bytes could not be written; failure() then says why.
  virtual bool Write(const uint8_t* data, uint32_t count) = 0;
  virtual std::string failure() const { return "the output refused bytes"; }
};

struct ExtractOutcome {
  int32_t result = 0;        // ExtractEntry's result: 0 or the decoder's code
  uint8_t status = 0;        // ExtractStatus afterwards
  bool aborted = false;      // AbortFlag afterwards
  uint32_t storedCrc = 0;    // what crcOut received (the entry's stored CRC-32)
  uint32_t computedCrc = 0;  // EntryCrc: CRC-32 of every byte flushed
  uint64_t written = 0;      // bytes flushed to the output
  bool overLimit = false;    // the stream inflated past the limit and was stopped
  bool outputFailed = false; // the output refused bytes
  int64_t endPosition = -1;  // the package file's position afterwards
};

// Holds the launcher's working buffers and the shared state the extractor reads, for one
// run of extractions. One at a time: the extractor's state is process-wide.
class LauncherExtractor {
 public:
  explicit LauncherExtractor(uint32_t headerFlags);
  ~LauncherExtractor();
  LauncherExtractor(const LauncherExtractor&) = delete;
  LauncherExtractor& operator=(const LauncherExtractor&) = delete;

  // Extracts the entry of storedSize bytes at file's current position in file mode, with
  // AbortFlag and ExtractStatus cleared first. Output past `limit` bytes is not passed on:
  // the write comes up short, which stops the extraction (overLimit).
  ExtractOutcome Extract(HFILE file, uint32_t storedSize, uint64_t limit, EntryOutput* output);
  // Hands the bytes still in the window to the output, as the final flush would, and updates
  // the outcome's counts: after a failed stream they are what the decoder produced last.
  void FlushRemainder(ExtractOutcome* outcome);
};

// The most a DEFLATE stream of `streamBytes` bytes can inflate to (258 bytes for every two
// bits, and some slack): more output means the decoder is not reading the stream.
uint64_t InflateBound(uint64_t streamBytes);
