// Guards the decoder on hand-built streams: the results it gives for each kind of bad or
// borderline block, the flush at every full window, the abort checks, copies that reach
// before the first byte or across a flush, and truncated input, which must always fail and
// fail quickly. Driven through the real extractor's refill and flush.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/deflate_blocks.h"
#include "support/inflate_harness.h"

namespace {

using blocks::Lengths;
using harness::Bytes;
using namespace blocks;

// Everything the block put out: what full windows flushed and what is still in the window.
Bytes Produced(const harness::Block& b) {
  Bytes out = b.flushed;
  out.insert(out.end(), Decoder.Window, Decoder.Window + Decoder.WindowPos);
  return out;
}

Bytes Str(const char* s) { return Bytes(s, s + std::strlen(s)); }

struct BlockCase {
  const char* name;
  std::function<void(DeflateWriter&)> write;
  int result;
  int isLast;          // -1: not checked
  const char* output;  // expected output when the block decodes; nullptr: not checked
  bool abortBefore = false;
  bool released = false;  // every table is back in the arena after the block (it ends, or
                          // its code is refused before decoding)
  bool tablesBuilt = false;  // the block's tables were built before it stopped
};

TEST(InflateBlocks, ResultsOfOneBlock) {
  const Lengths lit = CompleteLitLengths();
  Lengths litMinusOne = lit, litPlusOne = lit;
  litMinusOne[100] = 0;  // one 8-bit pattern left over: incomplete
  litPlusOne[285] = 8;   // one pattern too many: over-subscribed
  const Lengths litSkip3 = CompleteLitLengths(3);
  Header repeatAtStart;  // 16 before any length: three zero lengths, then the rest one by one
  repeatAtStart.clSymbols = {{16, 0}};
  for (auto s : PlainClSymbols(Lengths(litSkip3.begin() + 3, litSkip3.end()))) repeatAtStart.clSymbols.push_back(s);
  repeatAtStart.clSymbols.push_back({1, 0});
  Header repeatPastEnd;  // 286 + 1 lengths: two runs of 138 zeros fit, the third does not
  repeatPastEnd.clSymbols = {{18, 127}, {18, 127}, {18, 127}};
  Header noClCode;
  noClCode.clLengths = Lengths(19, 0);
  auto hlit = [](int v) { Header h; h.hlit = v; return h; };
  auto hdist = [](int v) { Header h; h.hdist = v; return h; };

  const BlockCase cases[] = {
      {"type 3, last", [](DeflateWriter& w) { w.PutBits(1, 1); w.PutBits(3, 2); }, kDecodeReservedBlockType, 1, nullptr},
      {"type 3, not last", [](DeflateWriter& w) { w.PutBits(0, 1); w.PutBits(3, 2); }, kDecodeReservedBlockType, 0, nullptr},
      {"stored, 3 bytes", [](DeflateWriter& w) { PutStored(w, true, Str("abc")); }, kDecodeOk, 1, "abc", false, true},
      {"stored, empty, AbortFlag set", [](DeflateWriter& w) { PutStored(w, false, {}); }, kDecodeOk, 0, "", true},
      {"stored, 3 bytes, AbortFlag set", [](DeflateWriter& w) { PutStored(w, true, Str("abc")); }, kDecodeBadData, 1, nullptr, true},
      {"stored, wrong complement", [](DeflateWriter& w) { PutStored(w, true, Str("abc"), 0xFFFD); }, kDecodeBadData, 1, nullptr},
      {"fixed, literals and a match", [](DeflateWriter& w) { PutFixed(w, true, {Lit('a'), Lit('b'), Match(5, 2), End()}); }, kDecodeOk, 1, "abababa", false, true},
      {"fixed, symbol 286", [](DeflateWriter& w) { PutFixed(w, true, {Lit('a'), RawLit(286), End()}); }, kDecodeBadData, 1, nullptr},
      {"fixed, symbol 287", [](DeflateWriter& w) { PutFixed(w, true, {Lit('a'), RawLit(287), End()}); }, kDecodeBadData, 1, nullptr},
      {"fixed, distance code 30", [](DeflateWriter& w) { PutFixed(w, true, {Lit('a'), RawLit(257), Bits(30, 5), End()}); }, kDecodeBadData, 1, nullptr},
      {"fixed, distance code 31", [](DeflateWriter& w) { PutFixed(w, true, {Lit('a'), RawLit(257), Bits(31, 5), End()}); }, kDecodeBadData, 1, nullptr},
      {"fixed, AbortFlag set", [](DeflateWriter& w) { PutFixed(w, true, {Lit('a'), End()}); }, kDecodeBadData, 1, nullptr, true, false, true},
      {"dynamic, literals and a match", [&](DeflateWriter& w) { PutDynamic(w, true, lit, {1}, {Lit('x'), Match(4, 1), End()}); }, kDecodeOk, 1, "xxxxx", false, true},
      {"dynamic, litCount 287", [&](DeflateWriter& w) { PutDynamic(w, true, lit, {1}, {}, hlit(30)); }, kDecodeBadData, 1, nullptr},
      {"dynamic, litCount 288", [&](DeflateWriter& w) { PutDynamic(w, true, lit, {1}, {}, hlit(31)); }, kDecodeBadData, 1, nullptr},
      {"dynamic, distCount 31", [&](DeflateWriter& w) { PutDynamic(w, true, lit, {1}, {}, hdist(30)); }, kDecodeBadData, 1, nullptr},
      {"dynamic, distCount 32", [&](DeflateWriter& w) { PutDynamic(w, true, lit, {1}, {}, hdist(31)); }, kDecodeBadData, 1, nullptr},
      // A lone distance code of length 1 is accepted; its unused pattern decodes as invalid.
      {"dynamic, one distance code of length 1", [&](DeflateWriter& w) { PutDynamic(w, true, lit, {1}, {Lit('a'), Match(3, 1), End()}); }, kDecodeOk, 1, "aaaa", false, true},
      {"dynamic, the unused distance pattern", [&](DeflateWriter& w) { PutDynamic(w, true, lit, {1}, {Lit('a'), RawLit(257), Bits(1, 1), End()}); }, kDecodeBadData, 1, nullptr},
      // No distance code at all: fine without matches, a data error at the first match.
      {"dynamic, no distance code, literals only", [&](DeflateWriter& w) { PutDynamic(w, true, lit, {0}, {Lit('q'), End()}); }, kDecodeOk, 1, "q", false, true},
      {"dynamic, no distance code, a match", [&](DeflateWriter& w) { PutDynamic(w, true, lit, {0}, {Lit('q'), RawLit(257), End()}); }, kDecodeBadData, 1, nullptr},
      {"dynamic, no literal/length code", [&](DeflateWriter& w) { PutDynamic(w, true, Lengths(257, 0), {1}, {}); }, kDecodeBadData, 1, nullptr},
      {"dynamic, no code-length code", [&](DeflateWriter& w) { PutDynamic(w, true, lit, {1}, {}, noClCode); }, kDecodeBadData, 1, nullptr},
      {"dynamic, repeat 16 first repeats length 0", [&](DeflateWriter& w) { PutDynamic(w, true, litSkip3, {1}, {Lit('A'), Lit('z'), End()}, repeatAtStart); }, kDecodeOk, 1, "Az", false, true},
      {"dynamic, repeat past the total", [&](DeflateWriter& w) { PutDynamic(w, true, lit, {1}, {}, repeatPastEnd); }, kDecodeBadData, 1, nullptr},
      {"dynamic, incomplete literal/length code", [&](DeflateWriter& w) { PutDynamic(w, true, litMinusOne, {1}, {Lit('a'), End()}); }, kDecodeBadData, 1, nullptr, false, true},
      {"dynamic, over-subscribed literal/length code", [&](DeflateWriter& w) { PutDynamic(w, true, litPlusOne, {1}, {Lit('a'), End()}); }, kDecodeOversubscribed, 1, nullptr, false, true},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeflateWriter w;
    c.write(w);
    harness::BlockSource source(w.Finish());
    harness::DrainArena();
    const long blocksBefore = HostLiveGlobalBlocks();
    if (c.abortBefore) {
      source.Preload();
      SharedState.AbortFlag = 1;
    }
    Decoder.TableEntryCount = 0;
    harness::Block b = source.Next();
    EXPECT_EQ(b.result, c.result);
    if (c.isLast >= 0) EXPECT_EQ(b.isLast, c.isLast);
    if (c.output) EXPECT_EQ(Produced(b), Str(c.output));
    EXPECT_LE(Decoder.WindowPos, WindowSize);
    EXPECT_LE(Decoder.InputPos, Decoder.InputCount);
    if (c.abortBefore && c.result != kDecodeOk) EXPECT_EQ(Produced(b), Bytes());
    if (c.tablesBuilt) EXPECT_GT(Decoder.TableEntryCount, 0u);
    if (c.released) {
      EXPECT_EQ(Decoder.ArenaLiveCount, 0);
      EXPECT_EQ(HostLiveGlobalBlocks(), blocksBefore);
    }
    harness::DrainArena();  // as the next extraction that runs to its end would
  }
}

TEST(InflateBlocks, WindowExactlyFullAtBlockEnd) {
  // A stored block and a fixed block that each end with the window exactly full.
  Bytes data(WindowSize);
  for (uint32_t i = 0; i < WindowSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  DeflateWriter stored;
  PutStored(stored, true, data);
  std::vector<Symbol> runs = {Lit('r')};
  for (int i = 0; i < 127; ++i) runs.push_back(Match(258, 1));  // 1 + 32,766
  runs.push_back(Lit('s'));                                      // 32,768
  runs.push_back(End());
  DeflateWriter fixed;
  PutFixed(fixed, true, runs);
  Bytes fixedData(WindowSize - 1, 'r');
  fixedData.push_back('s');

  for (auto [stream, expected] : {std::make_pair(stored.Finish(), data), std::make_pair(fixed.Finish(), fixedData)}) {
    harness::BlockSource source(stream);
    harness::Block b = source.Next();
    EXPECT_EQ(b.result, kDecodeOk);
    EXPECT_EQ(Decoder.WindowPos, 0u);
    EXPECT_EQ(harness::CurrentIo().writes, 1u);
    EXPECT_TRUE(b.flushed == expected);
  }
}

TEST(InflateBlocks, MatchAtDistanceOneAcrossAFlush) {
  // 32,700 stored bytes, then a match of 258 at distance 1: 68 bytes before the flush, 190
  // after it, all repeating the last stored byte.
  Bytes head = harness::RandomBytes(32700, 3);
  DeflateWriter w;
  PutStored(w, false, head);
  PutFixed(w, true, {Match(258, 1), Lit('e'), End()});
  Bytes expected = head;
  expected.insert(expected.end(), 258, head.back());
  expected.push_back('e');
  harness::Extraction run = harness::Extract(w.Finish(), expected);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.status, kExtractOk);
  EXPECT_TRUE(run.output == expected);
}

TEST(InflateBlocks, DistanceBeforeTheFirstByteCopiesWhatTheWindowHolds) {
  // The first output byte is written at position 0, so distance 5 reaches back to positions
  // 32,763..32,767, and the copy goes across the window's end (source) into repetition.
  harness::EnsureWorkBuffers();
  for (uint32_t i = 0; i < 5; ++i) Decoder.Window[WindowSize - 5 + i] = static_cast<uint8_t>('V' + i);
  DeflateWriter w;
  PutFixed(w, true, {Match(8, 5), End()});
  harness::BlockSource source(w.Finish());
  harness::Block b = source.Next();
  EXPECT_EQ(b.result, kDecodeOk);
  EXPECT_EQ(Produced(b), Str("VWXYZVWX"));
  std::memset(Decoder.Window, 0, kWindowBlockSize);
}

// Streams whose every proper prefix must fail: many small dynamic blocks, and blocks of each
// kind ending in a stored block whose last bytes are 0xFF, the byte that a failed refill
// hands the decoder.
struct ValidStream {
  const char* name;
  Bytes stream, data;
};
std::vector<ValidStream> ValidStreams() {
  Bytes text = harness::Text(3000, 11);
  Bytes ff = harness::RandomBytes(200, 4);
  ff.insert(ff.end(), 5, 0xFF);
  DeflateWriter mixed;
  PutFixed(mixed, false, {Lit('t'), Lit('x'), Match(10, 2), End()});
  PutStored(mixed, false, Str("stored"));
  PutDynamic(mixed, false, CompleteLitLengths(), {1}, {Lit('d'), Match(3, 1), End()});
  PutStored(mixed, true, ff);
  Bytes mixedData = Str("txtxtxtxtxtxstoreddddd");
  mixedData.insert(mixedData.end(), ff.begin(), ff.end());
  return {{"zlib, small blocks", harness::ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY, 1), text},
          {"fixed, stored, dynamic, stored ending in 0xFF", mixed.Finish(), mixedData}};
}

