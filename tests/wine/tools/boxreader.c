/* boxreader: runs a program with an exact command line, reads every message box it shows and
 * presses OK on it, then reports the boxes and the program's exit code as JSON.
 *
 *   boxreader.exe --out FILE --timeout MS --cmd HEX [--answer ID] [--press-after PATH]
 *
 * HEX is the child's whole command line, hex-encoded byte by byte, so that no quoting layer
 * between the test and CreateProcessA can change it (a 0x7F byte, trailing spaces, quotes).
 * The boxes are matched by the process ids of the child and of the processes it started (and
 * they in turn), so tests that run side by side in one Wine prefix never read each other's
 * boxes. Each box is answered with WM_COMMAND ID (default IDOK; 6 is IDYES, 7 IDNO), with
 * --press-after only once the file PATH exists (a test does something while the box waits).
 * FILE receives:
 *   {"exit_code": N, "timed_out": false, "boxes": [{"caption": "...", "text": "...",
 *    "owner": "KORVInstall" or null, "owner_title": "..." or null}, ...],
 *    "windows": ["KORVInstall", "#32770", ...]}
 * "windows" lists the class of every visible top-level window of the family seen while it
 * ran (each class once, in the order first seen): a silent run must show none.
 * Exit code of boxreader itself: 0 when the report was written, 2 on bad arguments, 3 when
 * the child could not be started (the report then has "start_error").
 */
#include <windows.h>
#include "family.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_BOXES 16
#define TEXT_SIZE 4096

typedef struct {
  char caption[512];
  char text[TEXT_SIZE];
  char owner[256];
  char ownerTitle[512];
  int hasOwner;
} Box;

static Box boxes[MAX_BOXES];
static int boxCount;
static HWND found;
#define MAX_CLASSES 16
static char seen[MAX_CLASSES][64]; /* classes of the family's visible windows */
static int seenCount;

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static BOOL CALLBACK FindBox(HWND window, LPARAM unused) {
  char name[64];
  DWORD pid = 0;
  (void)unused;
  int i;
  GetWindowThreadProcessId(window, &pid);
  for (i = 0; i < familyCount && family[i] != pid; ++i) continue;
  if (i == familyCount || !IsWindowVisible(window)) return TRUE;
  if (!GetClassNameA(window, name, sizeof name) || strcmp(name, "#32770") != 0) return TRUE;
  found = window;
  return FALSE;
}

static BOOL CALLBACK NoteWindow(HWND window, LPARAM unused) {
  char name[64];
  DWORD pid = 0;
  int i;
  (void)unused;
  GetWindowThreadProcessId(window, &pid);
  for (i = 0; i < familyCount && family[i] != pid; ++i) continue;
  if (i == familyCount || !IsWindowVisible(window) || !GetClassNameA(window, name, sizeof name))
    return TRUE;
  for (i = 0; i < seenCount && strcmp(seen[i], name); ++i) continue;
  if (i == seenCount && seenCount < MAX_CLASSES) strcpy(seen[seenCount++], name);
  return TRUE;
}

/* The box's message is its longest Static text (the icon is a Static without text). */
static BOOL CALLBACK ReadStatic(HWND child, LPARAM param) {
  char name[64];
  char text[TEXT_SIZE];
  Box* box = (Box*)param;
  if (!GetClassNameA(child, name, sizeof name) || lstrcmpiA(name, "Static") != 0) return TRUE;
  if (GetWindowTextA(child, text, sizeof text) > (int)strlen(box->text)) strcpy(box->text, text);
  return TRUE;
}

static void ReadBox(HWND window, Box* box) {
  HWND owner = GetWindow(window, GW_OWNER);
  memset(box, 0, sizeof *box);
  GetWindowTextA(window, box->caption, sizeof box->caption);
  EnumChildWindows(window, ReadStatic, (LPARAM)box);
  if (owner) {
    box->hasOwner = 1;
    GetClassNameA(owner, box->owner, sizeof box->owner);
    GetWindowTextA(owner, box->ownerTitle, sizeof box->ownerTitle);
  }
}

