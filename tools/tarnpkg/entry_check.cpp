/*
 * Decodes entries through the launcher's extractor and turns the outcome into at most one fault.
 * ExtractAndCheck handles a single entry: it seeks, extracts under a byte limit through a Tee,
 * then tests the outcome in a fixed order, so the reason reported is the first that applies.
 * CheckPackage runs it over the walked entries and stops at the first fault. A fault in the
 * package is returned, while a failing output is thrown as InputError.
 */
#include "tools/tarnpkg/entry_check.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "launcher/package/overlay_header.h"
#include "launcher/package/bitmap_check.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

// Passes bytes on and keeps the first `keep` of them.
class Tee : public EntryOutput {
 public:
  // next is borrowed, not owned, and may be null, in which case the bytes are counted as written
  // and dropped.
  Tee(EntryOutput* next, uint64_t keep) : next_(next), keep_(keep) {}
  bool Write(const uint8_t* data, uint32_t count) override {
    // The inner minimum keeps the subtraction from going below zero. With keep 10 and 8 bytes
    // held, a write of 5 keeps 2; the next keeps 0. All 5 still go on to next_.
    uint64_t take = std::min<uint64_t>(count, keep_ - std::min<uint64_t>(keep_, kept.size()));
    kept.insert(kept.end(), data, data + take);
    return !next_ || next_->Write(data, count);
  }
  std::string failure() const override { return next_ ? next_->failure() : "no output"; }
  std::vector<uint8_t> kept;

 private:
  EntryOutput* next_;
  uint64_t keep_;
};

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIx32, v);
  return text;
}

}  // namespace

std::optional<Fault> ExtractAndCheck(LauncherExtractor& extractor, HFILE file,
                                     const WalkedEntry& entry, EntryOutput* output) {
  auto fault = [&](const std::string& what) { return Fault{entry.index, entry.offset, what}; };
  // Nothing is read for an absent entry. It is sound when no size is promised or the promised size
  // is 0.
  if (entry.storedSize == 0) {
    if (entry.expectedSize && *entry.expectedSize != 0)
      return fault("size mismatch: " + entry.expectedFrom + " says " +
                   std::to_string(*entry.expectedSize) + ", got 0 (the entry is absent)");
    return std::nullopt;
  }
  if (_llseek(file, static_cast<LONG>(entry.offset), FILE_BEGIN) != static_cast<LONG>(entry.offset))
    return fault("truncated: cannot seek to the entry");

  // Copied into a string so that the comparisons below go by text and not by pointer.
  const std::string role = entry.role;
  const bool isBitmap = role == "bitmap";
  // The launcher holds the bitmap and the script in blocks of the header's size + 1 and
  // fails them past that; every other entry is bounded by what its stream can encode.
  const bool inLauncherBlock = (isBitmap || role == "script") && entry.expectedSize;
  // The extra byte lets a small excess be reported exactly: with 1000 expected, 1001 bytes pass
  // the limit and fail the size comparison below as "got 1001", while more only gives "got more
  // than 1001". The sum is taken in 64 bits, so 0xFFFFFFFF does not wrap to 0.
  const uint64_t limit = inLauncherBlock ? uint64_t{*entry.expectedSize} + 1 : InflateBound(entry.storedSize);
  // Only the bitmap is held in memory, for CheckBitmap; other entries stream through without being
  // kept.
  Tee tee(output, isBitmap ? limit : 0);
  ExtractOutcome o = extractor.Extract(file, entry.storedSize, limit, &tee);

  // The limit and the output are tested before the decoder's result, so an extraction cut short by
  // either is not reported as a damaged stream.
  if (o.overLimit && inLauncherBlock)
    return fault("size mismatch: " + entry.expectedFrom + " says " + std::to_string(*entry.expectedSize) +
                 ", got more than " + std::to_string(limit));
  if (o.overLimit)
    return fault("size mismatch: the stream inflates past " + std::to_string(o.written) +
                 " bytes, more than its " + std::to_string(entry.storedSize) + " bytes can encode");
  // Thrown and not returned, because a full disk, say, is no fault of the package.
  if (o.outputFailed) throw InputError(tee.failure());
  if (o.result != 0)
    return fault("stream does not decode (code " + std::to_string(o.result) + ")");
  if (o.status != 0)
    return fault("CRC mismatch: stored " + Hex(o.storedCrc) + ", computed " + Hex(o.computedCrc));
  // An entry at offset 1000 with 200 stored bytes must leave the file at 1200, where the next one
  // starts.
  const int64_t next = static_cast<int64_t>(entry.offset + entry.storedSize);
  if (o.endPosition != next)
    return fault("the extraction leaves the file at offset " + std::to_string(o.endPosition) +
                 ", not at the next entry (" + std::to_string(next) + ")");
  if (entry.expectedSize && o.written != *entry.expectedSize)
    return fault("size mismatch: " + entry.expectedFrom + " says " +
                 std::to_string(*entry.expectedSize) + ", got " + std::to_string(o.written));
  BitmapLayout layout;
  // Comes last, so CheckBitmap sees only bytes that have passed the CRC and size tests.
  if (isBitmap && CheckBitmap(tee.kept.data(), static_cast<uint32_t>(tee.kept.size()), &layout) != 1)
    return fault("not a bitmap the launcher can show");
  return std::nullopt;
}

std::optional<Fault> CheckPackage(LauncherExtractor& extractor, HFILE file, const PackageWalk& walk,
                                  const OutputFor& outputFor) {
  if (auto fault = SizeCheckFault(walk)) return fault;
  for (const WalkedEntry& e : walk.entries) {
    // ExtractAndCheck accepts an absent entry that has no promised size, so a missing engine needs
    // its own test.
    if (std::string(e.role) == "engine" && e.storedSize == 0)
      return Fault{e.index, e.offset, "the engine entry is absent (stored size 0): the launcher "
                                      "would have nothing to load"};
    if (auto fault = ExtractAndCheck(extractor, file, e, outputFor ? outputFor(e) : nullptr))
      return fault;
  }
  // Reported last because the entries walked before the stop lie nearer the front; empty when the
  // walk reached its end.
  return walk.stop;
}
