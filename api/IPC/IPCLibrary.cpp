/*
 * Library load and unload (DllMain, and on Linux the shared object's
 * constructor and destructor that call it), then the self-test export.
 */
#include "IPCInternal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define IPC_WINSOCK_VERSION 0x0202 /* WinSock 2.2 */
#define IPC_NAMES_REGISTRY_NAME "IPC.Memory.Names"

/* Set when the load's WSAStartup succeeded, so the unload stops it once. */
static BOOL ipcWinsockStarted;

static void
IPCLibraryLoad(BOOL *accepted)
{
    WSADATA winsockData;
    IPCListenersInit();
    *accepted = WSAStartup(IPC_WINSOCK_VERSION, &winsockData) == 0;
    ipcWinsockStarted = *accepted;
    memcpy(ipcNamesRegistryName, IPC_NAMES_REGISTRY_NAME, sizeof IPC_NAMES_REGISTRY_NAME);
}

/* processExit: the process is ending (Windows passes a non-null reserved
 * argument then, and has ended every other thread already), rather than the
 * library being unloaded by FreeLibrary. */
static void
IPCLibraryUnload(BOOL processExit)
{
    if (ipcWinsockStarted) {
        ipcWinsockStarted = FALSE;
        WSACleanup();
    }
    if (processExit) {
        IPCTraceCloseAtProcessExit();
    } else {
        IPCCloseEventLog();
    }
}

extern "C" BOOL WINAPI
DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    BOOL result = TRUE;
    (void)module;
    if (reason == DLL_PROCESS_ATTACH) {
        IPCLibraryLoad(&result);
    } else if (reason == DLL_PROCESS_DETACH) {
        IPCLibraryUnload(reserved != NULL);
    }
    return result;
}

#ifdef IPC_LOADER_GLUE
/* A shared object cannot refuse its load: a refused load ends the process
 * with a message rather than leaving a library that no call could use. */
__attribute__((constructor)) static void
IPCLoaderAttach(void)
{
    if (!DllMain(NULL, DLL_PROCESS_ATTACH, NULL)) {
        fprintf(stderr, "TX_IPC: WinSock could not be started; the library refuses to load\n");
        DllMain(NULL, DLL_PROCESS_DETACH, NULL);
        abort();
    }
}

__attribute__((destructor)) static void
IPCLoaderDetach(void)
{
    DllMain(NULL, DLL_PROCESS_DETACH, NULL);
}
#endif

/* ---- Self-test ---- */

static int
IPCDummyTest(void)
{
    return 0;
}

void
RunTxIPCUnitTests(void)
{
    call_test(IPCDummyTest, "RunTxIPCUnitTests: Dummy Test should pass.");
}