static void PutString(FILE* out, const char* s) {
  fputc('"', out);
  for (; *s; ++s) {
    unsigned char c = (unsigned char)*s;
    if (c == '"' || c == '\\')
      fprintf(out, "\\%c", c);
    else if (c < 0x20 || c >= 0x7F)
      fprintf(out, "\\u%04x", c); /* bytes above 0x7E as Latin-1 code points */
    else
      fputc(c, out);
  }
  fputc('"', out);
}

static int Report(const char* path, DWORD exitCode, int timedOut, const char* startError) {
  FILE* out = fopen(path, "wb");
  int i;
  if (!out) return 4;
  fprintf(out, "{\"exit_code\": %lu, \"timed_out\": %s, ", (unsigned long)exitCode,
          timedOut ? "true" : "false");
  if (startError) {
    fputs("\"start_error\": ", out);
    PutString(out, startError);
    fputs(", ", out);
  }
  fputs("\"boxes\": [", out);
  for (i = 0; i < boxCount; ++i) {
    fputs(i ? ", {\"caption\": " : "{\"caption\": ", out);
    PutString(out, boxes[i].caption);
    fputs(", \"text\": ", out);
    PutString(out, boxes[i].text);
    fputs(", \"owner\": ", out);
    if (boxes[i].hasOwner) PutString(out, boxes[i].owner); else fputs("null", out);
    fputs(", \"owner_title\": ", out);
    if (boxes[i].hasOwner) PutString(out, boxes[i].ownerTitle); else fputs("null", out);
    fputs("}", out);
  }
  fputs("], \"windows\": [", out);
  for (i = 0; i < seenCount; ++i) {
    if (i) fputs(", ", out);
    PutString(out, seen[i]);
  }
  fputs("]}\n", out);
  fclose(out);
  return 0;
}

int main(int argc, char** argv) {
  const char* outPath = NULL;
  const char* hex = NULL;
  const char* pressAfter = NULL;
  DWORD timeout = 20000;
  WORD answer = IDOK;
  char* commandLine;
  size_t length, i;
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  DWORD start, exitCode = 0;
  int timedOut = 0;
  char error[64];

  for (i = 1; i + 1 < (size_t)argc; i += 2) {
    if (!strcmp(argv[i], "--out")) outPath = argv[i + 1];
    else if (!strcmp(argv[i], "--timeout")) timeout = (DWORD)strtoul(argv[i + 1], NULL, 10);
    else if (!strcmp(argv[i], "--cmd")) hex = argv[i + 1];
    else if (!strcmp(argv[i], "--answer")) answer = (WORD)strtoul(argv[i + 1], NULL, 10);
    else if (!strcmp(argv[i], "--press-after")) pressAfter = argv[i + 1];
  }
  if (!outPath || !hex || strlen(hex) % 2) {
    fprintf(stderr, "usage: boxreader --out FILE --timeout MS --cmd HEX [--answer ID] "
                    "[--press-after PATH]\n");
    return 2;
  }
  length = strlen(hex) / 2;
  commandLine = (char*)malloc(length + 1);
  for (i = 0; i < length; ++i) {
    int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return 2;
    commandLine[i] = (char)(high * 16 + low);
  }
  commandLine[length] = 0;

  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    sprintf(error, "CreateProcessA failed, error %lu", (unsigned long)GetLastError());
    Report(outPath, 0, 0, error);
    return 3;
  }
  family[familyCount++] = pi.dwProcessId;
  start = GetTickCount();
  for (;;) {
    if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) break;
    if (GetTickCount() - start > timeout) {
      TerminateProcess(pi.hProcess, 259);
      WaitForSingleObject(pi.hProcess, 5000);
      timedOut = 1;
      break;
    }
    FindDescendants();
    EnumWindows(NoteWindow, 0);
    found = NULL;
    EnumWindows(FindBox, 0);
    if (found && boxCount < MAX_BOXES) {
      HWND box = found;
      DWORD pressed = GetTickCount();
      ReadBox(box, &boxes[boxCount++]);
      while (pressAfter && GetFileAttributesA(pressAfter) == INVALID_FILE_ATTRIBUTES &&
             GetTickCount() - start < timeout)
        Sleep(20);
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
      /* Wait until this box is gone, so that a box that follows is not taken for it. */
      while (IsWindow(box) && GetTickCount() - pressed < 5000) Sleep(20);
    }
  }
  GetExitCodeProcess(pi.hProcess, &exitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Report(outPath, exitCode, timedOut, NULL);
}
