/*
 * Named pipes. Each instance is a listening AF_UNIX SOCK_SEQPACKET socket in
 * the per-user runtime folder, beside a lock file whose byte locks say that
 * the instance lives and which client holds it, and whose mapped page says
 * when the server disconnected its client. A joined client carries its
 * messages on the socket it connected and passes the server a socket pair
 * for the other direction, so each socket carries one direction's messages,
 * and nothing towards their writer but the end of the reader's socket.
 *
 * When a write completes, as on Windows: once the unread bytes of its
 * direction, its own message included, fit in the quota (the server's
 * input buffer size for the client's writes, its output size for its own).
 * With quota 0, what the library uses, a write completes only when the
 * reader has taken the whole message: a partial read (ERROR_MORE_DATA) does
 * not complete it, reading the rest does. A waiting write ends with
 * ERROR_OPERATION_ABORTED when cancelled, ERROR_BROKEN_PIPE when either end
 * is closed, ERROR_PIPE_NOT_CONNECTED when the server disconnects, and its
 * message leaves the pipe with it (what a partial read had taken stays
 * taken; the rest is dropped); a message whose write completed stays
 * readable after the writer's close (not after a disconnect). A write with
 * no reader waits for ever, as on Windows. A zero-byte message completes at
 * once when nothing else is unread.
 *
 * How a waiting write learns that its message was taken: the reader
 * settles each such message's fate on the instance's page, and the writer,
 * after sending the message, watches that word for a short, adaptive time
 * (about the time a reader on another CPU needs to wake and take it) with
 * no system call. Only when the watch runs out does it say on the page that
 * it sleeps, look once more, and sleep in a futex wait on that word of the
 * page; the reader then takes the word back and wakes it. A reader whose
 * process was killed wakes nobody, so the sleep lasts 20 ms at most, after
 * which the writer asks its socket, where nothing else comes towards it,
 * whether the reader's end is still there. The page also counts the
 * messages each writer has begun, so that a reader that has ended them
 * all knows its socket to be empty: it watches that count for a short,
 * adaptive time in the same way, then waits for its socket without first
 * trying to read it.
 *
 * Layout: the pipe end object, the transfer steps, the operation runner and
 * the drivers, then the Win32 functions; the instances on disk are in
 * pipe_instances.cpp.
 */
#include "pipe_internal.h"
#include "testhook.h"

#include <ctype.h>
#include <stddef.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace w32 {
namespace pipes {

/* ---- The pipe end ---- */

/* How long a write whose reader has not yet taken its message watches the
 * page before it sleeps on its socket: about what a reader on another CPU
 * needs to wake from poll and take a message; at least a few microseconds,
 * so that a watch that ran out can learn that the reader has become quick
 * again. */
const uint32_t watch_most_ns = 50000;
const uint32_t watch_least_ns = 2000;

void pipe_destroy(object *obj);
void pipe_close_handle(object *obj);
const object_ops pipe_ops = {"pipe", pipe_destroy, nullptr, pipe_close_handle};

/* Closes a descriptor now, or once no thread uses the descriptors outside
 * the lock, so that none of them ever sees the number reused. Lock held. */
void
retire_fd(pipe_end *end, int *fd)
{
    if (*fd < 0) {
        return;
    }
    if (end->users == 0 ||
        end->retired_count == (int)(sizeof(end->retired) / sizeof(end->retired[0]))) {
        /* A full list means users have been stuck for eight retirements;
         * their descriptors were shut down, so they leave without using them. */
        if (end->users == 0) {
            close(*fd);
        } else {
            shutdown(*fd, SHUT_RDWR);
            end->retired[end->retired_count - 1] = *fd;
        }
    } else {
        end->retired[end->retired_count++] = *fd;
    }
    *fd = -1;
}

void
release_users_locked(pipe_end *end)
{
    end->users--;
    if (end->users == 0) {
        for (int i = 0; i < end->retired_count; i++) {
            close(end->retired[i]);
        }
        end->retired_count = 0;
    }
}

/* A new end, or null with *error set. */
pipe_end *
new_end(bool server, bool overlapped_mode, DWORD *error)
{
    pipe_end *end = new (std::nothrow) pipe_end();
    pthread_condattr_t attr;
    *error = ERROR_NOT_ENOUGH_MEMORY;
    if (end == nullptr) {
        return nullptr;
    }
    object_init(&end->header, &pipe_ops);
    pthread_mutex_init(&end->lock, nullptr);
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&end->changed, &attr);
    pthread_condattr_destroy(&attr);
    end->server = server;
    end->overlapped_mode = overlapped_mode;
    end->sock = end->pair_sock = end->listener = end->lock_fd = end->queue_fd = -1;
    for (auto &slot : end->slots) {
        slot.wake = -1;
    }
    end->watch_ns = watch_most_ns;
    end->read_watch_ns = watch_most_ns;
    end->spill = (uint8_t *)malloc(fragment_size);
    for (auto &slot : end->slots) {
        slot.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (slot.wake < 0) {
            *error = error_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
            goto fail;
        }
    }
    if (end->spill == nullptr) {
        goto fail;
    }
    return end;
fail:
    object_release(&end->header);
    return nullptr;
}

