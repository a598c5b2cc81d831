// Placeholder until the decoder lands.
#include "launcher/inflate/inflate.h"
uint32_t BitBuffer, BitCount, WindowPos, InputPos, InputCount, TableEntryCount, InputOverrun;
const int LitLookupBits = 9;
const int DistLookupBits = 6;
int DecodeBlock(int* isLast) { *isLast = 1; return kDecodeBadData; }
