// The shared state block lives in launcher/abi/shared_state.h. This name stays for the engines,
// tarnpkg and the benchmarks, which include it from here.
#pragma once

#include "launcher/abi/shared_state.h"
