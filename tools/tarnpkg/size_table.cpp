/*
 * Writes the entry table as text and reads it back, one entry per line with seven columns
 * separated by spaces. FormatSizeTable and ParseSizeTable must agree on column order and on the
 * CRC being hexadecimal. The parser checks the six numbers and ignores the rest of the line, so
 * names may hold spaces.
 */
#include "tools/tarnpkg/size_table.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "tools/tarnpkg/tool_error.h"

std::string FormatSizeTable(const std::vector<BuiltEntry>& entries) {
  std::string out = "# index offset stored compressed uncompressed crc32 name\n";
  // Holds only the numbers, at most 20 + 4 * 10 + 8 digits and six spaces; the name has no length
  // limit and is appended separately.
  char line[128];
  for (size_t i = 0; i < entries.size(); ++i) {
    const BuiltEntry& e = entries[i];
    std::snprintf(line, sizeof line, "%zu %" PRIu32 " %" PRIu32 " %" PRIu32 " %" PRIu32 " %08" PRIx32 " ",
                  i, e.offset, e.storedSize, e.compressedSize, e.uncompressedSize, e.crc);
    out += line;
    for (char c : e.name) out += c == '\n' || c == '\r' ? '?' : c;  // one line per entry
    out += '\n';
  }
  return out;
}

namespace {

// One whitespace-separated number of a size table line, in the given base, at most max.
bool TakeNumber(std::istringstream& fields, int base, uint32_t max, uint32_t* value) {
  std::string token;
  if (!(fields >> token)) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(token.c_str(), &end, base);
  // errno catches overflow and *end catches leftovers as in "12x". The sign needs its own test
  // because strtoull accepts "-1" and wraps it.
  if (errno || *end || token[0] == '-' || v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::map<int, SizeTableRow> ParseSizeTable(const std::string& text, const std::string& path) {
  std::map<int, SizeTableRow> rows;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    uint32_t index, offset, stored, compressed, uncompressed, crc;
    if (!TakeNumber(fields, 10, 0xFFFF, &index) || !TakeNumber(fields, 10, ~0u, &offset) ||
        !TakeNumber(fields, 10, ~0u, &stored) || !TakeNumber(fields, 10, ~0u, &compressed) ||
        !TakeNumber(fields, 10, ~0u, &uncompressed) || !TakeNumber(fields, 16, ~0u, &crc))
      throw InputError(path + ":" + std::to_string(number) + ": not a size table line");
    // Offset, compressed size and CRC are checked but not kept. A repeated index replaces the
    // earlier row.
    rows[static_cast<int>(index)] = {stored, uncompressed, ""};
  }
  return rows;
}
