// The engine interface lives in launcher/abi/engine_interface.h. This name stays for the
// engines and tarnpkg, which include it from here.
#pragma once

#include "launcher/abi/engine_interface.h"
