/*
 * Converts pictures between .bmp files and the bitmap entry of a package, and refuses what the
 * launcher's own CheckBitmap does not accept. Both directions go through Check, which also fills
 * the BitmapLayout that tells where the colour table ends and how long the pixel rows are. Going
 * in, the rows are copied from wherever the file keeps them; going out, a fresh file header is put
 * in front.
 */
#include "tools/tarnpkg/bitmap.h"

#include "launcher/package/bitmap_check.h"
#include "launcher/package/byte_order.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

bool Check(const std::vector<uint8_t>& bitmap, BitmapLayout* layout) {
  return bitmap.size() <= 0xFFFFFFFFu &&
         CheckBitmap(bitmap.data(), static_cast<uint32_t>(bitmap.size()), layout) == 1;
}

}  // namespace

std::vector<uint8_t> BitmapEntryFromBmpFile(const std::vector<uint8_t>& file,
                                            const std::string& path) {
  // The size test comes first, so the signature bytes and the offset field at byte 10 are inside
  // the file when they are read.
  if (file.size() < kBmpFileHeaderSize + 40 || file[0] != 'B' || file[1] != 'M')
    throw InputError(path + ": not a .bmp file (no BM file header)");
  const std::vector<uint8_t> info(file.begin() + kBmpFileHeaderSize, file.end());
  BitmapLayout layout;
  if (!Check(info, &layout))
    throw InputError(path + ": not a bitmap the launcher can show (it needs an uncompressed "
                     "picture of a depth it paints, width > 0, height != 0, and the colour "
                     "table and pixel rows inside the file)");
  // bfOffBits names where the pixel rows start; 0 (some writers) means right behind the
  // colour table. Rows that start inside the colour table cannot be told apart from it.
  uint64_t rowsAt = GetLe32(&file[10]);
  // For a 16-colour picture the table ends at 40 + 64 = 104 in the entry, so at 118 in the file.
  const uint64_t tableEnd = kBmpFileHeaderSize + uint64_t{layout.bitsOffset};
  if (rowsAt == 0) rowsAt = tableEnd;
  // The sum is taken in 64 bits, so a huge offset cannot wrap round and pass.
  if (rowsAt < tableEnd || rowsAt + layout.bitsSize > file.size())
    throw InputError(path + ": the file header's pixel offset " + std::to_string(rowsAt) +
                     " puts the pixel rows outside the file");

  std::vector<uint8_t> entry(info.begin(), info.begin() + layout.bitsOffset);
  entry.insert(entry.end(), file.begin() + static_cast<ptrdiff_t>(rowsAt),
               file.begin() + static_cast<ptrdiff_t>(rowsAt + layout.bitsSize));
  // The first check saw the rows in the file's own arrangement; this one covers the entry as
  // assembled.
  if (!Check(entry, &layout))
    throw InputError(path + ": not a bitmap the launcher can show");
  return entry;
}

std::vector<uint8_t> BmpFileFromBitmapEntry(const std::vector<uint8_t>& entry) {
  BitmapLayout layout;
  // The file size field has 32 bits, so header and entry together must fit in it.
  if (!Check(entry, &layout) || entry.size() > 0xFFFFFFFFu - kBmpFileHeaderSize) return {};
  std::vector<uint8_t> file(kBmpFileHeaderSize, 0);
  file[0] = 'B';
  file[1] = 'M';
  SetLe32(&file[2], static_cast<uint32_t>(kBmpFileHeaderSize + entry.size()));
  SetLe32(&file[10], kBmpFileHeaderSize + layout.bitsOffset);
  file.insert(file.end(), entry.begin(), entry.end());
  return file;
}
