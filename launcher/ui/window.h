// The launcher's window class and its two windows: the background window and the status window.
#pragma once

#include "launcher/host/platform.h"

// Class name and icon shared by both windows.
#define TARN_WINDOW_CLASS "KORVInstall"
enum { kIconResource = 108, kSplashTimer = 0x2069, kSplashTimerPeriod = 3000 };

// Background window handle, kept beside the block (start-up copies it into OwnerWindow).
extern HWND MainWindow;

// Registers "KORVInstall"; returns the class atom, 0 on failure.
uint32_t RegisterWindowClass(HINSTANCE instance);
// Creates the background window (and, in a normal start, the status window); 0 only when the
// background window cannot be created.
int CreateWindows(HINSTANCE instance);
