// CRC-32 (ISO 3309 / ITU-T V.42, as ZIP uses it) with one process-wide register.
#pragma once

#include "launcher/host/platform.h"

extern uint32_t CrcRegister;  // running CRC, inverted; a reset sets 0xFFFFFFFF
extern uint32_t CrcSlice[7][256];  // CrcSlice[k][b]: byte b followed by k + 1 zero bytes
// Nonzero when BuildCrcTables found carry-less multiplication: long buffers are then folded
// 16 bytes at a time rather than looked up 8 at a time.
extern int CrcFoldAvailable;

// Fills CrcTable (and the launcher's private tables derived from it). Called by AllocWorkBuffers.
void BuildCrcTables();
// Null buffer: reset the register and return 0. Otherwise run length bytes through the
// register and return the CRC-32 of everything passed since the last reset.
uint32_t WINAPI CrcUpdate(const void* buffer, uint32_t length);
