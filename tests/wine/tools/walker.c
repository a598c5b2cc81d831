/* walker: runs a program with an exact command line and walks its wizard pages as a user would,
 * by pressing its controls through window messages, then reports what each page held and the
 * program's exit code as JSON.
 *
 *   walker.exe --out FILE --timeout MS --cmd HEX STEP...
 *
 * HEX is the child's whole command line, hex-encoded byte by byte (as for boxreader). Each
 * STEP waits (polling every 20 ms, up to the timeout) for what it needs, in order:
 *   page=TEXT      a visible dialog of the program that shows a control whose text begins
 *                  with TEXT (the page's heading, a message in the page); the step records
 *                  every control of that dialog
 *   click=TEXT     BM_CLICK on the visible button (or check box) of that text
 *   key=NAME       a key to the focused control of the dialog, posted as the keyboard
 *                  would queue it: RETURN, ESCAPE, TAB, or alt+L (WM_SYSKEYDOWN of L)
 *   set=LABEL=TEXT WM_SETTEXT on the control right behind the label LABEL (the control
 *                  the label names)
 *   box=ID         a message box of the program (any other visible dialog): recorded, then
 *                  answered with WM_COMMAND ID (1 OK, 4 Retry, 6 Yes, 7 No); box=0 records
 *                  it and leaves it open
 *   close=CLASS    WM_SYSCOMMAND SC_CLOSE posted to each top-level window of the program of
 *                  that class, shown or not, as the user's Close does
 *   delete=PATH    deletes PATH (a file the test's holder.exe waits on)
 *   free=PATH      waits until PATH opens without sharing (no other program holds it)
 *   mark=PATH      creates the empty file PATH (the page before it is shown: a screenshot
 *                  may be taken)
 *   wait=PATH      waits until PATH exists (the screenshot has been taken)
 * A TEXT (or LABEL) written hex:HEX is the UTF-8 bytes HEX: text outside ASCII, which a
 * command line under Wine would not carry intact.
 * FILE receives {"exit_code": N, "timed_out": bool, "error": null or "...", "steps": [...]};
 * a page step holds "caption", "client" [w, h], "dpi" (the screen's) and "controls":
 * [{"class", "id", "text", "visible", "enabled", "checked", "focused", "rect": [l, t, r, b] in
 * client coordinates, "extent": [w, h] of the text in the pages' font (a Static's wrapped
 * into its width, a button's on one line; [0, 0] where not measured)}];
 * a box step "caption" and "text"; every step "ms", the time from the start to when it was
 * reached. A step that is not reached ends the walk with "error"
 * (and the controls of the dialog then shown, in a last step "seen"); the program is then
 * ended. Texts are UTF-16, a static's or button's read with GetWindowTextW, an edit box's
 * with WM_GETTEXT (which crosses processes), written as JSON.
 */
#include <windows.h>
#include "family.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static HWND wizard;  /* the wizard dialog, once a page step found it */
static FILE* out;

static void Text(HWND window, WCHAR* text, int size) {
  DWORD_PTR got = 0;
  text[0] = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, size, (LPARAM)text, SMTO_ABORTIFHUNG, 2000, &got))
    text[0] = 0;
  text[size - 1] = 0;
}

/* A static's or a button's text as the window keeps it, which GetWindowTextW reads from
 * another process without a message: a program busy installing answers WM_GETTEXT only when
 * it next pumps its messages, and its page could be gone by then. An edit box keeps its text
 * elsewhere: it is read with WM_GETTEXT. */
static void ControlText(HWND window, const WCHAR* name, WCHAR* text, int size) {
  if (lstrcmpiW(name, L"Static") && lstrcmpiW(name, L"Button")) Text(window, text, size);
  else if (!GetWindowTextW(window, text, size)) text[0] = 0;
}

static void PutString(const WCHAR* s) {
  fputc('"', out);
  for (; *s; ++s) {
    if (*s == '"' || *s == '\\') fprintf(out, "\\%c", (char)*s);
    else if (*s < 0x20 || *s >= 0x7F) fprintf(out, "\\u%04x", (unsigned)*s);
    else fputc((char)*s, out);
  }
  fputc('"', out);
}

/* Finds a visible child of `dialog` whose text is `text` (the class "Button" when `button`),
 * or, when not `button`, begins with it. */
