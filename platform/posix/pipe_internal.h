/*
 * Internals of the named pipes, shared by their sources, each of which
 * calls only those listed above it (the end's ops name the close of a
 * handle, which is the runner's):
 *   pipe_instances.cpp  the instances on disk: names, lock files, the queue
 *                       of free instances, publishing, joining, sweeping
 *                       the dead
 *   pipe_end.cpp        the pipe end object and its lifetime
 *   pipe_watch.cpp      the writer's and reader's watch of the page:
 *                       spinning, pace learning, the futex sleep
 *   pipe_transfer.cpp   the page's words and the read and write steps
 *   pipe_run.cpp        the operation runner and drivers, cancel and close
 *   pipe.cpp            the Win32 functions
 *
 * How a connection works. Each instance is a listening AF_UNIX
 * SOCK_SEQPACKET socket in the per-user runtime folder, beside a lock file
 * whose byte locks say that the instance lives and which client holds it,
 * and whose mapped page says when the server disconnected its client. A joined client carries its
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
 */
#ifndef W32POSIX_PIPE_INTERNAL_H
#define W32POSIX_PIPE_INTERNAL_H

#include "internal.h"

#include <limits.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace w32 {
namespace pipes {

const size_t name_max = 256;               /* characters of a pipe name, as on Windows */
const uint32_t shared_magic = 0x50495045u; /* "PIPE": the lock file is complete */
const off_t live_byte = 0;                 /* write-locked by the server while it lives */
const off_t claim_base = 16;               /* claim_base + generation: the joined client's */
const size_t shared_size = 4096;
/* A message travels in packets of at most this payload; SEQPACKET keeps each
 * packet whole, and a header word says whether more of the message follows. */
const uint32_t fragment_size = 65536;
const uint32_t packet_more = 1u;
/* The writer waits for the reader to take this message: the reader settles
 * that on the instance's page (decided), and wakes the writer there only
 * when the writer said that it sleeps for it (sleeping). */
const uint32_t packet_ack_wanted = 2u;
/* Client to server, the first packet of a connection: it carries, as
 * SCM_RIGHTS, the server's end of the socket pair for server-to-client
 * messages. */
const uint32_t packet_channel = 8u;
/* The end of a message whose waiting write was cancelled or closed: the
 * reader drops the message, as Windows takes it out of the pipe. */
const uint32_t packet_aborted = 16u;

/* The mapped page of an instance's lock file. */
struct instance_shared {
    uint32_t magic;                   /* written by the server before it publishes */
    std::atomic<uint32_t> generation; /* bumped by the server at each disconnect */
    /* CLOCK_MONOTONIC nanoseconds at which the instance began to listen:
     * a client joins the free instance that has listened longest, as on
     * Windows. */
    std::atomic<uint64_t> listening_since;
    /* The buffer quotas given to CreateNamedPipeA, set before publishing:
     * a write completes once the unread bytes of its direction, its own
     * message included, fit in the quota (0: once the reader took it). */
    uint32_t quota_to_server; /* the server's input buffer size */
    uint32_t quota_to_client; /* the server's output buffer size */
    /* Per direction (0: to the server, 1: to the client), the fate of the
     * last message whose writer waited for it: (generation << 32) |
     * (message number << 1) | 1 when its write was cancelled. The reader
     * taking the whole message and the writer giving it up race for it by
     * compare-and-swap, so that a write reports success exactly when its
     * message was read. */
    std::atomic<uint64_t> decided[2];
    char name[name_max + 1]; /* the folded pipe name (parsed_name); set before publishing */
    /* Per direction, written by its writer before it sends the first packet
     * of a message: (generation << 32) | (messages begun << 1) | 1 once the
     * writer's end is closed. A reader that has ended as many messages as
     * were begun, with nothing of one left over, knows without a system
     * call that nothing waits in its socket. */
    alignas(64) std::atomic<uint64_t> begun[2];
    /* Per direction, the writer's (generation << 32) | (message number <<
     * 1) | 1 while it sleeps for that message to be taken, else 0; the
     * writer sleeps in a futex wait on the word's low half. A writer first
     * watches decided for a while; before it sleeps it stores its tag here
     * and looks at decided once more, and the reader, after deciding, takes
     * the tag away by compare-and-swap and wakes it: whichever of the two
     * comes second sees the other's word, so no wake-up is lost, and the
     * futex wait, which sleeps only while the word still holds the tag,
     * cannot sleep through it. A close or disconnect of the reading end,
     * and a cancel of the write, take the tag away the same way. */
    alignas(64) std::atomic<uint64_t> sleeping[2];
};
static_assert(sizeof(instance_shared) <= shared_size, "shared page");

struct parsed_name {
    char name[name_max + 1]; /* lower-cased, each '/' read as '\\' */
    char prefix[64];         /* "pipe-<hash>-": every file of this name starts so */
};

struct packet_header {
    uint32_t flags; /* packet_more, packet_ack_wanted, packet_channel, packet_aborted */
};

/* Room for one passed descriptor. */
union control_space {
    struct cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(int) * 4)];
};

