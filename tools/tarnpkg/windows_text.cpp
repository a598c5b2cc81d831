/*
 * Decodes UTF-8 into code points and builds on that the checks for Windows file names, the UTF-16
 * length and the conversion to ANSI code pages. Converter hides the platform: Windows API calls on
 * one side, iconv on the other, with the same Convert signature. Text is first decoded as a whole
 * by DecodeUtf8, which yields nothing for invalid input; ToCodePage then feeds the code points one
 * by one to a second Converter.
 */
#include "tools/tarnpkg/windows_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/tarnpkg/tool_error.h"

namespace {

#ifdef _WIN32
// The same conversions through the platform's own tables: UTF-8 to UTF-32LE and UTF-32LE
// (one character) to a code page, refusing what does not convert exactly. No best-fit
// mappings: a character the code page lacks is refused, as iconv refuses it.
class Converter {
 public:
  Converter(const char* to, const char* from) : toCodePage_(std::strcmp(from, "UTF-8") != 0) {
    if (toCodePage_) codePage_ = std::atoi(to + 2);  // "CP1252"
  }
  bool Convert(const char* in, size_t size, std::string* out) {
    out->clear();
    if (!toCodePage_) {
      // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before the
      // call.
      if (size == 0) return true;
      int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in, static_cast<int>(size), nullptr, 0);
      if (units <= 0) return false;
      std::wstring wide(static_cast<size_t>(units), L'\0');
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in, static_cast<int>(size), wide.data(), units);
      for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // ++i skips the second half.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size())
          c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
        // Four bytes per character, lowest first, the layout DecodeUtf8 reassembles.
        for (int b = 0; b < 4; ++b) out->push_back(static_cast<char>(c >> (8 * b)));
      }
      return true;
    }
    // This direction takes exactly one character and does not look at `size`. The fourth byte is
    // left out because code points end at 0x10FFFF.
    char32_t c = static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8 |
                 static_cast<char32_t>(static_cast<unsigned char>(in[2])) << 16;
    wchar_t wide[2];
    int units = 1;
    if (c > 0xFFFF) {
      // Splits a character above 0xFFFF into surrogates: for 0x1F600 the remainder 0xF600 gives
      // 0xD800 + 0x3D and 0xDC00 + 0x200.
      wide[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      units = 2;
    } else {
      wide[0] = static_cast<wchar_t>(c);
    }
    char bytes[8];
    BOOL defaulted = FALSE;
    int n = WideCharToMultiByte(static_cast<UINT>(codePage_), WC_NO_BEST_FIT_CHARS, wide, units, bytes,
                                sizeof bytes, nullptr, &defaulted);
    if (n <= 0 || defaulted) return false;
    out->assign(bytes, static_cast<size_t>(n));
    return true;
  }

 private:
  bool toCodePage_;
  int codePage_ = 0;
};
#else
// An iconv descriptor, closed on scope exit.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw InputError(std::string("iconv cannot convert from ") + from + " to " + to);
  }
  ~Converter() { iconv_close(cd_); }
  // A copy would close the same descriptor a second time.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // Converts all of `in`; false when iconv refuses any of it.
  bool Convert(const char* in, size_t size, std::string* out) {
    out->clear();
    char buffer[256];
    char* input = const_cast<char*>(in);
    size_t left = size;
    // Returns the descriptor to its initial state, so a conversion that was refused midway leaves
    // nothing behind for the next call.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Runs in two phases: convert until the input is used up, then call once more without input to
    // bring out anything iconv still holds. E2BIG only means the buffer is full; its content is
    // already appended, so the loop goes on with an empty one.
    for (bool flushing = false;;) {
      char* output = buffer;
      size_t room = sizeof buffer;
      size_t r = flushing ? iconv(cd_, nullptr, nullptr, &output, &room)
                          : iconv(cd_, &input, &left, &output, &room);
      out->append(buffer, static_cast<size_t>(output - buffer));
      if (r == static_cast<size_t>(-1)) {
        if (errno != E2BIG) return false;  // EILSEQ, or EINVAL: cut short at the end
        continue;
      }
      if (flushing) return true;
      flushing = true;
    }
  }

 private:
  iconv_t cd_;
};
#endif

struct CodePage {
  int number;
  uint8_t charSet;  // the font character set GDI maps to this code page
};
// This table also decides which code pages ToCodePage accepts, so adding a page here needs its
// character set as well.
const CodePage kAnsiCodePages[] = {
    {874, 222},   // THAI_CHARSET
    {932, 128},   // SHIFTJIS_CHARSET
    {936, 134},   // GB2312_CHARSET
    {949, 129},   // HANGUL_CHARSET
    {950, 136},   // CHINESEBIG5_CHARSET
    {1250, 238},  // EASTEUROPE_CHARSET
    {1251, 204},  // RUSSIAN_CHARSET
    {1252, 0},    // ANSI_CHARSET
    {1253, 161},  // GREEK_CHARSET
    {1254, 162},  // TURKISH_CHARSET
    {1255, 177},  // HEBREW_CHARSET
    {1256, 178},  // ARABIC_CHARSET
    {1257, 186},  // BALTIC_CHARSET
    {1258, 163},  // VIETNAMESE_CHARSET
};

