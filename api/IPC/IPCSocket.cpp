// Socket I/O and connections (stubs until the transport lands).
#include "IPCInternal.h"

IPCListener ipcListeners[IPC_LISTENER_COUNT];

void IPCListenersInit(void) {}
DWORD IPCSocketSend(IPCSocketConnection *, const void *, uint32_t, uint32_t *) { return ERROR_NOT_SUPPORTED; }
DWORD IPCSocketReceive(IPCSocketConnection *, void *, uint32_t) { return ERROR_NOT_SUPPORTED; }
DWORD IPCSocketWrite(IPCHandle, const void *, uint32_t, uint32_t *) { return ERROR_NOT_SUPPORTED; }
DWORD IPCSocketRead(IPCHandle, void *, uint32_t, uint32_t *) { return ERROR_NOT_SUPPORTED; }
int32_t IPCServiceToPort(const char *) { return 0; }
DWORD IPCOpenClientSocket(const char *, const char *, IPCHandle) { return ERROR_NOT_SUPPORTED; }
DWORD IPCOpenServerSocket(const char *, IPCHandle, const char *) { return ERROR_NOT_SUPPORTED; }
DWORD IPCAcceptClientSocket(IPCHandle) { return ERROR_NOT_SUPPORTED; }
void IPCCloseClientSocket(IPCHandle) {}
void IPCCloseServerSocket(IPCHandle) {}
