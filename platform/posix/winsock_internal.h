/*
 * Internals of the WinSock subset, shared by its sources: the socket object
 * and its overlapped I/O (winsock.cpp), select (winsock_select.cpp), the
 * address and name functions (winsock_names.cpp) and the error table
 * (winsock_errors.cpp). Included after W32POSIX_WINSOCK_NAMES is defined.
 */
#ifndef W32POSIX_WINSOCK_INTERNAL_H
#define W32POSIX_WINSOCK_INTERNAL_H

#include "internal.h"

#include <pthread.h>

namespace w32 {
namespace sockets {

/* The read-ahead buffer, and the largest receive that reads ahead. The
 * buffer holds a frame of the library's socket transport whole (a 12-byte
 * header and up to 16384 bytes), or many short ones, so that a reader that
 * falls behind catches up in few calls. */
const DWORD ahead_size = 16384 + 16;
const DWORD ahead_max_request = 256;

/* WSAStartup calls not yet matched by WSACleanup. */
extern std::atomic<int32_t> startup_count;

enum sock_state { state_fresh, state_connecting, state_connected, state_listening };

/* One overlapped operation in flight. */
struct pending_op {
    OVERLAPPED *overlapped; /* null when none is pending */
    HANDLE event;
    WSABUF buffers[WSA_MAXIMUM_BUFFERS];
    DWORD buffer_count;
    DWORD done; /* bytes moved so far */
    int flags;  /* Linux flags of each try */
};

struct sock {
    object header;
    int fd;
    pthread_mutex_t lock; /* the state below */
    std::atomic<bool> closed;
    std::atomic<sock_state> state; /* changed under the lock */
    std::atomic<bool> nonblocking; /* FIONBIO */
    std::atomic<bool> bound;
    std::atomic<bool> send_shut; /* shutdown SD_SEND or SD_BOTH done */
    std::atomic<bool> reuse;     /* SO_REUSEADDR set */
    bool kernel_blocking;        /* O_NONBLOCK cleared on the descriptor */
    bool recv_in_kernel;         /* recv_op's driver is in a blocking receive */
    pthread_cond_t kernel_left;  /* recv_in_kernel cleared; CLOCK_MONOTONIC */
    DWORD ahead_start;           /* unread read-ahead bytes: ahead[start, start + length) */
    DWORD ahead_length;
    char ahead[ahead_size]; /* written by recv_op's driver only, outside the lock while
                               recv_in_kernel and ahead_length is 0 */
    pending_op recv_op;
    pending_op send_op;
    pid_t owner; /* the process that made it; a forked child holds a copy */
};

/* winsock.cpp */
W32_HIDDEN sock *sock_get(SOCKET s);
W32_HIDDEN void sock_put(sock *sk);
W32_HIDDEN DWORD ahead_available(sock *sk);

/* winsock_errors.cpp */
W32_HIDDEN int wsa_error_from_errno(int err);
/* Sets the WinSock error and returns SOCKET_ERROR. */
W32_HIDDEN int fail(int code);

} // namespace sockets
} // namespace w32

#endif /* W32POSIX_WINSOCK_INTERNAL_H */
