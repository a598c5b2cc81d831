// CRC-32 (ISO 3309 / ITU-T V.42, as ZIP uses it) with one process-wide register.
#pragma once

#include "launcher/host/platform.h"
#include "launcher/inflate/decoder_state.h"


// Fills CrcTable and the tables derived from it, and sets CrcFoldAvailable when the processor
// multiplies without carries (long buffers are then folded 16 bytes at a time rather than
// looked up 8 at a time). Called by AllocWorkBuffers.
void BuildCrcTables();
// Null buffer: reset the register and return 0. Otherwise run length bytes through the
// register and return the CRC-32 of everything passed since the last reset.
uint32_t WINAPI CrcUpdate(const void* buffer, uint32_t length);
