/*
 * Named pipes. Each instance is a listening AF_UNIX SOCK_SEQPACKET socket in
 * the per-user runtime folder, beside a lock file whose byte locks say that
 * the instance lives and which client holds it, and whose mapped page says
 * when the server disconnected its client. Layout: names and files, the
 * pipe end object, the transfer steps, the operation runner and the
 * drivers, then the Win32 functions.
 */
#include "internal.h"
#include "testhook.h"

#include <ctype.h>
#include <stddef.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace w32 {

namespace {

/* ---- Names and files ---- */

const size_t name_max = 256;               /* characters of a pipe name, as on Windows */
const uint32_t shared_magic = 0x50495045u; /* "PIPE": the lock file is complete */
const off_t live_byte = 0;                 /* write-locked by the server while it lives */
const off_t claim_base = 16;               /* claim_base + generation: the joined client's */
const size_t shared_size = 4096;
/* A message travels in packets of at most this payload; SEQPACKET keeps each
 * packet whole, and a header word says whether more of the message follows. */
const uint32_t fragment_size = 65536;
const uint32_t packet_more = 1u;

/* The mapped page of an instance's lock file. */
struct instance_shared {
    uint32_t magic;                   /* written by the server before it publishes */
    std::atomic<uint32_t> generation; /* bumped by the server at each disconnect */
    /* CLOCK_MONOTONIC nanoseconds at which the instance began to listen:
     * a client joins the free instance that has listened longest, as on
     * Windows. */
    std::atomic<uint64_t> listening_since;
    char name[name_max + 1]; /* the lower-cased pipe name; set before publishing */
};
static_assert(sizeof(instance_shared) <= shared_size, "shared page");

struct parsed_name {
    char name[name_max + 1]; /* lower-cased */
    char prefix[64];         /* "pipe-<hash>-": every file of this name starts so */
};

/* FNV-1a over the lower-cased name; collisions are told apart by the name
 * in the lock file. */
uint64_t
name_hash(const char *name)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (; *name != '\0'; name++) {
        hash = (hash ^ (unsigned char)*name) * 0x100000001b3ull;
    }
    return hash;
}

bool
is_this_machine(const char *server, size_t length)
{
    char own[256];
    DWORD size = sizeof(own);
    if (length == 1 && server[0] == '.') {
        return true;
    }
    if (GetComputerNameA(own, &size) && strlen(own) == length &&
        strncasecmp(own, server, length) == 0) {
        return true;
    }
    if (gethostname(own, sizeof(own)) == 0) {
        own[sizeof(own) - 1] = '\0';
        if (strlen(own) == length && strncasecmp(own, server, length) == 0) {
            return true;
        }
    }
    return false;
}

/* "\\server\pipe\name" with the local server: ERROR_SUCCESS. Another path
 * form: ERROR_NOT_SUPPORTED (this layer opens pipes only); another server:
 * ERROR_BAD_NETPATH, as for a machine that cannot be reached, decided
 * without any traffic. */
DWORD
parse_pipe_path(const char *path, parsed_name *out)
{
    const char *server, *slash, *name;
    size_t length;
    if (path == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (path[0] != '\\' || path[1] != '\\') {
        return ERROR_NOT_SUPPORTED;
    }
    server = path + 2;
    slash = strchr(server, '\\');
    if (slash == nullptr || slash == server) {
        return ERROR_BAD_PATHNAME;
    }
    if (strncasecmp(slash + 1, "pipe\\", 5) != 0) {
        return is_this_machine(server, (size_t)(slash - server)) ? ERROR_NOT_SUPPORTED
                                                                 : ERROR_BAD_NETPATH;
    }
    if (!is_this_machine(server, (size_t)(slash - server))) {
        return ERROR_BAD_NETPATH;
    }
    name = slash + 6;
    length = strlen(name);
    if (length == 0 || length > name_max) {
        return ERROR_INVALID_NAME;
    }
    for (size_t i = 0; i <= length; i++) {
        out->name[i] = (char)tolower((unsigned char)name[i]);
    }
    snprintf(out->prefix, sizeof(out->prefix), "pipe-%016llx-",
             (unsigned long long)name_hash(out->name));
    return ERROR_SUCCESS;
}

uint64_t
now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/* folder/file into buffer; false when it does not fit. */
bool
join_path(char *buffer, size_t size, const char *folder, const char *file, const char *suffix)
{
    int n = snprintf(buffer, size, "%s/%s%s", folder, file, suffix);
    return n > 0 && (size_t)n < size;
}

/* The address of a socket file. A path too long for sun_path is reached
 * through the folder's descriptor in /proc/self/fd, which *folder_fd then
 * holds until the caller closes it. */
bool
socket_address(struct sockaddr_un *address, const char *folder, const char *file, int *folder_fd)
{
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    *folder_fd = -1;
    if (join_path(address->sun_path, sizeof(address->sun_path), folder, file, "")) {
        return true;
    }
    *folder_fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*folder_fd < 0) {
        return false;
    }
    int n = snprintf(address->sun_path, sizeof(address->sun_path), "/proc/self/fd/%d/%s",
                     *folder_fd, file);
    return n > 0 && (size_t)n < sizeof(address->sun_path);
}

