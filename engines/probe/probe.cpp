// The probe engine: a test engine that reports what the launcher handed it and what the
// launcher's services do, and acts as its script tells it. The script is the package's script
// entry (ScriptMemory, EntrySizes[0] bytes): one command per line, '#' at the start of a word
// begins a comment, numbers are decimal or 0x-hex. The report goes to the path that follows
// "report=" in the command tail (to the end of the tail). docs/engine-interface.md describes
// the commands and the report's keys.
//
// Built in variants from this one file: every variant has the same code, and its .def file
// decides which of the six engine exports the launcher finds. PROBE_PLANTED adds an import
// from tarnplant.dll, a DLL that is not a system DLL.
#include <windows.h>

#include "engines/probe/fields.h"
#include "engines/probe/report.h"
#include "launcher/abi/engine_interface.h"

#ifdef PROBE_PLANTED
// TarnMain calls this once and reports the value, so the variant really uses the import.
extern "C" __declspec(dllimport) unsigned TarnPlantMark();
#endif

namespace {

// This DLL's own module, set in DllMain; ReportEntry uses it to look up the probe's exports and
// path.
HMODULE Self;
// Null until TarnMain stores its state argument. Field, SetField32 and whatever builds on them
// must not run before that.
uint8_t* Block;  // the shared state block, addressed by offsets only

// What the launcher called back, counted since TarnMain began.
struct Counters {
  uint32_t updates0;    // UpdateScreen(0): foreign timer ticks of the background window
  uint32_t updates1;    // UpdateScreen(1) and other values: before each DEFLATE block
  uint32_t graphics;    // DisplayGraphics
  uint32_t ftp;         // HandleFtp
  uint32_t fileWrites;  // FileWrite
  uint32_t diskPrompts; // DiskPrompt
};
// Zero when the DLL is loaded and never reset; Extract takes a copy and subtracts to get the
// counts of one run.
Counters Calls;

// How the callbacks behave; the script changes it.
int DiskPromptReopens;    // "diskprompt reopen": reopen PackagePath and answer 0; else answer 1
int PackageClosed;        // "closepackage" closed PackageHandle and no prompt has reopened it
uint32_t FileWriteLimit;  // "filewrite short N": at most N bytes per call; 0 = no limit
// What DisplayGraphics paints. The "draw" command fills it in, and the painting happens whenever
// the launcher next calls back.
struct Drawing {
  int active;
  COLORREF colour;
  RECT rect;
};
Drawing Draw;

uint32_t Field(uint32_t offset, uint32_t width = 4) { return ReadField(Block, offset, width); }

// Stores the low byte first, the order in which ReadField puts a value together.
void SetField32(uint32_t offset, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) Block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

template <typename T>
T FieldPointer(uint32_t offset) {
  return reinterpret_cast<T>(static_cast<uintptr_t>(Field(offset)));
}

// Keeps the low 32 bits, the width of the block's pointer fields and of the report's hex values.
uint32_t Address(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// An export that is not found gives 0, so a missing one shows in the report as a zero address.
uint32_t ExportAddress(HMODULE module, const char* name) {
  return Address(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Goes through the routine whose address is in the block, so the launcher's own service is what
// gets exercised. The routine takes no running value as an argument; the call with null and 0
// therefore comes before every checksum, and its result is dropped.
uint32_t Crc(const void* bytes, uint32_t length) {
  CrcUpdateRoutine crc = FieldPointer<CrcUpdateRoutine>(kCrcUpdateProc);
  crc(nullptr, 0);
  return crc(bytes, length);
}

// ---- script words --------------------------------------------------------------------------

enum { kMaxWords = 8, kLineCapacity = 512 };

// The pointers in word lead into this object's own text, so pass it by reference: the words of a
// copy would still point into the source.
struct Words {
  char text[kLineCapacity];      // the line with NULs after each word
  char original[kLineCapacity];  // the line as written, for "rest of the line" arguments
  uint32_t start[kMaxWords];
  char* word[kMaxWords];
  int count;
};

int IsSpace(char c) { return c == ' ' || c == '\t'; }

// Splits one script line; a '#' at the start of a word ends the line.
void SplitLine(const char* line, uint32_t length, Words* words) {
  // A line longer than 511 characters is cut, which leaves room for the NUL.
  if (length >= kLineCapacity) length = kLineCapacity - 1;
  uint32_t end = 0;
  for (; end < length; ++end) {
    // "a #b" ends after "a", but "a#b" stays one word, so names may contain the character.
    if (line[end] == '#' && (end == 0 || IsSpace(line[end - 1]))) break;
    words->original[end] = words->text[end] = line[end];
  }
  while (end > 0 && (IsSpace(line[end - 1]) || line[end - 1] == '\r')) --end;
  // The end was moved back over blanks and a CR first, so a script with CRLF line ends yields the
  // same words and the same Rest.
  words->original[end] = words->text[end] = 0;
  words->count = 0;
  uint32_t i = 0;
  // Stops after eight words. What follows is not split, but Rest still returns it, because it
  // reads from the untouched line.
  while (i < end && words->count < kMaxWords) {
    while (i < end && IsSpace(words->text[i])) ++i;
    if (i >= end) break;
    words->start[words->count] = i;
    words->word[words->count++] = words->text + i;
    while (i < end && !IsSpace(words->text[i])) ++i;
    // For the last word i equals end, and this rewrites the NUL already there.
    words->text[i++] = 0;
  }
}

// The line from word index on, as written ("" when there is no such word).
const char* Rest(const Words& words, int index) {
  // start holds offsets that fit both copies of the line. For "command a  b", index 1 gives "a  b"
  // with both blanks kept.
  return index < words.count ? words.original + words.start[index] : "";
}

const char* Word(const Words& words, int index) {
  return index < words.count ? words.word[index] : "";
}

// Decimal or 0x-hex, optionally negative. 0 when the word is no number.
int ParseNumber(const char* text, uint32_t* value) {
  // On failure *value is left as it was. Digits past 32 bits wrap, so 4294967296 becomes 0, and
  // "-5" becomes 0xFFFFFFFB.
  int negative = *text == '-';
  if (negative) ++text;
  uint32_t result = 0;
  uint32_t base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  // Refuses an empty word, a lone "-" and a bare "0x", all of which have no digits.
  if (!*text) return 0;
  for (; *text; ++text) {
    uint32_t digit;
    char c = *text;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return 0;
    result = result * base + digit;
  }
  *value = negative ? 0u - result : result;
  return 1;
}

// A missing or malformed argument counts as 0 here, without an error line; a command that must
// tell them apart calls ParseNumber itself, as "draw" does.
uint32_t Number(const char* text) {
  uint32_t value = 0;
  ParseNumber(text, &value);
  return value;
}

// "status", "background" or a number.
HWND WindowNamed(const char* name) {
  if (TextEqual(name, "status")) return FieldPointer<HWND>(kStatusWindow);
  if (TextEqual(name, "background")) return FieldPointer<HWND>(kOwnerWindow);
  // A word that is neither name nor number ends up as a null window, which the Windows calls then
  // receive.
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(Number(name)));
}

// A path as given, or relative to the report file's directory.
void ResolvePath(const char* name, char* path, uint32_t capacity) {
  // The test of name[0] before name[1] keeps an empty name from being read past its NUL. "C:x" and
  // "\x" are taken as they are.
  int absolute = name[0] == '\\' || name[0] == '/' || (name[0] && name[1] == ':');
  path[0] = 0;
  // No separator is put between the parts, so the directory has to end with one.
  if (!absolute) TextCopy(path, ReportDirectory(), capacity);
  TextAppend(path, name, capacity);
}

// ---- reports ---------------------------------------------------------------------------------

void ReportPair(const char* prefix, const char* key, int32_t a, int32_t b, int32_t c = 0,
                int32_t d = 0, int four = 0) {
  // Four numbers of at most 11 characters, three commas, two quotes and the NUL make 50, which
  // fits. The quotes are written here because the text goes out through ReportRaw.
  char text[64] = "\"";
  TextAppendSigned(text, a, sizeof text);
  TextAppend(text, ",", sizeof text);
  TextAppendSigned(text, b, sizeof text);
  if (four) {
    TextAppend(text, ",", sizeof text);
    TextAppendSigned(text, c, sizeof text);
    TextAppend(text, ",", sizeof text);
    TextAppendSigned(text, d, sizeof text);
  }
  TextAppend(text, "\"", sizeof text);
  ReportRaw(prefix, key, text);
}

void ReportWindow(const char* prefix, HWND window) {
  ReportHex(prefix, "style", static_cast<uint32_t>(GetWindowLongA(window, GWL_STYLE)));
  ReportHex(prefix, "exstyle", static_cast<uint32_t>(GetWindowLongA(window, GWL_EXSTYLE)));
  ReportHex(prefix, "visible", IsWindowVisible(window) ? 1 : 0);
  ReportHex(prefix, "foreground", GetForegroundWindow() == window ? 1 : 0);
  // Zeroed beforehand, so that a window handle that is not valid reports zeros instead of leftover
  // stack contents.
  RECT rect = {0, 0, 0, 0};
  GetWindowRect(window, &rect);
  ReportPair(prefix, "rect", rect.left, rect.top, rect.right, rect.bottom, 1);
  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  ReportPair(prefix, "client", client.right - client.left, client.bottom - client.top);
}

// The three flags are read from the block at this moment, while the counters are totals so far.
// File writes and disk prompts are left to Extract, which reports them per run.
void ReportCounters(const char* prefix) {
  ReportHex(prefix, "SplashPending", Field(kSplashPending));
  ReportHex(prefix, "TimerPending", Field(kTimerPending));
  ReportHex(prefix, "AbortFlag", Field(kAbortFlag));
  ReportHex(prefix, "updates0", Calls.updates0);
  ReportHex(prefix, "updates1", Calls.updates1);
  ReportHex(prefix, "graphics", Calls.graphics);
  ReportHex(prefix, "ftp", Calls.ftp);
}

const char* const kEngineExports[] = {TARN_EXPORT_MAIN,        TARN_EXPORT_UPDATE_SCREEN,
                                       TARN_EXPORT_DISPLAY_GRAPHICS, TARN_EXPORT_DISK_PROMPT,
                                       TARN_EXPORT_FILE_WRITE,  TARN_EXPORT_HANDLE_FTP};

// Everything the probe reports when it is entered.
void ReportEntry(uint8_t* state, const char* tail, const int32_t* restart, const char* command,
                 const void* engineBuffer) {
  ReportHex(nullptr, "arg.state", Address(state));
  ReportText(nullptr, "arg.tail", tail);
  // Read before the script runs, so this is the value the launcher passed in; TarnMain reports it
  // again under "end" afterwards.
  ReportHex(nullptr, "arg.restart", static_cast<uint32_t>(*restart));
  ReportText(nullptr, "arg.command", command);
  ReportHex(nullptr, "arg.enginebuf", Address(engineBuffer));
  ReportHex(nullptr, "state.address", Address(state));
  ReportFields(state, nullptr);

  const uint8_t* script = FieldPointer<const uint8_t*>(kScriptMemory);
  // A null script or bitmap pointer leaves its key out. The bitmap's length below is element 15 of
  // EntrySizes, at 84 + 60 = 144.
  if (script) ReportHex(nullptr, "script.crc", Crc(script, Field(kEntrySizes + 0 * 4)));
  const uint8_t* bitmap = FieldPointer<const uint8_t*>(kBitmapMemory);
  if (bitmap) ReportHex(nullptr, "bitmap.crc", Crc(bitmap, Field(kEntrySizes + 15 * 4)));

  HWND status = FieldPointer<HWND>(kStatusWindow);
  HWND owner = FieldPointer<HWND>(kOwnerWindow);
  if (status) ReportWindow("StatusWindow", status);
  if (owner) {
    ReportWindow("OwnerWindow", owner);
    ReportHex("OwnerWindow", "wndproc", static_cast<uint32_t>(GetClassLongA(owner, GCL_WNDPROC)));
  }

  HMODULE launcher = GetModuleHandleA(nullptr);
  // The decorated stdcall name: 16 is the size in bytes of the four arguments, and 12 below that
  // of three. Changing a signature changes the name to look up.
  uint32_t mainWndProc = ExportAddress(launcher, "_MainWndProc@16");
  uint32_t stubFileWrite = ExportAddress(launcher, "_StubFileWrite@12");
  ReportHex(nullptr, "export.MainWndProc", mainWndProc);
  ReportHex(nullptr, "export.StubFileWrite", stubFileWrite);
  if (owner)
    ReportRaw(nullptr, "export.MainWndProc.matches",
              static_cast<uint32_t>(GetClassLongA(owner, GCL_WNDPROC)) == mainWndProc ? "1"
                                                                                     : "0");
  ReportRaw(nullptr, "export.StubFileWrite.matches",
            Field(kFileWriteProc) == stubFileWrite ? "1" : "0");
  for (const char* name : kEngineExports) ReportHex("own", name, ExportAddress(Self, name));
  char path[MAX_PATH];
  // The call returns the number of characters copied, at most the size passed, which is one less
  // than the array; the NUL therefore always lands inside it. A failure returns 0 and gives an
  // empty path.
  path[GetModuleFileNameA(Self, path, sizeof path - 1)] = 0;
  ReportText("own", "path", path);
}

// ---- commands -------------------------------------------------------------------------------

// extract STORED file NAME | extract STORED mem SIZE, from input (the package, or -1).
void Extract(const char* prefix, const Words& words, HFILE input) {
  uint32_t stored = Number(Word(words, 1));
  const char* mode = Word(words, 2);
  int toMemory = TextEqual(mode, "mem");
  HFILE output = 0;
  uint8_t* memory = nullptr;
  if (toMemory) {
    uint32_t size = Number(Word(words, 3));
    // GMEM_FIXED makes the result a plain address that needs no locking. A size of 0 asks for one
    // byte, so the run still has a real address.
    memory = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size ? size : 1));
    SetField32(kOutputMemory, Address(memory));
  } else {
    char path[MAX_PATH];
    // The name is the rest of the line, so it may contain blanks.
    ResolvePath(Rest(words, 3), path, sizeof path);
    // Creates the file or empties an existing one. If that fails, the extraction still runs with
    // the -1 handle, and the report shows it as output.
    output = _lcreat(path, 0);
    ReportHex(prefix, "output", static_cast<uint32_t>(output));
  }
  // The launcher calls UpdateScreen, FileWrite and DiskPrompt back while extract runs, so the
  // counts are compared with this copy.
  Counters before = Calls;
  uint32_t crcOut = 0;
  ExtractEntryRoutine extract = FieldPointer<ExtractEntryRoutine>(kExtractEntryProc);
  // The caller's 0 only means "the package"; the handle is fetched from the block now because
  // DiskPrompt may have stored a new one. The -1 of "extract-continue" goes through unchanged.
  if (input != HFILE_ERROR) input = static_cast<HFILE>(Field(kPackageHandle));
  int32_t result = extract(input, output, stored, &crcOut);

  ReportHex(prefix, "result", static_cast<uint32_t>(result));
  ReportHex(prefix, "crcOut", crcOut);
  ReportHex(prefix, "ExtractStatus", Field(kExtractStatus, 1));
  ReportHex(prefix, "AbortFlag", Field(kAbortFlag));
  ReportHex(prefix, "PackageReadPos", Field(kPackageReadPos));
  ReportHex(prefix, "WrittenBytes", Field(kWrittenBytes));
  ReportHex(prefix, "FlaggedWrittenBytes", Field(kFlaggedWrittenBytes));
  // Moving by 0 from the current position returns that position without changing it. The handle is
  // read from the block again, since a disk prompt during the run may have replaced it.
  ReportHex(prefix, "filepos",
            static_cast<uint32_t>(_llseek(static_cast<HFILE>(Field(kPackageHandle)), 0,
                                          FILE_CURRENT)));
  ReportHex(prefix, "updates", Calls.updates1 - before.updates1);
  ReportHex(prefix, "filewrites", Calls.fileWrites - before.fileWrites);
  ReportHex(prefix, "diskprompts", Calls.diskPrompts - before.diskPrompts);
  if (toMemory) {
    // The size is the distance by which OutputMemory moved during the run: a start of 0x1000 and
    // an end of 0x1400 give 0x400.
    uint32_t written = Field(kOutputMemory) - Address(memory);
    ReportHex(prefix, "out", written);
    if (memory) {
      ReportHex(prefix, "crc32", Crc(memory, written));
      // A plain byte sum, wrapping at 32 bits, which checks the output without relying on the
      // launcher's CRC routine.
      uint32_t sum = 0;
      for (uint32_t i = 0; i < written; ++i) sum += memory[i];
      ReportHex(prefix, "sum", sum);
      GlobalFree(memory);
    }
    // The memory has been freed, so its address must not stay in the block for the next run.
    SetField32(kOutputMemory, 0);
  } else if (output != HFILE_ERROR) {
    _lclose(output);
  }
}

// Serves the thread's messages for the given time, which is when timers and painting of the
// launcher's windows reach the callbacks, then reports the counters.
void Pump(const char* prefix, uint32_t milliseconds) {
  DWORD start = GetTickCount();
  int quit = 0;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = 1;
        // Leaves only the inner loop; the flag ends the outer one below. The WM_QUIT has been
        // taken off the queue and is not posted again.
        break;
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 0x20,
    // or 32 ms.
    DWORD elapsed = GetTickCount() - start;
    // Tested before the wait, so "pump 0" empties the queue once and returns, and the remaining
    // time below cannot go under zero.
    if (quit || elapsed >= milliseconds) break;
    // Sleeps until a message arrives or the time is up, so the loop does not spin on an empty
    // queue.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
  }
  ReportCounters(prefix);
  if (quit) ReportRaw(prefix, "quit", "1");
}

