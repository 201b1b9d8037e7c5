// Connection front end (stubs until the front end lands).
#include "IPCInternal.h"

volatile int32_t ipcHeartBeat = 1;
volatile uint32_t ipcSocketSendTimeout = 500;
volatile uint32_t ipcSocketShutdownTimeout = 1000;

IPCHandle IPCOpen(const char *, const char *, unsigned int, unsigned int, int) { SetLastError(ERROR_NOT_SUPPORTED); return 0; }
int IPCWaitForClientConnection(IPCHandle) { SetLastError(ERROR_NOT_SUPPORTED); return 0; }
int IPCRead(IPCHandle, void *, unsigned int, unsigned int *, int) { SetLastError(ERROR_NOT_SUPPORTED); return 0; }
int IPCWrite(IPCHandle, const void *, unsigned int, unsigned int *, int) { SetLastError(ERROR_NOT_SUPPORTED); return 0; }
int IPCClose(IPCHandle) { return 1; }
int IPCServerClose(IPCHandle) { return 1; }
