// The shared state block as the probe sees it: raw bytes at fixed offsets. The probe never
// uses the launcher's struct, so that a field the launcher put in the wrong place shows up as
// a wrong value in the report instead of being read from the same wrong place.
#pragma once

#include <stdint.h>

// Reports every field of the block at address block, each key prefixed by prefix.
void ReportFields(const uint8_t* block, const char* prefix);

// Writes value into the field called name (its width; "EntrySizes.3", "Gradient.5" name an
// element). Returns 0 when there is no such field.
int SetField(uint8_t* block, const char* name, uint32_t value);

// Reads 1, 2 or 4 bytes little-endian at offset.
uint32_t ReadField(const uint8_t* block, uint32_t offset, uint32_t width);

// Offsets the probe itself works with.
enum {
  kOwnerWindow = 0,
  kStatusWindow = 4,
  kPackageReadPos = 12,
  kSeekBias = 16,
  kFlaggedWrittenBytes = 24,
  kWrittenBytes = 28,
  kPackageHandle = 32,
  kAbortFlag = 36,
  kExtractStatus = 40,
  kTimerPending = 52,
  kSplashPending = 60,
  kEntrySizes = 84,
  kGradient = 224,
  kScriptMemory = 164,
  kBitmapMemory = 172,
  kOutputMemory = 176,
  kPackagePath = 180,
  kExtractEntryProc = 184,
  kCrcUpdateProc = 188,
  kFileWriteProc = 208,
  kBlockSize = 240,
};