int g_prompts;
// A disk prompt that gives up: each failed refill asks it once, so the count shows how many
// bytes past the end of the stream the decoder took.
int32_t WINAPI CountPromptAndGiveUp(uint32_t, uint32_t) {
  ++g_prompts;
  return 1;
}

harness::Extraction ExtractWithPrompt(const Bytes& stream, const Bytes& data) {
  harness::EnsureWorkBuffers();
  harness::ResetSharedState();
  g_prompts = 0;
  Extractor.DiskPromptProc = CountPromptAndGiveUp;
  harness::MemFile file(harness::RawEntry(stream, harness::Crc32(data)));
  int32_t result = ExtractEntry(file.fd, 1, static_cast<uint32_t>(stream.size() + 4), nullptr);
  Extractor.DiskPromptProc = nullptr;
  return {result, SharedState.ExtractStatus, SharedState.AbortFlag, harness::CurrentIo().output};
}

TEST(InflateTruncated, EveryPrefixFailsQuicklyAndInBounds) {
  for (const ValidStream& v : ValidStreams()) {
    SCOPED_TRACE(v.name);
    harness::Extraction whole = ExtractWithPrompt(v.stream, v.data);
    ASSERT_EQ(whole.result, 0);
    ASSERT_TRUE(whole.output == v.data);
    EXPECT_LE(g_prompts, 2);  // looking ahead past a valid end costs at most two bytes
    for (size_t n = 1; n < v.stream.size(); ++n) {
      harness::Extraction cut = ExtractWithPrompt(Bytes(v.stream.begin(), v.stream.begin() + n), v.data);
      ASSERT_NE(cut.result, 0) << "a prefix of " << n << " bytes decoded";
      EXPECT_EQ(cut.status, kExtractDataFailed) << n;
      EXPECT_LE(g_prompts, 3) << n;
      EXPECT_LE(Decoder.InputPos, Decoder.InputCount) << n;
      EXPECT_LE(Decoder.WindowPos, WindowSize) << n;
    }
  }
}

