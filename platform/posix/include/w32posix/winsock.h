/*
 * w32posix WinSock 2.2 subset: IPv4 TCP sockets, overlapped send and
 * receive with WinSock events, select, name resolution. The names that glibc
 * also declares are mapped to this layer's own symbols by macros, so that
 * neither interposes on the other.
 */
#ifndef W32POSIX_WINSOCK_H
#define W32POSIX_WINSOCK_H

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)~(SOCKET)0)
#define SOCKET_ERROR (-1)

typedef OVERLAPPED WSAOVERLAPPED, *LPWSAOVERLAPPED;
typedef HANDLE WSAEVENT;

/* Filled in by the socket work. */

#ifdef __cplusplus
}
#endif

#endif /* W32POSIX_WINSOCK_H */
