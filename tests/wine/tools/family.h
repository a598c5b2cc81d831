/* The processes a test tool watches: the program it started, then the processes started below
 * it (and they in turn), found by their parent process ids. Shared by boxreader and walker. */
#pragma once
#include <windows.h>
#include <tlhelp32.h>

#define MAX_PROCESSES 32
static DWORD family[MAX_PROCESSES]; /* the child, then the processes started below it */
static int familyCount;

static int InFamily(DWORD pid) {
  int i;
  for (i = 0; i < familyCount; ++i)
    if (family[i] == pid) return 1;
  return 0;
}

/* Adds the processes whose parent is in the family. */
static void FindDescendants(void) {
  PROCESSENTRY32 entry;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  entry.dwSize = sizeof entry;
  if (Process32First(snapshot, &entry)) do {
    if (familyCount < MAX_PROCESSES && InFamily(entry.th32ParentProcessID) &&
        !InFamily(entry.th32ProcessID))
      family[familyCount++] = entry.th32ProcessID;
  } while (Process32Next(snapshot, &entry));
  CloseHandle(snapshot);
}