// Runs one script line. Returns 0 when the line is not understood.
int RunCommand(const char* prefix, const Words& words, int32_t* restart, char* command,
               uint32_t* result) {
  const char* name = Word(words, 0);
  if (TextEqual(name, "report")) {
    ReportFields(Block, prefix);
  } else if (TextEqual(name, "set")) {
    // An unknown field name makes the line an error; a bad number does not, and stores 0.
    if (!SetField(Block, Word(words, 1), Number(Word(words, 2)))) return 0;
  } else if (TextEqual(name, "extract")) {
    Extract(prefix, words, 0);
  } else if (TextEqual(name, "extract-continue")) {
    Extract(prefix, words, HFILE_ERROR);
  } else if (TextEqual(name, "crc")) {
    const char* text = Rest(words, 1);
    ReportHex(prefix, "value", Crc(text, TextLength(text)));
  } else if (TextEqual(name, "skip")) {
    // Changes the recorded position only, not the file's own. The sum wraps, so a negative count
    // steps back.
    SetField32(kPackageReadPos, Field(kPackageReadPos) + Number(Word(words, 1)));
    ReportHex(prefix, "PackageReadPos", Field(kPackageReadPos));
  } else if (TextEqual(name, "seekbias")) {
    SetField32(kSeekBias, Number(Word(words, 1)));
  } else if (TextEqual(name, "closepackage")) {
    ReportHex(prefix, "result",
              static_cast<uint32_t>(_lclose(static_cast<HFILE>(Field(kPackageHandle)))));
    // PackageHandle keeps the closed handle's value; this flag is what tells DiskPrompt to open
    // the file again.
    PackageClosed = 1;
  } else if (TextEqual(name, "diskprompt")) {
    DiskPromptReopens = TextEqual(Word(words, 1), "reopen");
  } else if (TextEqual(name, "filewrite")) {
    // Any word other than "short" lifts the limit, as does "short" with 0 or no number.
    FileWriteLimit = TextEqual(Word(words, 1), "short") ? Number(Word(words, 2)) : 0;
  } else if (TextEqual(name, "pump")) {
    Pump(prefix, Number(Word(words, 1)));
  } else if (TextEqual(name, "send") || TextEqual(name, "post")) {
    HWND window = WindowNamed(Word(words, 1));
    UINT message = Number(Word(words, 2));
    const char* wordParam = Word(words, 3);
    WPARAM wParam = TextEqual(wordParam, "status") || TextEqual(wordParam, "background")
                        ? reinterpret_cast<WPARAM>(WindowNamed(wordParam))
                        : Number(wordParam);
    LPARAM lParam = static_cast<LPARAM>(Number(Word(words, 4)));
    // "send" reports the window procedure's own answer and waits for it; "post" reports only
    // whether the message was queued, so its effect needs a later "pump".
    uint32_t answer = TextEqual(name, "send")
                          ? static_cast<uint32_t>(SendMessageA(window, message, wParam, lParam))
                          : static_cast<uint32_t>(PostMessageA(window, message, wParam, lParam));
    ReportHex(prefix, "result", answer);
  } else if (TextEqual(name, "settimer")) {
    ReportHex(prefix, "result",
              static_cast<uint32_t>(SetTimer(WindowNamed(Word(words, 1)), Number(Word(words, 2)),
                                             Number(Word(words, 3)), nullptr)));
  } else if (TextEqual(name, "windowinfo")) {
    ReportWindow(prefix, WindowNamed(Word(words, 1)));
  } else if (TextEqual(name, "draw")) {
    uint32_t rgb = 0;
    // The colour is written without a prefix; "0x" is put in front so that ParseNumber reads it as
    // hex. A missing colour leaves a bare "0x" and is refused.
    char hex[16] = "0x";
    TextAppend(hex, Word(words, 1), sizeof hex);
    if (!ParseNumber(hex, &rgb)) return 0;
    // The script gives red first, COLORREF holds red lowest: FF8000 becomes 0x000080FF.
    Draw.colour = RGB(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
    int32_t x = static_cast<int32_t>(Number(Word(words, 2)));
    int32_t y = static_cast<int32_t>(Number(Word(words, 3)));
    // The script gives width and height, the rectangle needs edges: 10 20 100 50 becomes 10, 20,
    // 110, 70.
    Draw.rect = {x, y, x + static_cast<int32_t>(Number(Word(words, 4))),
                 y + static_cast<int32_t>(Number(Word(words, 5)))};
    Draw.active = 1;
  } else if (TextEqual(name, "invalidate")) {
    HWND window = WindowNamed(Word(words, 1));
    InvalidateRect(window, nullptr, TRUE);
    // Sends WM_PAINT at once if there is something to paint, so the drawing is over before the
    // next script line.
    UpdateWindow(window);
  } else if (TextEqual(name, "sleep")) {
    // Unlike "pump", this serves no messages: the thread's timers and painting wait.
    Sleep(Number(Word(words, 1)));
  } else if (TextEqual(name, "restart")) {
    *restart = static_cast<int32_t>(Number(Word(words, 1)));
  } else if (TextEqual(name, "command")) {
    TextCopy(command, Rest(words, 1), kCommandBufferSize);
  } else if (TextEqual(name, "return")) {
    *result = Number(Word(words, 1));
  } else if (TextEqual(name, "destroy")) {
    ReportHex(prefix, "result", DestroyWindow(WindowNamed(Word(words, 1))) ? 1 : 0);
  } else {
    return 0;
  }
  return 1;
}

uint32_t RunScript(int32_t* restart, char* command) {
  const char* script = FieldPointer<const char*>(kScriptMemory);
  // The script is bounded by this length and not by a NUL. Without a script the length is 0, and
  // the result is 0.
  uint32_t length = script ? Field(kEntrySizes + 0 * 4) : 0;
  uint32_t result = 0;
  uint32_t lineNumber = 0;
  // Every line overwrites it, so nothing may keep a pointer from Word or Rest beyond its own
  // command.
  static Words words;  // two 512-byte lines: kept off the stack
  for (uint32_t start = 0; start < length;) {
    uint32_t end = start;
    while (end < length && script[end] != '\n') ++end;
    // Blank and comment lines count too, so a key such as "3.pump" names the line as an editor
    // shows it.
    ++lineNumber;
    SplitLine(script + start, end - start, &words);
    // Steps over the newline. After a last line without one, start becomes length + 1 and the loop
    // ends.
    start = end + 1;
    if (words.count == 0) continue;
    char prefix[48] = "";
    TextAppendSigned(prefix, static_cast<int32_t>(lineNumber), sizeof prefix);
    TextAppend(prefix, ".", sizeof prefix);
    TextAppend(prefix, words.word[0], sizeof prefix);
    // A refused line is reported with its text, and the script carries on with the next one.
    if (!RunCommand(prefix, words, restart, command, &result))
      ReportText(prefix, "error", words.original);
  }
  return result;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) Self = instance;
  return TRUE;
}