typedef struct { const WCHAR* text; int button; HWND found; } Search;
static BOOL CALLBACK FindChild(HWND child, LPARAM param) {
  Search* search = (Search*)param;
  WCHAR text[512], name[64];
  if (!IsWindowVisible(child)) return TRUE;
  GetClassNameW(child, name, 64);
  if (search->button && lstrcmpiW(name, L"Button")) return TRUE;
  ControlText(child, name, text, 512);
  if (search->button ? lstrcmpW(text, search->text) != 0
                     : wcsncmp(text, search->text, wcslen(search->text)) != 0)
    return TRUE;
  search->found = child;
  return FALSE;
}
static HWND Child(HWND dialog, const WCHAR* text, int button) {
  Search search = {text, button, NULL};
  EnumChildWindows(dialog, FindChild, (LPARAM)&search);
  return search.found;
}

/* A visible dialog of the family: the one that shows `text` (page), or any other than the
 * wizard (box, text NULL). */
typedef struct { const WCHAR* text; HWND found; } DialogSearch;
static BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  DialogSearch* search = (DialogSearch*)param;
  char name[64];
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (!InFamily(pid) || !IsWindowVisible(window) || !GetClassNameA(window, name, sizeof name) ||
      strcmp(name, "#32770"))
    return TRUE;
  if (search->text ? !Child(window, search->text, 0) : window == wizard) return TRUE;
  search->found = window;
  return FALSE;
}
static HWND Dialog(const WCHAR* text) {
  DialogSearch search = {text, NULL};
  FindDescendants();
  EnumWindows(FindDialog, (LPARAM)&search);
  return search.found;
}

static HWND Focus(HWND dialog) {
  GUITHREADINFO info;
  memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, NULL), &info) && info.hwndFocus)
    return info.hwndFocus;
  return dialog;
}

/* The pages' font as the dialog manager makes it for DS_SETFONT: "MS Shell Dlg", 8 points at
 * the screen's DPI (a font handle of the other process cannot be used from this one). */
static HDC measure;
static int dpi;
static void MakeFont(void) {
  if (measure) return;
  measure = CreateCompatibleDC(NULL);
  dpi = GetDeviceCaps(measure, LOGPIXELSY);
  SelectObject(measure, CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                                    DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg"));
}

/* The text's extent in that font: a Static's wrapped into its width (as it draws it), a
 * button's on one line. [0, 0] for edit boxes, path-ellipsis statics and frames. */
static SIZE Extent(HWND control, const WCHAR* name, const WCHAR* text, LONG width) {
  SIZE size = {0, 0};
  LONG style = GetWindowLongW(control, GWL_STYLE);
  int isStatic = !lstrcmpiW(name, L"Static"), isButton = !lstrcmpiW(name, L"Button");
  if (!*text || (!isStatic && !isButton) ||
      (isStatic && (style & SS_PATHELLIPSIS)))
    return size;
  MakeFont();
  RECT r = {0, 0, isStatic ? width : 10000, 0};
  UINT format = DT_CALCRECT | (isStatic ? DT_WORDBREAK : DT_SINGLELINE);
  if (isStatic && (style & SS_NOPREFIX)) format |= DT_NOPREFIX;
  DrawTextW(measure, text, -1, &r, format);
  size.cx = r.right;
  size.cy = r.bottom;
  return size;
}

static BOOL CALLBACK PutControl(HWND child, LPARAM param) {
  HWND dialog = (HWND)param;
  WCHAR text[1024], name[64];
  RECT r;
  GetClassNameW(child, name, 64);
  ControlText(child, name, text, 1024);
  GetWindowRect(child, &r);
  MapWindowPoints(NULL, dialog, (POINT*)&r, 2);
  SIZE extent = Extent(child, name, text, r.right - r.left);
  DWORD_PTR checked = 0;
  LONG type = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
  if (!lstrcmpiW(name, L"Button") && type >= BS_CHECKBOX && type <= BS_AUTORADIOBUTTON &&
      type != BS_GROUPBOX && type != BS_USERBUTTON)  /* check boxes and radio buttons */
    SendMessageTimeoutW(child, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &checked);
  fputs("{\"class\": ", out);
  PutString(name);
  fprintf(out, ", \"id\": %d, \"text\": ", GetDlgCtrlID(child));
  PutString(text);
  fprintf(out, ", \"visible\": %s, \"enabled\": %s, \"checked\": %d, \"focused\": %s, "
               "\"rect\": [%ld, %ld, %ld, %ld], \"extent\": [%ld, %ld]}, ",
          IsWindowVisible(child) ? "true" : "false", IsWindowEnabled(child) ? "true" : "false",
          (int)checked, Focus(dialog) == child ? "true" : "false", r.left, r.top, r.right,
          r.bottom, extent.cx, extent.cy);
  return TRUE;
}

static void PutPage(HWND dialog) {
  WCHAR caption[512];
  RECT client;
  GetWindowTextW(dialog, caption, 512);
  GetClientRect(dialog, &client);
  fputs("\"caption\": ", out);
  PutString(caption);
  MakeFont();
  fprintf(out, ", \"client\": [%ld, %ld], \"dpi\": %d, \"controls\": [", client.right,
          client.bottom, dpi);
  EnumChildWindows(dialog, PutControl, (LPARAM)dialog);
  fputs("null]", out);  /* closes the list after the trailing comma */
}

static void PostKey(HWND dialog, const char* name) {
  HWND focus = Focus(dialog);
  if (!strncmp(name, "alt+", 4)) {
    WPARAM key = (WPARAM)(unsigned char)name[4] & ~0x20u;  /* the letter's virtual key */
    PostMessageW(focus, WM_SYSKEYDOWN, key, 0x20000001);   /* bit 29: Alt is down */
    PostMessageW(focus, WM_SYSKEYUP, key, 0xE0000001);
    return;
  }
  WPARAM key = !strcmp(name, "RETURN") ? VK_RETURN : !strcmp(name, "ESCAPE") ? VK_ESCAPE : VK_TAB;
  PostMessageW(focus, WM_KEYDOWN, key, 1);
  PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
}

static void Wide(const char* text, WCHAR* wide, int size) {
  char bytes[1024];
  if (!strncmp(text, "hex:", 4)) {
    size_t n = 0;
    unsigned value;
    for (text += 4; n + 1 < sizeof bytes && sscanf(text, "%2x", &value) == 1; text += 2)
      bytes[n++] = (char)value;
    bytes[n] = 0;
    text = bytes;
  }
  if (!MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, size)) wide[0] = 0;
}

