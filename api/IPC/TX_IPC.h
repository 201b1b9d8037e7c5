/*
 * TX_IPC: message-oriented inter-process communication over named pipes,
 * shared memory or TCP sockets, behind one small interface. Usable from C
 * and C++.
 *
 * A server opens a named endpoint with IPCOpen(..., IPC_SERVER, ...) and
 * waits with IPCWaitForClientConnection; a client opens the same name with
 * IPC_CLIENT; both exchange whole messages with IPCRead and IPCWrite until
 * IPCClose. Results are TRUE (1) or FALSE (0), IPCOpen's a handle or 0, with
 * a Windows system error code in the thread's last-error value, which
 * TX_IPCError.h reads and names.
 */
#ifndef TX_IPC_H
#define TX_IPC_H

/* The library's version: the one place it is set. The build reads it from
 * here for the shared object's name, the DLL's version resource and the
 * package. */
#define TX_IPC_VERSION_MAJOR 1
#define TX_IPC_VERSION_MINOR 1
#define TX_IPC_VERSION_PATCH 0

#if defined(_WIN32)
#ifdef TX_IPC_BUILD
#define TX_IPC_API /* exports come from TX_IPC.def */
#else
#define TX_IPC_API __declspec(dllimport)
#endif
#define TX_IPC_CALL __cdecl
#else
#define TX_IPC_API __attribute__((visibility("default")))
#define TX_IPC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A connection handle: an opaque non-zero 32-bit value; 0 means failure. */
typedef unsigned int IPCHandle;

/* Open flags. Exactly one of IPC_CLIENT and IPC_SERVER. With no transport
 * bit the server name chooses: empty gives shared memory, an IPv4 address a
 * socket, anything else (null included) a named pipe. */
#define IPC_CLIENT 0x1u
#define IPC_SERVER 0x2u
#define IPC_PIPE 0x4u
#define IPC_MEMORY 0x8u
#define IPC_SOCKET 0x10u

TX_IPC_API IPCHandle TX_IPC_CALL IPCOpen(const char *serverName, const char *serviceName,
                                         unsigned int flags, unsigned int timeout, int reserved);
TX_IPC_API int TX_IPC_CALL IPCWaitForClientConnection(IPCHandle handle);
TX_IPC_API int TX_IPC_CALL IPCRead(IPCHandle handle, void *buffer, unsigned int size,
                                   unsigned int *count, int reserved);
TX_IPC_API int TX_IPC_CALL IPCWrite(IPCHandle handle, const void *data, unsigned int size,
                                    unsigned int *count, int reserved);
TX_IPC_API int TX_IPC_CALL IPCClose(IPCHandle handle);
TX_IPC_API int TX_IPC_CALL IPCServerClose(IPCHandle handle);

/* The trace file "ipc.log" in the host's log folder. */
TX_IPC_API int TX_IPC_CALL IPCOpenEventLog(const char *unused, const char *sourceName);
TX_IPC_API int TX_IPC_CALL IPCReportEvent(int eventType, const char *message);
TX_IPC_API int TX_IPC_CALL IPCReportEventEx(int eventType, const char *message, const void *data,
                                            unsigned int length);
TX_IPC_API int TX_IPC_CALL IPCCloseEventLog(void);
TX_IPC_API int TX_IPC_CALL IPCTracing(const char *unused, const char *sourceName, int eventType,
                                      const char *format, ...);
TX_IPC_API int TX_IPC_CALL IPCTracingEx(const char *unused, const char *sourceName, int eventType,
                                        const void *data, short length, const char *format, ...);
TX_IPC_API void TX_IPC_CALL IPCEventLogTracing(int level);

#if !defined(_WIN32)
/* Runs the library's self-test through the diagnostics library. */
TX_IPC_API void RunTxIPCUnitTests(void);
#endif

#ifdef __cplusplus
}
#if defined(_WIN32)
/* A C++ function, exported under the name Microsoft's compiler gives it,
 * "?RunTxIPCUnitTests@@YAXXZ"; find it with GetProcAddress by that name. */
TX_IPC_API void RunTxIPCUnitTests();
#endif
#endif

#endif /* TX_IPC_H */
