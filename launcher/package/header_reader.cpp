#include "launcher/package/header_reader.h"

#include "launcher/abi/shared_state.h"
#include "launcher/package/overlay_header.h"

namespace {

// One read of count bytes; 0 when the file ended before them.
int ReadExactly(HFILE file, void* into, UINT count) {
  return _lread(file, into, count) == count;
}

}  // namespace

int ReadOverlayHeader(HFILE file, char* displayText) {
  // One read per group of fields, in the order the header stores them, straight into the
  // block. The three one-byte fields are adjacent there as in the header.
  uint8_t reserved;
  SharedStateBlock& s = SharedState;
  if (!ReadExactly(file, &reserved, 1) || !ReadExactly(file, &s.HeaderFlags, 4) ||
      !ReadExactly(file, s.Gradient, 12) || !ReadExactly(file, s.AuxData, 8) ||
      !ReadExactly(file, s.EntrySizes, 64) || !ReadExactly(file, &s.FontCharSet, 3))
    return kHeaderReadShort;
  if (s.HeaderFlags & kFlagShowBackground) s.ShowBackground = 1;

  // The rest of the buffer is zeroed, so that a text whose last strings lack their
  // terminators still ends inside the buffer, followed by empty strings.
  for (uint32_t i = 0; i < kDisplayTextSize; ++i) displayText[i] = 0;
  s.DisplayText = displayText;
  if (s.DisplayTextLength && !ReadExactly(file, displayText, s.DisplayTextLength))
    return kHeaderReadShort;
  return kHeaderReadOk;
}
