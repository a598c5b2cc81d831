// The launcher's window class and its two windows: the background window and the status window.
#pragma once

#include "launcher/host/platform.h"
#include "launcher/package/startup_sequence.h"

// Class name and icon shared by both windows.
#define TARN_WINDOW_CLASS "KORVInstall"
enum { kIconResource = 108 };

// The one timer identifier of the launcher's windows, shared with the engine: on the status
// window the launcher's own timer (every kStatusTimerPeriod ms; its ticks clear SplashPending),
// on the background window the engine's (its ticks clear TimerPending and reach no engine
// export). Ticks of other identifiers on the background window go to "UpdateScreen".
enum { kSharedTimerId = 0x2069, kStatusTimerPeriod = 3000 };

// Background window handle, kept beside the block (start-up copies it into OwnerWindow).
extern HWND MainWindow;

// The start-up sequence's StartupMakeWindows (package/startup_sequence.h) is defined in
// window.cpp: it registers "KORVInstall" for Instance, creates the background window (and, in
// a normal start, the status window) and makes it OwnerWindow. 0 only when the class cannot
// be registered or the background window cannot be created.
