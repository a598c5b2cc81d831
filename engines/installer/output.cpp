// Outputs and their backups.
#include "engines/installer/output.h"

#include "engines/installer/exports.h"
#include "engines/installer/file_io.h"
#include "engines/installer/progress.h"

namespace {

// Backups[slot] is 0; 1 + n when the output of `slot` moved a file aside under backup name n
// (n < 100); or kKept when the file at the output's path already held the output's content
// and was left in place.
enum { kKept = 0xFF };
uint8_t* Backups;
WCHAR Backup[kLongPath];  // the last name BackupName made

// The backup name of `path` with number n (0..99) into Backup; 0 when it does not fit.
int BackupName(const WCHAR* path, uint32_t n) {
  int length = lstrlenW(path);
  if (length + 13 > kLongPath) return 0;
  lstrcpyW(Backup, path);
  lstrcpyW(Backup + length, L".tarn-old-00");
  Backup[length + 10] = static_cast<WCHAR>('0' + n / 10);
  Backup[length + 11] = static_cast<WCHAR>('0' + n % 10);
  return 1;
}

// A file this run has written may be held for a moment by a program that opened it since (a
// virus scanner, an indexer, the user). Opened without sharing its deletion, it cannot be
// removed; opened sharing it, it is removed, but its name stays taken until that program lets
// go. Undoing waits for such files up to two seconds in all: returns 1 after a wait of 100 ms
// when the last call failed so and time is left.
int UndoWaits = 20;
int WaitedForHolder() {
  DWORD error = GetLastError();
  if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
       error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) ||
      !UndoWaits)
    return 0;
  --UndoWaits;
  Sleep(100);
  return 1;
}

// 1 when the file at `path`, opened as itself, holds `size` bytes whose CRC-32 is `crc`. While
// it is read nobody may write it (the open shares only reading); a file that does not open so
// (another program writes it) counts as different. A file that grew since its size was taken
// is read only until it has passed `size` (by at most one buffer).
int HoldsContent(const WCHAR* path, uint32_t size, uint32_t crc) {
  static uint8_t buffer[1 << 16];
  HANDLE file = OpenToCompare(path);
  if (file == INVALID_HANDLE_VALUE) return 0;
  CrcUpdateRoutine update = State->CrcUpdateProc;
  uint32_t sum = update(nullptr, 0), total = 0;
  DWORD got;
  // A Close or Cancel stops the read: the run is undone, whatever the file holds.
  while (total <= size && !State->AbortFlag &&
         ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) {
    total += got;
    sum = update(buffer, got);
    PumpMessages();  // a large file takes a while: the window keeps answering
  }
  CloseHandle(file);
  return total == size && sum == crc;
}

}  // namespace

int ReserveBackups(uint32_t slots) {
  Backups = static_cast<uint8_t*>(LocalAlloc(LPTR, slots));
  return Backups != nullptr;
}

HANDLE CreateOutput(const WCHAR* path, uint32_t slot, const FileRecord* content) {
  HANDLE output = OpenNewFile(path);
  if (output != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return output;
  uint32_t size;
  DWORD attributes = FileAttributes(path, &size);
  if (attributes == INVALID_FILE_ATTRIBUTES) return output;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                    FILE_ATTRIBUTE_SYSTEM)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return output;
  }
  // Installing again: a file that already holds the content would be moved aside, written
  // anew and its backup deleted, three calls where none is needed. A file of another size is
  // not opened at all. A link is never compared (it would be read through): it is moved aside
  // as any other file.
  if (content && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && size == content->size &&
      HoldsContent(path, content->size, content->crc)) {
    Backups[slot] = kKept;
    return nullptr;
  }
  for (uint32_t n = 0; n < 100; ++n) {
    if (!BackupName(path, n)) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return output;
    }
    if (MoveFileTo(path, Backup)) {
      Backups[slot] = static_cast<uint8_t>(n + 1);
      return OpenNewFile(path);
    }
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return output;
  }
  return output;  // a hundred backup names taken: ERROR_ALREADY_EXISTS
}

void RemoveOutput(const WCHAR* path, uint32_t slot) {
  if (Backups[slot] == kKept) return;  // the file that was there: not this run's to delete
  while (!DeleteFileAt(path) && GetLastError() != ERROR_FILE_NOT_FOUND)
    if (!WaitedForHolder()) {
      Backups[slot] = 0;
      return;
    }
}

int HasBackup(uint32_t slot) { return Backups[slot] - 1u < 100u; }

const char* StuckBackup(const WCHAR* path, uint32_t slot) {
  static char suffix[] = ".tarn-old-00";
  if (!HasBackup(slot) || !BackupName(path, Backups[slot] - 1u) || OpensForWriting(Backup))
    return nullptr;
  int length = lstrlenW(path);
  suffix[10] = static_cast<char>(Backup[length + 10]);
  suffix[11] = static_cast<char>(Backup[length + 11]);
  return suffix;
}

void EndBackup(const WCHAR* path, uint32_t slot, int restore) {
  if (!HasBackup(slot) || !BackupName(path, Backups[slot] - 1u)) return;
  if (!restore) {
    if (!DeleteFileAt(Backup)) DeleteAtRestart(Backup);
    return;
  }
  while (!MoveFileTo(Backup, path) && WaitedForHolder()) {
  }
}
