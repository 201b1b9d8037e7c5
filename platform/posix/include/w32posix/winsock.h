/*
 * w32posix WinSock 2.2 subset: IPv4 TCP sockets, overlapped send and
 * receive with WinSock events, select, name resolution.
 *
 * glibc declares many of these names with other types. This header includes
 * glibc's socket headers first (so their include guards are set), reuses the
 * structures whose layout and field names match WinSock's (sockaddr,
 * sockaddr_in, in_addr, hostent, timeval, linger), replaces the constants
 * whose values differ (SOL_SOCKET, SO_*, FIONBIO, SOMAXCONN, FD_SETSIZE,
 * MSG_WAITALL) and maps the functions to this layer's own symbols by
 * function-like macros, so that neither side interposes on the other and
 * fields named "socket" or "connect" stay untouched. bind alone is a C++
 * overload taking a SOCKET instead, because a bind() macro would also rename
 * std::bind. Use s_addr (not S_un.S_addr) for an in_addr's value.
 *
 * The subset, and where it differs from WinSock:
 * - AF_INET, SOCK_STREAM, IPPROTO_TCP only (others: WSAEAFNOSUPPORT,
 *   WSAESOCKTNOSUPPORT, WSAEPROTONOSUPPORT).
 * - Options: SO_REUSEADDR, SO_KEEPALIVE, SO_LINGER, SO_SNDBUF, SO_RCVBUF,
 *   SO_ERROR and SO_TYPE (get only) at SOL_SOCKET; TCP_NODELAY at
 *   IPPROTO_TCP. Others give WSAENOPROTOOPT.
 * - ioctlsocket: FIONBIO and FIONREAD.
 * - Overlapped WSASend/WSARecv need an event in the WSAOVERLAPPED and no
 *   completion routine; at most WSA_MAXIMUM_BUFFERS buffers; one overlapped
 *   send and one overlapped receive pending per socket at a time (another
 *   fails with WSAEINPROGRESS). A pending operation proceeds while some
 *   thread waits on its event (WSAWaitForMultipleEvents with one event,
 *   WaitForSingleObject, WSAGetOverlappedResult with fWait TRUE).
 * - WSAWaitForMultipleEvents: one event with any time-out, or several events
 *   without pending operations attached (WaitForMultipleObjects); fWaitAll
 *   must be FALSE; fAlertable is ignored (no APCs).
 * - closesocket from another thread ends the socket's pending overlapped
 *   operations (WSA_OPERATION_ABORTED) and wakes threads blocked in
 *   select, accept, connect, send or recv on it; the socket value is never
 *   valid again (WSAENOTSOCK).
 * - The last WSACleanup does not close sockets that are still open.
 */
#ifndef W32POSIX_WINSOCK_H
#define W32POSIX_WINSOCK_H

#include "base.h"

#include <sys/types.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <netdb.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET) ~(SOCKET)0)
#define SOCKET_ERROR (-1)

typedef OVERLAPPED WSAOVERLAPPED, *LPWSAOVERLAPPED;
typedef HANDLE WSAEVENT, *LPWSAEVENT;
#define WSA_INVALID_EVENT ((WSAEVENT)NULL)
#define WSA_MAXIMUM_WAIT_EVENTS MAXIMUM_WAIT_OBJECTS
#define WSA_WAIT_EVENT_0 WAIT_OBJECT_0
#define WSA_WAIT_IO_COMPLETION 0x000000C0u
#define WSA_WAIT_TIMEOUT WAIT_TIMEOUT
#define WSA_WAIT_FAILED WAIT_FAILED
#define WSA_INFINITE INFINITE
/* Buffers per WSASend/WSARecv call in this layer. */
#define WSA_MAXIMUM_BUFFERS 16

typedef unsigned char u_char;

/* Structures shared with glibc, under their WinSock names. */
typedef struct sockaddr SOCKADDR, *PSOCKADDR, *LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN, *PSOCKADDR_IN, *LPSOCKADDR_IN;
typedef struct in_addr IN_ADDR, *PIN_ADDR, *LPIN_ADDR;
typedef struct hostent HOSTENT, *PHOSTENT, *LPHOSTENT;
typedef struct timeval TIMEVAL, *PTIMEVAL, *LPTIMEVAL;
typedef struct linger LINGER, *PLINGER, *LPLINGER;

