/*
 * Named pipes: running operations. One read, one write and one connect at
 * a time per end, each in its slot: a blocking call runs its operation to
 * the end, an overlapped one tries once and leaves the rest to whoever
 * waits for it (the driver attached to the caller's event, or
 * GetOverlappedResult). The runner takes a waiting client, runs the
 * transfer steps outside the lock, and waits in poll or on the page for
 * what a step waits for; cancel, disconnect and close end a slot's
 * operation or ask its driver to. Calls the transfer steps
 * (pipe_transfer.cpp), the watch (pipe_watch.cpp), the end
 * (pipe_end.cpp) and the instances' listening (pipe_instances.cpp).
 */
#include "pipe_internal.h"

#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace w32 {
namespace pipes {

namespace {

void
finish_locked(pipe_end *end, io_slot *slot, DWORD code, HANDLE *event, OVERLAPPED **overlapped)
{
    *event = nullptr;
    *overlapped = slot->overlapped;
    if (slot->overlapped != nullptr) {
        slot->overlapped->InternalHigh = slot->done;
        __atomic_store_n(&slot->overlapped->Internal, (ULONG_PTR)code, __ATOMIC_RELEASE);
        *event = slot->event;
    }
    slot->result = code;
    slot->count = slot->done;
    slot->busy = false;
    slot->overlapped = nullptr;
    slot->serial++;
    pthread_cond_broadcast(&end->changed);
}

} // namespace

/* Sets the completed operation's event, outside the end's lock. */
void
signal_completion(HANDLE event, OVERLAPPED *overlapped)
{
    if (event != nullptr) {
        event_complete(event, overlapped);
    }
}

/* Ends an operation that no thread drives now, or asks its driver to. A
 * write cut inside a message owes the peer the message's end. Lock held. */
void
cancel_slot_locked(pipe_end *end, io_slot *slot, DWORD code, HANDLE *event, OVERLAPPED **overlapped)
{
    uint64_t one = 1;
    *event = nullptr;
    *overlapped = nullptr;
    if (slot->driving) {
        /* The first request decides the code, as the operation ends with
         * it on Windows: a disconnect or close after a cancel is too late. */
        if (!slot->cancelled) {
            slot->cancel_code = code;
        }
        slot->cancelled = true;
        ssize_t written = write(slot->wake, &one, sizeof(one));
        (void)written;
        if (slot == &end->slots[slot_write] && (!end->server || end->state == state_connected)) {
            /* A write sleeping on the page for its reader. */
            wake_sleeper(end, write_direction(end), end->generation);
        }
        return;
    }
    if (slot == &end->slots[slot_write] && slot->started && !slot->sent) {
        /* Cut inside the message: its last packet tells the reader to drop
         * it. */
        end->write_broken = true;
    } else if (slot == &end->slots[slot_write] && taken_before_giving_up(end, slot)) {
        /* Sent, and waiting for the reader, who took it first (before a
         * disconnect too, or during it): the write has in fact succeeded.
         * Otherwise it is gone from the pipe. */
        code = ERROR_SUCCESS;
    }
    finish_locked(end, slot, code, event, overlapped);
}

namespace {

enum channel_state { channel_not_yet, channel_settled, channel_peer_gone };

/* A server takes the channel packet of the client it accepted, the first
 * packet on the client's socket, with which the client's open completes:
 * channel_settled once taken (or known not to be one: not a client of this
 * layer), channel_not_yet while it has not come, channel_peer_gone when the
 * client went before it sent it. Lock held. */
channel_state
take_channel_locked(pipe_end *end)
{
    packet_header header;
    control_space control;
    struct iovec part = {&header, sizeof(header)};
    struct msghdr message;
    ssize_t got;
    memset(&message, 0, sizeof(message));
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    do {
        got = recvmsg(end->sock, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return channel_not_yet;
    }
    if (got <= 0) {
        return channel_peer_gone;
    }
    int passed = passed_fd(&message);
    if (got < (ssize_t)sizeof(header) || header.flags != packet_channel) {
        close_fd(&passed);
        end->channel_bad = true;
        return channel_settled;
    }
    install_channel_locked(end, passed);
    return channel_settled;
}

/* The instance listens again, for the next client. Lock held. */
void
listen_again(pipe_end *end)
{
    if (listen_socket(end->folder, end->base, &end->listener) == ERROR_SUCCESS) {
        began_listening(end);
    }
}

} // namespace

/* Takes a waiting client of a listening server: its connection, then its
 * channel packet. Only with that packet has the client's open succeeded,
 * and only then is the instance connected, so that a connect never reports
 * a client whose open can still fail (as on Windows, where the two complete
 * together): a server that closes once its connect completed has still
 * joined its client, who gets the pipe and then the server's end. A client
 * that goes before its packet never opened, and the instance listens on.
 * The listener is shut for new connections before the accept, so nobody
 * can slip in between the accept and its close. Lock held. */
void
accept_waiting_client(pipe_end *end)
{
    if (end->state != state_listening) {
        return;
    }
    if (end->sock < 0) {
        struct pollfd waiting = {end->listener, POLLIN, 0};
        int fd;
        if (end->listener < 0 || poll(&waiting, 1, 0) != 1) {
            return;
        }
        shutdown(end->listener, SHUT_RD);
        fd = accept4(end->listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        retire_fd(end, &end->listener);
        if (fd >= 0 && peer_uid(fd) != geteuid()) {
            /* The folder is the user's own; only another user's root could
             * get here. Such a client is dropped and the instance listens
             * on. */
            close_fd(&fd);
        }
        if (fd < 0) {
            listen_again(end);
            return;
        }
        end->sock = fd;
        end->channel_bad = false;
    }
    channel_state channel = take_channel_locked(end);
    if (channel == channel_not_yet) {
        return;
    }
    if (channel == channel_peer_gone) {
        retire_fd(end, &end->sock);
        listen_again(end);
        return;
    }
    end->state = state_connected;
    end->reset_read = end->reset_write = true;
}

namespace {

/* Runs work() with the end's lock released while the slot counts as driven
 * and its descriptors as used, so that they stay open meanwhile. Lock held
 * before and after. */
template <typename Work>
auto
outside_lock(pipe_end *end, io_slot *slot, Work work) -> decltype(work())
{
    slot->driving = true;
    end->users++;
    pthread_mutex_unlock(&end->lock);
    auto result = work();
    pthread_mutex_lock(&end->lock);
    release_users_locked(end);
    slot->driving = false;
    return result;
}

/* Carries the operation with the given serial on until it completes or the
 * time runs out; true once it is complete. One thread drives a slot at a
 * time; another waits for it. */
bool
run_slot(pipe_end *end, slot_kind kind, uint32_t serial, DWORD milliseconds)
{
    io_slot *slot = &end->slots[kind];
    uint64_t deadline = deadline_after(milliseconds);
    HANDLE event = nullptr;
    OVERLAPPED *overlapped = nullptr;
    bool complete = false;
    bool fd_ready = false; /* the last poll found the descriptor ready */
    bool watched = false;  /* a read has watched the page once in this call */

    pthread_mutex_lock(&end->lock);
    for (;;) {
        if (!slot->busy || slot->serial != serial) {
            complete = true;
            break;
        }
        if (slot->driving) {
            DWORD left = remaining_until(deadline);
            if (left == 0) {
                break;
            }
            struct timespec ts;
            timespec_after(&ts, left == INFINITE ? 1000u : left, false);
            pthread_cond_timedwait(&end->changed, &end->lock, &ts);
            continue;
        }
        if (slot->cancelled) {
            slot->cancelled = false;
            cancel_slot_locked(end, slot, slot->cancel_code, &event, &overlapped);
            complete = true;
            break;
        }
        DWORD code = ERROR_SUCCESS;
        short events = 0;
        int fd = -1;
        step_result step = step_wait;
        if (end->server) {
            accept_waiting_client(end);
        }
        if (kind == slot_connect) {
            if (end->state == state_connected) {
                step = step_done;
            } else {
                /* A client to accept, or the channel packet of the one
                 * accepted. */
                fd = end->sock >= 0 ? end->sock : end->listener;
                events = POLLIN;
            }
        } else if (end->server && end->state != state_connected) {
            code = end->state == state_listening ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED;
            if (kind == slot_write && taken_before_giving_up(end, slot)) {
                code = ERROR_SUCCESS;
            }
            step = step_done;
        } else {
            if (kind == slot_read && end->reset_read) {
                end->spill_length = 0;
                end->message_open = false;
                end->read_ack_wanted = false;
                end->read_messages = 0;
                end->read_watch_began = 0;
                end->reset_read = false;
            }
            if (kind == slot_write && end->reset_write) {
                end->write_broken = false;
                end->write_declared = end->write_taken = 0;
                end->write_messages = 0;
                end->announced = false;
                end->watch_began = 0;
                end->reset_write = false;
            }
            fd = (kind == slot_read) == end->server ? end->sock : end->pair_sock;
            slot->generation = end->generation;
            if (kind == slot_write && end->server && end->pair_sock < 0) {
                /* The client passed no usable channel. */
                code = ERROR_NO_DATA;
                step = step_done;
            } else if (kind == slot_read && !watched && !fd_ready &&
                       remaining_until(deadline) != 0 && nothing_to_read(end)) {
                /* Known to find nothing: watch the page for a short time
                 * (once per call), then wait for the socket straight away. */
                uint64_t expected = message_tag(end->generation, end->read_messages, false);
                watched = true;
                bool came = watch_worth_it() && outside_lock(end, slot, [&] {
                                return watch_for_writer(end, slot, expected);
                            });
                if (came || slot->cancelled) {
                    slot->pending_events = 0;
                    pthread_cond_broadcast(&end->changed);
                    continue;
                }
                events = POLLIN;
            } else if (slot->pending_events != 0 && remaining_until(deadline) != 0) {
                /* The attempt that just failed stands for this one. */
                events = slot->pending_events;
            } else if (kind == slot_read && !fd_ready && nothing_to_read(end)) {
                /* Known to find nothing: wait for the socket straight away. */
                events = POLLIN;
            } else {
                fd_ready = false;
                step = outside_lock(end, slot, [&] {
                    return kind == slot_read ? read_step(end, slot, fd, &code, &events)
                                             : write_step(end, slot, fd, &code, &events);
                });
                /* A cancel, disconnect or close that came during the step
                 * settles the operation, unless the step completed it: a
                 * step that failed may have seen the connection that the
                 * disconnect or close shut down end under it, which is not
                 * the peer leaving. */
                if (slot->cancelled &&
                    (step == step_wait || (code != ERROR_SUCCESS && code != ERROR_MORE_DATA))) {
                    continue;
                }
            }
        }
        if (step == step_done) {
            slot->cancelled = false;
            finish_locked(end, slot, code, &event, &overlapped);
            complete = true;
            break;
        }
        DWORD left = remaining_until(deadline);
        if (left == 0) {
            slot->pending_events = kind == slot_connect ? 0 : events;
            pthread_cond_broadcast(&end->changed);
            break;
        }
        /* Wait for the descriptor or a wake-up; the descriptors stay open
         * while users is above 0. */
        slot->pending_events = 0;
        if (kind == slot_write && events == 0) {
            outside_lock(end, slot, [&] {
                sleep_for_reader(end, slot, left);
                return 0;
            });
            pthread_cond_broadcast(&end->changed);
            continue;
        }
        fd_ready = outside_lock(end, slot, [&] {
            struct pollfd fds[2] = {{fd, events, 0}, {slot->wake, POLLIN, 0}};
            int timeout = left == INFINITE ? -1 : (int)(left > 0x7fffffffu ? 0x7fffffffu : left);
            if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN) != 0) {
                uint64_t drained;
                ssize_t got = read(slot->wake, &drained, sizeof(drained));
                (void)got;
            }
            if (kind == slot_read && fds[0].revents != 0) {
                learn_writer_pace(end);
            }
            return fds[0].revents != 0;
        });
        pthread_cond_broadcast(&end->changed);
    }
    pthread_mutex_unlock(&end->lock);
    signal_completion(event, overlapped);
    return complete;
}

/* What overlapped I/O attaches to the caller's event: the waiter runs the
 * operation on its own thread. */
bool
drive_pipe(object *target, OVERLAPPED *overlapped, DWORD milliseconds)
{
    pipe_end *end = (pipe_end *)target;
    slot_kind kind = slot_count;
    uint32_t serial = 0;
    pthread_mutex_lock(&end->lock);
    for (int i = 0; i < slot_count; i++) {
        if (end->slots[i].busy && end->slots[i].overlapped == overlapped) {
            kind = (slot_kind)i;
            serial = end->slots[i].serial;
        }
    }
    pthread_mutex_unlock(&end->lock);
    if (kind == slot_count) {
        return true;
    }
    return run_slot(end, kind, serial, milliseconds);
}

const io_driver pipe_driver = {drive_pipe};

} // namespace

/* Starts an operation in its slot: a blocking call runs it to its end, an
 * overlapped one tries once and leaves the rest to whoever waits. The
 * result is the Win32 outcome with the last error set. */
BOOL
start_operation(pipe_end *end, slot_kind kind, uint8_t *buffer, DWORD size, DWORD *count,
                OVERLAPPED *overlapped)
{
    io_slot *slot = &end->slots[kind];
    uint32_t serial;
    bool asynchronous = end->overlapped_mode && overlapped != nullptr;
    DWORD code;

    pthread_mutex_lock(&end->lock);
    if (end->closed) {
        pthread_mutex_unlock(&end->lock);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (slot->busy) {
        /* One read, one write and one connect at a time per end. */
        pthread_mutex_unlock(&end->lock);
        debug_log(__FILE__, __LINE__, "second concurrent operation", EBUSY, end->base);
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    slot->busy = true;
    slot->cancelled = false;
    slot->overlapped = asynchronous ? overlapped : nullptr;
    slot->event = asynchronous ? __atomic_load_n(&overlapped->hEvent, __ATOMIC_ACQUIRE) : nullptr;
    slot->thread = pthread_self();
    slot->buffer = buffer;
    slot->size = size;
    slot->done = 0;
    slot->started = false;
    slot->sent = false;
    slot->numbered = false;
    slot->looked = false;
    slot->pending_events = 0;
    if (kind == slot_read) {
        end->read_began = 0;
    }
    serial = slot->serial;
    if (asynchronous) {
        overlapped->InternalHigh = 0;
        __atomic_store_n(&overlapped->Internal, (ULONG_PTR)STATUS_PENDING, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&end->lock);

    if (!asynchronous) {
        run_slot(end, kind, serial, INFINITE);
        code = slot->result;
        if (count != nullptr) {
            *count = slot->count;
        }
        if (overlapped != nullptr) {
            /* A blocking handle given an OVERLAPPED completes it as well. */
            overlapped->InternalHigh = slot->count;
            __atomic_store_n(&overlapped->Internal, (ULONG_PTR)code, __ATOMIC_RELEASE);
            if (overlapped->hEvent != nullptr) {
                SetEvent(overlapped->hEvent);
            }
        }
        SetLastError(code);
        return code == ERROR_SUCCESS;
    }
    if (count != nullptr) {
        *count = 0;
    }
    if (!run_slot(end, kind, serial, 0)) {
        HANDLE event = __atomic_load_n(&overlapped->hEvent, __ATOMIC_ACQUIRE);
        if (event != nullptr) {
            event_attach_driver(event, &pipe_driver, &end->header, overlapped);
        }
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    code = (DWORD)__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
    if (code == ERROR_SUCCESS) {
        /* Only a whole success reports its count here; ERROR_MORE_DATA
         * leaves it at 0, as Windows does, with the count in the block. */
        if (count != nullptr) {
            *count = (DWORD)overlapped->InternalHigh;
        }
        return TRUE;
    }
    SetLastError(code);
    return FALSE;
}

void
pipe_close_handle(object *obj)
{
    pipe_end *end = (pipe_end *)obj;
    HANDLE events[slot_count];
    OVERLAPPED *blocks[slot_count];

    if (end->owner != getpid()) {
        /* A forked child's copy: as with a duplicate handle on Windows, the
         * end stays its owner's, with its connection, its instance's files
         * and its operations; this process only lets go of its descriptors
         * (at the destruction). The lock is not taken: a thread of the
         * owner may have held it at the fork. */
        return;
    }
    pthread_mutex_lock(&end->lock);
    end->closed = true;
    if (end->shared != nullptr && (!end->server || end->state == state_connected)) {
        mark_writer_closed(end);
    }
    /* The peer sees the end at once, even while a thread of ours still
     * holds a reference on the way out. */
    if (end->sock >= 0) {
        shutdown(end->sock, SHUT_RDWR);
    }
    if (end->pair_sock >= 0) {
        shutdown(end->pair_sock, SHUT_RDWR);
    }
    if (end->listener >= 0) {
        shutdown(end->listener, SHUT_RDWR);
    }
    if (end->shared != nullptr && (!end->server || end->state == state_connected)) {
        /* A peer writer sleeping for this end to read finds its socket
         * ended. */
        wake_sleeper(end, read_direction(end), end->generation);
    }
    if (end->server) {
        unlink_instance(end);
    }
    for (int i = 0; i < slot_count; i++) {
        events[i] = nullptr;
        if (end->slots[i].busy) {
            /* Windows ends the I/O of a closed pipe handle as a broken pipe. */
            cancel_slot_locked(end, &end->slots[i], ERROR_BROKEN_PIPE, &events[i], &blocks[i]);
        }
    }
    pthread_mutex_unlock(&end->lock);
    for (int i = 0; i < slot_count; i++) {
        signal_completion(events[i], blocks[i]);
    }
}

} // namespace pipes

using namespace pipes;

bool
pipe_drive(HANDLE file, OVERLAPPED *overlapped, DWORD milliseconds, bool *known)
{
    pipe_end *end = get_end(file);
    bool complete;
    *known = end != nullptr;
    if (end == nullptr) {
        return false;
    }
    complete = drive_pipe(&end->header, overlapped, milliseconds);
    object_release(&end->header);
    return complete;
}

int
pipe_cancel(HANDLE file, OVERLAPPED *overlapped, bool calling_thread)
{
    pipe_end *end = get_end(file);
    HANDLE events[slot_count];
    OVERLAPPED *blocks[slot_count];
    pthread_t thread = pthread_self();
    int cancelled = 0;
    if (end == nullptr) {
        return -1;
    }
    pthread_mutex_lock(&end->lock);
    for (int i = 0; i < slot_count; i++) {
        io_slot *slot = &end->slots[i];
        events[i] = nullptr;
        if (!slot->busy || (overlapped != nullptr && slot->overlapped != overlapped) ||
            (calling_thread && !pthread_equal(slot->thread, thread))) {
            continue;
        }
        cancel_slot_locked(end, slot, ERROR_OPERATION_ABORTED, &events[i], &blocks[i]);
        cancelled++;
    }
    pthread_mutex_unlock(&end->lock);
    for (int i = 0; i < slot_count; i++) {
        signal_completion(events[i], blocks[i]);
    }
    object_release(&end->header);
    return cancelled;
}

} // namespace w32
