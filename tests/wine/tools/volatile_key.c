/* volatile_key.exe PATH: replaces the key HKLM\PATH by an empty volatile key. The registry
   refuses a non-volatile key below a volatile one (ERROR_CHILD_MUST_BE_VOLATILE), so from
   then on no program can make a lasting key there, as a user without administrator rights
   cannot on Windows; Wine grants every process write access to HKLM otherwise. The key lasts
   until the prefix's wineserver ends. Exit code 0: done; 1: failed; 2: bad arguments. */
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  LONG result = RegDeleteTreeA(HKEY_LOCAL_MACHINE, argv[1]);
  if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND)
    result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, argv[1]);
  HKEY key;
  DWORD disposition;
  result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[1], 0, NULL, REG_OPTION_VOLATILE,
                           KEY_ALL_ACCESS, NULL, &key, &disposition);
  if (result != ERROR_SUCCESS || disposition != REG_CREATED_NEW_KEY) return 1;
  RegCloseKey(key);
  return 0;
}