const CodePage* FindCodePage(int number) {
  for (const CodePage& page : kAnsiCodePages)
    if (page.number == number) return &page;
  return nullptr;
}

std::string Utf8Of(char32_t c) {
  std::string out;
  Converter toUtf8("UTF-8", "UTF-32LE");
  char in[4] = {static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16), 0};
  toUtf8.Convert(in, sizeof in, &out);
  return out;
}

}  // namespace

std::optional<std::u32string> DecodeUtf8(const std::string& text) {
  std::string wide;
  // Naming the byte order keeps iconv from putting a byte order mark in front, which would count
  // as a character.
  Converter toUtf32("UTF-32LE", "UTF-8");
  if (!toUtf32.Convert(text.data(), text.size(), &wide)) return std::nullopt;
  std::u32string points(wide.size() / 4, 0);
  for (size_t i = 0; i < points.size(); ++i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&wide[4 * i]);
    // Assembled byte by byte, so the result does not depend on the host's byte order.
    points[i] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<char32_t>(p[3]) << 24;
  }
  return points;
}

std::string CodePointName(char32_t c) {
  char name[16];
  // Pads to at least four digits: 9 gives "U+0009", 0x1F600 gives "U+1F600".
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
  return name;
}

std::string WindowsNameProblem(const std::string& name) {
  std::optional<std::u32string> points = DecodeUtf8(name);
  if (!points) return "it is not valid UTF-8";
  // Has to precede the back() calls below, which need at least one character.
  if (points->empty()) return "it is empty";
  for (char32_t c : *points) {
    if (c < 0x20) return "it holds the control character " + CodePointName(c);
    // Zero was refused above; strchr would otherwise match it against the string's own terminator.
    if (c < 0x80 && std::strchr("<>:\"/\\|?*", static_cast<int>(c)))
      return std::string("it holds '") + static_cast<char>(c) + "', which Windows reserves";
  }
  if (points->back() == '.' || points->back() == ' ')
    return "it ends in a dot or space, which Windows drops";
  // A device name stays one with any extension and with spaces before the dot ("nul .txt").
  std::u32string base = points->substr(0, points->find(U'.'));
  while (!base.empty() && base.back() == U' ') base.pop_back();
  std::string upper;
  for (char32_t c : base) {
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c == U'\u00B9' || c == U'\u00B2' || c == U'\u00B3') c = '0' + (c == U'\u00B9' ? 1 : c - 0xB0);
    // No device name holds another character beyond ASCII, so the name is acceptable. Returning
    // here is right only because the other checks have already passed.
    if (c >= 0x80) return "";
    upper += static_cast<char>(c);
  }
  // Exactly four characters with a digit from 1 to 9: "COM1" is reserved, "COM0" and "COM10" are
  // not.
  const bool numbered = upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 ||
                                              upper.compare(0, 3, "LPT") == 0) &&
                        upper[3] >= '1' && upper[3] <= '9';
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || numbered)
    return "Windows reserves the name " + upper + " for a device";
  return "";
}

size_t Utf16Length(const std::string& utf8) {
  size_t units = 0;
  // Invalid UTF-8 gives 0, the same as empty text. An "a" followed by U+1F600 counts 1 + 2 = 3.
  if (std::optional<std::u32string> points = DecodeUtf8(utf8))
    for (char32_t c : *points) units += c > 0xFFFF ? 2 : 1;
  return units;
}

bool IsAnsiCodePage(int codePage) { return FindCodePage(codePage) != nullptr; }

uint8_t CharSetOfCodePage(int codePage) {
  const CodePage* page = FindCodePage(codePage);
  // 0 is also the character set of page 1252, so only IsAnsiCodePage tells an unlisted page apart.
  return page ? page->charSet : 0;
}

std::string ToCodePage(const std::string& utf8, int codePage, const std::string& what) {
  // An unlisted page is an error of the command line (exit code 2), while text that cannot be
  // converted is an input error (exit code 1).
  if (!IsAnsiCodePage(codePage))
    throw UsageError("code page " + std::to_string(codePage) + " is not a Windows ANSI code page");
  std::optional<std::u32string> points = DecodeUtf8(utf8);
  if (!points) throw InputError(what + " is not valid UTF-8");
  // One character at a time, so that a refusal names the character; none of these code
  // pages keeps a shift state between characters.
  Converter toPage(("CP" + std::to_string(codePage)).c_str(), "UTF-32LE");
  std::string out, one;
  for (char32_t c : *points) {
    char in[4] = {static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16), 0};
    if (!toPage.Convert(in, sizeof in, &one))
      throw InputError(what + ": " + CodePointName(c) + " '" + Utf8Of(c) +
                       "' is not in code page " + std::to_string(codePage));
    // Convert clears `one` at its start, so each round appends only the bytes of its own
    // character.
    out += one;
  }
  return out;
}
