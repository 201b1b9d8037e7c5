/*
 * WinSock 2.2 subset on POSIX sockets.
 *
 * A SOCKET is a handle of the layer's table whose object holds the kernel
 * descriptor. Every call takes its own reference for its duration, so a
 * closesocket on another thread only marks the socket closed, ends its
 * pending overlapped operations and wakes blocked callers (shutdown of the
 * descriptor); the descriptor is closed with the last reference, and no
 * reused descriptor number is ever touched.
 *
 * Every try of the I/O passes MSG_DONTWAIT, and blocking calls wait in poll;
 * FIONBIO is a flag of the socket object, so overlapped operations can always
 * try the I/O at once. An overlapped operation that cannot finish at once
 * keeps its state in the socket object (one receive and one send per socket)
 * and in the WSAOVERLAPPED, and attaches a driver to its event: the thread
 * that waits on the event carries the I/O on. Nothing is allocated per
 * operation.
 *
 * A receive waited for without a time limit on a connected socket is the
 * common case of a message transport; its driver sleeps in the kernel's
 * receive itself rather than in poll and then a second call: the descriptor
 * of a connected socket is made blocking for that (every other call passes
 * MSG_DONTWAIT or does not block), and closesocket's shutdown wakes it.
 * A small receive (a message header), at once or there, also takes what
 * follows into a read-ahead buffer of the socket, from which the next
 * receives are served without a call to the kernel; FIONREAD and select
 * count those bytes.
 *
 * This source holds the socket object, its overlapped I/O and the socket
 * calls; select, the address and name functions and the error table have
 * sources of their own (winsock_select.cpp, winsock_names.cpp,
 * winsock_errors.cpp).
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

/* This source speaks WinSock: the public names and constants are WinSock's. */
#define W32POSIX_WINSOCK_NAMES 1

/* Linux values of the names that the public header gives WinSock values. */
namespace {
const int linux_sol_socket = SOL_SOCKET;
const int linux_so_reuseaddr = SO_REUSEADDR;
const int linux_so_keepalive = SO_KEEPALIVE;
const int linux_so_linger = SO_LINGER;
const int linux_so_sndbuf = SO_SNDBUF;
const int linux_so_rcvbuf = SO_RCVBUF;
const int linux_so_error = SO_ERROR;
const int linux_so_type = SO_TYPE;
const int linux_so_acceptconn = SO_ACCEPTCONN;
const unsigned long linux_fionread = FIONREAD;
} // namespace

#include "winsock_internal.h"
#include "testhook.h"

#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