uint32_t WINAPI TarnMain(uint8_t* state, char* tail, int32_t* restart, char* command,
                         void* engineBuffer) {
  // Comes first because the reports and commands that follow read the block through it, as does
  // DiskPrompt.
  Block = state;
  // The report path: everything after the first "report=" to the end of the tail.
  for (const char* p = tail; *p; ++p) {
    const char* key = "report=";
    uint32_t i = 0;
    while (key[i] && p[i] == key[i]) ++i;
    // The whole key matched, so p + i is the first character after "=". A NUL in the tail never
    // equals a key character, so the comparison stops there.
    if (!key[i]) {
      ReportOpen(p + i);
      break;
    }
  }
  // Runs before the script, whose commands can change the block, the restart value and the command
  // buffer.
  ReportEntry(state, tail, restart, command, engineBuffer);
#ifdef PROBE_PLANTED
  ReportHex(nullptr, "plant", TarnPlantMark());
#endif
  uint32_t result = RunScript(restart, command);
  ReportHex("end", "restart", static_cast<uint32_t>(*restart));
  ReportText("end", "command", command);
  ReportHex("end", "result", result);
  return result;
}

int32_t WINAPI UpdateScreen(int32_t reason) {
  if (reason == 0) ++Calls.updates0;
  else ++Calls.updates1;
  return 0;
}