void
pipe_destroy(object *obj)
{
    pipe_end *end = (pipe_end *)obj;
    if (end->server) {
        /* An end whose handle never existed (its allocation failed). */
        unlink_instance(end);
    }
    for (int i = 0; i < end->retired_count; i++) {
        close(end->retired[i]);
    }
    close_fd(&end->sock);
    close_fd(&end->pair_sock);
    close_fd(&end->listener);
    if (end->shared != nullptr) {
        munmap(end->shared, shared_size);
    }
    close_fd(&end->lock_fd);
    for (auto &slot : end->slots) {
        close_fd(&slot.wake);
    }
    free(end->spill);
    pthread_cond_destroy(&end->changed);
    pthread_mutex_destroy(&end->lock);
    delete end;
}

pipe_end *
get_end(HANDLE handle)
{
    return (pipe_end *)handle_get(handle, &pipe_ops);
}

/* ---- Transfer steps: non-blocking, outside the lock ---- */

/* The code of a connection that ended: a client whose server disconnected
 * it sees ERROR_PIPE_NOT_CONNECTED, otherwise the peer closed its end. */
DWORD
gone_code(pipe_end *end, DWORD closed_code)
{
    if (!end->server && end->shared->generation.load() != end->generation) {
        return ERROR_PIPE_NOT_CONNECTED;
    }
    return closed_code;
}

/* The half of a page word that a futex waits on: the low 32 bits, which
 * hold the message number of a sleeping writer's tag. */
uint32_t *
futex_half(std::atomic<uint64_t> *word)
{
    static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t), "page word");
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return (uint32_t *)(void *)word;
#else
    return (uint32_t *)(void *)word + 1;
#endif
}

/* Wakes the writer that sleeps on a page word. The page is shared between
 * processes, so the futex is too. */
void
futex_wake_word(std::atomic<uint64_t> *word)
{
    syscall(SYS_futex, futex_half(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

/* The directions' index in the page: 0 to the server, 1 to the client. */
int
write_direction(const pipe_end *end)
{
    return end->server ? 1 : 0;
}

int
read_direction(const pipe_end *end)
{
    return end->server ? 0 : 1;
}

/* A message of a connection as the page's words name it, with their low
 * bit. */
uint64_t
message_tag(uint32_t generation, uint32_t number, bool low_bit)
{
    return ((uint64_t)generation << 32) | ((uint64_t)(number & 0x7fffffffu) << 1) |
           (low_bit ? 1u : 0u);
}

/* Settles the fate of a message whose writer waits: true when it is the
 * one given (first, or already). */
bool
decide(pipe_end *end, bool to_client, uint32_t number, bool aborted)
{
    std::atomic<uint64_t> &word = end->shared->decided[to_client ? 1 : 0];
    uint64_t mine = message_tag(end->generation, number, aborted);
    uint64_t seen = word.load();
    for (;;) {
        if ((seen >> 1) == (mine >> 1)) {
            return seen == mine;
        }
        if ((int32_t)((uint32_t)(seen >> 32) - end->generation) > 0) {
            /* A later connection's: an end of an earlier one decides
             * nothing any more. */
            return false;
        }
        uint32_t ahead = (uint32_t)((seen >> 1) - (mine >> 1)) & 0x7fffffffu;
        if ((uint32_t)(seen >> 32) == end->generation && ahead != 0 && ahead < 0x40000000u) {
            /* A later message of the connection is decided: its writer
             * began it only once this one's write had ended, and had that
             * write succeeded this message would have been taken already.
             * It was given up. */
            return false;
        }
        if (word.compare_exchange_weak(seen, mine)) {
            return true;
        }
    }
}

/* Reader: true when the writer of the given message sleeps for it to be
 * taken; waking it is then this reader's to do (it took the tag). */
bool
claim_sleeper(pipe_end *end, uint32_t number)
{
    std::atomic<uint64_t> &word = end->shared->sleeping[read_direction(end)];
    uint64_t tag = message_tag(end->generation, number, true);
    return word.load() == tag && word.compare_exchange_strong(tag, 0);
}

/* Writer: takes its tag back from the page, if it put one there; false when
 * the reader took it first, whose wake-up then comes. */
bool
withdraw_sleeper(pipe_end *end, uint32_t number)
{
    uint64_t tag = message_tag(end->generation, number, true);
    if (!end->announced) {
        return true;
    }
    end->announced = false;
    return end->shared->sleeping[write_direction(end)].compare_exchange_strong(tag, 0);
}

/* Takes the tag of a writer of the given connection that sleeps on the
 * direction's word, and wakes it: the end that reads that direction is
 * closing or disconnecting (the writer then finds its socket ended), or the
 * write is cancelled. Only a change of the word ends the writer's futex
 * wait for certain, whenever it comes. */
void
wake_sleeper(pipe_end *end, int direction, uint32_t generation)
{
    std::atomic<uint64_t> &word = end->shared->sleeping[direction];
    uint64_t seen = word.load();
    if (seen != 0 && (uint32_t)(seen >> 32) == generation &&
        word.compare_exchange_strong(seen, 0)) {
        futex_wake_word(&word);
    }
}

/* Read steps: the current message has been taken whole. False when its
 * writer gave it up first: the message is then dropped. The writer learns
 * it from the page, and is woken there only when it sleeps. */
bool
message_taken(pipe_end *end)
{
    bool kept = true;
    bool wanted = end->read_ack_wanted;
    uint32_t number = end->read_messages;
    end->read_ack_wanted = false;
    if (wanted) {
        kept = decide(end, !end->server, number, false);
    }
    end->read_messages++;
    if (kept && wanted && claim_sleeper(end, number)) {
        futex_wake_word(&end->shared->sleeping[read_direction(end)]);
    }
    return kept;
}

/* Under the lock, before a read step: true when the writer has begun no
 * message that this end has not ended, so that the socket is known to be
 * empty without asking it. A closed writer, a disconnect and a new
 * connection all ask it. */
bool
nothing_to_read(pipe_end *end)
{
    if (end->spill_length > 0 || end->message_open ||
        (!end->server && end->shared->generation.load() != end->generation)) {
        return false;
    }
    uint64_t word = end->shared->begun[read_direction(end)].load(std::memory_order_acquire);
    return word == message_tag(end->generation, end->read_messages, false);
}

/* The end's writer will begin no more messages: a reader waiting for one
 * asks its socket, which tells it the end. Lock held. */
void
mark_writer_closed(pipe_end *end)
{
    std::atomic<uint64_t> &word = end->shared->begun[write_direction(end)];
    uint64_t seen = word.load();
    uint64_t closed;
    if (!end->server && end->shared->generation.load() != end->generation) {
        /* Disconnected: the page is the next client's. */
        return;
    }
    do {
        closed = (uint32_t)(seen >> 32) == end->generation ? (seen | 1u)
                                                           : message_tag(end->generation, 0, true);
    } while (!word.compare_exchange_weak(seen, closed));
}

/* Drops the message that has just ended from the read's buffer. */
void
drop_message(pipe_end *end, io_slot *slot)
{
    slot->done = end->read_began;
    end->spill_length = 0;
    end->message_open = false;
}

/* A socket the client passed for server-to-client messages: an AF_UNIX
 * SOCK_SEQPACKET socket of this user, or nothing. */
bool
usable_channel(int fd)
{
    int type = 0, domain = 0;
    socklen_t length = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
        return false;
    }
    length = sizeof(domain);
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX &&
           peer_uid(fd) == geteuid();
}

/* The descriptor an SCM_RIGHTS message carried, or -1; any extra ones are
 * closed. */
int
passed_fd(struct msghdr *message)
{
    int kept = -1;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; i++) {
            int fd;
            memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(fd));
            if (kept < 0) {
                kept = fd;
            } else {
                close(fd);
            }
        }
    }
    return kept;
}

