/*
 * Reads the licence and the messages an author supplies and returns them as checked text, or
 * throws InputError with the file's name and, where one line is at fault, its number. Both readers
 * drop a byte order mark first and refuse bad UTF-8 and NUL characters. LicenseText gives one
 * string; MessageTexts gives a vector with one slot per row of the key table. That table comes
 * from the engine's own list, so a slot's index is also the text's place in the engine's order.
 */
#include "tools/tarnpkg/installer_texts.h"

#include <cstring>

#include "engines/installer/script_format.h"
#include "tools/tarnpkg/tool_error.h"
#include "tools/tarnpkg/windows_text.h"

// Each row of the included list expands through TARN_TEXT, which keeps the key and the English and
// drops the id.
const PageText kPageTextKeys[] = {
#define TARN_TEXT(id, key, english) {key, english},
#include "engines/installer/text_table.inc"
#undef TARN_TEXT
};
const size_t kPageTextKeyCount = sizeof kPageTextKeys / sizeof kPageTextKeys[0];
// Texts are matched by index, so the build stops if the list and the script format disagree on how
// many there are.
static_assert(sizeof kPageTextKeys / sizeof kPageTextKeys[0] == kScriptMessageCount, "");

namespace {

// compare clips its range to the string, so a file shorter than three bytes compares unequal and
// comes back whole.
std::string WithoutByteOrderMark(const std::string& bytes) {
  return bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
}

// The number of the line `offset` lies on, from 1.
size_t LineOf(const std::string& text, size_t offset) {
  size_t line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

// "" when every line of `text` is UTF-8, else "name:line: not valid UTF-8".
std::string Utf8Problem(const std::string& text, const std::string& name) {
  // Checking line by line is what gives the message its line number. A line feed byte is never
  // part of a longer UTF-8 sequence, so the split cannot cut a valid character.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!DecodeUtf8(text.substr(start, end - start)))
      return name + ":" + std::to_string(LineOf(text, start)) + ": not valid UTF-8";
    start = end + 1;
  }
  return "";
}

size_t CountPercentS(const std::string& text) {
  size_t count = 0;
  for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2)) ++count;
  return count;
}

std::string Trimmed(const std::string& text) {
  // Only spaces and tabs go. When there is nothing else, both searches give npos and the empty
  // string is returned before the length is used.
  size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

}  // namespace

std::string LicenseText(const std::string& bytes, const std::string& name) {
  const std::string text = WithoutByteOrderMark(bytes);
  if (std::string problem = Utf8Problem(text, name); !problem.empty()) throw InputError(problem);
  if (size_t nul = text.find('\0'); nul != std::string::npos)
    throw InputError(name + ":" + std::to_string(LineOf(text, nul)) + ": holds a NUL character");
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    throw InputError(name + ": the licence is empty");
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines += "\r\n";
      // The line feed of a CRLF pair is skipped so that the pair makes one break; a lone CR or LF
      // makes one too. "a\r\nb\nc" becomes "a\r\nb\r\nc".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lines += text[i];
    }
  }
  // The limit is tested after the conversion because each lone CR or LF grows by a byte: ten such
  // lines add ten bytes to the file's own size.
  if (lines.size() > kMaxLicense)
    throw InputError(name + ": the licence has " + std::to_string(lines.size()) +
                     " bytes with CRLF line ends; at most " + std::to_string(kMaxLicense) +
                     " fit");
  return lines;
}

std::vector<std::string> MessageTexts(const std::string& bytes, const std::string& name) {
  const std::string text = WithoutByteOrderMark(bytes);
  std::vector<std::string> texts(kPageTextKeyCount);
  // The line each key was first given on. Lines count from 1, so 0 can stand for "not given yet".
  std::vector<size_t> givenOn(kPageTextKeyCount, 0);
  size_t number = 0;
  for (size_t start = 0; start < text.size(); ) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    const std::string where = name + ":" + std::to_string(number) + ": ";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!DecodeUtf8(line)) throw InputError(where + "not valid UTF-8");
    if (line.find('\0') != std::string::npos) throw InputError(where + "holds a NUL character");
    line = Trimmed(line);
    // The line is trimmed before this test, so an indented '#' starts a comment as well.
    if (line.empty() || line[0] == '#') continue;
    // The first '=' divides the line; later ones belong to the text.
    size_t equals = line.find('=');
    if (equals == std::string::npos) throw InputError(where + "give key = text");
    const std::string key = Trimmed(line.substr(0, equals));
    size_t index = 0;
    while (index < kPageTextKeyCount && key != kPageTextKeys[index].key) ++index;
    if (index == kPageTextKeyCount) {
      std::string known;
      for (const PageText& t : kPageTextKeys) known += (known.empty() ? "" : ", ") + std::string(t.key);
      throw InputError(where + "unknown key '" + key + "' (known: " + known + ")");
    }
    if (givenOn[index])
      throw InputError(where + "'" + key + "' is given again (first on line " +
                       std::to_string(givenOn[index]) + ")");
    givenOn[index] = number;
    std::string value;
    // Trimming comes before the escapes are read, so a "\n" written at either end of the text
    // survives as a line break.
    const std::string raw = Trimmed(line.substr(equals + 1));
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        value += raw[i];
      } else if (i + 1 < raw.size() && (raw[i + 1] == 'n' || raw[i + 1] == '\\')) {
        // Advancing i consumes the escape's second character, so it is not read again: two
        // backslashes and an n give one backslash and the letter n, not a line break.
        value += raw[++i] == 'n' ? "\r\n" : "\\";
      } else {
        throw InputError(where + "a backslash must start \\n (a line break) or \\\\ (a "
                         "backslash)");
      }
    }
    // An empty slot in the result means "keep the English", so an empty text could not be told
    // from a key left out.
    if (value.empty()) throw InputError(where + "'" + key + "' has no text (leave the line out "
                                        "to keep the English)");
    const size_t own = CountPercentS(value), english = CountPercentS(kPageTextKeys[index].english);
    if (own != english)
      throw InputError(where + "'" + key + "' has " + std::to_string(own) + " \"%s\" where the "
                       "English has " + std::to_string(english) + ": \"" +
                       kPageTextKeys[index].english + "\"");
    // Measured on the finished value in UTF-16 units: a line break counts as two, CR and LF, and
    // so does a character beyond U+FFFF.
    if (size_t units = Utf16Length(value); units > kMaxMessageText)
      throw InputError(where + "'" + key + "' has " + std::to_string(units) +
                       " characters; at most " + std::to_string(kMaxMessageText) + " fit");
    texts[index] = value;
  }
  return texts;
}