typedef struct _WSABUF {
    ULONG len;
    CHAR *buf;
} WSABUF, *LPWSABUF;

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
} WSADATA, *LPWSADATA;

typedef void(CALLBACK *LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD dwError, DWORD cbTransferred,
                                                           LPWSAOVERLAPPED lpOverlapped,
                                                           DWORD dwFlags);

/* Version words. */
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | ((WORD)((BYTE)(high))) << 8))
#define LOBYTE(w) ((BYTE)((w)&0xff))
#define HIBYTE(w) ((BYTE)(((w) >> 8) & 0xff))

/* fd_set as WinSock has it: a count and an array of sockets. */
#define W32_FD_SETSIZE 64
typedef struct w32_fd_set {
    u_int fd_count;
    SOCKET fd_array[W32_FD_SETSIZE];
} w32_fd_set, FD_SET, *PFD_SET, *LPFD_SET;

W32_API int WSAAPI w32_fd_isset(SOCKET fd, w32_fd_set *set) W32_SYMBOL(fd_isset);

#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02

/* The layer's own sources keep the Linux meaning of the socket names and
 * constants (they use Linux sockets for other objects); everything else, and
 * the WinSock source itself (W32POSIX_WINSOCK_NAMES), gets WinSock's. */
#if !defined(W32POSIX_INTERNAL_H) || defined(W32POSIX_WINSOCK_NAMES)
#define W32POSIX_WINSOCK_NAMES_IN_USE 1

/* WinSock's values where they differ from Linux; this layer translates. */
#undef SOL_SOCKET
#define SOL_SOCKET 0xffff
#undef SO_DEBUG
#define SO_DEBUG 0x0001
#undef SO_ACCEPTCONN
#define SO_ACCEPTCONN 0x0002
#undef SO_REUSEADDR
#define SO_REUSEADDR 0x0004
#undef SO_KEEPALIVE
#define SO_KEEPALIVE 0x0008
#undef SO_DONTROUTE
#define SO_DONTROUTE 0x0010
#undef SO_BROADCAST
#define SO_BROADCAST 0x0020
#undef SO_LINGER
#define SO_LINGER 0x0080
#undef SO_OOBINLINE
#define SO_OOBINLINE 0x0100
#define SO_DONTLINGER ((int)(~SO_LINGER))
#define SO_EXCLUSIVEADDRUSE ((int)(~SO_REUSEADDR))
#undef SO_SNDBUF
#define SO_SNDBUF 0x1001
#undef SO_RCVBUF
#define SO_RCVBUF 0x1002
#undef SO_SNDLOWAT
#define SO_SNDLOWAT 0x1003
#undef SO_RCVLOWAT
#define SO_RCVLOWAT 0x1004
#undef SO_SNDTIMEO
#define SO_SNDTIMEO 0x1005
#undef SO_RCVTIMEO
#define SO_RCVTIMEO 0x1006
#undef SO_ERROR
#define SO_ERROR 0x1007
#undef SO_TYPE
#define SO_TYPE 0x1008
#undef SOMAXCONN
#define SOMAXCONN 0x7fffffff
/* TCP_NODELAY (1), AF_INET (2), SOCK_STREAM (1), IPPROTO_TCP (6), MSG_OOB
 * (1), MSG_PEEK (2) and MSG_DONTROUTE (4) have the same values on both. */
#undef MSG_WAITALL
#define MSG_WAITALL 0x8

#undef FIONBIO
#define FIONBIO ((long)0x8004667EL)
#undef FIONREAD
#define FIONREAD ((long)0x4004667FL)

/* fd_set as WinSock has it. */
#undef FD_SETSIZE
#define FD_SETSIZE W32_FD_SETSIZE
#define fd_set w32_fd_set

#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#define FD_ZERO(set) (((w32_fd_set *)(set))->fd_count = 0)
#define FD_SET(fd, set)                                                                            \
    do {                                                                                           \
        u_int w32_i_;                                                                              \
        w32_fd_set *w32_set_ = (w32_fd_set *)(set);                                                \
        for (w32_i_ = 0; w32_i_ < w32_set_->fd_count; w32_i_++) {                                  \
            if (w32_set_->fd_array[w32_i_] == (SOCKET)(fd)) {                                      \
                break;                                                                             \
            }                                                                                      \
        }                                                                                          \
        if (w32_i_ == w32_set_->fd_count && w32_set_->fd_count < FD_SETSIZE) {                     \
            w32_set_->fd_array[w32_i_] = (SOCKET)(fd);                                             \
            w32_set_->fd_count++;                                                                  \
        }                                                                                          \
    } while (0)
