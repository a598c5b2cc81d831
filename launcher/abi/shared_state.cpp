// The block's one definition, beside its declaration: every layer of the launcher reads or
// writes it, the decoder included (AbortFlag).
#include "launcher/abi/shared_state.h"

SharedStateBlock SharedState;