// The table builder on its own: results, the width it settles on, and every code found
// again through root and sub-tables by the lookup the decoder does.
struct Found {
  uint16_t value;
  uint8_t op;
  uint32_t bits;  // code bits consumed
};
Found LookUp(const DecodeEntry* table, int rootBits, uint32_t input) {
  const DecodeEntry* e = &table[input & ((1u << rootBits) - 1)];
  uint32_t used = 0;
  while (e->op > kOpLiteral && e->op != kOpInvalid) {
    used += e->bits;
    uint32_t width = e->op - kOpLiteral;
    e = &e->next[(input >> used) & ((1u << width) - 1)];
  }
  return {e->value, e->op, used + e->bits};
}

uint32_t Reversed(uint32_t code, uint32_t length) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < length; ++i) r |= ((code >> i) & 1) << (length - 1 - i);
  return r;
}

TEST(BuildDecodeTable, ResultsAndWidths) {
  harness::EnsureWorkBuffers();
  harness::DrainArena();
  struct Case {
    const char* name;
    Lengths lengths;
    int wanted, result, width;
  } cases[] = {
      {"no codes", {0, 0, 0}, 9, kDecodeOk, 0},
      {"one code of length 1", {0, 1}, 9, kDecodeOk, 1},
      {"complete, width clamped to the longest", {1, 2, 3, 3}, 9, kDecodeOk, 3},
      {"complete, width clamped to the shortest", {2, 2, 2, 2}, 1, kDecodeOk, 2},
      {"incomplete", {2, 2, 2}, 9, kDecodeBadData, 2},
      {"over-subscribed", {1, 1, 1}, 9, kDecodeOversubscribed, 9},
      {"over-subscribed at a longer length", {1, 2, 3, 3, 3}, 9, kDecodeOversubscribed, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeEntry* table = reinterpret_cast<DecodeEntry*>(1);
    int width = c.wanted;
    int result = BuildDecodeTable(static_cast<uint32_t>(c.lengths.size()), 16, c.lengths.data(),
                                  nullptr, nullptr, &table, &width);
    EXPECT_EQ(result, c.result);
    if (result == kDecodeOversubscribed) continue;  // nothing built, nothing to release
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(table == nullptr, c.width == 0);
    if (c.result == kDecodeBadData)  // the unused pattern is a padding code
      EXPECT_EQ(LookUp(table, width, 3).op, kOpInvalid);
    ReleaseDecodeTable(table);
    EXPECT_EQ(Decoder.ArenaLiveCount, 0);
  }
}

TEST(BuildDecodeTable, LongCodesThroughSubTables) {
  // Lengths 1, 2, ..., 15, 15: a complete code as deep as DEFLATE allows. With roots of 9, 6
  // and 1 bits the long codes go through one, two and fourteen levels of sub-tables.
  harness::EnsureWorkBuffers();
  harness::DrainArena();
  Lengths lengths;
  for (uint32_t k = 1; k <= 15; ++k) lengths.push_back(k);
  lengths.push_back(15);
  const Code code(lengths);
  // Each sub-table is only as wide as the codes below it need: with a root of 9 bits the
  // seven longest codes share one table of 6 bits; with a root of 1 bit every level holds
  // one code and the next link. Counts include each table's chain entry.
  const struct {
    int wanted;
    uint32_t entries, tables;
  } widths[] = {{9, 513 + 65, 2}, {6, 65 + 9 + 65, 3}, {1, 15 * 3, 15}};
  for (const auto& c : widths) {
    const int wanted = c.wanted;
    SCOPED_TRACE(wanted);
    DecodeEntry* table;
    int width = wanted;
    Decoder.TableEntryCount = 0;
    ASSERT_EQ(BuildDecodeTable(16, 16, lengths.data(), nullptr, nullptr, &table, &width), kDecodeOk);
    EXPECT_EQ(width, wanted);
    EXPECT_EQ(Decoder.TableEntryCount, c.entries);
    uint32_t tables = 0;
    for (const DecodeEntry* t = table; t; t = t[-1].next) ++tables;
    EXPECT_EQ(tables, c.tables);
    for (uint32_t s = 0; s < 16; ++s) {
      // The code's bits as the decoder reads them (first bit lowest), then ones.
      uint32_t input = Reversed(code.codes[s], lengths[s]) | (0xFFFFu << lengths[s]);
      Found f = LookUp(table, width, input);
      EXPECT_EQ(f.value, s);
      EXPECT_EQ(f.op, kOpLiteral);
      EXPECT_EQ(f.bits, lengths[s]) << "symbol " << s;
    }
    ReleaseDecodeTable(table);
    EXPECT_EQ(Decoder.ArenaLiveCount, 0);
  }
}

TEST(BuildDecodeTable, NoMemoryReleasesWhatWasBuilt) {
  harness::EnsureWorkBuffers();
  harness::DrainArena();
  Lengths lengths;
  for (uint32_t k = 1; k <= 15; ++k) lengths.push_back(k);
  lengths.push_back(15);
  const long before = HostLiveGlobalBlocks();
  // Leave room in the arena's block for the root table (513 entries) but not for the first
  // sub-table, and let the platform refuse the next block.
  const uint32_t payload = ArenaBlockSize - 2 * sizeof(void*);
  ASSERT_NE(TableArenaAlloc(payload - 513 * sizeof(DecodeEntry) - 10), nullptr);
  HostFailGlobalAllocs(1);
  DecodeEntry* table;
  int width = 9;
  EXPECT_EQ(BuildDecodeTable(16, 16, lengths.data(), nullptr, nullptr, &table, &width), kDecodeNoMemory);
  HostFailGlobalAllocs(0);
  EXPECT_EQ(Decoder.ArenaLiveCount, 1);  // the root table was released; only the filler is left
  TableArenaRelease();
  EXPECT_EQ(HostLiveGlobalBlocks(), before);
}

}  // namespace