#define FD_CLR(fd, set)                                                                            \
    do {                                                                                           \
        u_int w32_i_;                                                                              \
        w32_fd_set *w32_set_ = (w32_fd_set *)(set);                                                \
        for (w32_i_ = 0; w32_i_ < w32_set_->fd_count; w32_i_++) {                                  \
            if (w32_set_->fd_array[w32_i_] == (SOCKET)(fd)) {                                      \
                w32_set_->fd_array[w32_i_] = w32_set_->fd_array[w32_set_->fd_count - 1];           \
                w32_set_->fd_count--;                                                              \
                break;                                                                             \
            }                                                                                      \
        }                                                                                          \
    } while (0)
#define FD_ISSET(fd, set) w32_fd_isset((SOCKET)(fd), (w32_fd_set *)(set))

#endif /* WinSock names */

/* WinSock error codes. */
#define WSA_IO_PENDING ERROR_IO_PENDING
#define WSA_IO_INCOMPLETE ERROR_IO_INCOMPLETE
#define WSA_INVALID_HANDLE ERROR_INVALID_HANDLE
#define WSA_INVALID_PARAMETER ERROR_INVALID_PARAMETER
#define WSA_NOT_ENOUGH_MEMORY ERROR_NOT_ENOUGH_MEMORY
#define WSA_OPERATION_ABORTED ERROR_OPERATION_ABORTED
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAENOTEMPTY 10066
#define WSAEPROCLIM 10067
#define WSAEUSERS 10068
#define WSAEDQUOT 10069
#define WSAESTALE 10070
#define WSAEREMOTE 10071
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAEDISCON 10101
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

/* Start and stop, reference-counted: every successful WSAStartup needs one
 * WSACleanup. Versions 1.0 to 2.2 are offered (a higher request gets 2.2);
 * a major version of 0 gives WSAVERNOTSUPPORTED. */
W32_API int WSAAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) W32_SYMBOL(WSAStartup);
W32_API int WSAAPI WSACleanup(void) W32_SYMBOL(WSACleanup);

/* The same thread-local value as GetLastError/SetLastError. */
W32_API int WSAAPI WSAGetLastError(void) W32_SYMBOL(WSAGetLastError);
W32_API void WSAAPI WSASetLastError(int iError) W32_SYMBOL(WSASetLastError);

W32_API SOCKET WSAAPI w32_socket(int af, int type, int protocol) W32_SYMBOL(socket);
W32_API int WSAAPI closesocket(SOCKET s) W32_SYMBOL(closesocket);
W32_API int WSAAPI w32_setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen)
    W32_SYMBOL(setsockopt);
W32_API int WSAAPI w32_getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen)
    W32_SYMBOL(getsockopt);
W32_API int WSAAPI ioctlsocket(SOCKET s, long cmd, u_long *argp) W32_SYMBOL(ioctlsocket);
W32_API int WSAAPI w32_bind(SOCKET s, const struct sockaddr *name, int namelen) W32_SYMBOL(bind);
W32_API int WSAAPI w32_listen(SOCKET s, int backlog) W32_SYMBOL(listen);
W32_API SOCKET WSAAPI w32_accept(SOCKET s, struct sockaddr *addr, int *addrlen) W32_SYMBOL(accept);
W32_API int WSAAPI w32_connect(SOCKET s, const struct sockaddr *name, int namelen)
    W32_SYMBOL(connect);
W32_API int WSAAPI w32_getsockname(SOCKET s, struct sockaddr *name, int *namelen)
    W32_SYMBOL(getsockname);
W32_API int WSAAPI w32_getpeername(SOCKET s, struct sockaddr *name, int *namelen)
    W32_SYMBOL(getpeername);
W32_API int WSAAPI w32_select(int nfds, w32_fd_set *readfds, w32_fd_set *writefds,
                              w32_fd_set *exceptfds, const struct timeval *timeout)
    W32_SYMBOL(select);
W32_API int WSAAPI w32_shutdown(SOCKET s, int how) W32_SYMBOL(shutdown);
/* Blocking (or, with FIONBIO set, non-blocking) send and receive. Flags:
 * MSG_PEEK and MSG_WAITALL for recv, 0 for send. */
