#include "launcher/ui/paint.h"

#include "launcher/abi/shared_state.h"
#include "launcher/package/overlay_header.h"
#include "launcher/package/display_text.h"
#include "launcher/ui/window.h"
#include "launcher/ui/wndproc.h"

namespace {

enum {
  kGradientBands = 96,
  kGradientDivisor = 95,     // band 95 gets the full delta
  kTitleX = 8,
  kTitleY = 6,
  kStatusInset = 8,          // left and right margin of the status text
  kTextColour = 0x00FFFFFF,  // white
};

}  // namespace

void UpdateClientSize() {
  RECT client;
  GetClientRect(MainWindow, &client);
  SharedState.ScreenWidth = client.right;
  SharedState.ScreenHeight = client.bottom;
}

int StatusPicture(BitmapLayout* picture) {
  int valid = CheckBitmap(SharedState.BitmapMemory,
                          SharedState.EntrySizes[kSizeBitmapUncompressed], picture);
  if (!valid) {
    picture->width = kStatusFallbackWidth;
    picture->height = kStatusFallbackHeight;
  } else if (picture->height < 0) {
    picture->height = -picture->height;  // top-down rows: GDI takes the order from the header
  }
  return valid;
}

void BuildBitmapPalette(const uint8_t* bitmap) {
  BitmapLayout layout;
  if (!CheckBitmap(bitmap, SharedState.EntrySizes[kSizeBitmapUncompressed], &layout) ||
      !layout.paletteEntries)
    return;
  // At most 256 entries: room for them on the stack, so nothing can fail here.
  struct {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY entries[256];
  } palette;
  palette.palVersion = 0x300;
  palette.palNumEntries = static_cast<WORD>(layout.paletteEntries);
  // The colour table ends where the pixel rows begin; RGBQUAD is blue, green, red, reserved.
  const uint8_t* quad = bitmap + layout.bitsOffset - 4 * layout.colourEntries;
  for (uint32_t j = 0; j < layout.paletteEntries; ++j, quad += 4) {
    palette.entries[j].peRed = quad[2];
    palette.entries[j].peGreen = quad[1];
    palette.entries[j].peBlue = quad[0];
    palette.entries[j].peFlags = 0;
  }
  SharedState.BitmapPalette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&palette));
}

void PaintStatusWindow(HDC dc) {
  SharedStateBlock& s = InRegister(SharedState);
  BitmapLayout picture;
  const char* text = s.DisplayText;
  HFONT font = CreateFontA(-MulDiv(s.FontPointSize, GetDeviceCaps(dc, LOGPIXELSY), 72),
                           0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, s.FontCharSet, 0, 0,
                           0, 0, DisplayString(text, kTextFontFace));
  if (StatusPicture(&picture)) {
    const uint8_t* bitmap = s.BitmapMemory;
    StretchDIBits(dc, 0, 0, picture.width, picture.height, 0, 0, picture.width, picture.height,
                  bitmap + picture.bitsOffset, reinterpret_cast<const BITMAPINFO*>(bitmap),
                  DIB_RGB_COLORS, SRCCOPY);
  } else {
    // Nothing to show: a black ground keeps the white texts readable.
    PatBlt(dc, 0, 0, picture.width, picture.height, BLACKNESS);
  }
  HGDIOBJ previous = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kTextColour);
  const char* title = DisplayString(text, kTextTitle);
  TextOutA(dc, kTitleX, kTitleY, title, lstrlenA(title));
  RECT status = {kStatusInset, picture.height / 2, picture.width - kStatusInset, picture.height};
  DrawTextA(dc, DisplayString(text, kTextStatus), -1, &status, DT_CENTER | DT_WORDBREAK);
  SelectObject(dc, previous);
  DeleteObject(font);
}

void PaintBackground(HDC dc) {
  SharedStateBlock& s = InRegister(SharedState);
  UpdateClientSize();
  if (s.DisplayOptions & kDisplayNoGradient) return;
  const int16_t* gradient = s.Gradient;  // start R, G, B, delta R, G, B
  int32_t top = -1;  // band 0 starts one row above the client area
  for (int32_t i = 0; i < kGradientBands; ++i) {
    int32_t bottom = (i + 1) * s.ScreenHeight / kGradientBands;
    COLORREF colour = PALETTEINDEX(i);
    if (!s.BitmapPalette) {
      colour = 0;
      for (int k = 2; k >= 0; --k) {  // blue first: RGB() keeps red in the low byte
        int32_t value = gradient[k] + gradient[k + 3] * i / kGradientDivisor;
        if (value < 0) value = 0;
        if (value > 255) value = 255;
        colour = colour << 8 | value;
      }
    }
    HBRUSH brush = CreateSolidBrush(colour);
    HGDIOBJ previous = SelectObject(dc, brush);
    PatBlt(dc, 0, top, s.ScreenWidth, bottom - top, PATCOPY);
    SelectObject(dc, previous);
    DeleteObject(brush);
    top = bottom;
  }
}
