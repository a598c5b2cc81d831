// What happens after the engine: restart or log-off, the command, ExitProcess.
#pragma once

#include <stdint.h>

// Never returns.
[[noreturn]] void EndOfRun(int32_t restartCode, char* commandBuffer, uint32_t exitCode);
