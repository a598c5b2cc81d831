// Placeholder until the decoder lands.
#include "launcher/inflate/table_arena.h"
uint8_t* ArenaFirstBlock;
uint8_t* ArenaCurrentBlock;
uint8_t* ArenaNextFree;
int32_t ArenaLiveCount;
void* TableArenaAlloc(uint32_t) { return nullptr; }
void TableArenaRelease() {}
