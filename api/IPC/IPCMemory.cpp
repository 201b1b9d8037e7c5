// Shared-memory exchange and connections (stubs until the transport lands).
#include "IPCInternal.h"

DWORD IPCMemSend(IPCHandle, const void *, uint32_t, uint32_t, uint32_t *) { return ERROR_NOT_SUPPORTED; }
DWORD IPCMemRead(IPCHandle, void *, uint32_t, uint32_t *count) { if (count) *count = 0; return ERROR_NOT_SUPPORTED; }
DWORD IPCMemOpen(const char *, IPCHandle, BOOL) { return ERROR_NOT_SUPPORTED; }
DWORD IPCMemWaitForClient(IPCHandle) { return ERROR_NOT_SUPPORTED; }
DWORD IPCMemClose(IPCHandle) { return ERROR_SUCCESS; }