/* A byte lock of an open file description (freed by the kernel when the
 * last descriptor closes, the process's death included). */
bool
lock_byte(int fd, off_t byte, short type)
{
    struct flock lock;
    memset(&lock, 0, sizeof(lock));
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

/* True when nobody holds the instance's live lock (its server is gone). */
bool
instance_dead(int fd)
{
    struct flock lock;
    memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = live_byte;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
}

/* "pipe-<hash>-<id>" from a lock or temporary file name; false for others. */
bool
instance_base(const char *entry, char *base, size_t size, bool *is_temp)
{
    size_t length = strlen(entry);
    if (strncmp(entry, "pipe-", 5) != 0 || length < 5 + 5 || length >= size + 5) {
        return false;
    }
    if (strcmp(entry + length - 5, ".lock") == 0) {
        *is_temp = false;
    } else if (strcmp(entry + length - 4, ".tmp") == 0) {
        *is_temp = true;
        length += 1;
    } else {
        return false;
    }
    memcpy(base, entry, length - 5);
    base[length - 5] = '\0';
    return true;
}

/* Removes the files of an instance whose server is gone: a server holds the
 * live lock from its first moment on. A published lock file whose live lock
 * is free is dead for good, and is cleared without taking that lock, since
 * a joiner that saw it held would take the dead instance for a live, busy
 * one. A temporary file may be one whose creator has not locked it yet, so
 * the sweeper takes the lock first (the creator then gives that file up). */
void
clear_if_stale(const char *folder, const char *entry, const char *base, bool is_temp)
{
    char path[PATH_MAX];
    int fd;
    if (!join_path(path, sizeof(path), folder, entry, "")) {
        return;
    }
    fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    if (instance_dead(fd) && (!is_temp || lock_byte(fd, live_byte, F_WRLCK))) {
        if (join_path(path, sizeof(path), folder, base, ".sock")) {
            unlink(path);
        }
        if (join_path(path, sizeof(path), folder, entry, "")) {
            unlink(path);
        }
    }
    close(fd);
}

/* ---- The pipe end ---- */

enum server_state { state_listening, state_connected, state_disconnected };
enum slot_kind { slot_read, slot_write, slot_connect, slot_count };
enum step_result { step_done, step_wait };

/* One operation of a kind at a time; its fields are under the end's lock
 * except the transfer progress, which only the thread driving it touches. */
struct io_slot {
    bool busy;    /* an operation holds the slot */
    bool driving; /* a thread runs its steps or waits in poll for it */
    bool cancelled;
    DWORD cancel_code;
    uint32_t serial;        /* tells operations of the slot apart */
    OVERLAPPED *overlapped; /* the caller's block; null for a blocking call */
    HANDLE event;
    pthread_t thread; /* the issuing thread, for CancelIo; no system call to learn */
    DWORD result;     /* a blocking call's outcome */
    DWORD count;
    uint8_t *buffer; /* the caller's, valid until completion */
    DWORD size;
    DWORD done;   /* bytes moved so far */
    bool started; /* a write has sent its first packet */
    /* What the last attempt found missing when it had to leave at once: the
     * next run waits for it before trying again, which saves a transfer
     * that would fail the same way. */
    short pending_events;
    int wake; /* eventfd: written to end the driver's poll */
};

struct pipe_end {
    object header;
    pthread_mutex_t lock;
    pthread_cond_t changed; /* a slot's driver left or an operation ended */
    bool server;
    bool overlapped_mode; /* FILE_FLAG_OVERLAPPED */
    bool message_read;    /* PIPE_READMODE_MESSAGE */
    bool can_read, can_write;
    bool closed;             /* its handle is closed */
    server_state state;      /* server only */
    int sock;                /* the connection; -1 when none */
    int listener;            /* server only: while listening */
    int lock_fd;             /* the instance's lock file */
    instance_shared *shared; /* its mapped page */
    uint32_t generation;     /* the client's at its join; the server's current */
    int users;               /* threads using the descriptors outside the lock */
    int retired[8];          /* descriptors to close once users is 0 */
    int retired_count;
    char folder[PATH_MAX]; /* server only: where its files are */
    char base[96];         /* server only: "pipe-<hash>-<id>" */
    /* The unread rest of a message: read steps only. */
    uint8_t *spill;
    uint32_t spill_offset, spill_length;
    bool message_open; /* more packets of the current message follow */
    bool write_broken; /* a write was cut inside a message; its end is owed */
    /* A new connection: the read and write state start afresh, applied
     * under the lock by the next step of each (never under a running one). */
    bool reset_read, reset_write;
    io_slot slots[slot_count];
};

void pipe_destroy(object *obj);
void pipe_close_handle(object *obj);
struct pipe_end;
void unlink_instance(pipe_end *end);
const object_ops pipe_ops = {"pipe", pipe_destroy, nullptr, pipe_close_handle};

void
close_fd(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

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

pipe_end *
new_end(bool server, bool overlapped_mode)
{
    pipe_end *end = new (std::nothrow) pipe_end();
    pthread_condattr_t attr;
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
    end->sock = end->listener = end->lock_fd = -1;
    for (auto &slot : end->slots) {
        slot.wake = -1;
    }
    end->spill = (uint8_t *)malloc(fragment_size);
    for (auto &slot : end->slots) {
        slot.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (slot.wake < 0) {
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

/* Removes the server's files: the socket first, so that a lock file never
 * outlives its socket unless its server died (then it is stale). */
void
unlink_instance(pipe_end *end)
{
    char path[PATH_MAX];
    if (end->base[0] == '\0') {
        return;
    }
    if (join_path(path, sizeof(path), end->folder, end->base, ".sock")) {
        unlink(path);
    }
    if (join_path(path, sizeof(path), end->folder, end->base, ".lock")) {
        unlink(path);
    }
    end->base[0] = '\0';
}

/* A listening socket bound to the instance's socket file. */
DWORD
listen_socket(const char *folder, const char *base, int *out)
{
    struct sockaddr_un address;
    char file[128];
    int folder_fd = -1, fd = -1;
    DWORD error = ERROR_SUCCESS;
    snprintf(file, sizeof(file), "%s.sock", base);
    if (!socket_address(&address, folder, file, &folder_fd)) {
        error = ERROR_FILENAME_EXCED_RANGE;
        goto done;
    }
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = error_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
        W32_DEBUG_ERRNO("socket", errno, base);
        goto done;
    }
    unlink(address.sun_path);
    /* A backlog of 0 keeps at most one client waiting to be accepted. */
    if (bind(fd, (struct sockaddr *)&address, sizeof(address)) != 0 || listen(fd, 0) != 0) {
        error = error_from_errno(errno, ERROR_ACCESS_DENIED);
        W32_DEBUG_ERRNO("bind/listen", errno, base);
        close_fd(&fd);
    }
done:
    close_fd(&folder_fd);
    *out = fd;
    return error;
}

uid_t
peer_uid(int fd)
{
    struct ucred credentials;
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return (uid_t)-1;
    }
    return credentials.uid;
}

/* Takes a waiting client of a listening server. The listener is shut for
 * new connections first, so nobody can slip in between the accept and its
 * close. Lock held. */
void
accept_waiting_client(pipe_end *end)
{
    struct pollfd waiting = {end->listener, POLLIN, 0};
    int fd;
    if (end->state != state_listening || end->listener < 0 || poll(&waiting, 1, 0) != 1) {
        return;
    }
    shutdown(end->listener, SHUT_RD);
    fd = accept4(end->listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    retire_fd(end, &end->listener);
    if (fd >= 0 && peer_uid(fd) != geteuid()) {
        /* The folder is the user's own; only another user's root could get
         * here. Such a client is dropped and the instance listens on. */
        close_fd(&fd);
    }
    if (fd < 0) {
        if (listen_socket(end->folder, end->base, &end->listener) == ERROR_SUCCESS) {
            end->shared->listening_since.store(now_ns());
        }
        return;
    }
    end->sock = fd;
    end->state = state_connected;
    end->reset_read = end->reset_write = true;
}

/* ---- Transfer steps: non-blocking, outside the lock ---- */

struct packet_header {
    uint32_t flags; /* packet_more while more packets of the message follow */
};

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

/* Finishes a read as message or byte mode wants: full buffer with more of
 * the message left is ERROR_MORE_DATA in message mode. */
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
        memcpy(slot->buffer + slot->done, end->spill + end->spill_offset, take);
        slot->done += take;
        end->spill_offset += take;
        end->spill_length -= take;
        if (end->spill_length > 0 || (end->message_open && slot->done == slot->size)) {
            *code = end->message_read ? ERROR_MORE_DATA : ERROR_SUCCESS;
            return step_done;
        }
        if (!end->message_open) {
            *code = ERROR_SUCCESS;
            if (end->message_read || slot->done == slot->size) {
                return step_done;
            }
        }
    }
    for (;;) {
        packet_header header;
        struct iovec parts[3] = {{&header, sizeof(header)},
                                 {slot->buffer + slot->done, slot->size - slot->done},
                                 {end->spill, fragment_size}};
        struct msghdr message;
        memset(&message, 0, sizeof(message));
        message.msg_iov = parts;
        message.msg_iovlen = 3;
        ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT);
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
        uint32_t payload = (uint32_t)got - (uint32_t)sizeof(header);
        uint32_t room = slot->size - slot->done;
        uint32_t placed = payload < room ? payload : room;
        slot->done += placed;
        end->spill_offset = 0;
        end->spill_length = payload - placed;
        end->message_open = (header.flags & packet_more) != 0;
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

step_result
write_step(pipe_end *end, io_slot *slot, int fd, DWORD *code, short *events)
{
    if (!end->server && end->shared->generation.load() != end->generation) {
        *code = ERROR_PIPE_NOT_CONNECTED;
        return step_done;
    }
    for (;;) {
        packet_header header = {0};
        uint32_t part;
        bool closing_packet = end->write_broken;
        if (closing_packet) {
            part = 0;
        } else {
            if (slot->started && slot->done == slot->size) {
                *code = ERROR_SUCCESS;
                return step_done;
            }
            part = slot->size - slot->done;
            if (part > fragment_size) {
                part = fragment_size;
            }
            header.flags = slot->done + part < slot->size ? packet_more : 0;
        }
        struct iovec parts[2] = {{&header, sizeof(header)},
                                 {(void *)(slot->buffer + slot->done), part}};
        struct msghdr message;
        memset(&message, 0, sizeof(message));
        message.msg_iov = parts;
        message.msg_iovlen = 2;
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
        slot->started = true;
        slot->done += part;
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
        slot->cancelled = true;
        slot->cancel_code = code;
        ssize_t written = write(slot->wake, &one, sizeof(one));
        (void)written;
        return;
    }
    if (slot == &end->slots[slot_write] && slot->started && slot->done < slot->size) {
        end->write_broken = true;
    }
    finish_locked(end, slot, code, event, overlapped);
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
                fd = end->listener;
                events = POLLIN;
            }
        } else if (end->server && end->state != state_connected) {
            code = end->state == state_listening ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED;
            step = step_done;
        } else {
            if (kind == slot_read && end->reset_read) {
                end->spill_length = 0;
                end->message_open = false;
                end->reset_read = false;
            }
            if (kind == slot_write && end->reset_write) {
                end->write_broken = false;
                end->reset_write = false;
            }
            fd = end->sock;
            if (slot->pending_events != 0 && remaining_until(deadline) != 0) {
                /* The attempt that just failed stands for this one. */
                events = slot->pending_events;
            } else {
                slot->driving = true;
                end->users++;
                pthread_mutex_unlock(&end->lock);
                step = kind == slot_read ? read_step(end, slot, fd, &code, &events)
                                         : write_step(end, slot, fd, &code, &events);
                pthread_mutex_lock(&end->lock);
                release_users_locked(end);
                slot->driving = false;
                if (step == step_wait && slot->cancelled) {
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
        slot->driving = true;
        end->users++;
        pthread_mutex_unlock(&end->lock);
        struct pollfd fds[2] = {{fd, events, 0}, {slot->wake, POLLIN, 0}};
        int timeout = left == INFINITE ? -1 : (int)(left > 0x7fffffffu ? 0x7fffffffu : left);
        if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN) != 0) {
            uint64_t drained;
            ssize_t got = read(slot->wake, &drained, sizeof(drained));
            (void)got;
        }
        pthread_mutex_lock(&end->lock);
        release_users_locked(end);
        slot->driving = false;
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
    slot->pending_events = 0;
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
    /* The peer sees the end at once, even while a thread of ours still
     * holds a reference on the way out. */
    if (end->sock >= 0) {
        shutdown(end->sock, SHUT_RDWR);
    }
    if (end->listener >= 0) {
        shutdown(end->listener, SHUT_RDWR);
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

/* ---- Joining an instance ---- */

/* Tries the instance of one lock file: alive, of this name, not claimed,
 * and listening. ERROR_SUCCESS with the end filled in; ERROR_PIPE_BUSY when
 * it is taken; ERROR_FILE_NOT_FOUND when it is not an instance of the name. */
DWORD
try_join(const char *folder, const char *entry, const char *base, const parsed_name *name,
         pipe_end *end)
{
    char path[PATH_MAX], file[128];
    struct sockaddr_un address;
    int fd = -1, sock = -1, folder_fd = -1;
    instance_shared *shared = nullptr;
    uint32_t generation = 0;
    DWORD error = ERROR_FILE_NOT_FOUND;

    if (!join_path(path, sizeof(path), folder, entry, "")) {
        goto done;
    }
    fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        goto done;
    }
    if (instance_dead(fd)) {
        close_fd(&fd);
        clear_if_stale(folder, entry, base, false);
        goto done;
    }
    shared =
        (instance_shared *)mmap(nullptr, shared_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared == MAP_FAILED) {
        shared = nullptr;
        goto done;
    }
    if (shared->magic != shared_magic || strcmp(shared->name, name->name) != 0) {
        goto done;
    }
    error = ERROR_PIPE_BUSY;
    generation = shared->generation.load();
    if (!lock_byte(fd, claim_base + generation, F_WRLCK)) {
        goto done;
    }
    if (shared->generation.load() != generation) {
        goto done;
    }
    snprintf(file, sizeof(file), "%s.sock", base);
    if (!socket_address(&address, folder, file, &folder_fd)) {
        goto done;
    }
    sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        error = error_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
        goto done;
    }
    /* Refused (not listening), full (a client waits already) or gone: the
     * instance is busy. */
    if (connect(sock, (struct sockaddr *)&address, sizeof(address)) != 0 ||
        peer_uid(sock) != geteuid()) {
        goto done;
    }
    end->sock = sock;
    end->lock_fd = fd;
    end->shared = shared;
    end->generation = generation;
    sock = fd = -1;
    shared = nullptr;
    error = ERROR_SUCCESS;
done:
    close_fd(&folder_fd);
    close_fd(&sock);
    if (shared != nullptr) {
        munmap(shared, shared_size);
    }
    close_fd(&fd);
    return error;
}

/* When the instance of a lock file began to listen; 0 when that cannot be
 * read (the join then tells what the file is). */
uint64_t
listening_stamp(const char *folder, const char *entry)
{
    char path[PATH_MAX];
    uint8_t head[offsetof(instance_shared, name)];
    uint32_t magic;
    uint64_t stamp = 0;
    int fd;
    if (!join_path(path, sizeof(path), folder, entry, "")) {
        return 0;
    }
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return 0;
    }
    if (pread(fd, head, sizeof(head), 0) == (ssize_t)sizeof(head)) {
        memcpy(&magic, head + offsetof(instance_shared, magic), sizeof(magic));
        if (magic == shared_magic) {
            memcpy(&stamp, head + offsetof(instance_shared, listening_since), sizeof(stamp));
        }
    }
    close(fd);
    return stamp;
}

/* Whether instance (stamp, base) comes before (other_stamp, other_base):
 * the one that listened first, the name telling equal stamps apart. */
bool
listened_before(uint64_t stamp, const char *base, uint64_t other_stamp, const char *other_base)
{
    return stamp < other_stamp || (stamp == other_stamp && strcmp(base, other_base) < 0);
}

/* Walks the instances of a name (and clears stale ones of any name when
 * sweep_all). With end non-null, joins the free one that has listened
 * longest: each pass over the folder picks the next instance in that
 * order, until one is joined or none is left. */
DWORD
scan_instances(const char *folder, const parsed_name *name, pipe_end *end, bool sweep_all)
{
    DIR *dir = opendir(folder);
    DWORD result = ERROR_FILE_NOT_FOUND;
    size_t prefix_length = strlen(name->prefix);
    uint64_t tried_stamp = 0;
    char tried_base[96] = "";
    bool first_pass = true;
    if (dir == nullptr) {
        return error_from_errno(errno, ERROR_PATH_NOT_FOUND);
    }
    for (;;) {
        char next_entry[sizeof(((struct dirent *)nullptr)->d_name)];
        char next_base[96];
        uint64_t next_stamp = 0;
        bool found = false;
        rewinddir(dir);
        while (struct dirent *entry = readdir(dir)) {
            char base[96];
            bool is_temp = false;
            if (!instance_base(entry->d_name, base, sizeof(base), &is_temp)) {
                continue;
            }
            bool ours = strncmp(entry->d_name, name->prefix, prefix_length) == 0;
            if (is_temp || !ours || end == nullptr) {
                if (first_pass && (is_temp || ours || sweep_all)) {
                    clear_if_stale(folder, entry->d_name, base, is_temp);
                }
                continue;
            }
            uint64_t stamp = listening_stamp(folder, entry->d_name);
            if ((!first_pass && !listened_before(tried_stamp, tried_base, stamp, base)) ||
                (found && !listened_before(stamp, base, next_stamp, next_base))) {
                continue;
            }
            snprintf(next_entry, sizeof(next_entry), "%s", entry->d_name);
            snprintf(next_base, sizeof(next_base), "%s", base);
            next_stamp = stamp;
            found = true;
        }
        first_pass = false;
        if (!found) {
            break;
        }
        DWORD tried = try_join(folder, next_entry, next_base, name, end);
        if (tried == ERROR_SUCCESS) {
            result = ERROR_SUCCESS;
            break;
        }
        if (tried == ERROR_PIPE_BUSY) {
            result = ERROR_PIPE_BUSY;
        }
        tried_stamp = next_stamp;
        snprintf(tried_base, sizeof(tried_base), "%s", next_base);
    }
    closedir(dir);
    return result;
}

/* Creates the files of a new instance: the lock file under a temporary name
 * (live lock taken at once), its page, the listening socket, then the
 * rename that publishes it. */
DWORD
publish_instance(pipe_end *end, const char *folder, const parsed_name *name)
{
    static std::atomic<uint32_t> counter{0};
    char temp[PATH_MAX], final_path[PATH_MAX];
    DWORD error = ERROR_SUCCESS;
    const int attempts = 8;

    for (int attempt = 0; attempt < attempts; attempt++) {
        uint32_t random = 0;
        if (getrandom(&random, sizeof(random), GRND_NONBLOCK) != (ssize_t)sizeof(random)) {
            random = (uint32_t)now_ms() * 2654435761u;
        }
        snprintf(end->base, sizeof(end->base), "%s%08x%08x%08x", name->prefix, (unsigned)getpid(),
                 (unsigned)counter.fetch_add(1), (unsigned)random);
        snprintf(end->folder, sizeof(end->folder), "%s", folder);
        if (!join_path(temp, sizeof(temp), folder, end->base, ".tmp") ||
            !join_path(final_path, sizeof(final_path), folder, end->base, ".lock")) {
            error = ERROR_FILENAME_EXCED_RANGE;
            break;
        }
        end->lock_fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (end->lock_fd < 0) {
            error = error_from_errno(errno, ERROR_ACCESS_DENIED);
            if (errno == EEXIST) {
                continue;
            }
            break;
        }
        if (!lock_byte(end->lock_fd, live_byte, F_WRLCK)) {
            /* A sweeper took the fresh file for a stale one; it removes it. */
            close_fd(&end->lock_fd);
            continue;
        }
        if (ftruncate(end->lock_fd, shared_size) != 0) {
            error = error_from_errno(errno, ERROR_DISK_FULL);
            unlink(temp);
            close_fd(&end->lock_fd);
            break;
        }
        void *page =
            mmap(nullptr, shared_size, PROT_READ | PROT_WRITE, MAP_SHARED, end->lock_fd, 0);
        if (page == MAP_FAILED) {
            error = error_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
            unlink(temp);
            break;
        }
        end->shared = (instance_shared *)page;
        memcpy(end->shared->name, name->name, strlen(name->name) + 1);
        end->shared->generation.store(0);
        end->shared->listening_since.store(now_ns());
        end->shared->magic = shared_magic;
        error = listen_socket(folder, end->base, &end->listener);
        if (error == ERROR_SUCCESS && rename(temp, final_path) == 0) {
            return ERROR_SUCCESS;
        }
        if (error == ERROR_SUCCESS) {
            error = error_from_errno(errno, ERROR_ACCESS_DENIED);
        }
        unlink_instance(end);
        unlink(temp);
        close_fd(&end->listener);
        munmap(end->shared, shared_size);
        end->shared = nullptr;
        close_fd(&end->lock_fd);
        if (error != ERROR_FILE_NOT_FOUND) {
            break;
        }
    }
    end->base[0] = '\0';
    return error;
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

} // namespace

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

/* PIPE_ACCESS_DUPLEX with FILE_FLAG_OVERLAPPED and FILE_FLAG_WRITE_THROUGH
 * (which means nothing locally); PIPE_TYPE_MESSAGE, either read mode,
 * PIPE_WAIT; PIPE_UNLIMITED_INSTANCES. Buffer sizes are advisory, as on
 * Windows: a write waits once about 200 KiB are unread. The time-out is for
 * WaitNamedPipe, which the subset lacks. Security attributes: the default
 * only (the owner alone may open the instance). */
HANDLE WINAPI
CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD,
                 DWORD, LPSECURITY_ATTRIBUTES attributes)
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
    end = new_end(true, (openMode & FILE_FLAG_OVERLAPPED) != 0);
    if (end == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    end->message_read = (pipeMode & PIPE_READMODE_MESSAGE) != 0;
    end->can_read = end->can_write = true;
    end->state = state_listening;
    scan_instances(folder, &parsed, nullptr, true);
    return end_handle(end, publish_instance(end, folder, &parsed));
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
    end = new_end(false, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
    if (end == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    end->can_read = (access & GENERIC_READ) != 0;
    end->can_write = (access & GENERIC_WRITE) != 0;
    end->state = state_connected;
    /* Windows reports ERROR_PIPE_BUSY, not ERROR_FILE_NOT_FOUND, when
     * instances exist but every one is taken. */
    return end_handle(end, scan_instances(folder, &parsed, end, false));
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
            end->shared->listening_since.store(now_ns());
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
        end->generation++;
        end->shared->generation.store(end->generation);
        shutdown(end->sock, SHUT_RDWR);
        retire_fd(end, &end->sock);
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

/* One message of exactly the bytes given, 0 included. Waits while the
 * peer's buffers are full. */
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
