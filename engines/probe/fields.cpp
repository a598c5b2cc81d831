/*
 * Translates between the raw bytes of the shared block and named values, in both directions. One
 * table gives each field its offset, element width and form: ReportFields walks it from top to
 * bottom and turns the bytes into report lines, while SetField searches it by name and writes
 * bytes back. Both build element names with ElementName, so an element's key in the report,
 * without its prefix, is also the name that sets it. Bytes are read and written one at a time, so
 * the block needs no alignment. The block belongs to the caller, and nothing is kept between
 * calls.
 */
#include "engines/probe/fields.h"

#include "engines/probe/report.h"

namespace {

enum Kind : uint8_t {
  kHex,        // unsigned, 1 or 4 bytes
  kText,       // pointer to a NUL-terminated string
  kThreeTexts, // pointer to three NUL-terminated strings one behind the other
  kBytes,      // raw bytes written as one hex number in memory order
  kHexArray,   // count unsigned 4-byte elements, "name.i"
  kSignedArray // count signed 2-byte elements, "name.i", in decimal
};

struct Field {
  const char* name;
  // One byte is enough because the last field starts at 236; a field past 255 would need a wider
  // type here.
  uint8_t offset;
  uint8_t width;  // of one element
  Kind kind;
  // Single fields carry 1, so that SetField's element loop visits them once; with 0 it would never
  // find them.
  uint8_t count;  // elements of an array
};

// Every named field, in block order. Bytes 41-43, 69-71, 80-83, 192-195 and 219 are no one's.
const Field kFields[] = {
    {"OwnerWindow", 0, 4, kHex, 1},
    {"StatusWindow", 4, 4, kHex, 1},
    {"Instance", 8, 4, kHex, 1},
    {"PackageReadPos", 12, 4, kHex, 1},
    {"SeekBias", 16, 4, kHex, 1},
    {"OverlayOffset", 20, 4, kHex, 1},
    {"FlaggedWrittenBytes", 24, 4, kHex, 1},
    {"WrittenBytes", 28, 4, kHex, 1},
    {"PackageHandle", 32, 4, kHex, 1},
    {"AbortFlag", 36, 4, kHex, 1},
    {"ExtractStatus", 40, 1, kHex, 1},
    {"ScreenWidth", 44, 4, kHex, 1},
    {"ScreenHeight", 48, 4, kHex, 1},
    {"TimerPending", 52, 4, kHex, 1},
    {"Silent", 56, 4, kHex, 1},
    {"SplashPending", 60, 4, kHex, 1},
    {"HeaderFlags", 64, 4, kHex, 1},
    {"DisplayOptions", 68, 1, kHex, 1},
    {"EnginePalette", 72, 4, kHex, 1},
    {"BitmapPalette", 76, 4, kHex, 1},
    {"EntrySizes", 84, 4, kHexArray, 16},
    {"AuxData", 148, 8, kBytes, 1},
    {"GradientPointer", 156, 4, kHex, 1},
    {"ScriptHandle", 160, 4, kHex, 1},
    {"ScriptMemory", 164, 4, kHex, 1},
    {"BitmapHandle", 168, 4, kHex, 1},
    {"BitmapMemory", 172, 4, kHex, 1},
    {"OutputMemory", 176, 4, kHex, 1},
    {"PackagePath", 180, 4, kText, 1},
    {"ExtractEntryProc", 184, 4, kHex, 1},
    {"CrcUpdateProc", 188, 4, kHex, 1},
    {"DisplayGraphicsProc", 196, 4, kHex, 1},
    {"UpdateScreenProc", 200, 4, kHex, 1},
    {"ShowBackground", 204, 4, kHex, 1},
    {"FileWriteProc", 208, 4, kHex, 1},
    {"DisplayText", 212, 4, kThreeTexts, 1},
    {"FontCharSet", 216, 1, kHex, 1},
    {"FontPointSize", 217, 1, kHex, 1},
    {"DisplayTextLength", 218, 1, kHex, 1},
    {"HandleFtpProc", 220, 4, kHex, 1},
    {"Gradient", 224, 2, kSignedArray, 6},
    {"EngineMainProc", 236, 4, kHex, 1},
};

// "name.i" in buffer.
void ElementName(char* buffer, uint32_t capacity, const char* name, uint32_t index) {
  TextCopy(buffer, name, capacity);
  TextAppend(buffer, ".", capacity);
  TextAppendSigned(buffer, static_cast<int32_t>(index), capacity);
}

const char* PointerAt(const uint8_t* block, uint32_t offset) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(ReadField(block, offset, 4)));
}

}  // namespace

