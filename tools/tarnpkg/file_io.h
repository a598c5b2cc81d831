// Whole-file reads and writes for tarnpkg, failing with ToolError and the system's reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Throws InputError naming the file when it is larger than `limit`, before reading it.
std::vector<uint8_t> ReadWholeFile(const std::string& path, uint64_t limit = UINT64_MAX);
// Writes beside the target and renames, so that a failed run never leaves half a file.
void WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes);
// A path's last component and what stands before it, split at its last separator: '/', and
// on Windows '\\' too ("dir/engine.dll" -> "engine.dll" and "dir/"; a bare name has "").
std::string BaseName(const std::string& path);
std::string DirectoryPart(const std::string& path);
// "cannot <verb> <path>: <strerror(errno)>"
std::string SystemFailure(const std::string& verb, const std::string& path);
