// Extraction of one entry: the entry record (or raw layout) is read, the stream is refilled
// from the package in pieces that never go past the entry, decoded block by block, flushed
// window by window through the CRC into a file or memory, and the stored CRC-32 compared.
#include "launcher/package/extract.h"

#include <string.h>

#include "launcher/abi/shared_state.h"
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/inflate.h"
#include "launcher/inflate/table_arena.h"
#include "launcher/inflate/work_buffers.h"
#include "launcher/package/byte_order.h"
#include "launcher/package/overlay_header.h"

ExtractorState Extractor;

namespace {

// A read that yields nothing: 0 bytes, or the platform's error value.
bool ReadFailed(UINT count) { return count == 0 || count == static_cast<UINT>(HFILE_ERROR); }

// The stream length left behind `overhead` bytes of layout, or -1 when the stored size is too
// small to hold them (or too large to count in EntryRemaining).
int32_t StreamLength(uint32_t storedSize, uint32_t overhead) {
  if (storedSize < overhead || storedSize - overhead > 0x7FFFFFFFu) return -1;
  return static_cast<int32_t>(storedSize - overhead);
}

}  // namespace

int32_t WINAPI ExtractEntry(HFILE inputHandle, HFILE outputHandle, uint32_t storedSize,
                            uint32_t* crcOut) {
  SharedStateBlock& s = InRegister(SharedState);
  Extractor.EntryRemaining = static_cast<int32_t>(storedSize);
  if (storedSize == 0) return 0;

  const bool records = (s.HeaderFlags & kFlagEntryRecords) != 0;
  HFILE input = inputHandle;
  uint32_t storedCrc = 0;
  int32_t streamLength;

  if (!records) {
    streamLength = StreamLength(storedSize, kRawTrailerSize);
  } else {
    // -1 continues in the package at the recorded position, once the engine says it can be
    // read there. Without a disk prompt the reads below fail on the bad handle.
    if (input == HFILE_ERROR && Extractor.DiskPromptProc) {
      if (Extractor.DiskPromptProc(0, 0) != 0) return 0;
      input = s.PackageHandle;
      _llseek(input, static_cast<LONG>(s.PackageReadPos - s.SeekBias), FILE_BEGIN);
    }
    // Skip signature, version, flags, method, time and date; read CRC, sizes, name length and
    // extra length; skip the name. These bytes are not counted in PackageReadPos.
    uint8_t fields[kRecordFieldsRead];
    if (_llseek(input, kRecordCrcOffset, FILE_CURRENT) == -1 ||
        _lread(input, fields, sizeof fields) != sizeof fields) {
      s.ExtractStatus = kExtractDataFailed;
      return kDecodeBadData;
    }
    storedCrc = GetLe32(fields);
    uint32_t nameLength = GetLe16(fields + (kRecordNameLengthOffset - kRecordCrcOffset));
    if (_llseek(input, static_cast<LONG>(nameLength), FILE_CURRENT) == -1) {
      s.ExtractStatus = kExtractDataFailed;
      return kDecodeBadData;
    }
    streamLength = StreamLength(storedSize, kRecordHeaderSize + nameLength);
  }
  // A stored size too small for its own layout is taken as an empty stream: nothing is read,
  // and no remaining length can go negative.
  if (streamLength <= 0) {
    Extractor.EntryRemaining = 0;
    return 0;
  }
  Extractor.EntryRemaining = streamLength;

  Extractor.EntryCrc = CrcUpdate(nullptr, 0);
  Extractor.InputHandle = input;
  Extractor.OutputHandle = outputHandle;
  ResetDecoder();

  int isLast = 0;
  for (;;) {
    if (s.UpdateScreenProc) s.UpdateScreenProc(1);
    Decoder.TableEntryCount = 0;
    int result = DecodeBlock(&isLast);
    if (result != kDecodeOk) {
      // No final flush, no CRC verdict, and the arena keeps the block's tables until the
      // next extraction that runs to its end.
      if (!s.AbortFlag) s.ExtractStatus = kExtractDataFailed;
      return result;
    }
    if (isLast || s.AbortFlag || s.ExtractStatus) break;
  }
  // A stream that ends before its stored size is used up belongs to another entry: a stored
  // size that is too large makes the extractor decode whatever entry lies in front of it, whose
  // own record then vouches for it. Whole bytes still unread, buffered or held in the bit
  // buffer (less the look-ahead taken past the end as 0xFF) are such leftovers; a sound entry
  // has none.
  const bool streamShort =
      isLast && static_cast<int64_t>(Extractor.EntryRemaining) + (Decoder.InputCount - Decoder.InputPos) + Decoder.BitCount / 8 >
                    static_cast<int64_t>(Decoder.InputOverrun);
  FlushWindow();

  bool crcKnown = true;
  if (!records) {
    // The refills never read past the stream, so the trailer comes next.
    uint8_t trailer[kRawTrailerSize];
    if (_lread(Extractor.InputHandle, trailer, sizeof trailer) == sizeof trailer)
      storedCrc = GetLe32(trailer);
    else
      crcKnown = false;
  }
  if ((!crcKnown || streamShort || storedCrc != Extractor.EntryCrc) && !s.AbortFlag && !s.ExtractStatus)
    s.ExtractStatus = kExtractDataFailed;
  if (crcOut) *crcOut = storedCrc;

  TableArenaEmpty();
  return 0;
}

