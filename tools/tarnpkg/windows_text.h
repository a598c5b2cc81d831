// UTF-8 text as Windows takes it. File names of an installer are stored as UTF-8 and created
// through the wide file calls, so they must be valid UTF-8 and names Windows can hold. The
// display texts (font face, title, status) are painted with the launcher's ANSI calls, so
// they are stored in the package's ANSI code page. Decoding and conversion go through
// glibc's iconv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The code points of a UTF-8 text; nothing when it is not valid UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF).
std::optional<std::u32string> DecodeUtf8(const std::string& text);

// "U+00E9".
std::string CodePointName(char32_t c);

// "" when Windows can hold `name` as one component of a path, else why not: not valid UTF-8,
// empty, a character Windows reserves (< > : " / \ | ? * and U+0000 to U+001F), a trailing
// dot or space, or a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, also with an
// extension, in any case).
std::string WindowsNameProblem(const std::string& name);

// UTF-16 code units of a valid UTF-8 text (two for a character past U+FFFF).
size_t Utf16Length(const std::string& utf8);

// The Windows ANSI code pages a package can be written for: 874, 932, 936, 949, 950 and
// 1250 to 1258. The character set a status font needs to paint text of that code page
// (GDI converts a font's ANSI text by the code page of the font's character set).
bool IsAnsiCodePage(int codePage);
uint8_t CharSetOfCodePage(int codePage);

// `utf8` in code page `codePage`. Throws InputError naming `what` and the first character
// the code page cannot hold ("the title: U+65E5 '日' is not in code page 1252"), or saying
// the text is not valid UTF-8.
std::string ToCodePage(const std::string& utf8, int codePage, const std::string& what);
