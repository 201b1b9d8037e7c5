/*
 * WinSock 2.2 subset on POSIX sockets. Start-up and the thread's error;
 * the socket calls follow.
 */
#include "internal.h"

#include <stdio.h>

namespace {

const WORD highest_version = 0x0202;

/* WSAStartup calls not yet matched by WSACleanup. */
std::atomic<int32_t> startup_count{0};

} // namespace

int WSAAPI
WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData)
{
    BYTE major = LOBYTE(wVersionRequested);
    BYTE minor = HIBYTE(wVersionRequested);
    if (major == 0) {
        return WSAVERNOTSUPPORTED;
    }
    if (lpWSAData == nullptr) {
        return WSAEFAULT;
    }
    memset(lpWSAData, 0, sizeof(*lpWSAData));
    if (major > 2 || (major == 2 && minor > 2)) {
        lpWSAData->wVersion = highest_version;
    } else if (major == 1 && minor > 1) {
        lpWSAData->wVersion = MAKEWORD(1, 1);
    } else {
        lpWSAData->wVersion = wVersionRequested;
    }
    lpWSAData->wHighVersion = highest_version;
    snprintf(lpWSAData->szDescription, sizeof(lpWSAData->szDescription), "WinSock 2.0");
    snprintf(lpWSAData->szSystemStatus, sizeof(lpWSAData->szSystemStatus), "Running");
    startup_count.fetch_add(1);
    return 0;
}

int WSAAPI
WSACleanup(void)
{
    int32_t count = startup_count.load();
    do {
        if (count <= 0) {
            WSASetLastError(WSANOTINITIALISED);
            return SOCKET_ERROR;
        }
    } while (!startup_count.compare_exchange_weak(count, count - 1));
    return 0;
}

int WSAAPI
WSAGetLastError(void)
{
    return (int)GetLastError();
}

void WSAAPI
WSASetLastError(int iError)
{
    SetLastError((DWORD)iError);
}

/* The socket calls: in progress. Each fails cleanly until it lands. */
namespace {
int
not_yet(void)
{
    WSASetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}
} // namespace

int WSAAPI w32_fd_isset(SOCKET fd, w32_fd_set *set)
{
    for (u_int i = 0; i < set->fd_count; i++) {
        if (set->fd_array[i] == fd) {
            return 1;
        }
    }
    return 0;
}
SOCKET WSAAPI w32_socket(int, int, int) { not_yet(); return INVALID_SOCKET; }
int WSAAPI closesocket(SOCKET) { return not_yet(); }
int WSAAPI w32_setsockopt(SOCKET, int, int, const char *, int) { return not_yet(); }
int WSAAPI w32_getsockopt(SOCKET, int, int, char *, int *) { return not_yet(); }
int WSAAPI ioctlsocket(SOCKET, long, u_long *) { return not_yet(); }
int WSAAPI w32_bind(SOCKET, const struct sockaddr *, int) { return not_yet(); }
int WSAAPI bind(SOCKET s, const struct sockaddr *name, int namelen) { return w32_bind(s, name, namelen); }
int WSAAPI w32_listen(SOCKET, int) { return not_yet(); }
SOCKET WSAAPI w32_accept(SOCKET, struct sockaddr *, int *) { not_yet(); return INVALID_SOCKET; }
int WSAAPI w32_connect(SOCKET, const struct sockaddr *, int) { return not_yet(); }
int WSAAPI w32_getsockname(SOCKET, struct sockaddr *, int *) { return not_yet(); }
int WSAAPI w32_getpeername(SOCKET, struct sockaddr *, int *) { return not_yet(); }
int WSAAPI w32_select(int, w32_fd_set *, w32_fd_set *, w32_fd_set *, const struct timeval *) { return not_yet(); }
int WSAAPI w32_shutdown(SOCKET, int) { return not_yet(); }
int WSAAPI w32_send(SOCKET, const char *, int, int) { return not_yet(); }
int WSAAPI w32_recv(SOCKET, char *, int, int) { return not_yet(); }
WSAEVENT WSAAPI WSACreateEvent(void) { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }
BOOL WSAAPI WSACloseEvent(WSAEVENT e) { return CloseHandle(e); }
BOOL WSAAPI WSAResetEvent(WSAEVENT e) { return ResetEvent(e); }
BOOL WSAAPI WSASetEvent(WSAEVENT e) { return SetEvent(e); }
int WSAAPI WSASend(SOCKET, LPWSABUF, DWORD, LPDWORD, DWORD, LPWSAOVERLAPPED, LPWSAOVERLAPPED_COMPLETION_ROUTINE) { return not_yet(); }
int WSAAPI WSARecv(SOCKET, LPWSABUF, DWORD, LPDWORD, LPDWORD, LPWSAOVERLAPPED, LPWSAOVERLAPPED_COMPLETION_ROUTINE) { return not_yet(); }
DWORD WSAAPI WSAWaitForMultipleEvents(DWORD n, const WSAEVENT *e, BOOL all, DWORD ms, BOOL) { return n == 1 ? WaitForSingleObject(e[0], ms) : WaitForMultipleObjects(n, e, all, ms); }
BOOL WSAAPI WSAGetOverlappedResult(SOCKET, LPWSAOVERLAPPED, LPDWORD, BOOL, LPDWORD) { not_yet(); return FALSE; }
u_long WSAAPI w32_inet_addr(const char *) { return INADDR_NONE; }
char *WSAAPI w32_inet_ntoa(struct in_addr) { return nullptr; }
struct hostent *WSAAPI w32_gethostbyname(const char *) { not_yet(); return nullptr; }