/* A server takes the client's channel packet. Lock held. */
void
install_channel_locked(pipe_end *end, int fd)
{
    if (!end->server || end->pair_sock >= 0 || end->channel_bad || end->sock < 0) {
        close_fd(&fd);
        return;
    }
    if (fd < 0 || !usable_channel(fd)) {
        close_fd(&fd);
        end->channel_bad = true;
    } else {
        end->pair_sock = fd;
    }
}

/* Finishes a read as message or byte mode wants: full buffer with more of
 * the message left is ERROR_MORE_DATA in message mode. Wakes a writer that
 * sleeps once the message it waits for has been taken whole. */
step_result
read_step(pipe_end *end, io_slot *slot, int fd, DWORD *code, short *events)
{
    if (!end->server && end->shared->generation.load() != end->generation) {
        /* The server disconnected: what it had sent is discarded, as on
         * Windows. */
        *code = ERROR_PIPE_NOT_CONNECTED;
        return step_done;
    }
    if (end->spill_length > 0) {
        uint32_t take = end->spill_length;
        if (take > slot->size - slot->done) {
            take = slot->size - slot->done;
        }
        end->read_began = slot->done;
        memcpy(slot->buffer + slot->done, end->spill + end->spill_offset, take);
        slot->done += take;
        end->spill_offset += take;
        end->spill_length -= take;
        if (end->spill_length == 0 && !end->message_open && !message_taken(end)) {
            drop_message(end, slot);
        } else if (end->spill_length > 0 || (end->message_open && slot->done == slot->size)) {
            *code = end->message_read ? ERROR_MORE_DATA : ERROR_SUCCESS;
            return step_done;
        } else if (!end->message_open) {
            *code = ERROR_SUCCESS;
            if (end->message_read || slot->done == slot->size) {
                return step_done;
            }
        }
    }
    for (;;) {
        packet_header header;
        control_space control;
        struct iovec parts[3] = {{&header, sizeof(header)},
                                 {slot->buffer + slot->done, slot->size - slot->done},
                                 {end->spill, fragment_size}};
        struct msghdr message;
        memset(&message, 0, sizeof(message));
        message.msg_iov = parts;
        message.msg_iovlen = 3;
        if (end->server) {
            message.msg_control = control.bytes;
            message.msg_controllen = sizeof(control.bytes);
        }
        W32_HOOK_POINT("pipe:receive");
        ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!end->message_read && !end->message_open && slot->done > 0) {
                *code = ERROR_SUCCESS;
                return step_done;
            }
            *events = POLLIN;
            return step_wait;
        }
        int passed = got > 0 ? passed_fd(&message) : -1;
        if (got >= (ssize_t)sizeof(header) && (header.flags & packet_channel) != 0) {
            /* Not a message: nothing reached the caller's buffer that
             * stays there. */
            pthread_mutex_lock(&end->lock);
            install_channel_locked(end, passed);
            pthread_mutex_unlock(&end->lock);
            continue;
        }
        close_fd(&passed);
        if (got < (ssize_t)sizeof(header)) {
            /* End of the stream (0), a reset, or a runt packet. */
            if (!end->message_read && !end->message_open && slot->done > 0) {
                *code = ERROR_SUCCESS;
            } else {
                *code = gone_code(end, ERROR_BROKEN_PIPE);
                end->message_open = false;
            }
            return step_done;
        }
        if (!end->message_open) {
            end->read_began = slot->done;
        }
        if ((header.flags & packet_aborted) != 0) {
            /* What came of a cancelled write is not a message. */
            end->read_messages++;
            drop_message(end, slot);
            continue;
        }
        uint32_t payload = (uint32_t)got - (uint32_t)sizeof(header);
        uint32_t room = slot->size - slot->done;
        uint32_t placed = payload < room ? payload : room;
        slot->done += placed;
        end->spill_offset = 0;
        end->spill_length = payload - placed;
        end->message_open = (header.flags & packet_more) != 0;
        if (!end->message_open) {
            end->read_ack_wanted = (header.flags & packet_ack_wanted) != 0;
            if (end->spill_length == 0 && !message_taken(end)) {
                drop_message(end, slot);
                continue;
            }
        }
        if (end->spill_length > 0 || (end->message_open && slot->done == slot->size)) {
            *code = end->message_read ? ERROR_MORE_DATA : ERROR_SUCCESS;
            return step_done;
        }
        if (!end->message_open && (end->message_read || slot->done == slot->size)) {
            *code = ERROR_SUCCESS;
            return step_done;
        }
    }
}