enum server_state { state_listening, state_connected, state_disconnected };
enum slot_kind { slot_read, slot_write, slot_connect, slot_count };
enum step_result { step_done, step_wait };

/* One operation of a kind at a time; its fields are under the end's lock
 * except the transfer progress, which only the thread driving it touches. */
struct io_slot {
    bool busy;    /* an operation holds the slot */
    bool driving; /* a thread runs its steps or waits in poll for it */
    /* Set under the lock; a write watching the page for its reader reads it
     * without the lock, to stop watching at once. */
    std::atomic<bool> cancelled;
    DWORD cancel_code;
    uint32_t serial;        /* tells operations of the slot apart */
    OVERLAPPED *overlapped; /* the caller's block; null for a blocking call */
    HANDLE event;
    pthread_t thread; /* the issuing thread, for CancelIo; no system call to learn */
    DWORD result;     /* a blocking call's outcome */
    DWORD count;
    uint8_t *buffer; /* the caller's, valid until completion */
    DWORD size;
    DWORD done;      /* bytes moved so far */
    bool started;    /* a write has sent its first packet */
    bool sent;       /* a write has sent its whole message and awaits the reader */
    bool numbered;   /* a write has its message number */
    bool looked;     /* a waiting write has looked at the page once */
    uint32_t number; /* a write's message number on its connection */
    /* The generation of the connection whose descriptor the steps are
     * given, set with it under the lock before each step: a server's
     * disconnect may make the end's the next one's during a step. A write's
     * messages and a read's decisions are that connection's. */
    uint32_t generation;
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
    bool closed;        /* its handle is closed */
    pid_t owner;        /* the process that made it; a forked child holds a copy */
    server_state state; /* server only */
    /* A connection is two socket pairs' worth of one direction each, so
     * that a writer waiting for its reader asks a socket that carries
     * nothing towards it whether the reader's end is still there. sock is
     * the socket the client connected (client to server messages);
     * pair_sock is the socket pair the client made and passed (server to
     * client messages). -1 when none (on a server, while it is not
     * connected, and when the client passed no usable socket). */
    int sock;
    int pair_sock;
    bool channel_bad;        /* the client passed no usable socket */
    int listener;            /* server only: while listening */
    int lock_fd;             /* the instance's lock file */
    instance_shared *shared; /* its mapped page */
    /* The client's at its join; the server's current, bumped under the
     * lock by a disconnect while transfer steps may read it. */
    std::atomic<uint32_t> generation;
    int users;      /* threads using the descriptors outside the lock */
    int retired[8]; /* descriptors to close once users is 0 */
    int retired_count;
    char folder[PATH_MAX]; /* server only: where its files are */
    char base[96];         /* server only: "pipe-<hash>-<id>" */
    /* Server only: the process's published instances, under
     * published_lock, for the removal of their files at exit. */
    pipe_end *next_published;
    pid_t publisher;
    /* Server only: the name's queue of free instances (see free_queue);
     * -1 and null when this end could not get it. */
    int queue_fd;
    struct free_queue *queue;
    char prefix[64]; /* server only: the name's "pipe-<hash>-" */
    /* The unread rest of a message: read steps only. */
    uint8_t *spill;
    uint32_t spill_offset, spill_length;
    bool message_open; /* more packets of the current message follow */
    bool write_broken; /* a write was cut inside a message; its end is owed */
    /* Quota accounting of this end's writes (write steps only): bytes of
     * the messages sent and bytes the reader has acknowledged taking. */
    uint32_t write_quota;
    uint64_t write_declared, write_taken;
    uint32_t write_messages; /* messages begun on this connection */
    /* How long a write watches the page for its reader before it sleeps
     * (nanoseconds, adaptive), and whether the page's sleeping word holds
     * the waiting write's tag. Write steps, and a cancel under the lock
     * while none runs. */
    uint32_t watch_ns;
    uint64_t watch_began; /* when the watch of a write now sleeping began; 0 */
    /* How long a read that finds nothing watches the page for the writer's
     * next message before it waits in poll (nanoseconds, adaptive). Read
     * drivers only. */
    uint32_t read_watch_ns;
    uint64_t read_watch_began; /* when the watch of a read now in poll began; 0 */
    bool announced;
    /* The reader's side of it (read steps only): whether the writer of the
     * current message waits for it to be taken. */
    bool read_ack_wanted;
    uint32_t read_messages; /* messages ended on this connection */
    DWORD read_began;       /* where the current message began in the read's buffer */
    /* A new connection: the read and write state start afresh, applied
     * under the lock by the next step of each (never under a running one). */
    bool reset_read, reset_write;
    io_slot slots[slot_count];
};

/* ---- pipe_instances.cpp ---- */

struct free_queue;

W32_HIDDEN DWORD parse_pipe_path(const char *path, parsed_name *out);
W32_HIDDEN uint64_t now_ns(void);
W32_HIDDEN void close_fd(int *fd);
W32_HIDDEN bool map_queue(const char *folder, const parsed_name *name, bool server, int *out_fd,
                          free_queue **out);
