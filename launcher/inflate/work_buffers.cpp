// Placeholder until the decoder lands.
#include "launcher/inflate/work_buffers.h"
uint8_t* Window;
uint8_t* InputBuffer;
uint32_t* CrcTable;
int AllocWorkBuffers() { return 1; }
void FreeWorkBuffers() {}
