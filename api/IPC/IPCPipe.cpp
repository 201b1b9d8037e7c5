// Named-pipe transport (stubs until the transport lands).
#include "IPCInternal.h"

DWORD IPCPipeOpenClient(const char *, const char *, IPCHandle) { return ERROR_NOT_SUPPORTED; }
DWORD IPCPipeOpenServer(const char *, IPCHandle) { return ERROR_NOT_SUPPORTED; }
DWORD IPCPipeListen(IPCHandle) { return ERROR_NOT_SUPPORTED; }
DWORD IPCPipeWaitForClient(IPCHandle) { return ERROR_NOT_SUPPORTED; }
DWORD IPCPipeRead(IPCHandle, void *, uint32_t, uint32_t *) { return ERROR_NOT_SUPPORTED; }
DWORD IPCPipeWrite(IPCHandle, const void *, uint32_t, uint32_t *) { return ERROR_NOT_SUPPORTED; }
void IPCPipeCloseClient(IPCHandle) {}
void IPCPipeCloseServer(IPCHandle) {}
