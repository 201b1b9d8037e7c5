// Load, unload and self-test (stubs until the front end lands).
#include "IPCInternal.h"

void RunTxIPCUnitTests() {}
