#include "launcher/services/report_error.h"

#include "launcher/abi/shared_state.h"
#include "launcher/host/platform.h"

namespace {

const char kLead[] = "Could not initialize installation. ";
const char kSeparator[] = " ";  // also the background window's title

// Appends text to the buffer of capacity bytes holding *used characters; cuts what does not
// fit and always leaves the buffer terminated.
void Append(char* buffer, uint32_t capacity, uint32_t* used, const char* text) {
  while (*text && *used + 1 < capacity) buffer[(*used)++] = *text++;
  buffer[*used] = 0;
}

}  // namespace

void ReportError(const char* detail) {
  // Under "/S" nobody may be there to close a box, and a run that waits for one never ends:
  // the exit code alone carries the failure, as it does for the engine's.
  if (SharedState.Silent) return;
  DWORD error = GetLastError();  // before any other call can change it
  char message[512];
  uint32_t used = 0;
  message[0] = 0;
  Append(message, sizeof message, &used, kLead);
  Append(message, sizeof message, &used, detail);
  if (error != 0) {
    char* systemText = nullptr;
    if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                       error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<char*>(&systemText), 0, nullptr) &&
        systemText) {
      Append(message, sizeof message, &used, kSeparator);
      Append(message, sizeof message, &used, systemText);
      LocalFree(systemText);
    }
  }
  MessageBoxA(SharedState.OwnerWindow, message, "Install", MB_OK | MB_ICONINFORMATION);
}
