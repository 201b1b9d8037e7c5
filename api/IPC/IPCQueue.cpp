// Shared queue (stubs until the transport lands).
#include "IPCInternal.h"

DWORD IPCQueueOpen(IPCQueueObjects *, const char *, BOOL) { return ERROR_NOT_SUPPORTED; }
DWORD IPCQueueClose(IPCQueueObjects *) { return ERROR_SUCCESS; }
void IPCQueuePut(IPCQueue *, const void *, uint32_t) {}
void IPCQueueGet(IPCQueue *, void *, uint32_t) {}