namespace w32 {
namespace sockets {

const WORD highest_version = 0x0202;
/* What a blocking call that closesocket interrupted reports. */
const int interrupted_by_close = WSA_OPERATION_ABORTED;
/* How long closesocket waits for a receive it woke to leave the kernel. */
const int close_wait_round_ms = 100;
const int close_wait_rounds = 50;

/* WSAStartup calls not yet matched by WSACleanup. */
std::atomic<int32_t> startup_count{0};

void sock_destroy(object *obj);
void sock_close_handle(object *obj);
const object_ops sock_ops = {"socket", sock_destroy, nullptr, sock_close_handle};

int
send_error(sock *sk, int err)
{
    if (err == EPIPE && sk->send_shut) {
        return WSAESHUTDOWN;
    }
    return wsa_error_from_errno(err);
}

sock *
sock_get(SOCKET s)
{
    return (sock *)handle_get((HANDLE)s, &sock_ops);
}

void
sock_put(sock *sk)
{
    object_release(&sk->header);
}

void
sock_destroy(object *obj)
{
    sock *sk = (sock *)obj;
    struct linger abortive = {1, 0};
    if (sk->fd >= 0) {
        if (sk->ahead_length > 0 && sk->owner == getpid()) {
            /* Unread data makes the kernel reset the connection on close;
             * bytes taken ahead are unread as well. */
            (::setsockopt)(sk->fd, linux_sol_socket, linux_so_linger, &abortive, sizeof(abortive));
        }
        close(sk->fd);
    }
    pthread_cond_destroy(&sk->kernel_left);
    pthread_mutex_destroy(&sk->lock);
    delete sk;
}

/* Ends a pending operation: fills its OVERLAPPED and sets its event. The
 * socket's lock is held; the event's lock is never held while a driver runs,
 * so taking it here cannot deadlock. */
void
op_complete_locked(pending_op *op, DWORD status)
{
    OVERLAPPED *overlapped = op->overlapped;
    op->overlapped = nullptr;
    overlapped->InternalHigh = op->done;
    __atomic_store_n(&overlapped->Internal, (ULONG_PTR)status, __ATOMIC_RELEASE);
    event_complete(op->event, overlapped);
}

/* Marks the socket closed, ends its overlapped operations and wakes every
 * thread blocked on it. The caller holds held references. A receive whose
 * driver is in the kernel is ended by that driver once the shutdown has woken
 * it, and waited for here: the kernel may write into its buffers until then. */
void
sock_close(sock *sk, int32_t held)
{
    struct timespec ts;
    int rounds = 0;
    if (sk->owner != getpid()) {
        /* A forked child's copy: as with a duplicate handle on Windows, the
         * connection and its operations stay the owner's (a shutdown would
         * end them), and this process only lets go of its descriptor, at
         * the destruction. The lock is not taken: a thread of the owner may
         * have held it at the fork. */
        sk->closed.store(true);
        return;
    }
    pthread_mutex_lock(&sk->lock);
    sk->closed.store(true);
    if (sk->recv_op.overlapped != nullptr && !sk->recv_in_kernel) {
        op_complete_locked(&sk->recv_op, WSA_OPERATION_ABORTED);
    }
    if (sk->send_op.overlapped != nullptr) {
        op_complete_locked(&sk->send_op, WSA_OPERATION_ABORTED);
    }
    pthread_mutex_unlock(&sk->lock);
    /* Threads in poll, recv, accept or connect on it wake up and see it
     * closed; the shut-down state persists, so one about to block returns at
     * once. */
    if (sk->header.refs.load() > held) {
        (::shutdown)(sk->fd, SHUT_RDWR);
    }
    pthread_mutex_lock(&sk->lock);
    while (sk->recv_in_kernel && rounds < close_wait_rounds) {
        timespec_after(&ts, close_wait_round_ms, false);
        pthread_cond_timedwait(&sk->kernel_left, &sk->lock, &ts);
        rounds++;
    }
    pthread_mutex_unlock(&sk->lock);
}

/* CloseHandle on a socket: the same as closesocket. */
void
sock_close_handle(object *obj)
{
    sock_close((sock *)obj, 1);
}

SOCKET
sock_create(int fd, sock_state state, bool nonblocking)
{
    sock *sk = new (std::nothrow) sock();
    pthread_condattr_t attr;
    HANDLE handle;
    if (sk == nullptr) {
        close(fd);
        WSASetLastError(WSAENOBUFS);
        return INVALID_SOCKET;
    }
    object_init(&sk->header, &sock_ops);
    pthread_mutex_init(&sk->lock, nullptr);
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&sk->kernel_left, &attr);
    pthread_condattr_destroy(&attr);
    sk->fd = fd;
    sk->owner = getpid();
    sk->state = state;
    sk->nonblocking = nonblocking;
    sk->bound = state != state_fresh;
    handle = handle_alloc(&sk->header);
    if (handle == NULL) {
        WSASetLastError(WSAEMFILE);
        return INVALID_SOCKET;
    }
    return (SOCKET)handle;
}

/* Waits until the descriptor is ready for events or the time runs out
 * (INFINITE: no limit). Returns the revents, 0 on time-out. */
short
wait_ready(sock *sk, short events, DWORD milliseconds)
{
    uint64_t deadline = deadline_after(milliseconds);
    struct pollfd entry;
    for (;;) {
        DWORD left = remaining_until(deadline);
        entry.fd = sk->fd;
        entry.events = events;
        entry.revents = 0;
        int n = poll(&entry, 1, left == INFINITE ? -1 : (int)left);
        if (n > 0) {
            return entry.revents;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return 0;
        }
    }
}

/* The remaining buffers of an operation as an iovec array. */
int
op_iovec(const pending_op *op, struct iovec *iov)
{
    DWORD skip = op->done;
    int count = 0;
    for (DWORD i = 0; i < op->buffer_count; i++) {
        if (skip >= op->buffers[i].len) {
            skip -= op->buffers[i].len;
            continue;
        }
        iov[count].iov_base = op->buffers[i].buf + skip;
        iov[count].iov_len = op->buffers[i].len - skip;
        skip = 0;
        count++;
    }
    return count;
}

DWORD
op_total(const pending_op *op)
{
    DWORD total = 0;
    for (DWORD i = 0; i < op->buffer_count; i++) {
        total += op->buffers[i].len;
    }
    return total;
}

/* One send or receive of a message's buffers; a single buffer goes through
 * send or recv, which the kernel takes on a shorter path than sendmsg's. */
ssize_t
op_transfer(int fd, struct msghdr *message, int flags, bool sending)
{
    if (message->msg_iovlen == 1) {
        struct iovec *one = message->msg_iov;
        return sending ? (::send)(fd, one->iov_base, one->iov_len, flags)
                       : (::recv)(fd, one->iov_base, one->iov_len, flags);
    }
    return sending ? sendmsg(fd, message, flags) : recvmsg(fd, message, flags);
}

/* Moves read-ahead bytes into the operation's remaining buffers (MSG_PEEK:
 * copies them); the lock is held. Returns the count. */
DWORD
ahead_take_locked(sock *sk, const pending_op *op)
{
    struct iovec iov[WSA_MAXIMUM_BUFFERS];
    int count = op_iovec(op, iov);
    DWORD taken = 0;
    for (int i = 0; i < count && taken < sk->ahead_length; i++) {
        DWORD left = sk->ahead_length - taken;
        DWORD n = iov[i].iov_len < left ? (DWORD)iov[i].iov_len : left;
        memcpy(iov[i].iov_base, sk->ahead + sk->ahead_start + taken, n);
        taken += n;
    }
    if ((op->flags & MSG_PEEK) == 0) {
        sk->ahead_start += taken;
        sk->ahead_length -= taken;
        if (sk->ahead_length == 0) {
            sk->ahead_start = 0;
        }
    }
    return taken;
}

/* Whether a receive of wanted bytes also takes what follows into the
 * read-ahead buffer: a small one (a message header, a short message), not a
 * peek (which leaves the bytes in the kernel), and only while the buffer is
 * empty and no receive in the kernel is filling it. The lock is held. */
bool
reads_ahead_locked(const sock *sk, DWORD wanted, int flags)
{
    return wanted < ahead_max_request && (flags & MSG_PEEK) == 0 && sk->ahead_length == 0 &&
           !sk->recv_in_kernel;
}

/* After a receive that read ahead: the bytes beyond the wanted ones stay in
 * the buffer; returns the count that went to the caller's buffers. */
DWORD
ahead_keep_locked(sock *sk, DWORD wanted, DWORD got)
{
    if (got <= wanted) {
        return got;
    }
    sk->ahead_start = 0;
    sk->ahead_length = got - wanted;
    return wanted;
}

/* One non-blocking try of the operation; the lock is held. Returns true when
 * the operation is over, with the status in *status (0 or a WinSock code).
 * A small receive that finds data also takes what follows, so that a
 * message's header brings its payload and, in a stream, the next messages
 * in the same call. */
bool
op_try_locked(sock *sk, pending_op *op, bool sending, DWORD *status)
{
    struct iovec iov[WSA_MAXIMUM_BUFFERS + 1];
    struct msghdr message = {};
    int flags = op->flags | MSG_DONTWAIT;
    DWORD wanted = 0;
    bool ahead = false;
    if (!sending && sk->ahead_length > 0) {
        op->done += ahead_take_locked(sk, op);
        *status = 0;
        return true;
    }
    message.msg_iov = iov;
    message.msg_iovlen = (size_t)op_iovec(op, iov);
    if (!sending) {
        wanted = op_total(op) - op->done;
        ahead = reads_ahead_locked(sk, wanted, flags);
        if (ahead) {
            iov[message.msg_iovlen].iov_base = sk->ahead;
            iov[message.msg_iovlen].iov_len = ahead_size;
            message.msg_iovlen++;
        }
    }
    for (;;) {
        ssize_t n = op_transfer(sk->fd, &message, flags, sending);
        if (n >= 0 && ahead) {
            n = (ssize_t)ahead_keep_locked(sk, wanted, (DWORD)n);
        }
        if (n >= 0) {
            op->done += (DWORD)n;
            *status = 0;
            /* A receive ends with any data (or the end of the stream); a
             * send only once everything has gone. */
            if (!sending || op->done == op_total(op)) {
                return true;
            }
            message.msg_iovlen = (size_t)op_iovec(op, iov);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return false;
        }
        *status = (DWORD)(sending ? send_error(sk, errno) : wsa_error_from_errno(errno));
        return true;
    }
}

/* Clears O_NONBLOCK on a connected socket's descriptor, once; the lock is
 * held. False when it stays non-blocking. */
bool
make_kernel_blocking_locked(sock *sk)
{
    int fl;
    if (sk->kernel_blocking) {
        return true;
    }
    if (sk->state != state_connected) {
        return false;
    }
    fl = fcntl(sk->fd, F_GETFL);
    if (fl < 0 || fcntl(sk->fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        return false;
    }
    sk->kernel_blocking = true;
    return true;
}

/* Carries a receive on without a time limit by sleeping in the kernel's
 * receive. Returns false at once, with nothing done, when the descriptor
 * cannot be made blocking. */
bool
recv_drive_in_kernel(sock *sk, pending_op *op, OVERLAPPED *overlapped)
{
    struct iovec iov[WSA_MAXIMUM_BUFFERS + 1];
    struct msghdr message = {};
    DWORD wanted;
    int flags, err, count;
    bool ahead;
    ssize_t n;
    message.msg_iov = iov;
    for (;;) {
        pthread_mutex_lock(&sk->lock);
        if (op->overlapped != overlapped) {
            pthread_mutex_unlock(&sk->lock);
            return true;
        }
        if (sk->ahead_length > 0) {
            op->done += ahead_take_locked(sk, op);
            op_complete_locked(op, 0);
            pthread_mutex_unlock(&sk->lock);
            return true;
        }
        if (!make_kernel_blocking_locked(sk)) {
            pthread_mutex_unlock(&sk->lock);
            return false;
        }
        count = op_iovec(op, iov);
        wanted = op_total(op) - op->done;
        flags = op->flags & ~MSG_DONTWAIT;
        ahead = reads_ahead_locked(sk, wanted, flags);
        if (ahead) {
            iov[count].iov_base = sk->ahead;
            iov[count].iov_len = ahead_size;
            count++;
        }
        message.msg_iovlen = (size_t)count;
        sk->recv_in_kernel = true;
        pthread_mutex_unlock(&sk->lock);
        n = op_transfer(sk->fd, &message, flags, false);
        err = errno;
        pthread_mutex_lock(&sk->lock);
        sk->recv_in_kernel = false;
        pthread_cond_broadcast(&sk->kernel_left);
        if (op->overlapped != overlapped) {
            pthread_mutex_unlock(&sk->lock);
            return true;
        }
        if (sk->closed.load()) {
            /* The close woke it, and left ending it to this thread. */
            op_complete_locked(op, WSA_OPERATION_ABORTED);
        } else if (n >= 0) {
            if (ahead) {
                n = (ssize_t)ahead_keep_locked(sk, wanted, (DWORD)n);
            }
            op->done += (DWORD)n;
            op_complete_locked(op, 0);
        } else if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) {
            pthread_mutex_unlock(&sk->lock);
            continue;
        } else {
            op_complete_locked(op, (DWORD)wsa_error_from_errno(err));
        }
        pthread_mutex_unlock(&sk->lock);
        return true;
    }
}

/* The read-ahead bytes not yet taken. */
DWORD
ahead_available(sock *sk)
{
    DWORD length;
    pthread_mutex_lock(&sk->lock);
    length = sk->ahead_length;
    pthread_mutex_unlock(&sk->lock);
    return length;
}

/* Runs in the thread that waits on the operation's event. */
bool
op_drive(sock *sk, pending_op *op, OVERLAPPED *overlapped, bool sending, DWORD milliseconds)
{
    uint64_t deadline = deadline_after(milliseconds);
    DWORD status;
    if (!sending && milliseconds == INFINITE && recv_drive_in_kernel(sk, op, overlapped)) {
        return true;
    }
    for (;;) {
        /* Bytes taken ahead make a receive ready without the kernel. */
        short revents = !sending && ahead_available(sk)
                            ? (short)POLLIN
                            : wait_ready(sk, sending ? POLLOUT : POLLIN, remaining_until(deadline));
        pthread_mutex_lock(&sk->lock);
        if (op->overlapped != overlapped) {
            /* Ended meanwhile (closesocket). */
            pthread_mutex_unlock(&sk->lock);
            return true;
        }
        if (revents != 0 && op_try_locked(sk, op, sending, &status)) {
            op_complete_locked(op, status);
            pthread_mutex_unlock(&sk->lock);
            return true;
        }
        pthread_mutex_unlock(&sk->lock);
        if (remaining_until(deadline) == 0) {
            return false;
        }
    }
}

bool
drive_recv(object *target, OVERLAPPED *overlapped, DWORD milliseconds)
{
    sock *sk = (sock *)target;
    return op_drive(sk, &sk->recv_op, overlapped, false, milliseconds);
}

bool
drive_send(object *target, OVERLAPPED *overlapped, DWORD milliseconds)
{
    sock *sk = (sock *)target;
    return op_drive(sk, &sk->send_op, overlapped, true, milliseconds);
}

const io_driver recv_driver = {drive_recv};
const io_driver send_driver = {drive_send};

/* WSASend and WSARecv with an OVERLAPPED. */
int
overlapped_io(sock *sk, pending_op *op, const io_driver *driver, bool sending, LPWSABUF buffers,
              DWORD count, LPDWORD transferred, int flags, OVERLAPPED *overlapped)
{
    DWORD status = 0;
    int result = SOCKET_ERROR;

    if (overlapped->hEvent == NULL) {
        /* Without an event nothing could carry the operation on. */
        return fail(WSAEINVAL);
    }
    pthread_mutex_lock(&sk->lock);
    if (sk->closed.load()) {
        /* Closed after the caller got it: the close ends nothing started now. */
        WSASetLastError(WSAENOTSOCK);
        goto done;
    }
    if (op->overlapped != nullptr) {
        WSASetLastError(WSAEINPROGRESS);
        goto done;
    }
    for (DWORD i = 0; i < count; i++) {
        op->buffers[i] = buffers[i];
    }
    op->buffer_count = count;
    op->done = 0;
    op->flags = flags;
    op->event = overlapped->hEvent;
    if (op_try_locked(sk, op, sending, &status)) {
        if (status != 0) {
            WSASetLastError((int)status);
            goto done;
        }
        overlapped->InternalHigh = op->done;
        __atomic_store_n(&overlapped->Internal, (ULONG_PTR)0, __ATOMIC_RELEASE);
        if (transferred != nullptr) {
            *transferred = op->done;
        }
        SetEvent(overlapped->hEvent);
        WSASetLastError(0);
        result = 0;
        goto done;
    }
    overlapped->InternalHigh = 0;
    __atomic_store_n(&overlapped->Internal, (ULONG_PTR)STATUS_PENDING, __ATOMIC_RELEASE);
    op->overlapped = overlapped;
    if (!event_attach_driver(overlapped->hEvent, driver, &sk->header, overlapped)) {
        op->overlapped = nullptr;
        __atomic_store_n(&overlapped->Internal, (ULONG_PTR)WSA_INVALID_HANDLE, __ATOMIC_RELEASE);
        WSASetLastError(WSA_INVALID_HANDLE);
        goto done;
    }
    WSASetLastError(WSA_IO_PENDING);
done:
    pthread_mutex_unlock(&sk->lock);
    return result;
}

/* Blocking (or, with FIONBIO, non-blocking) I/O through the pending-op
 * machinery, on an op record of the caller's stack. */
int
blocking_io(sock *sk, bool sending, LPWSABUF buffers, DWORD count, LPDWORD transferred, int flags,
            bool wait_all)
{
    pending_op op = {};
    DWORD status = 0;
    for (DWORD i = 0; i < count; i++) {
        op.buffers[i] = buffers[i];
    }
    op.buffer_count = count;
    op.flags = flags;
    for (;;) {
        bool over;
        pthread_mutex_lock(&sk->lock);
        over = op_try_locked(sk, &op, sending, &status);
        pthread_mutex_unlock(&sk->lock);
        if (over && status == 0 && wait_all && !sending && op.done < op_total(&op)) {
            /* MSG_WAITALL: go on unless the stream ended. */
            over = op.done == 0;
        }
        if (over) {
            break;
        }
        if (sk->nonblocking) {
            if (op.done > 0) {
                break;
            }
            return fail(WSAEWOULDBLOCK);
        }
        if (sending || ahead_available(sk) == 0) {
            wait_ready(sk, sending ? POLLOUT : POLLIN, INFINITE);
        }
        if (sk->closed.load()) {
            return fail(interrupted_by_close);
        }
    }
    if (status != 0) {
        return fail((int)status);
    }
    if (transferred != nullptr) {
        *transferred = op.done;
    }
    WSASetLastError(0);
    return 0;
}

bool
valid_buffers(LPWSABUF buffers, DWORD count)
{
    return buffers != nullptr && count >= 1 && count <= WSA_MAXIMUM_BUFFERS;
}

/* An IPv4 socket address from the caller. */
int
check_address(const struct sockaddr *name, int namelen)
{
    if (name == nullptr || namelen < (int)sizeof(struct sockaddr_in)) {
        return WSAEFAULT;
    }
    if (name->sa_family != AF_INET) {
        return WSAEAFNOSUPPORT;
    }
    return 0;
}

/* A socket option's translation: Linux level and name, or false. */
bool
translate_option(int level, int optname, int *linux_level, int *linux_name, int *code)
{
    if (level == SOL_SOCKET) {
        *linux_level = linux_sol_socket;
        switch (optname) {
        case SO_REUSEADDR:
            *linux_name = linux_so_reuseaddr;
            return true;
        case SO_KEEPALIVE:
            *linux_name = linux_so_keepalive;
            return true;
        case SO_LINGER:
            *linux_name = linux_so_linger;
            return true;
        case SO_SNDBUF:
            *linux_name = linux_so_sndbuf;
            return true;
        case SO_RCVBUF:
            *linux_name = linux_so_rcvbuf;
            return true;
        case SO_ERROR:
            *linux_name = linux_so_error;
            return true;
        case SO_TYPE:
            *linux_name = linux_so_type;
            return true;
        case SO_ACCEPTCONN:
            *linux_name = linux_so_acceptconn;
            return true;
        default:
            *code = WSAENOPROTOOPT;
            return false;
        }
    }
    if (level == IPPROTO_TCP) {
        *linux_level = IPPROTO_TCP;
        if (optname == TCP_NODELAY) {
            *linux_name = TCP_NODELAY;
            return true;
        }
        *code = WSAENOPROTOOPT;
        return false;
    }
    *code = WSAEINVAL;
    return false;
}

} // namespace sockets
} // namespace w32

