// The launcher's own start-up sequence (RunStartupSequence) run on the host: overlay header,
// bitmap and script into memory blocks, the package size check, the engine into a file, each
// through the real ExtractEntry. This harness supplies what the launcher's upper layers do
// there: the windows' step reads what the painter reads of the bitmap and the display text,
// and the engine's file is the one given. Every global memory block of the run ends right in
// front of an inaccessible page, so any access past one faults, and no block may be larger
// than a 32-bit process could have. Each extraction is checked for reading past its entry.
// Shared by the package fuzz target and the bad-package runner.
#pragma once

#include <cstdint>

#include "launcher/package/startup_sequence.h"

// The runner's name for each result the harness can meet: "engine-ready", "header-short",
// "no-block", "size-mismatch", "extract-failed".
const char* StartupResultName(StartupResult result);

struct LauncherPathResult {
  StartupResult result = kStartupHeaderShort;
  uint8_t extractStatus = 0;   // ExtractStatus at the end of the sequence
  bool bitmapPaintable = false;// CheckBitmap accepted the bitmap block
  int64_t engineBytes = -1;    // size of the engine file when it was written
};

// Largest memory block the harness grants. A 32-bit process may not find room for a larger
// one either, and larger blocks run no other code: every size a header can give above this,
// up to the 4 GiB that wraps, is refused as the launcher refuses a block it cannot have.
constexpr uint64_t kLargestBlock = 64ull << 20;

// Runs the launcher's start-up sequence for the package open as packageFd, overlay at
// overlayOffset, writing the engine entry into engineFd (truncated first). Needs nothing else
// set up; leaves no memory behind (the decoder's buffers, the table arena and the bitmap and
// script blocks included).
LauncherPathResult RunLauncherPath(int packageFd, uint32_t overlayOffset, int engineFd);

// What an engine may do next, after RunLauncherPath gave kEngineReady (the header is still in
// the shared state block and the package file stands behind the engine entry): extract every further entry of the package into outputFd (file
// mode, flags cleared before each as an engine does). With entry records the stored sizes come
// from each record's compressed-size field; with raw entries the rest of the file is one entry.
// When disk prompts are on, DiskPrompt answers "readable again" and records go through the
// continue-at-recorded-position road (input handle -1). At most maxEntries are extracted.
void RunEngineExtractions(int packageFd, int outputFd, bool diskPrompts, int maxEntries);
