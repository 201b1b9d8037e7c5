/*
 * WinSock errors: errno to WinSock codes, and the thread's WinSock error,
 * which is its last-error value.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

/* This source speaks WinSock: the public names and constants are WinSock's. */
#define W32POSIX_WINSOCK_NAMES 1

#include "winsock_internal.h"

namespace w32 {
namespace sockets {

int
wsa_error_from_errno(int err)
{
    static const struct {
        int err;
        int code;
    } table[] = {
        // clang-format off
        {0,               0},
        {EINTR,           WSAEINTR},
        {EBADF,           WSAENOTSOCK},
        {ENOTSOCK,        WSAENOTSOCK},
        {EACCES,          WSAEACCES},
        {EPERM,           WSAEACCES},
        {EFAULT,          WSAEFAULT},
        {EINVAL,          WSAEINVAL},
        {EMFILE,          WSAEMFILE},
        {ENFILE,          WSAEMFILE},
        {EWOULDBLOCK,     WSAEWOULDBLOCK},
        {EAGAIN,          WSAEWOULDBLOCK},
        {EINPROGRESS,     WSAEINPROGRESS},
        {EALREADY,        WSAEALREADY},
        {EDESTADDRREQ,    WSAEDESTADDRREQ},
        {EMSGSIZE,        WSAEMSGSIZE},
        {EPROTOTYPE,      WSAEPROTOTYPE},
        {ENOPROTOOPT,     WSAENOPROTOOPT},
        {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
        {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
        {EOPNOTSUPP,      WSAEOPNOTSUPP},
        {EPFNOSUPPORT,    WSAEPFNOSUPPORT},
        {EAFNOSUPPORT,    WSAEAFNOSUPPORT},
        {EADDRINUSE,      WSAEADDRINUSE},
        {EADDRNOTAVAIL,   WSAEADDRNOTAVAIL},
        {ENETDOWN,        WSAENETDOWN},
        {ENETUNREACH,     WSAENETUNREACH},
        {ENETRESET,       WSAENETRESET},
        {ECONNABORTED,    WSAECONNABORTED},
        {ECONNRESET,      WSAECONNRESET},
        {EPIPE,           WSAECONNRESET}, /* the peer is gone; our own shutdown is told apart */
        {ENOBUFS,         WSAENOBUFS},
        {ENOMEM,          WSAENOBUFS},
        {EISCONN,         WSAEISCONN},
        {ENOTCONN,        WSAENOTCONN},
        {ESHUTDOWN,       WSAESHUTDOWN},
        {ETOOMANYREFS,    WSAETOOMANYREFS},
        {ETIMEDOUT,       WSAETIMEDOUT},
        {ECONNREFUSED,    WSAECONNREFUSED},
        {ELOOP,           WSAELOOP},
        {ENAMETOOLONG,    WSAENAMETOOLONG},
        {EHOSTDOWN,       WSAEHOSTDOWN},
        {EHOSTUNREACH,    WSAEHOSTUNREACH},
        {ENOTEMPTY,       WSAENOTEMPTY},
        {EUSERS,          WSAEUSERS},
        {EDQUOT,          WSAEDQUOT},
        {ESTALE,          WSAESTALE},
        {EREMOTE,         WSAEREMOTE},
        // clang-format on
    };
    for (const auto &entry : table) {
        if (entry.err == err) {
            return entry.code;
        }
    }
    return WSAEINVAL;
}

/* The code for a failed send: EPIPE after our own shutdown is WSAESHUTDOWN. */
int
fail(int code)
{
    WSASetLastError(code);
    return SOCKET_ERROR;
}

} // namespace sockets
} // namespace w32

using namespace w32::sockets;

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

/* Test hook: the errno to WinSock code table. */
extern "C" W32_API int
w32posix_wsa_error_from_errno(int err)
{
    return wsa_error_from_errno(err);
}
