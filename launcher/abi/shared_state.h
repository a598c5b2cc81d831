// The shared state block: the one 240-byte record through which the launcher's parts and the
// engine share their state. The engine receives its address as the first argument of
// "TarnMain" and addresses the fields by offset, so this layout is an ABI: fields never move.
// All fields are 0 at process start.
#pragma once

#include "launcher/abi/engine_interface.h"

// ExtractStatus values.
enum {
  kExtractOk = 0,           // no failure
  kExtractWriteFailed = 1,  // an output write came up short
  kExtractDataFailed = 2,   // the stream failed to decode or its CRC-32 did not match
};

struct SharedStateBlock {
  HWND OwnerWindow;             //   0 background window; start-up, once the windows exist
  HWND StatusWindow;            //   4 status window or 0; start-up zeroes, window code sets
  HINSTANCE Instance;           //   8 launcher's module handle; start-up
  uint32_t PackageReadPos;      //  12 logical read position in the package; start-up, extractor, engine
  uint32_t SeekBias;            //  16 subtracted from PackageReadPos when re-seeking after a disk prompt; engine
  uint32_t OverlayOffset;       //  20 file offset of the overlay; start-up
  uint32_t FlaggedWrittenBytes; //  24 file bytes written while header bit 16 is set; extractor
  uint32_t WrittenBytes;        //  28 file bytes written by the extractor; extractor
  HFILE PackageHandle;          //  32 open package file; start-up, engine after a disk change
  int32_t AbortFlag;            //  36 nonzero stops decoding and extraction; extractor, window procedure, engine
  uint8_t ExtractStatus;        //  40 kExtractOk / kExtractWriteFailed / kExtractDataFailed; extractor
  uint8_t Unused41[3];          //  41 no field
  int32_t ScreenWidth;          //  44 width the window code lays out and paints; window code
  int32_t ScreenHeight;         //  48 height the window code lays out and paints; window code
  int32_t TimerPending;         //  52 engine's timer state, cleared by timer 0x2069; window procedure, engine
  int32_t Silent;               //  56 nonzero: no window shown ("/S"); start-up
  int32_t SplashPending;        //  60 1 while the status window is fresh; window code
  uint32_t HeaderFlags;         //  64 overlay header option bits; start-up
  uint8_t DisplayOptions;       //  68 bits 0-1 suppress the gradient, bit 2 answers 0x4C8 with 0x806; start-up, engine
  uint8_t Unused69[3];          //  69 no field
  HPALETTE EnginePalette;       //  72 palette the engine prefers for realisation; engine
  HPALETTE BitmapPalette;       //  76 palette from the bitmap entry or 0; window code, deleted at teardown
  uint32_t Reserved80;          //  80 not used by the launcher
  uint32_t EntrySizes[16];      //  84 sizes from the overlay header (see overlay_header.h); start-up
  uint8_t AuxData[8];           // 148 header bytes for the engine, not interpreted; start-up
  int16_t* GradientPointer;     // 156 address of Gradient; start-up
  HGLOBAL ScriptHandle;         // 160 memory handle of the script entry; start-up
  uint8_t* ScriptMemory;        // 164 the script entry, EntrySizes[0] bytes; start-up
  HGLOBAL BitmapHandle;         // 168 memory handle of the bitmap entry; start-up
  uint8_t* BitmapMemory;        // 172 the bitmap entry (a DIB without file header); start-up
  uint8_t* OutputMemory;        // 176 null = file output, else where the next flush copies to; caller of the extractor
  char* PackagePath;            // 180 full path of the package file; start-up
  ExtractEntryRoutine ExtractEntryProc;       // 184 ExtractEntry; start-up
  CrcUpdateRoutine CrcUpdateProc;             // 188 CrcUpdate; start-up
  uint32_t Reserved192;                       // 192 not used by the launcher
  DisplayGraphicsRoutine DisplayGraphicsProc; // 196 engine's "DisplayGraphics" or null; engine loading
  UpdateScreenRoutine UpdateScreenProc;       // 200 engine's "UpdateScreen" or null; engine loading
  int32_t ShowBackground;                     // 204 nonzero: background shown, no status window; start-up
  FileWriteRoutine FileWriteProc;             // 208 StubFileWrite, or the engine's "FileWrite"; never null
  char* DisplayText;                          // 212 font face, product title, status text; start-up
  uint8_t FontCharSet;                        // 216 status-window font character set; start-up
  uint8_t FontPointSize;                      // 217 status-window font size in points; start-up
  uint8_t DisplayTextLength;                  // 218 bytes of display text in the header; start-up
  uint8_t Unused219;                          // 219 no field
  HandleFtpRoutine HandleFtpProc;             // 220 engine's "HandleFtp" (takes messages
                                              //     0x401, 0x402) or null; engine loading
  int16_t Gradient[6];                        // 224 start R, G, B, then delta R, G, B; start-up
  EngineMainRoutine EngineMainProc;           // 236 engine's "TarnMain" or null; engine loading
};