uint32_t ReadField(const uint8_t* block, uint32_t offset, uint32_t width) {
  uint32_t value = 0;
  // Goes from the highest byte down: 34 12 with width 2 gives 0x12, then 0x1234. Narrow fields
  // come back zero-extended.
  for (uint32_t i = width; i-- > 0;) value = value << 8 | block[offset + i];
  return value;
}

void ReportFields(const uint8_t* block, const char* prefix) {
  char name[40];
  for (const Field& field : kFields) {
    switch (field.kind) {
      case kHex:
        ReportHex(prefix, field.name, ReadField(block, field.offset, field.width));
        break;
      case kText:
        ReportText(prefix, field.name, PointerAt(block, field.offset));
        break;
      case kThreeTexts: {
        const char* text = PointerAt(block, field.offset);
        ReportHex(prefix, field.name, ReadField(block, field.offset, 4));
        // A null pointer leaves the loop at once, with only the hex line above reported. Otherwise
        // each step passes one text and its NUL: for "ab", "c", "d" the texts start at 0, 3 and 5.
        for (uint32_t i = 0; i < 3 && text; ++i) {
          ElementName(name, sizeof name, field.name, i);
          ReportText(prefix, name, text);
          text += TextLength(text) + 1;
        }
        break;
      }
      case kBytes: {
        // Room for "0x", two digits for each of 8 bytes and the NUL; a wider kBytes field needs a
        // larger array.
        char digits[2 + 2 * 8 + 1] = "0x";
        const char* hex = "0123456789abcdef";
        for (uint32_t i = 0; i < field.width; ++i) {
          // High nibble first and no byte swap: the bytes 1A 02 begin the number as 0x1a02.
          digits[2 + 2 * i] = hex[block[field.offset + i] >> 4];
          digits[3 + 2 * i] = hex[block[field.offset + i] & 0xF];
        }
        digits[2 + 2 * field.width] = 0;
        ReportRaw(prefix, field.name, digits);
        break;
      }
      case kHexArray:
      case kSignedArray:
        for (uint32_t i = 0; i < field.count; ++i) {
          ElementName(name, sizeof name, field.name, i);
          uint32_t value = ReadField(block, field.offset + i * field.width, field.width);
          // The cast brings back the sign that ReadField dropped: the bytes FF FF read as 65535
          // and are reported as -1.
          if (field.kind == kHexArray) ReportHex(prefix, name, value);
          else ReportSigned(prefix, name, static_cast<int16_t>(value));
        }
        break;
    }
  }
  uint32_t gradient = ReadField(block, 156, 4);
  // The key appears only when the pointer leads to the Gradient array inside this same block; a
  // mismatch shows as its absence.
  if (gradient == reinterpret_cast<uintptr_t>(block) + kGradient)
    ReportRaw(prefix, "GradientPointer.ok", "1");
}

int SetField(uint8_t* block, const char* name, uint32_t value) {
  char element[40];
  for (const Field& field : kFields) {
    for (uint32_t i = 0; i < field.count; ++i) {
      const char* candidate = field.name;
      if (field.kind == kHexArray || field.kind == kSignedArray) {
        ElementName(element, sizeof element, field.name, i);
        candidate = element;
      }
      if (!TextEqual(candidate, name)) continue;
      uint32_t width = field.kind == kBytes ? 4 : field.width;  // AuxData: its first 4 bytes
      // Writes the low byte first, matching ReadField, and drops what does not fit: 0x1FF into a
      // 1-byte field stores FF. For "Gradient.5" the bytes go to 224 + 5 * 2 = 234 and 235.
      for (uint32_t b = 0; b < width; ++b)
        block[field.offset + i * field.width + b] = static_cast<uint8_t>(value >> (8 * b));
      return 1;
    }
  }
  return 0;
}
