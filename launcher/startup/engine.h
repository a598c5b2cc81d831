// Getting the engine out of the package, loading it, and calling it.
#pragma once

#include "launcher/host/platform.h"

// Restricts the DLL search path of the process to the system directory where the platform
// offers it. Called first thing at start-up.
void RestrictDllSearchPath();

// Makes a temporary file name in enginePath, creates the file and extracts the engine entry
// into it. Returns the open handle (write sharing denied, kept until the engine is loaded),
// or HFILE_ERROR when the file cannot be opened (ReportError has then been called).
HFILE ExtractEngine(char* enginePath);

// Loads the engine from enginePath, resolves its exports and calls "TarnMain". engineFile is
// the handle ExtractEngine returned; it is closed once the engine is loaded. Returns 1 when
// the engine ran (its result in *exitCode), 0 when it could not be loaded or lacks its main
// entry (ReportError has then been called).
int RunEngine(char* enginePath, HFILE engineFile, char* commandTail, int32_t* restartCode,
              char* commandBuffer, void* engineBuffer, uint32_t* exitCode);