int32_t WINAPI DisplayGraphics(HWND, HDC dc) {
  ++Calls.graphics;
  if (Draw.active) {
    // Made and deleted on each call, so repeated painting does not use up GDI objects.
    HBRUSH brush = CreateSolidBrush(Draw.colour);
    FillRect(dc, &Draw.rect, brush);
    DeleteObject(brush);
  }
  return 0;
}

int32_t WINAPI DiskPrompt(uint32_t entryRemaining, uint32_t request) {
  ++Calls.diskPrompts;
  // 1 stands unless the script asked for reopening. With that asked and the package still open,
  // the answer is 0 and nothing is opened.
  uint32_t answer = 1;
  if (DiskPromptReopens && Block) {
    answer = 0;
    if (PackageClosed) {
      HFILE package = _lopen(FieldPointer<const char*>(kPackagePath), OF_READ);
      if (package == HFILE_ERROR) {
        answer = 1;
      } else {
        // Stored before returning, so that code reading PackageHandle after the prompt finds the
        // new handle. Its file position is at the start.
        SetField32(kPackageHandle, static_cast<uint32_t>(package));
        PackageClosed = 0;
      }
    }
  }
  ReportHex("diskprompt", "remaining", entryRemaining);
  ReportHex("diskprompt", "request", request);
  ReportHex("diskprompt", "answer", answer);
  return static_cast<int32_t>(answer);
}

UINT WINAPI FileWrite(HFILE file, LPCCH buffer, UINT count) {
  ++Calls.fileWrites;
  // With a limit of 100, a call for 4096 bytes writes 100 and returns 100, which shows the caller
  // a short write.
  if (FileWriteLimit && count > FileWriteLimit) count = FileWriteLimit;
  return _lwrite(file, buffer, count);
}

int32_t WINAPI HandleFtp(UINT message, WPARAM wParam, LPARAM lParam) {
  ++Calls.ftp;
  ReportHex("ftp", "msg", message);
  ReportHex("ftp", "wparam", static_cast<uint32_t>(wParam));
  ReportHex("ftp", "lparam", static_cast<uint32_t>(lParam));
  return 0;
}

}  // extern "C"
