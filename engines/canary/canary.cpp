// tarnplant.dll, the canary: a DLL that is not a system DLL and that probe_planted.dll
// imports. Tests place copies where a careless loader would find them (beside the package,
// in the current directory); if one is ever loaded, its DllMain leaves a marker file: the
// path named by the environment variable TARN_CANARY_MARKER, or else its own path followed by
// ".loaded". Each load appends a line with the loaded copy's own path.
#include <windows.h>

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char self[MAX_PATH + 2];
  DWORD length = GetModuleFileNameA(instance, self, MAX_PATH);
  self[length] = 0;
  char marker[MAX_PATH + 8];
  DWORD named = GetEnvironmentVariableA("TARN_CANARY_MARKER", marker, MAX_PATH);
  if (named == 0 || named >= MAX_PATH) {
    lstrcpyA(marker, self);
    lstrcatA(marker, ".loaded");
  }
  HFILE file = _lopen(marker, OF_WRITE);
  if (file == HFILE_ERROR) file = _lcreat(marker, 0);
  if (file != HFILE_ERROR) {
    _llseek(file, 0, FILE_END);
    self[length] = '\n';
    _lwrite(file, self, length + 1);
    _lclose(file);
  }
  return TRUE;
}

// The function probe_planted.dll imports.
unsigned TarnPlantMark() { return 0x706C616E; }

}  // extern "C"
