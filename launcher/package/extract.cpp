// Placeholder until the extractor lands.
#include "launcher/package/extract.h"
HFILE InputHandle, OutputHandle;
int32_t EntryRemaining;
uint32_t EntryCrc;
DiskPromptRoutine DiskPromptProc;
uint8_t* OutputMemoryLimit;
int32_t WINAPI ExtractEntry(HFILE, HFILE, uint32_t, uint32_t*) { return 0; }
int RefillInput() { return -1; }
void FlushWindow() {}
