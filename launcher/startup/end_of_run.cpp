#include "launcher/startup/end_of_run.h"

#include "launcher/abi/engine_interface.h"
#include "launcher/host/platform.h"

namespace {

// Enables "SeShutdownPrivilege" in the process token. Platforms without access tokens fail to
// open it; then there is nothing to enable.
void EnableShutdownPrivilege() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return;
  TOKEN_PRIVILEGES privileges;
  LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  // The token stays open: the process ends right after.
}

}  // namespace

void EndOfRun(int32_t restartCode, char* commandBuffer, uint32_t exitCode) {
  // The order is fixed: shutdown request, then the command, then the exit. No result is
  // examined; whatever fails, the process still ends with the engine's code.
  if (restartCode != kRestartNone) {
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof version;  // 148
    version.dwPlatformId = 0;
    GetVersionExA(&version);
    EnableShutdownPrivilege();
    UINT mode = version.dwPlatformId == VER_PLATFORM_WIN32_NT && restartCode == kRestartLogoff
                    ? EWX_LOGOFF
                    : EWX_REBOOT;
    ExitWindowsEx(mode, 0);
  }
  // An engine may fill all 128 bytes: the command ends at the buffer's end, never past it.
  commandBuffer[kCommandBufferSize - 1] = 0;
  if (commandBuffer[0]) WinExec(commandBuffer, SW_SHOW);
  ExitProcess(exitCode);
}
