/*
 * Internals of the POSIX layer, shared by its sources and hidden from
 * everything else: the object header and per-kind operations, the handle
 * table, the overlapped-I/O driver that events carry, error mapping and the
 * debug channel.
 */
#ifndef W32POSIX_INTERNAL_H
#define W32POSIX_INTERNAL_H

#include "w32posix.h"

#include <atomic>
#include <errno.h>
#include <sys/types.h>
#include <new>
#include <time.h>

#define W32_HIDDEN __attribute__((visibility("hidden")))

namespace w32 {

struct object;

/* What a kind of object does; plain data, one table per kind. */
struct object_ops {
    const char *kind;
    /* Frees the object; called once, when its last reference is dropped. */
    void (*destroy)(object *obj);
    /* Waits until the object is signalled and satisfies the wait (takes a
     * mutex, a semaphore count, resets an auto-reset event). Returns
     * WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the
     * last error set. Null for kinds that cannot be waited on. */
    DWORD (*wait)(object *obj, DWORD milliseconds);
    /* Called when a handle to the object is closed, before that handle's
     * reference is dropped (a pipe end uses it to end its I/O). May be null. */
    void (*close_handle)(object *obj);
};

/* Every object starts with this header. A handle owns one reference; a
 * blocked operation holds its own, so the object and whatever it holds (an
 * fd, a mapping) stay until the last user is gone. */
struct object {
    const object_ops *ops;
    std::atomic<int32_t> refs;
};

/* Sets up the header with one reference. */
W32_HIDDEN void object_init(object *obj, const object_ops *ops);
W32_HIDDEN void object_grab(object *obj);
W32_HIDDEN void object_release(object *obj);

/* The handle table. Values are never 0 and never INVALID_HANDLE_VALUE, and a
 * closed value is not reused at once (a generation is part of the value).
 * handle_alloc takes over the caller's reference; NULL with
 * ERROR_NOT_ENOUGH_MEMORY when the table is full (the reference is then
 * dropped). */
W32_HIDDEN HANDLE handle_alloc(object *obj);
/* The object behind a handle with one more reference, or null; ops, when
 * given, must match the object's kind. Does not touch the last error. */
W32_HIDDEN object *handle_get(HANDLE handle, const object_ops *ops);
/* Removes the handle from the table and returns its reference, or null. */
W32_HIDDEN object *handle_remove(HANDLE handle);
/* Live objects of the process, for leak checks in tests. */
W32_HIDDEN int32_t object_count(void);

/* Events. An overlapped operation that cannot finish at once attaches a
 * driver to the event of its OVERLAPPED: whoever then waits on that event
 * (WaitForSingleObject, GetOverlappedResult, WSAWaitForMultipleEvents)
 * runs the driver in its own thread, which carries the I/O on until it
 * completes (the driver fills the OVERLAPPED and sets the event) or the wait
 * runs out. This keeps overlapped I/O free of helper threads and of
 * allocation. */
struct io_driver {
    /* Carries the operation on for at most milliseconds. Returns true once
     * the operation is complete (the event has been set). */
    bool (*drive)(object *target, OVERLAPPED *overlapped, DWORD milliseconds);
};
/* Attaches a driver with its target (which gets a reference held until the
 * driver is detached) to the event. The event is reset. */
W32_HIDDEN bool event_attach_driver(HANDLE event, const io_driver *driver, object *target,
                                    OVERLAPPED *overlapped);
/* Detaches the driver (if it is still the given overlapped's) and sets the
 * event. Called by the driver or the cancellation when the operation ends. */
W32_HIDDEN void event_complete(HANDLE event, OVERLAPPED *overlapped);
/* Event primitives for the other sources. */
W32_HIDDEN bool event_is_signalled(HANDLE event);
W32_HIDDEN DWORD event_wait(HANDLE event, DWORD milliseconds);

/* Pipe ends (pipe_run.cpp), for GetOverlappedResult and CancelIo (overlapped.cpp).
 * pipe_drive carries the pending operation of overlapped on for at most
 * milliseconds: true once it is complete, false when the time ran out or
 * file is no pipe end with that operation (*known false then). pipe_cancel
 * ends pending operations (overlapped null: all; calling_thread: only those
 * the calling thread started) with ERROR_OPERATION_ABORTED and gives their
 * number, or -1 when file is no pipe end. */
W32_HIDDEN bool pipe_drive(HANDLE file, OVERLAPPED *overlapped, DWORD milliseconds, bool *known);
W32_HIDDEN int pipe_cancel(HANDLE file, OVERLAPPED *overlapped, bool calling_thread);

/* WaitForMultipleObjects (any one) over a set that is not all events. */
W32_HIDDEN DWORD wait_any_sliced(DWORD count, const HANDLE *handles, DWORD milliseconds);

/* Milliseconds left until a deadline computed from a time-out;
 * INFINITE stays INFINITE. */
W32_HIDDEN uint64_t now_ms(void);
W32_HIDDEN uint64_t deadline_after(DWORD milliseconds);
W32_HIDDEN DWORD remaining_until(uint64_t deadline);
/* Fills a timespec for CLOCK_MONOTONIC or CLOCK_REALTIME from a time-out. */
W32_HIDDEN void timespec_after(struct timespec *ts, DWORD milliseconds, bool realtime);

/* Takes (F_RDLCK, F_WRLCK) or gives back (F_UNLCK) the lock of one byte of
 * an open file description, which the kernel frees with the description's
 * last descriptor, the process's death included; with wait, waits for it.
 * 0, or the errno. */
W32_HIDDEN int byte_lock(int fd, short type, off_t byte, bool wait);

/* errno to a system error code, with the operation's default for anything
 * not in the table. */
W32_HIDDEN DWORD error_from_errno(int err, DWORD fallback);

/* The per-user runtime folder of this layer (0700), created on first use:
 * $XDG_RUNTIME_DIR/w32posix when that is set and owned by the user, else
 * $HOME/.w32posix when the home folder is the user's and its socket paths
 * fit, else /tmp/w32posix-<uid>, each followed by the namespace tag; a candidate that is not a
 * folder of the user's own is passed over. Returns null when none can be made safe. */
W32_HIDDEN const char *runtime_dir(void);

/* getpid() without a system call once known; renewed in a forked child. */
W32_HIDDEN pid_t current_pid(void);

/* What the layer's folder names end with: "" by default, "-<tag>" when
 * W32POSIX_NAMESPACE names a namespace of the process's own (letters,
 * digits, '-' and '_', at most 24); null for a tag it refuses. */
W32_HIDDEN const char *namespace_tag(void);

/* Debug channel: W32POSIX_DEBUG=1 in the environment logs OS failures to
 * stderr, never to the product's trace file. */
W32_HIDDEN void debug_log(const char *file, int line, const char *call, int err, const char *name);
#define W32_DEBUG_ERRNO(call, err, name) ::w32::debug_log(__FILE__, __LINE__, (call), (err), (name))

} // namespace w32

/* Test hook: the number of live objects of the layer in this process. */
extern "C" W32_API int32_t w32posix_object_count(void);

#endif /* W32POSIX_INTERNAL_H */