W32_HIDDEN void queue_push(int fd, free_queue *queue, const char *base, uint64_t stamp);
W32_HIDDEN void unlink_instance(pipe_end *end);
W32_HIDDEN void began_listening(pipe_end *end);
W32_HIDDEN DWORD listen_socket(const char *folder, const char *base, int *out);
W32_HIDDEN uid_t peer_uid(int fd);
W32_HIDDEN DWORD scan_instances(const char *folder, const parsed_name *name, pipe_end *end,
                                bool sweep_all);
W32_HIDDEN DWORD join_from_queue(const char *folder, const parsed_name *name, pipe_end *end);
W32_HIDDEN DWORD publish_instance(pipe_end *end, const char *folder, const parsed_name *name,
                                  uint32_t quota_to_server, uint32_t quota_to_client);

/* How long a write whose reader has not yet taken its message watches the
 * page before it sleeps on its socket: about what a reader on another CPU
 * needs to wake from poll and take a message; at least a few microseconds,
 * so that a watch that ran out can learn that the reader has become quick
 * again. */
const uint32_t watch_most_ns = 50000;
const uint32_t watch_least_ns = 2000;

/* The half of a page word that a futex waits on: the low 32 bits, which
 * hold the message number of a sleeping writer's tag. */
inline uint32_t *
futex_half(std::atomic<uint64_t> *word)
{
    static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t), "page word");
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return (uint32_t *)(void *)word;
#else
    return (uint32_t *)(void *)word + 1;
#endif
}

/* The directions' index in the page: 0 to the server, 1 to the client. */
inline int
write_direction(const pipe_end *end)
{
    return end->server ? 1 : 0;
}

inline int
read_direction(const pipe_end *end)
{
    return end->server ? 0 : 1;
}

/* A message of a connection as the page's words name it, with their low
 * bit. */
inline uint64_t
message_tag(uint32_t generation, uint32_t number, bool low_bit)
{
    return ((uint64_t)generation << 32) | ((uint64_t)(number & 0x7fffffffu) << 1) |
           (low_bit ? 1u : 0u);
}

/* ---- pipe_end.cpp ---- */

W32_HIDDEN void retire_fd(pipe_end *end, int *fd);
W32_HIDDEN void release_users_locked(pipe_end *end);
W32_HIDDEN pipe_end *new_end(bool server, bool overlapped_mode, DWORD *error);
W32_HIDDEN pipe_end *get_end(HANDLE handle);
W32_HIDDEN HANDLE end_handle(pipe_end *end, DWORD error);

/* ---- pipe_watch.cpp ---- */

W32_HIDDEN bool watch_worth_it(void);
W32_HIDDEN bool watch_for_reader(pipe_end *end, io_slot *slot, uint64_t taken_word);
W32_HIDDEN bool watch_for_writer(pipe_end *end, io_slot *slot, uint64_t expected);
W32_HIDDEN void learn_writer_pace(pipe_end *end);
W32_HIDDEN void learn_reader_pace(pipe_end *end);
W32_HIDDEN void sleep_for_reader(pipe_end *end, io_slot *slot, DWORD milliseconds);

/* ---- pipe_transfer.cpp ---- */

W32_HIDDEN bool decide(pipe_end *end, bool to_client, uint32_t generation, uint32_t number,
                       bool aborted);
W32_HIDDEN bool withdraw_sleeper(pipe_end *end, io_slot *slot);
W32_HIDDEN bool taken_before_giving_up(pipe_end *end, io_slot *slot);
W32_HIDDEN void wake_sleeper(pipe_end *end, int direction, uint32_t generation);
W32_HIDDEN bool nothing_to_read(pipe_end *end);
W32_HIDDEN void mark_writer_closed(pipe_end *end);
W32_HIDDEN int passed_fd(struct msghdr *message);
W32_HIDDEN void install_channel_locked(pipe_end *end, int fd);
W32_HIDDEN step_result read_step(pipe_end *end, io_slot *slot, int fd, DWORD *code, short *events);
W32_HIDDEN step_result write_step(pipe_end *end, io_slot *slot, int fd, DWORD *code, short *events);

/* ---- pipe_run.cpp ---- */

W32_HIDDEN void signal_completion(HANDLE event, OVERLAPPED *overlapped);
W32_HIDDEN void cancel_slot_locked(pipe_end *end, io_slot *slot, DWORD code, HANDLE *event,
                                   OVERLAPPED **overlapped);
W32_HIDDEN void accept_waiting_client(pipe_end *end);
W32_HIDDEN BOOL start_operation(pipe_end *end, slot_kind kind, uint8_t *buffer, DWORD size,
                                DWORD *count, OVERLAPPED *overlapped);
W32_HIDDEN void pipe_close_handle(object *obj);

} // namespace pipes
} // namespace w32

#endif /* W32POSIX_PIPE_INTERNAL_H */
