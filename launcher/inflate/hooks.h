// What the decoder takes from its caller. The decoder reads its input through RefillInput and
// hands out full windows through FlushWindow; both are defined above this layer (the
// extractor in the launcher; a benchmark or a differential test drives the decoder from
// memory with its own). Between symbols it checks the shared block's AbortFlag, which only a
// refill, a flush or the caller can set.
#pragma once

#include "launcher/abi/shared_state.h"

// Refills InputBuffer: returns its first byte and leaves InputPos at 1 and InputCount at the
// bytes read, or returns -1 when nothing can be read (the decoder takes the byte as 0xFF).
int RefillInput();
// Hands the first WindowPos bytes of Window to the output and leaves WindowPos at 0.
void FlushWindow();