/* True when the write socket, where nothing comes towards the writer, has
 * ended: the reader's end is closed or its process gone. */
bool
reader_gone(int fd)
{
    for (;;) {
        uint8_t byte;
        ssize_t got = recv(fd, &byte, sizeof(byte), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        if (got <= 0) {
            return true;
        }
        /* Not from a reader of this layer: nothing for the writer. */
    }
}

/* Spins a processor politely while a peer on another one gets on. */
void
cpu_relax(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

/* Until when this process's reads and writes do not watch, because a watch
 * was taken off its CPU: see watch_page. */
std::atomic<uint64_t> watch_off_until{0};

/* Watching for a peer helps only where it can run meanwhile: on a machine
 * with more than one CPU that does not already have more threads ready to
 * run than CPUs, where a watching end would only keep its peer from its
 * CPU, and while no watch of this process has lately been taken off its
 * CPU. The count of running threads is looked at by whichever end comes
 * first, every 10 ms while it says yes and every 100 ms while it says no:
 * a busy machine, where the answer stays no, then pays little for asking
 * (with a hundred processes each asking every 10 ms, the opens and reads
 * of /proc/loadavg cost more than the pipes' own system calls). */
bool
watch_worth_it(void)
{
    static const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    static std::atomic<uint64_t> next_look{0};
    static std::atomic<bool> worth{true};
    const uint64_t look_yes_ns = 10000000;
    const uint64_t look_no_ns = 100000000;
    if (cpus <= 1) {
        return false;
    }
    uint64_t now = now_ns();
    if (now < watch_off_until.load(std::memory_order_relaxed)) {
        return false;
    }
    uint64_t next = next_look.load(std::memory_order_relaxed);
    if (now >= next && next_look.compare_exchange_strong(next, now + look_yes_ns)) {
        /* "load1 load5 load15 running/total last-pid" */
        char text[128];
        int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
        ssize_t got = fd >= 0 ? read(fd, text, sizeof(text) - 1) : -1;
        close_fd(&fd);
        if (got > 0) {
            text[got] = '\0';
            const char *field = text;
            for (int skip = 0; skip < 3 && field != nullptr; skip++) {
                field = strchr(field, ' ');
                field = field != nullptr ? field + 1 : nullptr;
            }
            if (field != nullptr) {
                bool yes = strtol(field, nullptr, 10) <= cpus;
                worth.store(yes, std::memory_order_relaxed);
                if (!yes) {
                    next_look.store(now + look_no_ns, std::memory_order_relaxed);
                }
            }
        }
    }
    return worth.load(std::memory_order_relaxed);
}

/* Watches the page for what seen() looks for, for at most *watch_ns, with
 * no system call: true once seen. Stops at once when the operation is
 * cancelled or its handle closed. The watch time doubles after a watch that
 * saw it; a watch that ran out records when it began in *watch_began, and
 * learn_pace sets the time once what it watched for has come.
 *
 * A watch that finds a gap in its own clock was taken off its CPU: other
 * threads want that CPU (many pipes pinned to few CPUs, say), and a watch
 * only delays them. The process's watches are then off for a while. */
template <typename Seen>
bool
watch_page(io_slot *slot, uint32_t *watch_ns, uint64_t *watch_began, Seen seen)
{
    const uint64_t gap_ns = 20000;
    const uint64_t off_ns = 10000000;
    uint64_t began = now_ns();
    uint64_t last = began;
    for (unsigned turn = 1;; turn++) {
        cpu_relax();
        if (seen()) {
            *watch_ns = *watch_ns >= watch_most_ns / 2 ? watch_most_ns : *watch_ns * 2;
            return true;
        }
        if (turn % 16 != 0) {
            continue;
        }
        if (slot->cancelled.load(std::memory_order_relaxed)) {
            return false;
        }
        uint64_t now = now_ns();
        if (now - last >= gap_ns) {
            watch_off_until.store(now + off_ns, std::memory_order_relaxed);
            return false;
        }
        last = now;
        if (now - began >= *watch_ns) {
            *watch_began = began;
            return false;
        }
    }
}

uint32_t
halved_watch(uint32_t watch_ns)
{
    return watch_ns / 2 < watch_least_ns ? watch_least_ns : watch_ns / 2;
}

/* A write whose whole message is sent watches the page for the reader to
 * take it: true once it has. */
bool
watch_for_reader(pipe_end *end, io_slot *slot, uint64_t taken_word)
{
    std::atomic<uint64_t> &word = end->shared->decided[write_direction(end)];
    if (word.load(std::memory_order_acquire) == taken_word) {
        return true;
    }
    return watch_worth_it() && watch_page(slot, &end->watch_ns, &end->watch_began, [&] {
               return word.load(std::memory_order_acquire) == taken_word;
           });
}

/* A read that knows its socket to be empty watches the page, as a writer
 * does, for the writer to begin its next message (or for the connection to
 * change): true when it did, and the read then tries its socket at once
 * instead of waiting in poll, which would cost a sleep and a wake-up.
 * Outside the lock, once watch_worth_it has said yes; expected is the begun
 * word that means nothing new. */
bool
watch_for_writer(pipe_end *end, io_slot *slot, uint64_t expected)
{
    std::atomic<uint64_t> &word = end->shared->begun[read_direction(end)];
    bool client = !end->server;
    return watch_page(slot, &end->read_watch_ns, &end->read_watch_began, [&] {
        return word.load(std::memory_order_acquire) != expected ||
               (client &&
                end->shared->generation.load(std::memory_order_relaxed) != end->generation);
    });
}

/* A watch that ran out has seen what it watched for come, after it: what
 * came soon after would have been seen by a full watch, which the next one
 * gets; a peer slower than that halves the watch, so that one that takes
 * its time costs little spinning. */
void
learn_pace(uint32_t *watch_ns, uint64_t *watch_began)
{
    if (*watch_began == 0) {
        return;
    }
    *watch_ns = now_ns() - *watch_began <= watch_most_ns ? watch_most_ns : halved_watch(*watch_ns);
    *watch_began = 0;
}

/* A read whose watch ran out has seen its socket become readable. */
void
learn_writer_pace(pipe_end *end)
{
    learn_pace(&end->read_watch_ns, &end->read_watch_began);
}

/* A write whose watch ran out sees its message taken. */
void
learn_reader_pace(pipe_end *end)
{
    learn_pace(&end->watch_ns, &end->watch_began);
}

/* A write whose connection ended (the reader gone, or a disconnect) had in
 * fact completed when the page shows that the reader took its message
 * first: then everything sent has been taken. */
bool
taken_before_the_end(pipe_end *end, io_slot *slot)
{
    if (!slot->sent || end->shared->decided[write_direction(end)].load() !=
                           message_tag(end->generation, slot->number, false)) {
        return false;
    }
    end->write_taken = end->write_declared;
    return true;
}

/* The whole message is sent and its write waits for the reader to take it:
 * true when the page shows that it has. Otherwise the writer says on the
 * page that it sleeps for it and looks once more; false then means that it
 * sleeps on the page's word until the reader takes the tag and wakes it. */
bool
reader_took_it(pipe_end *end, io_slot *slot)
{
    int direction = write_direction(end);
    uint64_t taken_word = message_tag(end->generation, slot->number, false);
    if (!watch_for_reader(end, slot, taken_word)) {
        end->shared->sleeping[direction].store(message_tag(end->generation, slot->number, true));
        end->announced = true;
        if (end->shared->decided[direction].load() != taken_word ||
            !withdraw_sleeper(end, slot->number)) {
            return false;
        }
    }
    /* Every message up to this one has been taken. */
    end->write_taken = end->write_declared;
    return true;
}

/* A write whose message waits for its reader, once its sleep on the page
 * ended (the reader woke it, or the sleep's time ran out): step_done when
 * the reader took the message (ERROR_SUCCESS) or is gone; step_wait with
 * *events 0 to sleep on the page again, or POLLIN to wait for the socket's
 * end when the tag was taken away by the reader's close. The sleeping word
 * is looked at before the decided one: a reader takes the tag only after
 * it has decided. */
step_result
await_reader(pipe_end *end, io_slot *slot, int fd, DWORD *code, short *events)
{
    int direction = write_direction(end);
    uint64_t tag = message_tag(end->generation, slot->number, true);
    bool asleep = end->announced && end->shared->sleeping[direction].load() == tag;
    bool looked = slot->looked;
    slot->looked = true;
    if (end->shared->decided[direction].load() ==
        message_tag(end->generation, slot->number, false)) {
        /* A wake-up the reader still sends then finds nobody. */
        withdraw_sleeper(end, slot->number);
        learn_reader_pace(end);
        end->write_taken = end->write_declared;
        *code = ERROR_SUCCESS;
        return step_done;
    }
    if (asleep && !looked) {
        /* The first look since the message was sent, before any sleep: an
         * overlapped write that went pending comes back here at once. Each
         * later look, after a sleep or in a caller's poll of the write,
         * also asks the socket. */
        *events = 0;
        return step_wait;
    }
    if (reader_gone(fd)) {
        withdraw_sleeper(end, slot->number);
        end->watch_began = 0;
        /* The reader may have taken it and then left. */
        *code = taken_before_the_end(end, slot) ? ERROR_SUCCESS : gone_code(end, ERROR_BROKEN_PIPE);
        return step_done;
    }
    *events = asleep ? 0 : POLLIN;
    return step_wait;
}

/* Sleeps on the page's word for the reader to take the tag of the write's
 * message, for at most the given milliseconds and at most sleep_ms: a
 * reader whose process was killed wakes nobody, so the writer looks at its
 * socket that often. */
void
sleep_for_reader(pipe_end *end, io_slot *slot, DWORD milliseconds)
{
    const DWORD sleep_ms = 20;
    DWORD ms = milliseconds < sleep_ms ? milliseconds : sleep_ms;
    struct timespec ts = {0, (long)ms * 1000000L};
    uint32_t tag = (uint32_t)message_tag(end->generation, slot->number, true);
    syscall(SYS_futex, futex_half(&end->shared->sleeping[write_direction(end)]), FUTEX_WAIT, tag,
            &ts, nullptr, 0);
}

/* Sends the message, then, unless the unread bytes fit in the quota,
 * waits for the reader to have taken enough of them, as Windows does. */
step_result
write_step(pipe_end *end, io_slot *slot, int fd, DWORD *code, short *events)
{
    if (!end->server && end->shared->generation.load() != end->generation) {
        /* Disconnected. A message the server took before that was
         * delivered: its write had completed, as on Windows. */
        *code = taken_before_the_end(end, slot) ? ERROR_SUCCESS : ERROR_PIPE_NOT_CONNECTED;
        return step_done;
    }
    for (;;) {
        packet_header header = {0};
        uint32_t part;
        bool closing_packet = end->write_broken;
        if (slot->sent) {
            if (end->write_declared - end->write_taken <= end->write_quota) {
                *code = ERROR_SUCCESS;
                return step_done;
            }
            return await_reader(end, slot, fd, code, events);
        }
        if (closing_packet) {
            part = 0;
            header.flags = packet_aborted;
        } else {
            if (!slot->numbered) {
                /* Once per write: a first packet that found no room is sent
                 * again under the same number. */
                slot->number = end->write_messages++;
                slot->numbered = true;
            }
            part = slot->size - slot->done;
            if (part > fragment_size) {
                part = fragment_size;
            }
            if (slot->done + part < slot->size) {
                header.flags = packet_more;
            } else if (end->write_declared + slot->size - end->write_taken > end->write_quota) {
                header.flags = packet_ack_wanted;
            }
        }
        struct iovec parts[2] = {{&header, sizeof(header)},
                                 {(void *)(slot->buffer + slot->done), part}};
        struct msghdr message;
        memset(&message, 0, sizeof(message));
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        W32_HOOK_POINT("pipe:send");
        ssize_t sent = sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *events = POLLOUT;
            return step_wait;
        }
        if (sent < 0) {
            int err = errno;
            *code = err == EPIPE || err == ECONNRESET || err == ENOTCONN
                        ? gone_code(end, ERROR_NO_DATA)
                        : error_from_errno(err, ERROR_WRITE_FAULT);
            return step_done;
        }
        if (closing_packet) {
            end->write_broken = false;
            continue;
        }
        if (!slot->started) {
            /* After the packet, so that a reader that sees the count finds
             * the packet in its socket. */
            end->shared->begun[write_direction(end)].store(
                message_tag(end->generation, slot->number + 1, false), std::memory_order_release);
        }
        slot->started = true;
        slot->done += part;
        if (slot->done == slot->size) {
            slot->sent = true;
            end->write_declared += slot->size;
            if ((header.flags & packet_ack_wanted) != 0) {
                if (reader_took_it(end, slot)) {
                    *code = ERROR_SUCCESS;
                    return step_done;
                }
                *events = 0;
                return step_wait;
            }
        }
    }
}

/* ---- Running operations ---- */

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
    } else if (slot == &end->slots[slot_write] && slot->sent &&
               (!end->server || end->state == state_connected)) {
        /* Sent, and waiting for the reader: gone from the pipe unless the
         * reader took it first, when the write has in fact succeeded. (A
         * disconnect took everything with the connection: nothing to
         * decide, and its generation is no longer this one.) */
        withdraw_sleeper(end, slot->number);
        if (decide(end, end->server, slot->number, true)) {
            end->write_declared -= slot->size;
        } else {
            code = ERROR_SUCCESS;
            end->write_taken = end->write_declared;
        }
    }
    finish_locked(end, slot, code, event, overlapped);
}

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

