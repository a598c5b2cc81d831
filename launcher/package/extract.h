// Extraction of one package entry into a file or into memory, with CRC-32 check.
#pragma once

#include "launcher/abi/engine_interface.h"
#include "launcher/host/platform.h"
#include "launcher/inflate/decoder_state.h"
#include "launcher/inflate/hooks.h"

// The extractor's process-wide state: one extraction runs at a time (the engine's callbacks
// during an extraction may not start another).
struct ExtractorState {
  HFILE InputHandle;       // where RefillInput reads the current entry's stream
  HFILE OutputHandle;      // where FlushWindow writes in file mode
  int32_t EntryRemaining;  // bytes of the current stream not yet read
  uint32_t EntryCrc;       // CRC-32 of everything flushed for the current entry
  DiskPromptRoutine DiskPromptProc;  // engine's "DiskPrompt", or null until it is loaded
  // End of the memory block of the launcher's own memory extractions, or null (the engine's
  // extractions: no bound). Output past it is not copied and fails the entry.
  uint8_t* OutputMemoryLimit;
};

extern ExtractorState Extractor;

// Everything an extraction leaves behind, back to its state at load: the extractor's fields
// (no disk prompt, no memory bound) and the decoder's per-entry state. For programs that run
// many extractions in one process, each from a clean start; the launcher never needs it.
inline void ResetExtractor() {
  Extractor = ExtractorState{};
  ResetDecoder();
}

// inputHandle: positioned at the entry (-1 with entry records: continue at the recorded
// position after asking DiskPrompt); outputHandle: file mode target; storedSize: bytes the
// entry occupies; crcOut: receives the stored CRC-32 when the extraction ran to its end.
// Returns 0 or the decoder's code; the caller checks ExtractStatus and AbortFlag.
int32_t WINAPI ExtractEntry(HFILE inputHandle, HFILE outputHandle, uint32_t storedSize,
                            uint32_t* crcOut);
// RefillInput and FlushWindow (inflate/hooks.h) are defined in extract.cpp: the decoder reads
// the current entry through InputHandle and writes to OutputHandle, FileWriteProc or
// OutputMemory.
