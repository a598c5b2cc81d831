// The bitmap entry holds a device-independent bitmap in its in-memory form: the 40-byte
// information header, the colour table and the pixel rows, without the 14-byte file header
// of a .bmp file. These convert between the two forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum { kBmpFileHeaderSize = 14 };

// The in-memory form of a .bmp file's picture. Pixel rows that the file keeps apart from the
// colour table (its bfOffBits) are moved right behind it. Throws InputError, naming `path`,
// for a file that is no .bmp or holds a bitmap the launcher could not show.
std::vector<uint8_t> BitmapEntryFromBmpFile(const std::vector<uint8_t>& file,
                                            const std::string& path);
// A .bmp file for a bitmap entry; empty when the entry is no bitmap the launcher can show.
std::vector<uint8_t> BmpFileFromBitmapEntry(const std::vector<uint8_t>& entry);
