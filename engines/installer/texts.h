// Every text the installer's pages show, in one table keyed by TextId (text_table.inc: id,
// key, English). English is built in; each text is UTF-8 and may hold "%s", which the page
// replaces by its one argument (the product's name, a size). A package built with
// tarnpkg --messages replaces any of them (the script's messages, Script.messages).
#pragma once

#include <windows.h>

enum TextId {
#define TARN_TEXT(id, key, english) id,
#include "engines/installer/text_table.inc"
#undef TARN_TEXT
  kTextCount,
};
// No text: the last line of a failure that has none.
constexpr TextId kTextNone = kTextCount;

// The text of `id` (the package's replacement, else the English) with each "%s" replaced by
// `arg`, into `out` (`capacity` units), cut to fit; returns `out`.
WCHAR* FormatText(WCHAR* out, int capacity, TextId id, const WCHAR* arg);
