// Extraction of one package entry into a file or into memory, with CRC-32 check.
#pragma once

#include "launcher/host/platform.h"
#include "launcher/startup/engine_interface.h"

extern HFILE InputHandle;       // where RefillInput reads the current entry's stream
extern HFILE OutputHandle;      // where FlushWindow writes in file mode
extern int32_t EntryRemaining;  // bytes of the current stream not yet read
extern uint32_t EntryCrc;       // CRC-32 of everything flushed for the current entry
extern DiskPromptRoutine DiskPromptProc;  // engine's "DiskPrompt", or null
// End of the memory block of the launcher's own memory extractions, or null (the engine's
// extractions: no bound). Output past it is not copied and fails the entry.
extern uint8_t* OutputMemoryLimit;

// inputHandle: positioned at the entry (-1 with entry records: continue at the recorded
// position after asking DiskPrompt); outputHandle: file mode target; storedSize: bytes the
// entry occupies; crcOut: receives the stored CRC-32 when the extraction ran to its end.
// Returns 0 or the decoder's code; the caller checks ExtractStatus and AbortFlag.
int32_t WINAPI ExtractEntry(HFILE inputHandle, HFILE outputHandle, uint32_t storedSize,
                            uint32_t* crcOut);
// The next input byte after refilling InputBuffer, or -1 (taken by the decoder as 0xFF).
int RefillInput();
// Hands the first WindowPos bytes of Window to the output and leaves WindowPos at 0.
void FlushWindow();
