// Whole-file reads and writes for tarnpkg, failing with ToolError and the system's reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Throws InputError naming the file when it is larger than `limit`, before reading it.
std::vector<uint8_t> ReadWholeFile(const std::string& path, uint64_t limit = UINT64_MAX);
// Writes beside the target and renames, so that a failed run never leaves half a file.
void WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes);
// The last component of a path ("dir/engine.dll" -> "engine.dll").
std::string BaseName(const std::string& path);
// "cannot <verb> <path>: <strerror(errno)>"
std::string SystemFailure(const std::string& verb, const std::string& path);
