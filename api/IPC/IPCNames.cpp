// Names registry (stubs until the transport lands).
#include "IPCInternal.h"

char ipcNamesRegistryName[MAX_PATH];

DWORD IPCNamesCreate(void) { return ERROR_NOT_SUPPORTED; }
HANDLE IPCNamesLock(BOOL) { SetLastError(ERROR_NOT_SUPPORTED); return NULL; }
void IPCNamesUnlock(HANDLE, BOOL) {}
DWORD IPCNamesRegister(const char *, char *, IPCNameSlot **slot) { *slot = NULL; return ERROR_NOT_SUPPORTED; }
DWORD IPCNamesClaim(const char *, char *) { return ERROR_NOT_SUPPORTED; }
