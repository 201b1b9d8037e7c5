/*
 * select over the layer's sockets: poll on their descriptors, with the
 * read-ahead bytes a socket holds counted as readable, and WinSock's view
 * of a socket closed meanwhile.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

/* This source speaks WinSock: the public names and constants are WinSock's. */
#define W32POSIX_WINSOCK_NAMES 1

#include "winsock_internal.h"
#include "testhook.h"

#include <poll.h>

namespace {

using namespace w32;
using namespace w32::sockets;

/* Readiness of one socket for select, from poll's result. */
struct select_entry {
    SOCKET value;
    sock *sk;
    short events;
    short revents;
};

bool
ready_for(const select_entry *entry, int which)
{
    short revents = entry->revents;
    sock_state state = entry->sk->state;
    if (entry->sk->closed.load()) {
        /* Closed meanwhile: reported once, readable when it was asked for
         * reading, as WinSock does. */
        int first = (entry->events & POLLIN) != 0 ? 0 : (entry->events & POLLOUT) != 0 ? 1 : 2;
        return which == first;
    }
    switch (which) {
    case 0: /* read: data, a pending client, the end or a failure */
        return state != state_fresh && state != state_connecting &&
               (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    case 1: /* write: connected, and room to send or a failure to report */
        if (state == state_connecting) {
            return (revents & POLLOUT) != 0 && (revents & POLLERR) == 0;
        }
        return state == state_connected && (revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    default: /* except: out-of-band data, or a connect that failed */
        return (revents & POLLPRI) != 0 ||
               (state == state_connecting && (revents & (POLLERR | POLLHUP)) != 0);
    }
}

} // namespace

using namespace w32;
using namespace w32::sockets;

int WSAAPI
w32_fd_isset(SOCKET fd, w32_fd_set *set)
{
    for (u_int i = 0; set != nullptr && i < set->fd_count; i++) {
        if (set->fd_array[i] == fd) {
            return 1;
        }
    }
    return 0;
}

int WSAAPI
w32_select(int, w32_fd_set *readfds, w32_fd_set *writefds, w32_fd_set *exceptfds,
           const struct timeval *timeout)
{
    W32_HOOK(select);
    const int set_count = 3;
    const short set_events[set_count] = {POLLIN, POLLOUT, POLLPRI};
    w32_fd_set *sets[set_count] = {readfds, writefds, exceptfds};
    select_entry entries[set_count * FD_SETSIZE];
    struct pollfd polled[set_count * FD_SETSIZE];
    bool buffered[set_count * FD_SETSIZE];
    SOCKET ready[set_count][FD_SETSIZE];
    u_int ready_count[set_count] = {0, 0, 0};
    int count = 0, total = 0, code = 0, result = SOCKET_ERROR;
    DWORD milliseconds = INFINITE;
    uint64_t deadline;

    if (timeout != nullptr) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
            return fail(WSAEINVAL);
        }
        uint64_t ms =
            (uint64_t)timeout->tv_sec * 1000u + ((uint64_t)timeout->tv_usec + 999u) / 1000u;
        milliseconds = ms >= INFINITE ? INFINITE - 1 : (DWORD)ms;
    }
    for (int set = 0; set < set_count; set++) {
        if (sets[set] == nullptr) {
            continue;
        }
        u_int n = sets[set]->fd_count < FD_SETSIZE ? sets[set]->fd_count : FD_SETSIZE;
        for (u_int i = 0; i < n; i++) {
            SOCKET value = sets[set]->fd_array[i];
            int at = 0;
            while (at < count && entries[at].value != value) {
                at++;
            }
            if (at == count) {
                sock *sk = sock_get(value);
                if (sk == nullptr) {
                    code = WSAENOTSOCK;
                    goto done;
                }
                entries[count] = {value, sk, 0, 0};
                count++;
            }
            entries[at].events |= set_events[set];
        }
    }
    if (count == 0) {
        code = WSAEINVAL;
        goto done;
    }
    deadline = deadline_after(milliseconds);
    for (int i = 0; i < count; i++) {
        polled[i].fd = entries[i].sk->fd;
        polled[i].events = entries[i].events;
    }
    for (;;) {
        /* Bytes taken ahead are readable without the kernel: then the poll
         * only looks. */
        bool ahead = false;
        for (int i = 0; i < count; i++) {
            polled[i].revents = 0;
            buffered[i] = (entries[i].events & POLLIN) != 0 && ahead_available(entries[i].sk) > 0;
            ahead = ahead || buffered[i];
        }
        DWORD left = ahead ? 0 : remaining_until(deadline);
        int n = poll(polled, (nfds_t)count, left == INFINITE ? -1 : (int)left);
        if (n < 0 && errno != EINTR) {
            code = wsa_error_from_errno(errno);
            goto done;
        }
        for (int i = 0; i < count; i++) {
            entries[i].revents =
                (short)((n > 0 ? polled[i].revents : 0) | (buffered[i] ? POLLIN : 0));
        }
        for (int set = 0; set < set_count; set++) {
            ready_count[set] = 0;
            if (sets[set] == nullptr) {
                continue;
            }
            u_int members = sets[set]->fd_count < FD_SETSIZE ? sets[set]->fd_count : FD_SETSIZE;
            for (u_int i = 0; i < members; i++) {
                for (int at = 0; at < count; at++) {
                    if (entries[at].value == sets[set]->fd_array[i] &&
                        ready_for(&entries[at], set)) {
                        ready[set][ready_count[set]++] = entries[at].value;
                        break;
                    }
                }
            }
        }
        total = (int)(ready_count[0] + ready_count[1] + ready_count[2]);
        if (total > 0 || remaining_until(deadline) == 0) {
            break;
        }
        /* A socket that poll reports but that is ready for none of its sets
         * (one never connected, say) would be reported again at once: leave
         * it out of the rest of the wait rather than spin. */
        for (int i = 0; i < count; i++) {
            if (entries[i].revents != 0 && !entries[i].sk->closed.load()) {
                polled[i].fd = -1;
            }
        }
    }
    for (int i = 0; i < count; i++) {
        sock *sk = entries[i].sk;
        if (sk->state == state_connecting && ready_for(&entries[i], 1)) {
            /* A non-blocking connect has completed. */
            pthread_mutex_lock(&sk->lock);
            sk->state = state_connected;
            pthread_mutex_unlock(&sk->lock);
        }
    }
    /* Written back last to first, so that with one set passed for all three
     * the readable sockets are what it holds afterwards, as with WinSock. */
    for (int set = set_count - 1; set >= 0; set--) {
        if (sets[set] != nullptr) {
            for (u_int i = 0; i < ready_count[set]; i++) {
                sets[set]->fd_array[i] = ready[set][i];
            }
            sets[set]->fd_count = ready_count[set];
        }
    }
    result = total;
done:
    for (int i = 0; i < count; i++) {
        sock_put(entries[i].sk);
    }
    WSASetLastError(code);
    return result;
}
