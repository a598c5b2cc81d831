// Placeholder until engine loading lands.
#include "launcher/startup/engine.h"
void RestrictDllSearchPath() {}
HFILE ExtractEngine(char* enginePath) { enginePath[0] = 0; return HFILE_ERROR; }
int RunEngine(char*, HFILE, char*, int32_t*, char*, void*, uint32_t*) { return 0; }
