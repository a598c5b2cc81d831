// Getting the engine out of the package, loading it, and calling it.
#pragma once

#include "launcher/host/platform.h"

// Restricts the DLL search path of the process to the system directory where the platform
// offers it. Called first thing at start-up.
void RestrictDllSearchPath();

// The start-up sequence's engine file (package/startup_sequence.h) is defined in engine.cpp:
// OpenEngineFile makes a temporary file name in enginePath, creates the file, opens it with
// all sharing denied and records every byte written to it from then on (ReportError when the
// file cannot be had); CloseEngineFile closes it, reopens it with write sharing denied and
// compares it with the record. That handle stays open until the engine is loaded; after a
// failed extraction the file is not reopened.

// Loads the engine from enginePath, resolves its exports and calls "TarnMain". The guarding
// handle is closed once the engine is loaded. Returns 1 when
// the engine ran (its result in *exitCode), 0 when it could not be loaded or lacks its main
// entry (ReportError has then been called).
int RunEngine(char* enginePath, char* commandTail, int32_t* restartCode, char* commandBuffer,
              void* engineBuffer, uint32_t* exitCode);
