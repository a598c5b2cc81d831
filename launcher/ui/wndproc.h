// The one window procedure of both launcher windows; exported as "_MainWndProc@16".
#pragma once

#include "launcher/host/platform.h"

extern "C" LRESULT WINAPI MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