/* A handle for a new end once it is set up (error ERROR_SUCCESS); otherwise
 * the end is released and the error reported. A failed handle_alloc releases
 * the end itself: it is destroyed, its files with it. */
HANDLE
end_handle(pipe_end *end, DWORD error)
{
    HANDLE handle;
    if (error != ERROR_SUCCESS) {
        object_release(&end->header);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    handle = handle_alloc(&end->header);
    if (handle == NULL) {
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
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

using namespace w32;
using namespace w32::pipes;

/* PIPE_ACCESS_DUPLEX with FILE_FLAG_OVERLAPPED and FILE_FLAG_WRITE_THROUGH
 * (which means nothing locally); PIPE_TYPE_MESSAGE, either read mode,
 * PIPE_WAIT; PIPE_UNLIMITED_INSTANCES. The buffer sizes are the quotas of
 * the two directions (see the top of this file); beyond about 200 KiB
 * unread a write waits whatever its quota. The time-out is for
 * WaitNamedPipe, which the subset lacks. Security attributes: the default
 * only (the owner alone may open the instance). */
HANDLE WINAPI
CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                 DWORD outBufferSize, DWORD inBufferSize, DWORD, LPSECURITY_ATTRIBUTES attributes)
{
    W32_HOOK(CreateNamedPipeA);
    const DWORD known_open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH;
    parsed_name parsed;
    pipe_end *end = nullptr;
    const char *folder;
    DWORD error;

    if ((openMode & ~known_open) != 0 || (openMode & PIPE_ACCESS_DUPLEX) != PIPE_ACCESS_DUPLEX ||
        (pipeMode & ~(PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE)) != 0 ||
        (pipeMode & PIPE_TYPE_MESSAGE) == 0 || maxInstances != PIPE_UNLIMITED_INSTANCES ||
        (attributes != nullptr &&
         (attributes->lpSecurityDescriptor != nullptr || attributes->bInheritHandle))) {
        debug_log(__FILE__, __LINE__, "CreateNamedPipeA mode", EINVAL, name);
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    error = parse_pipe_path(name, &parsed);
    if (error != ERROR_SUCCESS) {
        /* A server is always local; other forms are not pipe names. */
        SetLastError(error == ERROR_NOT_SUPPORTED || error == ERROR_BAD_NETPATH ? ERROR_INVALID_NAME
                                                                                : error);
        return INVALID_HANDLE_VALUE;
    }
    folder = runtime_dir();
    if (folder == nullptr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    end = new_end(true, (openMode & FILE_FLAG_OVERLAPPED) != 0, &error);
    if (end == nullptr) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    end->message_read = (pipeMode & PIPE_READMODE_MESSAGE) != 0;
    end->can_read = end->can_write = true;
    end->state = state_listening;
    end->write_quota = outBufferSize;
    snprintf(end->prefix, sizeof(end->prefix), "%s", parsed.prefix);
    scan_instances(folder, &parsed, nullptr, true);
    map_queue(folder, &parsed, true, &end->queue_fd, &end->queue);
    error = publish_instance(end, folder, &parsed, inBufferSize, outBufferSize);
    if (error == ERROR_SUCCESS) {
        queue_push(end->queue_fd, end->queue, end->base, end->shared->listening_since.load());
    }
    return end_handle(end, error);
}

/* Pipe paths only: GENERIC_READ and/or GENERIC_WRITE, OPEN_EXISTING,
 * FILE_FLAG_OVERLAPPED, FILE_FLAG_WRITE_THROUGH, FILE_ATTRIBUTE_NORMAL. The
 * end starts in byte read mode, as on Windows. */
HANDLE WINAPI
CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES attributes, DWORD creation,
            DWORD flagsAndAttributes, HANDLE templateFile)
{
    W32_HOOK(CreateFileA);
    const DWORD known_flags =
        FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL;
    parsed_name parsed;
    pipe_end *end;
    const char *folder;
    DWORD error;

    error = parse_pipe_path(name, &parsed);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if ((access & ~(GENERIC_READ | GENERIC_WRITE)) != 0 || access == 0 ||
        creation != OPEN_EXISTING || (flagsAndAttributes & ~known_flags) != 0 ||
        templateFile != nullptr ||
        (attributes != nullptr &&
         (attributes->lpSecurityDescriptor != nullptr || attributes->bInheritHandle))) {
        debug_log(__FILE__, __LINE__, "CreateFileA flags", EINVAL, name);
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    folder = runtime_dir();
    if (folder == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    end = new_end(false, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0, &error);
    if (end == nullptr) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    end->can_read = (access & GENERIC_READ) != 0;
    end->can_write = (access & GENERIC_WRITE) != 0;
    end->state = state_connected;
    /* Windows reports ERROR_PIPE_BUSY, not ERROR_FILE_NOT_FOUND, when
     * instances exist but every one is taken. */
    error = join_from_queue(folder, &parsed, end);
    if (error == ERROR_FILE_NOT_FOUND) {
        error = scan_instances(folder, &parsed, end, false);
    }
    return end_handle(end, error);
}

/* Blocking or overlapped. A client that came first: FALSE with
 * ERROR_PIPE_CONNECTED; one that came and left: ERROR_NO_DATA. After
 * DisconnectNamedPipe the instance listens again. */
BOOL WINAPI
ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped)
{
    W32_HOOK(ConnectNamedPipe);
    pipe_end *end = get_end(pipe);
    BOOL ok = FALSE;
    DWORD error = ERROR_SUCCESS;

    if (end == nullptr || !end->server) {
        SetLastError(end == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_FUNCTION);
        object_release(end == nullptr ? nullptr : &end->header);
        return FALSE;
    }
    if (end->overlapped_mode && overlapped == nullptr) {
        error = ERROR_INVALID_PARAMETER;
        goto done;
    }
    pthread_mutex_lock(&end->lock);
    if (end->state == state_disconnected) {
        /* Listens again under the same files, for the next generation's
         * client. */
        error = listen_socket(end->folder, end->base, &end->listener);
        if (error == ERROR_SUCCESS) {
            began_listening(end);
            end->state = state_listening;
        }
    }
    if (error == ERROR_SUCCESS) {
        accept_waiting_client(end);
    }
    if (end->state == state_connected) {
        struct pollfd peer = {end->sock, POLLRDHUP, 0};
        error = poll(&peer, 1, 0) == 1 && (peer.revents & (POLLRDHUP | POLLHUP)) != 0
                    ? ERROR_NO_DATA
                    : ERROR_PIPE_CONNECTED;
    }
    pthread_mutex_unlock(&end->lock);
    if (error == ERROR_SUCCESS) {
        ok = start_operation(end, slot_connect, nullptr, 0, nullptr, overlapped);
        object_release(&end->header);
        return ok;
    }
done:
    object_release(&end->header);
    SetLastError(error);
    return ok;
}

/* Ends the connection: the client's next operation fails with
 * ERROR_PIPE_NOT_CONNECTED and what it has not read is lost, as on Windows. */
BOOL WINAPI
DisconnectNamedPipe(HANDLE pipe)
{
    W32_HOOK(DisconnectNamedPipe);
    pipe_end *end = get_end(pipe);
    HANDLE events[slot_count];
    OVERLAPPED *blocks[slot_count];
    DWORD error = ERROR_SUCCESS;

    if (end == nullptr || !end->server) {
        SetLastError(end == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_FUNCTION);
        object_release(end == nullptr ? nullptr : &end->header);
        return FALSE;
    }
    pthread_mutex_lock(&end->lock);
    accept_waiting_client(end);
    for (int i = 0; i < slot_count; i++) {
        events[i] = nullptr;
    }
    if (end->state == state_listening) {
        error = ERROR_PIPE_LISTENING;
    } else if (end->state == state_disconnected) {
        error = ERROR_PIPE_NOT_CONNECTED;
    } else {
        uint32_t ended = end->generation;
        end->generation++;
        end->shared->generation.store(end->generation);
        shutdown(end->sock, SHUT_RDWR);
        retire_fd(end, &end->sock);
        if (end->pair_sock >= 0) {
            shutdown(end->pair_sock, SHUT_RDWR);
            retire_fd(end, &end->pair_sock);
        }
        /* Writers of the ended connection sleeping on the page, the
         * client's and this end's, see the new generation. */
        wake_sleeper(end, 0, ended);
        wake_sleeper(end, 1, ended);
        end->state = state_disconnected;
        end->reset_read = end->reset_write = true;
        for (int i = slot_read; i <= slot_write; i++) {
            if (end->slots[i].busy) {
                cancel_slot_locked(end, &end->slots[i], ERROR_PIPE_NOT_CONNECTED, &events[i],
                                   &blocks[i]);
            }
        }
    }
    pthread_mutex_unlock(&end->lock);
    for (int i = 0; i < slot_count; i++) {
        signal_completion(events[i], blocks[i]);
    }
    object_release(&end->header);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

/* mode: PIPE_READMODE_MESSAGE or PIPE_READMODE_BYTE, with PIPE_WAIT. The
 * collection count and time-out belong to remote byte pipes: not
 * supported. */
BOOL WINAPI
SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount,
                        LPDWORD collectDataTimeout)
{
    W32_HOOK(SetNamedPipeHandleState);
    pipe_end *end = get_end(pipe);
    DWORD error = ERROR_SUCCESS;
    if (end == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (maxCollectionCount != nullptr || collectDataTimeout != nullptr ||
        (mode != nullptr && (*mode & ~PIPE_READMODE_MESSAGE) != 0)) {
        error = mode != nullptr && (*mode & ~(PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) != 0
                    ? ERROR_INVALID_PARAMETER
                    : ERROR_NOT_SUPPORTED;
    } else if (mode != nullptr) {
        pthread_mutex_lock(&end->lock);
        end->message_read = (*mode & PIPE_READMODE_MESSAGE) != 0;
        pthread_mutex_unlock(&end->lock);
    }
    object_release(&end->header);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

/* One message, or its first part with ERROR_MORE_DATA and the rest at the
 * next read (message read mode); or as much as is there (byte read mode).
 * Overlapped: ends at once (the count is set only on full success, as on
 * Windows) or reports ERROR_IO_PENDING. */
BOOL WINAPI
ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    W32_HOOK(ReadFile);
    pipe_end *end = get_end(file);
    BOOL ok;
    if (end == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((buffer == nullptr && bytesToRead > 0) || (overlapped == nullptr && bytesRead == nullptr) ||
        (end->overlapped_mode && overlapped == nullptr) || !end->can_read) {
        object_release(&end->header);
        SetLastError(end->can_read ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ok = start_operation(end, slot_read, (uint8_t *)buffer, bytesToRead, bytesRead, overlapped);
    object_release(&end->header);
    return ok;
}

/* One message of exactly the bytes given, 0 included. Completes once the
 * unread bytes fit in the direction's quota: with quota 0, once the reader
 * has taken the whole message. */
BOOL WINAPI
WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
          LPOVERLAPPED overlapped)
{
    W32_HOOK(WriteFile);
    pipe_end *end = get_end(file);
    BOOL ok;
    if (end == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((buffer == nullptr && bytesToWrite > 0) ||
        (overlapped == nullptr && bytesWritten == nullptr) ||
        (end->overlapped_mode && overlapped == nullptr) || !end->can_write) {
        object_release(&end->header);
        SetLastError(end->can_write ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ok =
        start_operation(end, slot_write, (uint8_t *)buffer, bytesToWrite, bytesWritten, overlapped);
    object_release(&end->header);
    return ok;
}
