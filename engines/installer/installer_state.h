// Process-wide state of the installer engine, set up by TarnMain before anything else runs.
#pragma once

#include "launcher/abi/shared_state.h"

// The engine's entry points, found by name (installer.def): they stay visible when the engine
// is linked as one whole program, where every other function may be inlined or dropped.
#define TARN_ENGINE_ENTRY extern "C" __attribute__((externally_visible))

extern SharedStateBlock* State;  // the launcher's block
extern int Silent;               // no windows, no message boxes ("/S")
extern DWORD WriteError;         // system error of the last failed FileWrite
extern const WCHAR* Caption;     // message-box caption: the product name
extern int PromptDeclined;       // the user gave up on an unreadable package for this file

// Opens the package file anew by the launcher's path (ANSI), for reading; others may read it
// too. INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE OpenPackage();

// The installation (install.cpp), called by TarnMain for an installer script once it has set
// State and Silent. Returns the exit code.
struct TailOptions;
uint32_t InstallRun(const TailOptions* options, int32_t* restartCode, char* commandBuffer);
