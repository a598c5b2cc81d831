// A stand-in for osslsigncode.exe and signtool.exe, for the Windows tarnpkg's sign on Wine
// (no Windows signer runs there). It appends the arguments it was given, as the C runtime
// parsed them, to %TARN_STAND_IN_LOG% (UTF-8, a line each, after a line "--"), then either
// fails with a message when %TARN_STAND_IN_FAIL% is set, or copies %TARN_STAND_IN_SIGNED%
// (a package signed beforehand) to its output: osslsigncode's "-out FILE", or signtool's last
// argument, which it signs in place.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (const wchar_t* log = _wgetenv(L"TARN_STAND_IN_LOG")) {
    FILE* file = _wfopen(log, L"ab");
    if (!file) return 9;
    std::fputs("--\n", file);
    for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", Utf8(argv[i]).c_str());
    std::fclose(file);
  }
  std::printf("stand-in signer\n");
  if (_wgetenv(L"TARN_STAND_IN_FAIL")) {
    std::printf("Error: the stand-in refuses\n\n");
    return 3;
  }
  const wchar_t* target = argc > 1 ? argv[argc - 1] : L"";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::wcscmp(argv[i], L"-out") == 0) target = argv[i + 1];
  const wchar_t* signedFile = _wgetenv(L"TARN_STAND_IN_SIGNED");
  if (!signedFile || !CopyFileW(signedFile, target, FALSE)) return 8;
  return 0;
}