int RefillInput() {
  SharedStateBlock& s = InRegister(SharedState);
  if (s.AbortFlag) return -1;
  UINT request = Extractor.EntryRemaining < static_cast<int32_t>(kInputRefillMax)
                     ? static_cast<UINT>(Extractor.EntryRemaining)
                     : kInputRefillMax;
  UINT got = _lread(Extractor.InputHandle, Decoder.InputBuffer, request);
  if (ReadFailed(got)) {
    // Once the engine is loaded it may make the package readable again (a changed disk); the
    // read is then retried once where PackageReadPos - SeekBias says.
    if (!Extractor.DiskPromptProc || Extractor.DiskPromptProc(static_cast<uint32_t>(Extractor.EntryRemaining), request) != 0)
      return -1;
    Extractor.InputHandle = s.PackageHandle;
    _llseek(Extractor.InputHandle, static_cast<LONG>(s.PackageReadPos - s.SeekBias), FILE_BEGIN);
    got = _lread(Extractor.InputHandle, Decoder.InputBuffer, request);
    if (ReadFailed(got)) return -1;
  }
  if (got > request) return -1;  // never from the platform; guards EntryRemaining
  Extractor.EntryRemaining -= static_cast<int32_t>(got);
  s.PackageReadPos += got;
  Decoder.InputCount = got;
  Decoder.InputPos = 1;
  return Decoder.InputBuffer[0];
}

void FlushWindow() {
  SharedStateBlock& s = InRegister(SharedState);
  uint32_t n = Decoder.WindowPos;
  if (n == 0) return;
  uint8_t* memory = s.OutputMemory;
  if (!memory) {
    // Both counts grow before the write, whether it succeeds or not.
    if (s.HeaderFlags & kFlagCountWritten) s.FlaggedWrittenBytes += n;
    s.WrittenBytes += n;
    if (s.FileWriteProc(Extractor.OutputHandle, reinterpret_cast<LPCCH>(Decoder.Window), n) != n) {
      s.AbortFlag = 1;
      s.ExtractStatus = kExtractWriteFailed;
    }
  }
  // The CRC covers every byte flushed, even after a short write.
  Extractor.EntryCrc = CrcUpdate(Decoder.Window, n);
  if (memory) {
    if (Extractor.OutputMemoryLimit && n > static_cast<uint32_t>(Extractor.OutputMemoryLimit - memory)) {
      // More output than the launcher's block holds: the entry is not what its header says.
      s.ExtractStatus = kExtractDataFailed;
    } else {
      memcpy(memory, Decoder.Window, n);
      s.OutputMemory = memory + n;
    }
  }
  Decoder.WindowPos = 0;
}