W32_API int WSAAPI w32_send(SOCKET s, const char *buf, int len, int flags) W32_SYMBOL(send);
W32_API int WSAAPI w32_recv(SOCKET s, char *buf, int len, int flags) W32_SYMBOL(recv);

/* WinSock events are manual-reset events of the base (CloseHandle,
 * WaitForSingleObject work on them too). */
W32_API WSAEVENT WSAAPI WSACreateEvent(void) W32_SYMBOL(WSACreateEvent);
W32_API BOOL WSAAPI WSACloseEvent(WSAEVENT hEvent) W32_SYMBOL(WSACloseEvent);
W32_API BOOL WSAAPI WSAResetEvent(WSAEVENT hEvent) W32_SYMBOL(WSAResetEvent);
W32_API BOOL WSAAPI WSASetEvent(WSAEVENT hEvent) W32_SYMBOL(WSASetEvent);

W32_API int WSAAPI WSASend(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount,
                           LPDWORD lpNumberOfBytesSent, DWORD dwFlags, LPWSAOVERLAPPED lpOverlapped,
                           LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine)
    W32_SYMBOL(WSASend);
W32_API int WSAAPI WSARecv(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount,
                           LPDWORD lpNumberOfBytesRecvd, LPDWORD lpFlags,
                           LPWSAOVERLAPPED lpOverlapped,
                           LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine)
    W32_SYMBOL(WSARecv);
W32_API DWORD WSAAPI WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT *lphEvents,
                                              BOOL fWaitAll, DWORD dwTimeout, BOOL fAlertable)
    W32_SYMBOL(WSAWaitForMultipleEvents);
W32_API BOOL WSAAPI WSAGetOverlappedResult(SOCKET s, LPWSAOVERLAPPED lpOverlapped,
                                           LPDWORD lpcbTransfer, BOOL fWait, LPDWORD lpdwFlags)
    W32_SYMBOL(WSAGetOverlappedResult);

/* Every form WinSock accepts: one to four parts, each decimal, octal
 * (leading 0) or hexadecimal (0x). INADDR_NONE for anything else, and for
 * "255.255.255.255" itself. */
W32_API u_long WSAAPI w32_inet_addr(const char *cp) W32_SYMBOL(inet_addr);
/* Dotted text in a buffer of the calling thread, valid until its next call. */
W32_API char *WSAAPI w32_inet_ntoa(struct in_addr in) W32_SYMBOL(inet_ntoa);
/* IPv4 only. The result lives in storage of the calling thread, valid until
 * its next call; every address in h_addr_list is followed by four zero
 * bytes, so reading one as a u_long gives the address. A null or empty name
 * is this computer. Errors: WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY,
 * WSANO_DATA. */
W32_API struct hostent *WSAAPI w32_gethostbyname(const char *name) W32_SYMBOL(gethostbyname);

/* htons, htonl, ntohs and ntohl are glibc's: the same byte swaps. */

#ifdef __cplusplus
}
#endif

#ifdef W32POSIX_WINSOCK_NAMES_IN_USE
#ifdef __cplusplus
W32_API int WSAAPI bind(SOCKET s, const struct sockaddr *name, int namelen) W32_SYMBOL(bind_socket);
#endif

#define socket(...) w32_socket(__VA_ARGS__)
#define setsockopt(...) w32_setsockopt(__VA_ARGS__)
#define getsockopt(...) w32_getsockopt(__VA_ARGS__)
#define listen(...) w32_listen(__VA_ARGS__)
#define accept(...) w32_accept(__VA_ARGS__)
#define connect(...) w32_connect(__VA_ARGS__)
#define getsockname(...) w32_getsockname(__VA_ARGS__)
#define getpeername(...) w32_getpeername(__VA_ARGS__)
#define select(...) w32_select(__VA_ARGS__)
#define shutdown(...) w32_shutdown(__VA_ARGS__)
#define send(...) w32_send(__VA_ARGS__)
#define recv(...) w32_recv(__VA_ARGS__)
#define inet_addr(...) w32_inet_addr(__VA_ARGS__)
#define inet_ntoa(...) w32_inet_ntoa(__VA_ARGS__)
#define gethostbyname(...) w32_gethostbyname(__VA_ARGS__)
#endif /* WinSock names */

#endif /* W32POSIX_WINSOCK_H */