using namespace w32;
using namespace w32::sockets;

/* ---- Start-up and errors ---- */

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
    if (major == 1) {
        lpWSAData->iMaxSockets = 32767;
        lpWSAData->iMaxUdpDg = 65467;
    }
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
            return fail(WSANOTINITIALISED);
        }
    } while (!startup_count.compare_exchange_weak(count, count - 1));
    return 0;
}

/* ---- Sockets ---- */

SOCKET WSAAPI
w32_socket(int af, int type, int protocol)
{
    W32_HOOK(socket);
    int fd;
    if (startup_count.load() <= 0) {
        WSASetLastError(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    if (af != AF_INET) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM) {
        WSASetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (protocol != 0 && protocol != IPPROTO_TCP) {
        WSASetLastError(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    fd = (::socket)(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        WSASetLastError(wsa_error_from_errno(errno));
        return INVALID_SOCKET;
    }
    return sock_create(fd, state_fresh, false);
}

int WSAAPI
closesocket(SOCKET s)
{
    W32_HOOK(closesocket);
    sock *sk = sock_get(s);
    object *removed;
    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    removed = handle_remove((HANDLE)s);
    if (removed == &sk->header) {
        sock_close(sk, 2);
    }
    object_release(removed);
    sock_put(sk);
    if (removed == nullptr) {
        /* Another thread closed it first. */
        return fail(WSAENOTSOCK);
    }
    return 0;
}

int WSAAPI
w32_setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen)
{
    W32_HOOK(setsockopt);
    int linux_level, linux_name, code = 0, value = 0, result = SOCKET_ERROR;
    const void *data = &value;
    socklen_t size = sizeof(value);
    struct linger linger_value = {};
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    if (level == SOL_SOCKET && optname == SO_DONTLINGER) {
        /* The opposite of SO_LINGER's on/off. */
        if (optval == nullptr || optlen < 1) {
            code = WSAEFAULT;
            goto done;
        }
        linger_value.l_onoff =
            optval[0] == 0 && (optlen < (int)sizeof(int) || *(const int *)optval == 0);
        linux_level = linux_sol_socket;
        linux_name = linux_so_linger;
        data = &linger_value;
        size = sizeof(linger_value);
    } else if (!translate_option(level, optname, &linux_level, &linux_name, &code)) {
        goto done;
    } else if (optval == nullptr || optlen < 1) {
        code = WSAEFAULT;
        goto done;
    } else if (linux_name == linux_so_linger && linux_level == linux_sol_socket) {
        if (optlen < (int)sizeof(struct linger)) {
            code = WSAEFAULT;
            goto done;
        }
        memcpy(&linger_value, optval, sizeof(linger_value));
        data = &linger_value;
        size = sizeof(linger_value);
    } else if (optlen >= (int)sizeof(int)) {
        memcpy(&value, optval, sizeof(value));
    } else if (linux_name == linux_so_sndbuf || linux_name == linux_so_rcvbuf) {
        code = WSAEFAULT;
        goto done;
    } else {
        /* A BOOL option given in fewer bytes, as WinSock accepts it. */
        value = optval[0] != 0;
    }
    if ((linux_name == linux_so_error || linux_name == linux_so_type ||
         linux_name == linux_so_acceptconn) &&
        linux_level == linux_sol_socket) {
        code = WSAENOPROTOOPT;
        goto done;
    }
    if ((::setsockopt)(sk->fd, linux_level, linux_name, data, size) != 0) {
        code = wsa_error_from_errno(errno);
        goto done;
    }
    if (linux_level == linux_sol_socket && linux_name == linux_so_reuseaddr) {
        pthread_mutex_lock(&sk->lock);
        sk->reuse = value != 0;
        pthread_mutex_unlock(&sk->lock);
    }
    result = 0;
done:
    sock_put(sk);
    WSASetLastError(code);
    return result;
}

int WSAAPI
w32_getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen)
{
    int linux_level, linux_name, code = 0, result = SOCKET_ERROR;
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    if (!translate_option(level, optname, &linux_level, &linux_name, &code)) {
        goto done;
    }
    if (optval == nullptr || optlen == nullptr) {
        code = WSAEFAULT;
        goto done;
    }
    if (linux_level == linux_sol_socket && linux_name == linux_so_linger) {
        struct linger value = {};
        socklen_t size = sizeof(value);
        if (*optlen < (int)sizeof(value)) {
            code = WSAEFAULT;
            goto done;
        }
        if ((::getsockopt)(sk->fd, linux_level, linux_name, &value, &size) != 0) {
            code = wsa_error_from_errno(errno);
            goto done;
        }
        memcpy(optval, &value, sizeof(value));
        *optlen = (int)sizeof(value);
    } else {
        int value = 0;
        socklen_t size = sizeof(value);
        if (*optlen < (int)sizeof(value)) {
            code = WSAEFAULT;
            goto done;
        }
        if ((::getsockopt)(sk->fd, linux_level, linux_name, &value, &size) != 0) {
            code = wsa_error_from_errno(errno);
            goto done;
        }
        if (linux_level == linux_sol_socket && linux_name == linux_so_error) {
            value = wsa_error_from_errno(value);
        } else if (linux_level == linux_sol_socket && linux_name == linux_so_type) {
            value = SOCK_STREAM;
        } else if (linux_name != linux_so_sndbuf && linux_name != linux_so_rcvbuf) {
            value = value != 0;
        }
        memcpy(optval, &value, sizeof(value));
        *optlen = (int)sizeof(value);
    }
    result = 0;
done:
    sock_put(sk);
    WSASetLastError(code);
    return result;
}

int WSAAPI
ioctlsocket(SOCKET s, long cmd, u_long *argp)
{
    W32_HOOK(ioctlsocket);
    int code = 0, result = SOCKET_ERROR;
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    if (argp == nullptr) {
        code = WSAEFAULT;
    } else if (cmd == FIONBIO) {
        pthread_mutex_lock(&sk->lock);
        sk->nonblocking = *argp != 0;
        pthread_mutex_unlock(&sk->lock);
        result = 0;
    } else if (cmd == FIONREAD) {
        int available = 0;
        if (sk->state == state_listening) {
            *argp = 0;
            result = 0;
        } else if (ioctl(sk->fd, linux_fionread, &available) != 0) {
            code = wsa_error_from_errno(errno);
        } else {
            *argp = (u_long)available + ahead_available(sk);
            result = 0;
        }
    } else {
        code = WSAEOPNOTSUPP;
    }
    sock_put(sk);
    WSASetLastError(code);
    return result;
}

int WSAAPI
w32_bind(SOCKET s, const struct sockaddr *name, int namelen)
{
    W32_HOOK(bind);
    int code, result = SOCKET_ERROR;
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    code = check_address(name, namelen);
    if (code != 0) {
        goto done;
    }
    if ((::bind)(sk->fd, name, sizeof(struct sockaddr_in)) != 0) {
        /* A socket that asked for address reuse and still collides with a
         * listener is refused as WinSock refuses it. */
        code = errno == EADDRINUSE && sk->reuse ? WSAEACCES : wsa_error_from_errno(errno);
        goto done;
    }
    pthread_mutex_lock(&sk->lock);
    sk->bound = true;
    pthread_mutex_unlock(&sk->lock);
    result = 0;
done:
    sock_put(sk);
    WSASetLastError(code);
    return result;
}

int WSAAPI
bind(SOCKET s, const struct sockaddr *name, int namelen)
{
    return w32_bind(s, name, namelen);
}

int WSAAPI
w32_listen(SOCKET s, int backlog)
{
    W32_HOOK(listen);
    int code = 0, result = SOCKET_ERROR;
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    pthread_mutex_lock(&sk->lock);
    if (sk->state == state_connected || sk->state == state_connecting) {
        code = WSAEISCONN;
    } else if (!sk->bound) {
        /* Linux would bind an ephemeral port; WinSock refuses. */
        code = WSAEINVAL;
    } else if ((::listen)(sk->fd, backlog < 0 ? 0 : backlog) != 0) {
        code = wsa_error_from_errno(errno);
    } else {
        sk->state = state_listening;
        result = 0;
    }
    pthread_mutex_unlock(&sk->lock);
    sock_put(sk);
    WSASetLastError(code);
    return result;
}

SOCKET WSAAPI
w32_accept(SOCKET s, struct sockaddr *addr, int *addrlen)
{
    W32_HOOK(accept);
    int code = 0;
    SOCKET result = INVALID_SOCKET;
    struct sockaddr_in peer;
    socklen_t size = sizeof(peer);
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        WSASetLastError(WSAENOTSOCK);
        return INVALID_SOCKET;
    }
    if (sk->state != state_listening) {
        code = WSAEINVAL;
        goto done;
    }
    if (addr != nullptr && (addrlen == nullptr || *addrlen < (int)sizeof(peer))) {
        code = WSAEFAULT;
        goto done;
    }
    for (;;) {
        int fd = accept4(sk->fd, (struct sockaddr *)&peer, &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (sk->closed.load()) {
            if (fd >= 0) {
                close(fd);
            }
            code = interrupted_by_close;
            goto done;
        }
        if (fd >= 0) {
            result = sock_create(fd, state_connected, sk->nonblocking);
            if (result == INVALID_SOCKET) {
                code = WSAGetLastError();
                goto done;
            }
            if (addr != nullptr) {
                memcpy(addr, &peer, sizeof(peer));
                *addrlen = (int)sizeof(peer);
            }
            goto done;
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            /* A client that gave up before being accepted: take the next. */
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            code = wsa_error_from_errno(errno);
            goto done;
        }
        if (sk->nonblocking) {
            code = WSAEWOULDBLOCK;
            goto done;
        }
        wait_ready(sk, POLLIN, INFINITE);
        size = sizeof(peer);
    }
done:
    sock_put(sk);
    if (code != 0) {
        /* Success leaves the last error as it was, as WinSock does. */
        WSASetLastError(code);
    }
    return result;
}

int WSAAPI
w32_connect(SOCKET s, const struct sockaddr *name, int namelen)
{
    W32_HOOK(connect);
    int code, err = 0, result = SOCKET_ERROR;
    socklen_t size = sizeof(err);
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    code = check_address(name, namelen);
    if (code != 0) {
        goto done;
    }
    /* Started under the lock, so that a close either comes first (and is
     * seen) or comes after (and its shutdown ends the attempt). */
    pthread_mutex_lock(&sk->lock);
    if (sk->closed.load()) {
        code = WSAENOTSOCK;
    } else if (sk->state == state_listening) {
        code = WSAEINVAL;
    } else if (sk->state == state_connected) {
        code = WSAEISCONN;
    } else if (sk->state == state_connecting) {
        code = sk->nonblocking ? WSAEALREADY : WSAEINVAL;
    } else if ((::connect)(sk->fd, name, sizeof(struct sockaddr_in)) == 0) {
        sk->state = state_connected;
        sk->bound = true;
    } else if (errno == EINPROGRESS || errno == EAGAIN) {
        sk->state = state_connecting;
        sk->bound = true;
        code = sk->nonblocking ? WSAEWOULDBLOCK : -1;
    } else {
        code = wsa_error_from_errno(errno);
    }
    pthread_mutex_unlock(&sk->lock);
    if (code == -1) {
        /* Blocking: wait for the outcome. */
        wait_ready(sk, POLLOUT, INFINITE);
        code = 0;
        if (sk->closed.load()) {
            code = interrupted_by_close;
        } else if ((::getsockopt)(sk->fd, linux_sol_socket, linux_so_error, &err, &size) != 0) {
            code = wsa_error_from_errno(errno);
        } else if (err != 0) {
            code = wsa_error_from_errno(err);
        }
        pthread_mutex_lock(&sk->lock);
        sk->state = code == 0 ? state_connected : state_fresh;
        pthread_mutex_unlock(&sk->lock);
    }
    if (code == 0) {
        result = 0;
    }
done:
    sock_put(sk);
    if (code != 0) {
        WSASetLastError(code);
    }
    return result;
}

namespace {

int
socket_name(SOCKET s, struct sockaddr *name, int *namelen, bool peer)
{
    int code = 0, result = SOCKET_ERROR;
    struct sockaddr_in address;
    socklen_t size = sizeof(address);
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    if (name == nullptr || namelen == nullptr || *namelen < (int)sizeof(address)) {
        code = WSAEFAULT;
    } else if (!peer && !sk->bound) {
        code = WSAEINVAL;
    } else if ((peer ? (::getpeername)(sk->fd, (struct sockaddr *)&address, &size)
                     : (::getsockname)(sk->fd, (struct sockaddr *)&address, &size)) != 0) {
        code = wsa_error_from_errno(errno);
    } else {
        memcpy(name, &address, sizeof(address));
        *namelen = (int)sizeof(address);
        result = 0;
    }
    sock_put(sk);
    WSASetLastError(code);
    return result;
}

} // namespace

int WSAAPI
w32_getsockname(SOCKET s, struct sockaddr *name, int *namelen)
{
    return socket_name(s, name, namelen, false);
}

int WSAAPI
w32_getpeername(SOCKET s, struct sockaddr *name, int *namelen)
{
    return socket_name(s, name, namelen, true);
}

int WSAAPI
w32_shutdown(SOCKET s, int how)
{
    static const int linux_how[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    int code = 0, result = SOCKET_ERROR;
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    pthread_mutex_lock(&sk->lock);
    if (how < SD_RECEIVE || how > SD_BOTH) {
        code = WSAEINVAL;
    } else if (sk->state != state_connected) {
        /* Linux would tear down a listener; WinSock has nothing to shut. */
        code = WSAENOTCONN;
    } else if ((::shutdown)(sk->fd, linux_how[how]) != 0) {
        code = wsa_error_from_errno(errno);
    } else {
        if (how != SD_RECEIVE) {
            sk->send_shut = true;
        }
        result = 0;
    }
    pthread_mutex_unlock(&sk->lock);
    sock_put(sk);
    WSASetLastError(code);
    return result;
}

int WSAAPI
w32_send(SOCKET s, const char *buf, int len, int flags)
{
    WSABUF buffer = {(ULONG)len, (CHAR *)buf};
    DWORD sent = 0;
    int result;
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    if (len < 0 || (buf == nullptr && len > 0)) {
        result = fail(WSAEFAULT);
    } else if (flags != 0) {
        result = fail(WSAEOPNOTSUPP);
    } else if (blocking_io(sk, true, &buffer, 1, &sent, MSG_NOSIGNAL, false) != 0) {
        result = SOCKET_ERROR;
    } else {
        result = (int)sent;
    }
    sock_put(sk);
    return result;
}

int WSAAPI
w32_recv(SOCKET s, char *buf, int len, int flags)
{
    WSABUF buffer = {(ULONG)len, buf};
    DWORD received = 0;
    int result, linux_flags = 0;
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    if ((flags & MSG_PEEK) != 0) {
        linux_flags |= MSG_PEEK;
    }
    if (len < 0 || (buf == nullptr && len > 0)) {
        result = fail(WSAEFAULT);
    } else if ((flags & ~(MSG_PEEK | MSG_WAITALL)) != 0) {
        result = fail(WSAEOPNOTSUPP);
    } else if (blocking_io(sk, false, &buffer, 1, &received, linux_flags,
                           (flags & MSG_WAITALL) != 0) != 0) {
        result = SOCKET_ERROR;
    } else {
        result = (int)received;
    }
    sock_put(sk);
    return result;
}

/* ---- Events and overlapped I/O ---- */

WSAEVENT WSAAPI
WSACreateEvent(void)
{
    W32_HOOK(WSACreateEvent);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == NULL) {
        WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
    }
    return event;
}

BOOL WSAAPI
WSACloseEvent(WSAEVENT hEvent)
{
    return CloseHandle(hEvent);
}

BOOL WSAAPI
WSAResetEvent(WSAEVENT hEvent)
{
    return ResetEvent(hEvent);
}

BOOL WSAAPI
WSASetEvent(WSAEVENT hEvent)
{
    return SetEvent(hEvent);
}

int WSAAPI
WSASend(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesSent,
        DWORD dwFlags, LPWSAOVERLAPPED lpOverlapped,
        LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine)
{
    W32_HOOK(WSASend);
    int result;
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    if (!valid_buffers(lpBuffers, dwBufferCount)) {
        result = fail(WSAEINVAL);
    } else if (dwFlags != 0 || lpCompletionRoutine != nullptr) {
        result = fail(WSAEOPNOTSUPP);
    } else if (sk->state != state_connected && sk->state != state_connecting) {
        result = fail(WSAENOTCONN);
    } else if (lpOverlapped == nullptr) {
        result = blocking_io(sk, true, lpBuffers, dwBufferCount, lpNumberOfBytesSent, MSG_NOSIGNAL,
                             false);
    } else {
        result = overlapped_io(sk, &sk->send_op, &send_driver, true, lpBuffers, dwBufferCount,
                               lpNumberOfBytesSent, MSG_DONTWAIT | MSG_NOSIGNAL, lpOverlapped);
    }
    sock_put(sk);
    return result;
}

int WSAAPI
WSARecv(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesRecvd,
        LPDWORD lpFlags, LPWSAOVERLAPPED lpOverlapped,
        LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine)
{
    W32_HOOK(WSARecv);
    int result, linux_flags = 0;
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        return fail(WSAENOTSOCK);
    }
    if (lpFlags != nullptr && (*lpFlags & MSG_PEEK) != 0) {
        linux_flags |= MSG_PEEK;
    }
    if (!valid_buffers(lpBuffers, dwBufferCount) || lpFlags == nullptr) {
        result = fail(lpFlags == nullptr ? WSAEFAULT : WSAEINVAL);
    } else if ((*lpFlags & ~(DWORD)MSG_PEEK) != 0 || lpCompletionRoutine != nullptr) {
        result = fail(WSAEOPNOTSUPP);
    } else if (sk->state != state_connected && sk->state != state_connecting) {
        result = fail(WSAENOTCONN);
    } else if (lpOverlapped == nullptr) {
        result = blocking_io(sk, false, lpBuffers, dwBufferCount, lpNumberOfBytesRecvd, linux_flags,
                             false);
    } else {
        result = overlapped_io(sk, &sk->recv_op, &recv_driver, false, lpBuffers, dwBufferCount,
                               lpNumberOfBytesRecvd, MSG_DONTWAIT | linux_flags, lpOverlapped);
    }
    if (result == 0) {
        /* TCP has no partial messages. */
        *lpFlags = 0;
    }
    sock_put(sk);
    return result;
}

DWORD WSAAPI
WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT *lphEvents, BOOL fWaitAll, DWORD dwTimeout,
                         BOOL)
{
    W32_HOOK(WSAWaitForMultipleEvents);
    if (cEvents == 0 || cEvents > WSA_MAXIMUM_WAIT_EVENTS || lphEvents == nullptr) {
        WSASetLastError(WSA_INVALID_PARAMETER);
        return WSA_WAIT_FAILED;
    }
    if (cEvents == 1) {
        /* Runs the driver of a pending operation on the event. */
        return WaitForSingleObject(lphEvents[0], dwTimeout);
    }
    return WaitForMultipleObjects(cEvents, lphEvents, fWaitAll, dwTimeout);
}

