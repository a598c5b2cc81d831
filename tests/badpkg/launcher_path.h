// The launcher's own road through a package, run on the host: overlay header, bitmap and
// script into memory blocks bounded as the launcher bounds them, the package size check, the
// engine into a file, each through the real ExtractEntry, in the order and with the verdicts
// of the launcher's start-up. What the painter reads of the bitmap and the display text is
// read too. The memory blocks sit against inaccessible pages, so any access past them faults.
// Shared by the package fuzz target and the bad-package runner.
#pragma once

#include <cstdint>

// How the launcher's run ends for a package (what a user sees).
enum class LauncherVerdict {
  kEngineReady,   // the engine file was written without a failure: the engine is loaded next
  kHeaderShort,   // the file ends inside the overlay header: "(CRC)", exit code 1
  kNoBlock,       // a memory block the header asks for cannot exist: "(CRC)", exit code 1
  kSizeMismatch,  // shorter than the header's package size: "(CRC)", exit code 0
  kExtractFailed, // an extraction set ExtractStatus: "(CRC)", exit code 1
};

const char* VerdictName(LauncherVerdict verdict);

struct LauncherPathResult {
  LauncherVerdict verdict = LauncherVerdict::kHeaderShort;
  uint8_t extractStatus = 0;   // ExtractStatus after the last extraction run
  int32_t lastResult = 0;      // ExtractEntry's result of the last extraction run
  bool bitmapPaintable = false;// CheckBitmap accepted the bitmap block
  int64_t engineBytes = -1;    // size of the engine file when it was written
};

// Largest memory block the harness grants. A 32-bit process may not find room for a larger
// one either, and larger blocks run no other code: every size a header can give above this,
// up to the 4 GiB that wraps, is refused as the launcher refuses a block it cannot have.
constexpr uint64_t kLargestBlock = 64ull << 20;

// Runs the launcher's steps for the package open as packageFd, overlay at overlayOffset,
// writing the engine entry into engineFd (truncated first). Needs nothing else set up; leaves
// no memory behind (the decoder's buffers and table arena included).
LauncherPathResult RunLauncherPath(int packageFd, uint32_t overlayOffset, int engineFd);

// What an engine may do next, after RunLauncherPath gave kEngineReady (the header is still in
// the shared state block and the package file stands behind the engine entry): extract every further entry of the package into outputFd (file
// mode, flags cleared before each as an engine does). With entry records the stored sizes come
// from each record's compressed-size field; with raw entries the rest of the file is one entry.
// When disk prompts are on, DiskPrompt answers "readable again" and records go through the
// continue-at-recorded-position road (input handle -1). At most maxEntries are extracted.
void RunEngineExtractions(int packageFd, int outputFd, bool diskPrompts, int maxEntries);
