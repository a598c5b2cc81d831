// The launcher's one failure message box.
#pragma once

// Shows "Could not initialize installation. " + detail [+ " " + the system's text for the
// last error], caption "Install", owned by the background window
// (OwnerWindow; none before the windows exist). Returns when the box is closed. Under "/S"
// (Silent) it shows nothing and returns at once.
void ReportError(const char* detail);

// Detail texts.
#define TARN_DETAIL_CRC "(CRC)"
#define TARN_DETAIL_ENGINE "System DLLs corrupt or missing."
