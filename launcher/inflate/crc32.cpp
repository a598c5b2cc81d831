// Placeholder until the decoder lands.
#include "launcher/inflate/crc32.h"
#include "launcher/inflate/work_buffers.h"
uint32_t CrcRegister = 0xFFFFFFFFu;
void BuildCrcTables() {}
uint32_t WINAPI CrcUpdate(const void*, uint32_t) { return 0; }
