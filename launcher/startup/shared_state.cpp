/*
 * Holds the state block through which start-up, painting and window messages communicate.
 */
#include "launcher/startup/shared_state.h"

SharedStateBlock SharedState;
HWND MainWindow;
