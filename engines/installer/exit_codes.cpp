// Which exit code a system error stands for.
#include "engines/installer/exit_codes.h"

int ExitCodeOf(DWORD error) {
  switch (error) {
    // A short write without a system error also lands here, since WriteBytes reports it as
    // ERROR_DISK_FULL; error 0 falls to the default.
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kInstallDiskFull;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_PATH_NOT_FOUND:
      return kInstallRefused;
    default:
      return kInstallFailed;
  }
}
