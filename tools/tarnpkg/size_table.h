// The size table that `tarnpkg build --sizes-out` writes: one line per entry with its offset,
// stored size, stream length, uncompressed size, CRC-32 and name. Raw entries carry no sizes
// of their own, so an engine's script needs these numbers, and the readers take them
// (--sizes) to walk raw entries past the fourth.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/tarnpkg/package_writer.h"

struct SizeTableRow {
  uint32_t storedSize = 0;
  uint32_t uncompressedSize = 0;
  std::string name;  // the entry's name for extract (installer scripts only; "" otherwise)
};

std::string FormatSizeTable(const std::vector<BuiltEntry>& entries);
// Entry index -> sizes. Throws InputError naming the line that does not parse.
std::map<int, SizeTableRow> ParseSizeTable(const std::string& text, const std::string& path);
