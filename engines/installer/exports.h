// What exports.cpp offers besides the exports themselves (which the launcher finds by name,
// installer.def): the process-wide state that every part of the engine reads, set by TarnMain
// before anything else runs.
#pragma once

#include "launcher/abi/shared_state.h"

// The engine's entry points, found by name (installer.def): they stay visible when the engine
// is linked as one whole program, where every other function may be inlined or dropped.
#define TARN_ENGINE_ENTRY extern "C" __attribute__((externally_visible))

extern SharedStateBlock* State;  // the launcher's block
// No windows and no message boxes: "/S" anywhere in the tail, or the launcher's own Silent
// (a "/S" as the first word). Not the block's field, which only the first word sets.
extern int Quiet;
extern DWORD WriteError;         // system error of the last failed FileWrite
extern int PromptDeclined;       // the user gave up on an unreadable package for this file
