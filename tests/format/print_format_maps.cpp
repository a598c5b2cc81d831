// Prints the format constants of launcher/package/overlay_header.h (the package) and of
// engines/installer/script_format.h (the installer script and the uninstall list), one
// "name value" a line (the marker as hex bytes), so that test_tarn_format.py can hold the
// Python map against them.
#include <cstdio>

#include "engines/installer/script_format.h"
#include "launcher/package/overlay_header.h"

// `#name` turns the argument into text before any expansion, so the output carries the constant's
// own identifier. The cast lets one format serve constants of different integer types, and an
// unsigned 32-bit value with its top bit set still prints as positive.
#define PRINT(name) std::printf("%s %lld\n", #name, static_cast<long long>(name))

// The list is kept by hand: a constant added to either header shows up in the output only once it
// has a line here.
int main() {
  // Written out because PRINT takes only integers; the compiler does not check this name, so a
  // rename must be repeated in the string.
  std::printf("kOverlayMarkerBytes ");
  // Without the cast, a byte of 0x80 would print as ffffff80 where char is signed; the two-digit
  // width keeps leading zeros.
  for (char c : kOverlayMarkerBytes) std::printf("%02x", static_cast<unsigned char>(c));
  std::printf("\n");
  PRINT(kOverlayMarkerSize);
  PRINT(kOverlayOffsetFieldSize);

  PRINT(kHeaderReserved);
  PRINT(kHeaderFlags);
  PRINT(kHeaderGradient);
  PRINT(kHeaderAuxData);
  PRINT(kHeaderEntrySizes);
  PRINT(kHeaderFontCharSet);
  PRINT(kHeaderFontPointSize);
  PRINT(kHeaderDisplayTextLength);
  PRINT(kHeaderDisplayText);
  PRINT(kHeaderFixedSize);

  PRINT(kFlagLayoutMask);
  PRINT(kFlagBackgroundCaption);
  PRINT(kFlagEntryRecords);
  PRINT(kFlagGradient);
  PRINT(kFlagCountWritten);
  PRINT(kFlagShowBackground);

  // These are indexes into the header's size fields, not byte counts: index 3 lies at
  // kHeaderEntrySizes + 12.
  PRINT(kSizeScriptUncompressed);
  PRINT(kSizeScriptStored);
  PRINT(kSizeEngineStored);
  PRINT(kSizeFourthStored);
  PRINT(kSizeFourthUncompressed);
  PRINT(kSizePackageFile);
  PRINT(kSizeBitmapStored);
  PRINT(kSizeBitmapUncompressed);
  PRINT(kEntrySizeCount);

  PRINT(kRecordSignature);
  PRINT(kRecordVersion);
  PRINT(kRecordGeneralFlags);
  PRINT(kRecordMethodDeflate);
  PRINT(kRecordCrcOffset);
  PRINT(kRecordFieldsRead);
  PRINT(kRecordCompressedSizeOffset);
  PRINT(kRecordUncompressedSizeOffset);
  PRINT(kRecordNameLengthOffset);
  PRINT(kRecordExtraLengthOffset);
  PRINT(kRecordHeaderSize);
  PRINT(kRawTrailerSize);

  PRINT(kBitmapInfoHeaderSize);

  PRINT(kScriptMagic);
  PRINT(kScriptFixedSize);
  PRINT(kScriptFileFixedSize);
  PRINT(kScriptRestart);
  PRINT(kScriptUninstaller);
  PRINT(kScriptAllowRoot);
  PRINT(kScriptPerUser);
  PRINT(kScriptWizard);
  PRINT(kScriptLicense);
  PRINT(kScriptMessages);
  PRINT(kScriptKnownFlags);
  PRINT(kMaxRelativePath);
  PRINT(kMaxLicense);
  PRINT(kMaxMessageText);
  PRINT(kUninstallMagic);
  PRINT(kUninstallFixedSize);
  PRINT(kUninstallFile);
  PRINT(kUninstallDirectory);
  PRINT(kUninstallShortcut);
  PRINT(kUninstallKey);
  PRINT(kUninstallAtRoot);
  PRINT(kUninstallPerUser);
  PRINT(kUninstallWizard);
  PRINT(kUninstallMessages);
  PRINT(kUninstallKnownFlags);
  return 0;
}
