// The platform-neutral part of the launcher's start-up: the decoder's working memory, the
// overlay header, the bitmap and script entries into memory, the package size check and the
// engine entry into its file, in that order. The launcher's entry runs it, and so do the
// bad-package runner and the package fuzzer on the host: one sequence, not a copy of it.
#pragma once

#include "launcher/host/platform.h"

// How the sequence ended, grouped by what the launcher's entry makes of it: the engine runs;
// the run ends without a message; it ends with "(CRC)" and the system's text for the last
// error; with "(CRC)" alone; after a message of its own.
enum StartupResult {
  kStartupEngineReady = 0,    // the engine entry was written without a failure: load it next
  kStartupNoWorkBuffers = 1,  // no working memory for the decoder: exit code 1
  kStartupNoWindows = 2,      // StartupMakeWindows failed: exit code 1
  kStartupNoBitmapBlock = 3,  // the bitmap block the header asks for cannot be had: exit code 1
  kStartupNoScriptBlock = 4,  // the script block the header asks for cannot be had: exit code 1
  kStartupHeaderShort = 5,    // the file ends inside the overlay header: exit code 1
  kStartupEngineDamaged = 6,  // the engine's extraction set ExtractStatus: exit code 1
  kStartupPackageShort = 7,   // shorter than the header's package size: exit code 1 at once
  kStartupNoEngineFile = 8,   // OpenEngineFile failed and reported it: exit code 1 at once
};

// The caller sets PackageHandle, OverlayOffset, PackagePath and FileWriteProc in the shared
// block first. Reads the header into the block and its display text into displayText
// (kDisplayTextSize bytes); BitmapHandle/BitmapMemory and ScriptHandle/ScriptMemory receive
// blocks of the uncompressed size + 1 bytes, which nothing frees (the process ends after the
// run). The engine's file is named in enginePath (left empty when OpenEngineFile is not
// reached). The working buffers stay allocated whatever the result.
StartupResult RunStartupSequence(char* displayText, char* enginePath);

// Defined by the caller of RunStartupSequence (the launcher's startup/, or a test harness):
// Makes the windows, once the bitmap is in memory and before the size check. 0 on failure.
int StartupMakeWindows();
// Names and opens the file the engine entry is extracted into (enginePath: kEnginePathSize
// bytes). HFILE_ERROR when that fails; the failure has then been reported.
HFILE OpenEngineFile(char* enginePath);
// Closes file once the engine entry is in it (ExtractStatus tells whether the extraction
// failed).
void CloseEngineFile(HFILE file, const char* enginePath);