int main(int argc, char** argv) {
  const char* outPath = NULL;
  const char* hex = NULL;
  DWORD timeout = 60000;
  int first = 1;
  for (; first + 1 < argc && argv[first][0] == '-' && argv[first][1] == '-'; first += 2) {
    if (!strcmp(argv[first], "--out")) outPath = argv[first + 1];
    else if (!strcmp(argv[first], "--timeout")) timeout = strtoul(argv[first + 1], NULL, 10);
    else if (!strcmp(argv[first], "--cmd")) hex = argv[first + 1];
  }
  if (!outPath || !hex || strlen(hex) % 2) {
    fprintf(stderr, "usage: walker --out FILE --timeout MS --cmd HEX STEP...\n");
    return 2;
  }
  size_t length = strlen(hex) / 2;
  char* commandLine = (char*)malloc(length + 1);
  for (size_t i = 0; i < length; ++i) {
    unsigned value;
    if (sscanf(hex + 2 * i, "%2x", &value) != 1) return 2;
    commandLine[i] = (char)value;
  }
  commandLine[length] = 0;
  out = fopen(outPath, "wb");
  if (!out) return 4;

  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    fprintf(out, "{\"error\": \"CreateProcessA failed, error %lu\"}\n", GetLastError());
    fclose(out);
    return 3;
  }
  family[familyCount++] = pi.dwProcessId;
  DWORD start = GetTickCount();
  const char* error = NULL;
  static char errorText[600];
  fputs("{\"steps\": [", out);
  for (int i = first; i < argc && !error; ++i) {
    const char* step = argv[i];
    const char* value = strchr(step, '=');
    WCHAR text[512];
    if (!value) {
      error = "a step without '='";
      break;
    }
    ++value;
    fputs(i > first ? ", {\"step\": " : "{\"step\": ", out);
    Wide(step, text, 512);
    PutString(text);
    for (;;) {
      HWND target = NULL;
      if (!strncmp(step, "page=", 5)) {
        Wide(value, text, 512);
        if ((target = Dialog(text))) {
          wizard = target;
          fputs(", ", out);
          PutPage(target);
        }
      } else if (!strncmp(step, "box=", 4)) {
        if ((target = Dialog(NULL))) {
          WCHAR caption[512], message[2048] = L"";
          GetWindowTextW(target, caption, 512);
          /* The box's message is its longest Static text. */
          for (HWND c = GetWindow(target, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            WCHAR name[16], t[2048];
            GetClassNameW(c, name, 16);
            Text(c, t, 2048);
            if (!lstrcmpiW(name, L"Static") && lstrlenW(t) > lstrlenW(message)) lstrcpyW(message, t);
          }
          fputs(", \"caption\": ", out);
          PutString(caption);
          fputs(", \"text\": ", out);
          PutString(message);
          if (atoi(value)) {
            PostMessageW(target, WM_COMMAND, MAKEWPARAM(atoi(value), BN_CLICKED), 0);
            while (IsWindow(target) && GetTickCount() - start < timeout) Sleep(20);
          }
        }
      } else if (!strncmp(step, "close=", 6)) {
        for (HWND w = NULL; (w = FindWindowExA(NULL, w, value, NULL)) != NULL;) {
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          if (InFamily(pid) && PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0)) target = w;
        }
      } else if (!strncmp(step, "delete=", 7)) {
        if (DeleteFileA(value)) target = (HWND)1;
      } else if (!strncmp(step, "mark=", 5)) {
        HANDLE file = CreateFileA(value, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (file != INVALID_HANDLE_VALUE) {
          CloseHandle(file);
          target = (HWND)1;
        }
      } else if (!strncmp(step, "wait=", 5)) {
        if (GetFileAttributesA(value) != INVALID_FILE_ATTRIBUTES) target = (HWND)1;
      } else if (!strncmp(step, "free=", 5)) {
        HANDLE file = CreateFileA(value, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (file != INVALID_HANDLE_VALUE) {
          CloseHandle(file);
          target = (HWND)1;
        }
      } else if (wizard && !strncmp(step, "click=", 6)) {
        Wide(value, text, 512);
        if ((target = Child(wizard, text, 1))) PostMessageW(target, BM_CLICK, 0, 0);
      } else if (wizard && !strncmp(step, "key=", 4)) {
        target = wizard;
        PostKey(wizard, value);
      } else if (wizard && !strncmp(step, "set=", 4)) {
        const char* equals = strchr(value, '=');
        char label[256];
        size_t n = equals ? (size_t)(equals - value) : 0;
        if (n && n < sizeof label) {
          memcpy(label, value, n);
          label[n] = 0;
          Wide(label, text, 512);
          HWND named = Child(wizard, text, 0);
          if (named && (target = GetWindow(named, GW_HWNDNEXT))) {
            WCHAR wide[1024];
            DWORD_PTR ignored;
            Wide(equals + 1, wide, 1024);
            SendMessageTimeoutW(target, WM_SETTEXT, 0, (LPARAM)wide, SMTO_ABORTIFHUNG, 5000,
                                &ignored);
          }
        }
      } else {
        error = "an unknown step, or a control step before any page";
        break;
      }
      if (target) break;
      if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0 ||
          GetTickCount() - start > timeout) {
        snprintf(errorText, sizeof errorText, "step not reached: %s", step);
        error = errorText;
        break;
      }
    }
    if (!error) fprintf(out, ", \"ms\": %lu", GetTickCount() - start);
    fputs("}", out);
  }
  if (error) {
    HWND shown = wizard && IsWindow(wizard) ? wizard : Dialog(NULL);
    if (shown) {
      fputs(", {\"step\": \"seen\", ", out);
      PutPage(shown);
      fputs("}", out);
    }
  }
  int timedOut = 0;
  while (WaitForSingleObject(pi.hProcess, 50) != WAIT_OBJECT_0) {
    if (error || GetTickCount() - start > timeout) {
      TerminateProcess(pi.hProcess, 259);
      WaitForSingleObject(pi.hProcess, 5000);
      timedOut = !error;
      break;
    }
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(pi.hProcess, &exitCode);
  fprintf(out, "], \"exit_code\": %lu, \"timed_out\": %s, \"error\": ", exitCode,
          timedOut ? "true" : "false");
  if (error) {
    WCHAR wide[600];
    Wide(error, wide, 600);
    PutString(wide);
  } else {
    fputs("null", out);
  }
  fputs("}\n", out);
  fclose(out);
  return 0;
}
