/*
 * The test hook of the POSIX layer: a call at the top of chosen functions
 * that lets a test pause the calling thread there, or make the call fail
 * with a chosen error, as a preemption or a failing system would.
 *
 * The layer exports nothing for it. At load the layer looks for a function
 * named w32posix_test_hook among the symbols the process exports; only the
 * test fixture defines one (and exports it), so a product process never
 * finds it and each hooked call costs one predictable branch.
 *
 * The hook is given the function's Win32 name and returns 0 to let the call
 * go on, or an error code: the call then sets that last error and returns
 * the function's failure value, as the function itself fails.
 */
#ifndef W32POSIX_TESTHOOK_H
#define W32POSIX_TESTHOOK_H

#include "internal.h"

namespace w32 {

typedef DWORD (*test_hook_function)(const char *function);
/* Set once, before main, when the process defines the hook; else null. */
W32_HIDDEN extern test_hook_function test_hook;

} // namespace w32

/* The failure value of each hooked function. */
#define W32_HOOK_FAIL_CancelIoEx FALSE
#define W32_HOOK_FAIL_CloseHandle FALSE
#define W32_HOOK_FAIL_ConnectNamedPipe FALSE
#define W32_HOOK_FAIL_CreateEventA NULL
#define W32_HOOK_FAIL_CreateFileA INVALID_HANDLE_VALUE
#define W32_HOOK_FAIL_CreateFileMappingA NULL
#define W32_HOOK_FAIL_CreateMutexA NULL
#define W32_HOOK_FAIL_CreateNamedPipeA INVALID_HANDLE_VALUE
#define W32_HOOK_FAIL_CreateSemaphoreA NULL
#define W32_HOOK_FAIL_DisconnectNamedPipe FALSE
#define W32_HOOK_FAIL_GetOverlappedResult FALSE
#define W32_HOOK_FAIL_MapViewOfFile NULL
#define W32_HOOK_FAIL_OpenFileMappingA NULL
#define W32_HOOK_FAIL_OpenMutexA NULL
#define W32_HOOK_FAIL_OpenSemaphoreA NULL
#define W32_HOOK_FAIL_ReadFile FALSE
#define W32_HOOK_FAIL_ReleaseMutex FALSE
#define W32_HOOK_FAIL_ReleaseSemaphore FALSE
#define W32_HOOK_FAIL_ResetEvent FALSE
#define W32_HOOK_FAIL_SetEvent FALSE
#define W32_HOOK_FAIL_SetNamedPipeHandleState FALSE
#define W32_HOOK_FAIL_UnmapViewOfFile FALSE
#define W32_HOOK_FAIL_WaitForMultipleObjects WAIT_FAILED
#define W32_HOOK_FAIL_WaitForSingleObject WAIT_FAILED
#define W32_HOOK_FAIL_WriteFile FALSE
#define W32_HOOK_FAIL_WSACreateEvent WSA_INVALID_EVENT
#define W32_HOOK_FAIL_WSAGetOverlappedResult FALSE
#define W32_HOOK_FAIL_WSARecv SOCKET_ERROR
#define W32_HOOK_FAIL_WSASend SOCKET_ERROR
#define W32_HOOK_FAIL_WSAWaitForMultipleEvents WSA_WAIT_FAILED
#define W32_HOOK_FAIL_accept INVALID_SOCKET
#define W32_HOOK_FAIL_bind SOCKET_ERROR
#define W32_HOOK_FAIL_closesocket SOCKET_ERROR
#define W32_HOOK_FAIL_connect SOCKET_ERROR
#define W32_HOOK_FAIL_ioctlsocket SOCKET_ERROR
#define W32_HOOK_FAIL_listen SOCKET_ERROR
#define W32_HOOK_FAIL_select SOCKET_ERROR
#define W32_HOOK_FAIL_setsockopt SOCKET_ERROR
#define W32_HOOK_FAIL_socket INVALID_SOCKET

/* The first line of a hooked function, e.g. W32_HOOK(ResetEvent). The name
 * is only pasted and quoted, never expanded, so socket names that the
 * header maps to w32_ functions keep their Win32 names here. */
#define W32_HOOK(function)                                                                         \
    do {                                                                                           \
        if (__builtin_expect(::w32::test_hook != nullptr, 0)) {                                    \
            DWORD w32_hook_error_ = ::w32::test_hook(#function);                                   \
            if (w32_hook_error_ != 0) {                                                            \
                SetLastError(w32_hook_error_);                                                     \
                return W32_HOOK_FAIL_##function;                                                   \
            }                                                                                      \
        }                                                                                          \
    } while (0)

/* A point inside a function where a test may pause the calling thread, at a
 * step that no Win32 call marks, e.g. W32_HOOK_POINT("pipe:join"). The
 * pipe's points: "pipe:join", a client's open between its connect to the
 * instance and its handshake; "pipe:receive" and "pipe:send", before each
 * packet a transfer takes from or puts into its socket; "pipe:publish", a
 * server's create between making its instance's file and locking it. A
 * fault asked for at a point is ignored: the step goes on. */
#define W32_HOOK_POINT(name)                                                                       \
    do {                                                                                           \
        if (__builtin_expect(::w32::test_hook != nullptr, 0)) {                                    \
            (void)::w32::test_hook(name);                                                          \
        }                                                                                          \
    } while (0)

#endif /* W32POSIX_TESTHOOK_H */
