// The decoder subsystem's state. All zero at load: no block held, an empty arena.
#include "launcher/inflate/decoder_state.h"

// A common symbol: the 7 KiB of CRC tables stay zeroed data that takes no room in the image.
#ifdef _WIN32
__attribute__((common))
#endif
DecoderState Decoder;
