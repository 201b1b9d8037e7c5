/*
 * The one platform switch of the library: the real Windows headers on
 * Windows, the POSIX layer's header elsewhere. The few true differences
 * between the two are named here, each with its reason.
 */
#ifndef IPC_PLATFORM_H
#define IPC_PLATFORM_H

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
/* The log folder and the file name are joined with the system's separator. */
#define IPC_PATH_SEPARATOR "\\"
/* Every wait and every release is a call into the kernel (under Wine a
 * request to its server, tens of microseconds), and a waiter woken by a
 * release starts in the kernel. */
#define IPC_WAIT_IS_A_CALL 1
#else
#include "w32posix.h"
#define IPC_PATH_SEPARATOR "/"
/* Linux has no loader entry point: the shared object's constructor and
 * destructor call DllMain with the process reasons (IPCLibrary.cpp). */
#define IPC_LOADER_GLUE 1
/* The POSIX layer answers a wait that need not sleep, and a release that
 * wakes nobody, in user space. */
#define IPC_WAIT_IS_A_CALL 0
#endif

#endif /* IPC_PLATFORM_H */