BOOL WSAAPI
WSAGetOverlappedResult(SOCKET s, LPWSAOVERLAPPED lpOverlapped, LPDWORD lpcbTransfer, BOOL fWait,
                       LPDWORD lpdwFlags)
{
    W32_HOOK(WSAGetOverlappedResult);
    ULONG_PTR status;
    BOOL result = FALSE;
    sock *sk = sock_get(s);

    if (sk == nullptr) {
        WSASetLastError(WSAENOTSOCK);
        return FALSE;
    }
    if (lpOverlapped == nullptr || lpcbTransfer == nullptr || lpdwFlags == nullptr) {
        WSASetLastError(WSAEFAULT);
        goto done;
    }
    status = __atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE);
    if (status == STATUS_PENDING && fWait) {
        if (WaitForSingleObject(lpOverlapped->hEvent, INFINITE) != WAIT_OBJECT_0) {
            goto done;
        }
        status = __atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE);
    }
    if (status == STATUS_PENDING) {
        WSASetLastError(WSA_IO_INCOMPLETE);
        goto done;
    }
    *lpcbTransfer = (DWORD)lpOverlapped->InternalHigh;
    *lpdwFlags = 0;
    if (status != 0) {
        WSASetLastError((int)status);
        goto done;
    }
    result = TRUE;
done:
    sock_put(sk);
    return result;
}
