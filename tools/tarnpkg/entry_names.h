// File names for extracted entries. Entry names come from the package, which is outside
// input: a name is used only when it stays inside the output directory.
#pragma once

#include <string>
#include <vector>

#include "tools/tarnpkg/package_reader.h"

// "" when the record name can serve as a relative path below the output directory, else why
// not: absolute, a drive letter or other colon, a backslash, a NUL, an empty, "." or ".."
// component.
std::string UnsafeNameReason(const std::string& name);

// One file name per walked entry, by index: the record's name, or entryNN.bin (entry00.bmp
// for the bitmap) for nameless and raw entries and for a name used before. Throws
// InputError for the first unsafe name.
std::vector<std::string> OutputNames(const PackageWalk& walk);

// Creates the directories of `name` below `directory`; refuses a component that exists as a
// symbolic link or a file (InputError).
void MakeParentDirectories(const std::string& directory, const std::string& name);
