// The texts an author gives an installer's pages: the licence (--license FILE) and the
// replacements of the pages' texts (--messages FILE), read, checked and made ready for the
// script (engines/installer/script_format.h).
#pragma once

#include <string>
#include <vector>

// A text of the pages: the key a messages file names it by and its English, in the engine's
// order (engines/installer/text_table.inc, the engine's own list).
struct PageText {
  const char* key;
  const char* english;
};
extern const PageText kPageTextKeys[];
extern const size_t kPageTextKeyCount;

// The licence page's text from the bytes of the file `name`: without a UTF-8 byte order mark,
// every line ended by CRLF (an edit box breaks lines only there). Throws InputError naming the
// file (and the line) when it is not UTF-8, holds a NUL, is empty or longer than kMaxLicense
// bytes once its lines end in CRLF.
std::string LicenseText(const std::string& bytes, const std::string& name);
// A messages file (`bytes` of the file `name`): UTF-8 (a byte order mark is dropped), one
// "key = text" per line, blank lines and lines starting with '#' skipped; in a text "\n" is a
// line break and "\\" a backslash. Returns one text per kPageTextKeys entry, "" where the file
// leaves the English. Throws InputError "name:line: ..." for a line without '=', an unknown
// key, a key given twice, a line that is not UTF-8, an empty text, a NUL, another escape, a
// text of more than kMaxMessageText UTF-16 units, or a "%s" count other than the English's.
std::vector<std::string> MessageTexts(const std::string& bytes, const std::string& name);