#if defined(_WIN32) && !defined(_WIN64)
#define TARN_ASSERT_OFFSET(field, offset) \
  static_assert(__builtin_offsetof(SharedStateBlock, field) == offset, #field " moved")
TARN_ASSERT_OFFSET(OwnerWindow, 0);
TARN_ASSERT_OFFSET(StatusWindow, 4);
TARN_ASSERT_OFFSET(Instance, 8);
TARN_ASSERT_OFFSET(PackageReadPos, 12);
TARN_ASSERT_OFFSET(SeekBias, 16);
TARN_ASSERT_OFFSET(OverlayOffset, 20);
TARN_ASSERT_OFFSET(FlaggedWrittenBytes, 24);
TARN_ASSERT_OFFSET(WrittenBytes, 28);
TARN_ASSERT_OFFSET(PackageHandle, 32);
TARN_ASSERT_OFFSET(AbortFlag, 36);
TARN_ASSERT_OFFSET(ExtractStatus, 40);
TARN_ASSERT_OFFSET(ScreenWidth, 44);
TARN_ASSERT_OFFSET(ScreenHeight, 48);
TARN_ASSERT_OFFSET(TimerPending, 52);
TARN_ASSERT_OFFSET(Silent, 56);
TARN_ASSERT_OFFSET(SplashPending, 60);
TARN_ASSERT_OFFSET(HeaderFlags, 64);
TARN_ASSERT_OFFSET(DisplayOptions, 68);
TARN_ASSERT_OFFSET(EnginePalette, 72);
TARN_ASSERT_OFFSET(BitmapPalette, 76);
TARN_ASSERT_OFFSET(Reserved80, 80);
TARN_ASSERT_OFFSET(EntrySizes, 84);
TARN_ASSERT_OFFSET(AuxData, 148);
TARN_ASSERT_OFFSET(GradientPointer, 156);
TARN_ASSERT_OFFSET(ScriptHandle, 160);
TARN_ASSERT_OFFSET(ScriptMemory, 164);
TARN_ASSERT_OFFSET(BitmapHandle, 168);
TARN_ASSERT_OFFSET(BitmapMemory, 172);
TARN_ASSERT_OFFSET(OutputMemory, 176);
TARN_ASSERT_OFFSET(PackagePath, 180);
TARN_ASSERT_OFFSET(ExtractEntryProc, 184);
TARN_ASSERT_OFFSET(CrcUpdateProc, 188);
TARN_ASSERT_OFFSET(Reserved192, 192);
TARN_ASSERT_OFFSET(DisplayGraphicsProc, 196);
TARN_ASSERT_OFFSET(UpdateScreenProc, 200);
TARN_ASSERT_OFFSET(ShowBackground, 204);
TARN_ASSERT_OFFSET(FileWriteProc, 208);
TARN_ASSERT_OFFSET(DisplayText, 212);
TARN_ASSERT_OFFSET(FontCharSet, 216);
TARN_ASSERT_OFFSET(FontPointSize, 217);
TARN_ASSERT_OFFSET(DisplayTextLength, 218);
TARN_ASSERT_OFFSET(HandleFtpProc, 220);
TARN_ASSERT_OFFSET(Gradient, 224);
TARN_ASSERT_OFFSET(EngineMainProc, 236);
static_assert(sizeof(SharedStateBlock) == 240, "the shared state block is 240 bytes");
#undef TARN_ASSERT_OFFSET
#endif

// The launcher's one block; the engine gets its address.
extern SharedStateBlock SharedState;

// A global reached through a pointer held in a register. In the 32-bit image every direct
// access to a global carries a four-byte address; an access through a register carries a
// one-byte displacement. Routines that use one global block many times take it once, e.g.
// SharedStateBlock& s = InRegister(SharedState);
template <typename T>
inline T& InRegister(T& object) {
  T* pointer = &object;
  __asm__("" : "+r"(pointer));  // the compiler may no longer fold the address into each access
  return *pointer;
}
