/*
 * Finds a packed string by counting terminators.
 */
#include "launcher/package/display_text.h"

const char* DisplayString(const char* text, int index) {
  const char* end = text + kDisplayTextSize;
  for (;;) {
    const char* string = text;
    while (text < end && *text) ++text;
    if (text == end) return "";
    if (index-- == 0) return string;
    // May reach end; the next pass checks before reading.
    ++text;
  }
}
