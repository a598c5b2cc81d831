// The one window procedure of both launcher windows; exported as "_MainWndProc@16".
#pragma once

#include "launcher/host/platform.h"

// Private messages and values of the window procedure.
enum {
  // 0x401 and 0x402 are the engine's private messages: whoever sends them to a launcher
  // window, the window procedure hands them unchanged to the engine's "HandleFtp" export
  // (HandleFtpProc) and answers 0. Their meaning is the engine's; the export's name is fixed
  // by the engine interface.
  kEngineMessageFirst = 0x401,
  kEngineMessageLast = 0x402,
  kCloseRequestMessage = 0x4C8,  // lParam kCloseRequestCode: close the window named by wParam
  kCloseRequestCode = 0x20D,
  kEngineCloseMessage = 0x806,   // sent instead of WM_CLOSE when DisplayOptions bit 2 is set
  kDisplayNoGradient = 0x03,     // DisplayOptions bits that turn the gradient off
  kDisplayEngineClose = 0x04,    // DisplayOptions bit choosing kEngineCloseMessage
};

extern "C" LRESULT WINAPI MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
