// What happens after the engine: restart or log-off, the command, ExitProcess.
#pragma once

#include <stdint.h>

// The launcher's own exit code: the package could not be started (its file cannot be read,
// is truncated or damaged, or the engine cannot be written out or loaded). Every other code is
// the engine's result.
constexpr uint32_t kExitNotStarted = 1;

// Never returns.
[[noreturn]] void EndOfRun(int32_t restartCode, char* commandBuffer, uint32_t exitCode);
