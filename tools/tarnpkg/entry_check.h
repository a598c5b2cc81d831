// Extracts one walked entry through the launcher's extractor and judges the result the way
// the launcher would, plus what a sound package promises beyond that (sizes, the bitmap).
#pragma once

#include <functional>
#include <optional>

#include "tools/tarnpkg/launcher_extract.h"
#include "tools/tarnpkg/package_reader.h"

// Seeks to the entry and extracts it into `output` (may be null: the bytes are dropped).
// Returns the first fault, or nothing when the entry is sound. Throws InputError when the
// output itself fails.
std::optional<Fault> ExtractAndCheck(LauncherExtractor& extractor, HFILE file,
                                     const WalkedEntry& entry, EntryOutput* output);

// Where an entry's bytes go (null: dropped); asked right before the entry is extracted.
using OutputFor = std::function<EntryOutput*(const WalkedEntry&)>;

// Checks a walked package front to back as the launcher would meet it: the size check,
// then every entry in order through ExtractAndCheck, then whatever ended the walk. Returns
// the first fault.
std::optional<Fault> CheckPackage(LauncherExtractor& extractor, HFILE file, const PackageWalk& walk,
                                  const OutputFor& outputFor);
