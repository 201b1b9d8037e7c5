/*
 * txipc bench: round trips, streams, CPU per message and connection set-up
 * of each transport, each beside a raw baseline measured in the same run.
 *
 * Every run is a server and a client process (this program in the roles
 * "bench-peer server" and "bench-peer client"), once through the library and
 * once raw, the order alternating from one repetition to the next. Baselines:
 * natively an AF_UNIX SOCK_SEQPACKET pair for pipes and shared memory and raw
 * TCP with a 12-byte header and TCP_NODELAY for sockets; on Windows a raw
 * named pipe in message mode with no buffer (a write waits for its reader, as
 * the library's pipes do) and the same raw TCP.
 */
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#endif
#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "txipc.h"

namespace txipc {

namespace {

const unsigned frame_header_size = 12;
const uint32_t frame_magic = 0x00585654;
const uint32_t frame_data = 3;
const unsigned memory_message_limit = 16372;
const unsigned memory_name_limit = 32;
#ifdef _WIN32
const unsigned long long raw_pipe_limit = ~0ull;
#else
/* A SOCK_SEQPACKET message must fit the socket's send buffer (about 208 KiB
 * by default): larger pipe messages have no raw baseline natively. */
const unsigned long long raw_pipe_limit = 131072;
#endif
/* The pairs of a run begin their timed part this long after the last
 * client said it was ready. */
const unsigned pairs_start_delay_ms = 20;
/* A peer whose partner never comes ends by itself after this long. */
const unsigned peer_limit_ms = 300000;

/* ---- The shared-memory limit: a lock-free byte ring per direction ----
 *
 * One mapping holds a header and one slot per connection; a slot is two
 * single-producer single-consumer rings of 16 KiB, one per direction. The
 * writer publishes a whole message (a 4-byte length and the payload) with one
 * release store of its head index; the reader takes it and publishes its tail
 * with one release store. A side that finds nothing to do spins for a short
 * while, then says that it sleeps and sleeps (natively in a futex on the
 * index it waits for, on Windows on an auto-reset event); the other side
 * wakes it only when told so, so that a busy pair makes no system call. A
 * client takes a slot with one atomic increment of the header's counter: its
 * connect is opening the mapping by name and mapping it. */

const uint32_t ring_capacity = 16384;
const uint32_t ring_length_size = 4;
/* How long a side spins before it sleeps, as the library's default
 * MemorySpin does. */
const uint64_t ring_spin_ns = 50000;
/* A sleep that no wake ends looks again after this long (a wake that came
 * before the sleeper was in the kernel, or a peer that closed). */
const unsigned ring_sleep_ms = 100;

struct ring {
    alignas(64) std::atomic<uint32_t> head; /* bytes ever written, mod 2^32 */
    std::atomic<uint32_t> reader_sleeping;
    std::atomic<uint32_t> closed;           /* the writer has gone */
    alignas(64) std::atomic<uint32_t> tail; /* bytes ever read */
    std::atomic<uint32_t> writer_sleeping;
    alignas(64) unsigned char data[ring_capacity];
    /* --ring-objects: a lock word and a message count, each on a page of its
     * own as the library's mutex and semaphore are in objects of their own. */
    alignas(4096) std::atomic<uint32_t> lock;
    alignas(4096) std::atomic<int32_t> count;
};

/* --ring-objects: each message also takes the lock and counts itself, as
 * the library's protocol does (mutex and semaphore), with no system call. */
bool ring_objects = false;

void ring_pause();

void
ring_lock(ring *r)
{
    uint32_t free_word = 0;
    while (r->lock.load(std::memory_order_relaxed) != 0 ||
           !r->lock.compare_exchange_weak(free_word, 1, std::memory_order_acquire)) {
        free_word = 0;
        ring_pause();
    }
}

void
ring_unlock(ring *r)
{
    r->lock.store(0, std::memory_order_release);
}

/* Takes the count of a message that the reader has seen whole. */
void
ring_take_count(ring *r)
{
    int32_t count = r->count.load(std::memory_order_relaxed);
    for (;;) {
        if (count > 0 && r->count.compare_exchange_weak(count, count - 1)) {
            return;
        }
        if (count <= 0) {
            ring_pause();
            count = r->count.load(std::memory_order_relaxed);
        }
    }
}

struct ring_slot {
    ring to_server;
    ring to_client;
};

struct ring_header {
    uint32_t slots;
    std::atomic<uint32_t> next_slot;
};

const size_t ring_header_size = 64;
static_assert(sizeof(ring_header) <= ring_header_size, "the header fits its place");

size_t
ring_mapping_size(unsigned slots)
{
    return ring_header_size + (size_t)slots * sizeof(ring_slot);
}

/* Which wake object of a slot: the reader of each direction waits for data,
 * the writer for room. */
enum ring_waiter {
    WAIT_SERVER_DATA,
    WAIT_SERVER_ROOM,
    WAIT_CLIENT_DATA,
    WAIT_CLIENT_ROOM,
    RING_WAITERS
};

struct ring_map {
    std::string name;
    unsigned slots = 0;
    bool creator = false;
    unsigned char *view = nullptr;
#ifdef _WIN32
    HANDLE mapping = NULL;
    std::vector<HANDLE> events; /* RING_WAITERS per slot */
#endif
    ring_header *header() const
    {
        return (ring_header *)view;
    }
    ring_slot *slot(unsigned i) const
    {
        return (ring_slot *)(view + ring_header_size) + i;
    }
};

#ifdef _WIN32
std::string
ring_event_name(const std::string &name, unsigned slot, unsigned waiter)
{
    return "txipc-ring-" + name + "." + std::to_string(slot) + "." + std::to_string(waiter);
}
#else
std::string
ring_shm_name(const std::string &name)
{
    return "/txipc-ring-" + name;
}

long
futex(std::atomic<uint32_t> *word, int op, uint32_t value, const struct timespec *limit)
{
    return syscall(SYS_futex, (uint32_t *)word, op, value, limit, nullptr, 0);
}
#endif

void
ring_unmap(ring_map *m)
{
#ifdef _WIN32
    if (m->view != nullptr) {
        UnmapViewOfFile(m->view);
    }
    if (m->mapping != NULL) {
        CloseHandle(m->mapping);
    }
    for (HANDLE e : m->events) {
        if (e != NULL) {
            CloseHandle(e);
        }
    }
    m->events.clear();
    m->mapping = NULL;
#else
    if (m->view != nullptr) {
        munmap(m->view, ring_mapping_size(m->slots));
    }
    if (m->creator) {
        shm_unlink(ring_shm_name(m->name).c_str());
        m->creator = false;
    }
#endif
    m->view = nullptr;
}

/* Creates (server) or opens (client) the mapping of name with slots slots,
 * and on Windows the wake events: all of them on the server, none yet on a
 * client (it opens its slot's once it has one). */
bool
ring_map_open(ring_map *m, const std::string &name, unsigned slots, bool create, unsigned *error)
{
    m->name = name;
    m->slots = slots;
    m->creator = create;
    size_t size = ring_mapping_size(slots);
#ifdef _WIN32
    std::string object = "txipc-ring-" + name;
    m->mapping = create ? CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                             (DWORD)size, object.c_str())
                        : OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, object.c_str());
    m->view = m->mapping != NULL
                  ? (unsigned char *)MapViewOfFile(m->mapping, FILE_MAP_ALL_ACCESS, 0, 0, size)
                  : nullptr;
    m->events.assign((size_t)slots * RING_WAITERS, NULL);
    for (unsigned i = 0; create && m->view != nullptr && i < m->events.size(); i++) {
        m->events[i] = CreateEventA(
            NULL, FALSE, FALSE, ring_event_name(name, i / RING_WAITERS, i % RING_WAITERS).c_str());
        if (m->events[i] == NULL) {
            break;
        }
    }
    if (m->view == nullptr || (create && m->events.back() == NULL)) {
        *error = GetLastError();
        ring_unmap(m);
        return false;
    }
#else
    std::string object = ring_shm_name(name);
    int fd = shm_open(object.c_str(), create ? O_RDWR | O_CREAT | O_EXCL : O_RDWR, 0600);
    if (fd >= 0 && create && ftruncate(fd, (off_t)size) != 0) {
        close(fd);
        shm_unlink(object.c_str());
        fd = -1;
    }
    if (fd < 0) {
        *error = (unsigned)errno;
        m->creator = false;
        return false;
    }
    void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) {
        *error = (unsigned)errno;
        ring_unmap(m);
        return false;
    }
    m->view = (unsigned char *)view;
#endif
    if (create) {
        /* A new mapping is zero-filled: every index and flag starts at 0. */
        m->header()->slots = slots;
    }
    return true;
}

/* A client takes the next free slot and, on Windows, opens its events. */
bool
ring_claim_slot(ring_map *m, unsigned *slot, unsigned *error)
{
    unsigned i = m->header()->next_slot.fetch_add(1, std::memory_order_relaxed);
    if (i >= m->slots) {
        *error = 0;
        return false;
    }
    *slot = i;
#ifdef _WIN32
    for (unsigned w = 0; w < RING_WAITERS; w++) {
        HANDLE e = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE,
                              ring_event_name(m->name, i, w).c_str());
        if (e == NULL) {
            *error = GetLastError();
            return false;
        }
        m->events[(size_t)i * RING_WAITERS + w] = e;
    }
#endif
    return true;
}

/* A mapping that its last user unmaps (a crowd's server links share one). */
std::shared_ptr<ring_map>
new_ring_map()
{
    return std::shared_ptr<ring_map>(new ring_map, [](ring_map *m) {
        ring_unmap(m);
        delete m;
    });
}

void
ring_pause()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

/* Waits until *word differs from seen or the ring is closed: a short spin,
 * then a sleep that the other side ends through wake_ring. */
void
ring_wait(ring_map *m, unsigned slot, unsigned waiter, const ring *r, std::atomic<uint32_t> *word,
          uint32_t seen, std::atomic<uint32_t> *sleeping)
{
    uint64_t start = 0;
    for (unsigned spins = 0;; spins++) {
        if (word->load(std::memory_order_acquire) != seen ||
            r->closed.load(std::memory_order_acquire)) {
            return;
        }
        if (spins % 64 == 0) {
            uint64_t now = now_ns();
            if (start == 0) {
                start = now;
            } else if (now - start > ring_spin_ns) {
                break;
            }
        }
        ring_pause();
    }
    for (;;) {
        sleeping->store(1, std::memory_order_seq_cst);
        if (word->load(std::memory_order_seq_cst) != seen ||
            r->closed.load(std::memory_order_seq_cst)) {
            sleeping->store(0, std::memory_order_relaxed);
            return;
        }
#ifdef _WIN32
        (void)word;
        WaitForSingleObject(m->events[(size_t)slot * RING_WAITERS + waiter], ring_sleep_ms);
#else
        (void)m;
        (void)slot;
        (void)waiter;
        struct timespec limit = {0, (long)ring_sleep_ms * 1000000L};
        futex(word, FUTEX_WAIT, seen, &limit);
#endif
    }
}

/* Wakes the other side if it said that it sleeps on word. */
void
ring_wake(ring_map *m, unsigned slot, unsigned waiter, std::atomic<uint32_t> *word,
          std::atomic<uint32_t> *sleeping)
{
#if defined(__SANITIZE_THREAD__)
    /* ThreadSanitizer has no fences: the exchange alone orders the look
     * after the index's store, at a locked instruction per wake. */
    if (sleeping->exchange(0, std::memory_order_seq_cst) == 0) {
        return;
    }
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleeping->load(std::memory_order_relaxed) == 0 ||
        sleeping->exchange(0, std::memory_order_seq_cst) == 0) {
        return;
    }
#endif
#ifdef _WIN32
    (void)word;
    SetEvent(m->events[(size_t)slot * RING_WAITERS + waiter]);
#else
    (void)m;
    (void)slot;
    (void)waiter;
    futex(word, FUTEX_WAKE, 1, nullptr);
#endif
}

void
ring_copy_in(ring *r, uint32_t at, const void *source, uint32_t size)
{
    uint32_t offset = at % ring_capacity;
    uint32_t first = std::min(size, ring_capacity - offset);
    memcpy(r->data + offset, source, first);
    memcpy(r->data, (const unsigned char *)source + first, size - first);
}

void
ring_copy_out(const ring *r, uint32_t at, void *destination, uint32_t size)
{
    uint32_t offset = at % ring_capacity;
    uint32_t first = std::min(size, ring_capacity - offset);
    memcpy(destination, r->data + offset, first);
    memcpy((unsigned char *)destination + first, r->data, size - first);
}

/* Puts one whole message into the ring of the direction, waiting for room. */
bool
ring_send(ring_map *m, unsigned slot, bool server, const unsigned char *data, uint32_t size)
{
    ring *r = server ? &m->slot(slot)->to_client : &m->slot(slot)->to_server;
    unsigned room_waiter = server ? WAIT_CLIENT_ROOM : WAIT_SERVER_ROOM;
    unsigned data_waiter = server ? WAIT_CLIENT_DATA : WAIT_SERVER_DATA;
    uint32_t need = ring_length_size + size;
    if (need > ring_capacity) {
        return false;
    }
    uint32_t head = r->head.load(std::memory_order_relaxed);
    for (;;) {
        uint32_t tail = r->tail.load(std::memory_order_acquire);
        if (ring_capacity - (head - tail) >= need) {
            break;
        }
        ring_wait(m, slot, room_waiter, r, &r->tail, tail, &r->writer_sleeping);
    }
    if (ring_objects) {
        ring_lock(r);
    }
    ring_copy_in(r, head, &size, ring_length_size);
    ring_copy_in(r, head + ring_length_size, data, size);
    r->head.store(head + need, std::memory_order_release);
    if (ring_objects) {
        r->count.fetch_add(1);
        ring_unlock(r);
    }
    ring_wake(m, slot, data_waiter, &r->head, &r->reader_sleeping);
    return true;
}

/* Takes one whole message from the ring of the direction, waiting for one;
 * false once the writer has closed and the ring is empty. */
bool
ring_recv(ring_map *m, unsigned slot, bool server, unsigned char *buffer, uint32_t capacity,
          uint32_t *size)
{
    ring *r = server ? &m->slot(slot)->to_server : &m->slot(slot)->to_client;
    unsigned room_waiter = server ? WAIT_SERVER_ROOM : WAIT_CLIENT_ROOM;
    unsigned data_waiter = server ? WAIT_SERVER_DATA : WAIT_CLIENT_DATA;
    uint32_t tail = r->tail.load(std::memory_order_relaxed);
    for (;;) {
        uint32_t head = r->head.load(std::memory_order_acquire);
        if (head != tail) {
            break;
        }
        if (r->closed.load(std::memory_order_acquire)) {
            return false;
        }
        ring_wait(m, slot, data_waiter, r, &r->head, head, &r->reader_sleeping);
    }
    if (ring_objects) {
        ring_take_count(r);
        ring_lock(r);
    }
    uint32_t length = 0;
    ring_copy_out(r, tail, &length, ring_length_size);
    if (length > capacity) {
        if (ring_objects) {
            ring_unlock(r);
        }
        return false;
    }
    ring_copy_out(r, tail + ring_length_size, buffer, length);
    *size = length;
    r->tail.store(tail + ring_length_size + length, std::memory_order_release);
    if (ring_objects) {
        ring_unlock(r);
    }
    ring_wake(m, slot, room_waiter, &r->tail, &r->writer_sleeping);
    return true;
}

/* The writer of this end's direction says it has gone. */
void
ring_close_end(ring_map *m, unsigned slot, bool server)
{
    ring *r = server ? &m->slot(slot)->to_client : &m->slot(slot)->to_server;
    r->closed.store(1, std::memory_order_seq_cst);
    r->reader_sleeping.store(1, std::memory_order_relaxed);
    ring_wake(m, slot, server ? WAIT_CLIENT_DATA : WAIT_SERVER_DATA, &r->head, &r->reader_sleeping);
}

/* ---- The two ways of moving a message ---- */

struct link {
    bool raw = false;
    unsigned transport = 0; /* IPC_PIPE, IPC_MEMORY, IPC_SOCKET */
    IPCHandle handle = 0;
#ifdef _WIN32
    SOCKET sock = INVALID_SOCKET;
    SOCKET listener = INVALID_SOCKET;
    HANDLE pipe = INVALID_HANDLE_VALUE;
#else
    int sock = -1;
    int listener = -1;
#endif
    std::vector<unsigned char> frame; /* raw TCP: header and payload in one send */
    unsigned error = 0;
    /* Raw shared memory through the byte ring instead of SOCK_SEQPACKET. */
    bool ring = false;
    bool server = false;
    std::shared_ptr<ring_map> map;
    unsigned slot = 0;
    /* Ring slots a server creates (one per client of a crowd). */
    unsigned slots = 1;
    /* How long a library client keeps trying to open. */
    unsigned open_timeout_ms = 10000;
};

bool
raw_ring(const link &l)
{
    return l.raw && l.ring && l.transport == IPC_MEMORY;
}

// TCP is a byte stream without message boundaries, so this is the one raw kind that needs a header
// giving the length. SOCK_SEQPACKET sockets and message-mode pipes keep each message whole by
// themselves.
bool
raw_tcp(const link &l)
{
    return l.raw && l.transport == IPC_SOCKET;
}

#ifdef _WIN32
// Signed on both platforms, as send and recv report failure as -1.
typedef int io_size;
void
close_socket(SOCKET s)
{
    if (s != INVALID_SOCKET) {
        closesocket(s);
    }
}
// Must be read straight after the failing call, before another call replaces the value. Winsock
// keeps its errors apart from errno.
unsigned
socket_error()
{
    return (unsigned)WSAGetLastError();
}
#else
typedef ssize_t io_size;
// Gives the native build the Winsock names, so that the functions below need one signature for
// both platforms.
typedef int SOCKET;
const int INVALID_SOCKET = -1;
void
close_socket(int s)
{
    if (s >= 0) {
        close(s);
    }
}
unsigned
socket_error()
{
    return (unsigned)errno;
}
#endif

// A stream send may take part of the data. If 40000 bytes of a 65548-byte frame are taken, the
// next turn sends the remaining 25548 from the advanced pointer.
bool
send_all(SOCKET s, const unsigned char *data, size_t size)
{
    while (size > 0) {
        // Winsock takes the length as an int, so one call is capped at 2^30 bytes to keep the cast
        // from going negative.
        io_size n = send(s, (const char *)data, (int)std::min<size_t>(size, 1u << 30), 0);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// Loops because TCP may deliver one frame in several pieces. A result of 0 means the other end has
// closed, which counts as failure here since the bytes asked for can no longer arrive.
bool
recv_all(SOCKET s, unsigned char *data, size_t size)
{
    while (size > 0) {
        io_size n = recv(s, (char *)data, (int)std::min<size_t>(size, 1u << 30), 0);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// Without this, Nagle's algorithm may hold a small segment back until earlier data is
// acknowledged, and the round trips would measure that delay.
void
set_nodelay(SOCKET s)
{
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&one, sizeof one);
}

/* The library's end of a link: a server open, or a client open that waits
 * up to 10 s for the server, on this machine. */
bool
library_open(link *l, const std::string &name, bool server)
{
    endpoint e;
    e.flag = l->transport;
    l->handle =
        IPCOpen(server_argument(e), name.c_str(), (server ? IPC_SERVER : IPC_CLIENT) | l->transport,
                server ? 0 : l->open_timeout_ms, 0);
    l->error = last_error();
    return l->handle != 0;
}

/* 127.0.0.1:port (0: any port, for a listener). */
struct sockaddr_in
loopback_address(unsigned short port)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

#ifdef _WIN32
std::string
raw_pipe_path(const std::string &name)
{
    return "\\\\.\\pipe\\" + name;
}
#else
/* The raw pipe's socket, unbound and unconnected, and the address of name
 * for it. */
int
seqpacket_socket(const std::string &name, struct sockaddr_un *a, socklen_t *length)
{
    /* The abstract namespace: nothing on disk to remove afterwards. */
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    // Byte 0 of sun_path stays zero, which marks an abstract name, and the text starts at byte 1.
    // Such a name is compared over the exact address length, so server and client must both
    // compute it here: a 20-byte name gives the offset of sun_path plus 21. Longer names are cut
    // to fit.
    size_t n = std::min(name.size(), sizeof a->sun_path - 2);
    memcpy(a->sun_path + 1, name.data(), n);
    *length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
    return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
}
#endif

/* Server: get ready for a client; port receives a raw TCP port. */
bool
link_listen(link *l, const std::string &name, unsigned *port)
{
    l->server = true;
    if (!l->raw) {
        return library_open(l, name, true);
    }
    if (raw_ring(*l)) {
        l->map = new_ring_map();
        if (!ring_map_open(l->map.get(), name, l->slots, true, &l->error)) {
            l->map.reset();
            return false;
        }
        return true;
    }
    if (l->transport == IPC_SOCKET) {
        struct sockaddr_in a = loopback_address(0);
        l->listener = socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
        int length = sizeof a;
#else
        socklen_t length = sizeof a;
#endif
        if (l->listener == INVALID_SOCKET || bind(l->listener, (struct sockaddr *)&a, sizeof a) ||
            listen(l->listener, SOMAXCONN) ||
            getsockname(l->listener, (struct sockaddr *)&a, &length)) {
            l->error = socket_error();
            return false;
        }
        *port = ntohs(a.sin_port);
        return true;
    }
#ifdef _WIN32
    l->pipe = CreateNamedPipeA(raw_pipe_path(name).c_str(), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                               PIPE_UNLIMITED_INSTANCES, 0, 0, 0, NULL);
    l->error = GetLastError();
    return l->pipe != INVALID_HANDLE_VALUE;
#else
    struct sockaddr_un a;
    socklen_t length;
    l->listener = seqpacket_socket(name, &a, &length);
    if (l->listener < 0 || bind(l->listener, (struct sockaddr *)&a, length) ||
        listen(l->listener, SOMAXCONN)) {
        l->error = socket_error();
        return false;
    }
    return true;
#endif
}

bool
link_accept(link *l)
{
    if (!l->raw) {
        bool ok = IPCWaitForClientConnection(l->handle) != 0;
        l->error = ok ? 0 : last_error();
        return ok;
    }
    if (raw_ring(*l)) {
        return true; /* the client's first message is what arrives */
    }
#ifdef _WIN32
    if (l->transport != IPC_SOCKET) {
        bool ok = ConnectNamedPipe(l->pipe, NULL) || GetLastError() == ERROR_PIPE_CONNECTED;
        l->error = ok ? 0 : GetLastError();
        return ok;
    }
#endif
    l->sock = accept(l->listener, nullptr, nullptr);
    if (l->sock == INVALID_SOCKET) {
        l->error = socket_error();
        return false;
    }
    if (l->transport == IPC_SOCKET) {
        set_nodelay(l->sock);
    }
    return true;
}

bool
link_connect(link *l, const std::string &name)
{
    if (!l->raw) {
        return library_open(l, name, false);
    }
    if (raw_ring(*l)) {
        l->map = new_ring_map();
        if (!ring_map_open(l->map.get(), name, l->slots, false, &l->error) ||
            !ring_claim_slot(l->map.get(), &l->slot, &l->error)) {
            l->map.reset();
            return false;
        }
        return true;
    }
    if (l->transport == IPC_SOCKET) {
        struct sockaddr_in a = loopback_address((unsigned short)atoi(name.c_str()));
        l->sock = socket(AF_INET, SOCK_STREAM, 0);
        if (l->sock == INVALID_SOCKET || connect(l->sock, (struct sockaddr *)&a, sizeof a)) {
            l->error = socket_error();
            return false;
        }
        set_nodelay(l->sock);
        return true;
    }
#ifdef _WIN32
    l->pipe = CreateFileA(raw_pipe_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL,
                          OPEN_EXISTING, 0, NULL);
    if (l->pipe == INVALID_HANDLE_VALUE) {
        l->error = GetLastError();
        return false;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(l->pipe, &mode, NULL, NULL);
    return true;
#else
    struct sockaddr_un a;
    socklen_t length;
    l->sock = seqpacket_socket(name, &a, &length);
    if (l->sock < 0 || connect(l->sock, (struct sockaddr *)&a, length)) {
        l->error = socket_error();
        return false;
    }
    return true;
#endif
}

bool
link_send(link *l, const unsigned char *data, unsigned size)
{
    if (!l->raw) {
        unsigned int put = 0;
        bool ok = IPCWrite(l->handle, data, size, &put, 0) != 0;
        l->error = ok ? 0 : last_error();
        return ok;
    }
    if (raw_ring(*l)) {
        return ring_send(l->map.get(), l->slot, l->server, data, size);
    }
    if (raw_tcp(*l)) {
        /* One send of header and payload, as a careful framing layer does. */
        if (l->frame.size() < frame_header_size + size) {
            l->frame.resize(frame_header_size + size);
        }
        uint32_t header[3] = {size, frame_magic, frame_data};
        memcpy(l->frame.data(), header, frame_header_size);
        memcpy(l->frame.data() + frame_header_size, data, size);
        bool ok = send_all(l->sock, l->frame.data(), frame_header_size + size);
        l->error = ok ? 0 : socket_error();
        return ok;
    }
#ifdef _WIN32
    DWORD put = 0;
    bool ok = WriteFile(l->pipe, data, size, &put, NULL) && put == size;
    l->error = ok ? 0 : GetLastError();
    return ok;
#else
    bool ok = send(l->sock, data, size, MSG_NOSIGNAL) == (ssize_t)size;
    l->error = ok ? 0 : socket_error();
    return ok;
#endif
}

bool
link_recv(link *l, unsigned char *buffer, unsigned capacity, unsigned *size)
{
    if (!l->raw) {
        unsigned int got = 0;
        bool ok = IPCRead(l->handle, buffer, capacity, &got, 0) != 0;
        l->error = ok ? 0 : last_error();
        *size = got;
        return ok;
    }
    if (raw_ring(*l)) {
        uint32_t got = 0;
        bool ok = ring_recv(l->map.get(), l->slot, l->server, buffer, capacity, &got);
        *size = got;
        return ok;
    }
    if (raw_tcp(*l)) {
        uint32_t header[3];
        bool ok = recv_all(l->sock, (unsigned char *)header, frame_header_size) &&
                  header[0] <= capacity && recv_all(l->sock, buffer, header[0]);
        l->error = ok ? 0 : socket_error();
        *size = ok ? header[0] : 0;
        return ok;
    }
#ifdef _WIN32
    DWORD got = 0;
    bool ok = ReadFile(l->pipe, buffer, capacity, &got, NULL) != 0;
    l->error = ok ? 0 : GetLastError();
    *size = got;
    return ok;
#else
    ssize_t n = recv(l->sock, buffer, capacity, 0);
    l->error = n > 0 ? 0 : socket_error();
    *size = n > 0 ? (unsigned)n : 0;
    return n > 0;
#endif
}

void
link_close(link *l, bool server)
{
    if (l->handle != 0) {
        if (server) {
            IPCServerClose(l->handle);
        } else {
            IPCClose(l->handle);
        }
        l->handle = 0;
    }
    if (l->map) {
        if (l->map->view != nullptr) {
            ring_close_end(l->map.get(), l->slot, l->server);
        }
        l->map.reset();
    }
    close_socket(l->sock);
    close_socket(l->listener);
    l->sock = INVALID_SOCKET;
    l->listener = INVALID_SOCKET;
#ifdef _WIN32
    if (l->pipe != INVALID_HANDLE_VALUE) {
        if (server) {
            FlushFileBuffers(l->pipe);
            DisconnectNamedPipe(l->pipe);
        }
        CloseHandle(l->pipe);
        l->pipe = INVALID_HANDLE_VALUE;
    }
#endif
}

/* Natively a raw pipe stream acknowledges each message, since a library
 * pipe write completes only when its reader has taken the message; a
 * Windows raw pipe with no buffer already waits so. */
bool
stream_acknowledged(const link &l)
{
#ifdef _WIN32
    (void)l;
    return false;
#else
    // Both peers ask this for every stream message, which keeps their loops in step: if one sent
    // acknowledgements that the other did not read, the run would stall or misread them.
    return l.raw && l.transport == IPC_PIPE;
#endif
}

/* ---- One run's plan, as both peers get it ---- */

struct plan {
    bool raw = false;
    /* Natively, the raw pipe's round trips also acknowledge each message
     * (--raw-acks): the least a round trip costs when every write waits
     * for its reader. */
    bool acks = false;
    /* Raw shared memory through the byte ring (--ring). */
    bool ring = false;
    unsigned transport = 0;
    std::string name;
    unsigned size = 64;
    unsigned warmup = 0;
    unsigned round_trips = 0;
    unsigned stream = 0;
    int cpu = -1;
    /* The file that starts the timed part of every pair's client at one
     * moment, so that the pairs of a run overlap; "-" for none. */
    std::string go_file = "-";
};

bool setup_wait_for_start(const std::string &go_file, uint64_t *start_ns);
void wait_until_ns(uint64_t start);
bool write_start_file(const std::string &go_file, unsigned delay_ms);

bool
round_trip_acknowledged(const link &l, const plan &p)
{
    return p.acks && stream_acknowledged(l);
}

/* One timed round trip of the client: the message out, its echo back. */
bool
client_round_trip(link *l, const plan &p, const std::vector<unsigned char> &message,
                  std::vector<unsigned char> *buffer)
{
    unsigned char ack = 'k';
    unsigned got = 0;
    return link_send(l, message.data(), p.size) &&
           (!round_trip_acknowledged(*l, p) || link_recv(l, &ack, 1, &got)) &&
           link_recv(l, buffer->data(), (unsigned)buffer->size(), &got) &&
           (!round_trip_acknowledged(*l, p) || link_send(l, &ack, 1));
}

// 0 stands for an unknown name, and the callers turn it into a usage error. An empty item, as in
// "pipe,,socket", ends there too.
unsigned
transport_flag(const std::string &name)
{
    return name == "pipe"     ? IPC_PIPE
           : name == "memory" ? IPC_MEMORY
           : name == "socket" ? IPC_SOCKET
                              : 0;
}

// Must stay the inverse of transport_flag, because plan_arguments writes this name and the peer
// parses it back.
const char *
transport_name(unsigned flag)
{
    return flag == IPC_PIPE ? "pipe" : flag == IPC_MEMORY ? "memory" : "socket";
}

std::vector<std::string>
plan_arguments(const char *role, const plan &p)
{
    return {"bench-peer",
            role,
            p.raw ? (p.ring && p.transport == IPC_MEMORY
                         ? (ring_objects ? "raw-ring-objects" : "raw-ring")
                     : p.acks ? "raw-acks"
                              : "raw")
                  : "lib",
            transport_name(p.transport),
            p.name,
            std::to_string(p.size),
            std::to_string(p.warmup),
            std::to_string(p.round_trips),
            std::to_string(p.stream),
            std::to_string(p.cpu),
            p.go_file};
}

// Winsock refuses socket calls until it is started in the process, so the driver and each peer
// call this for themselves.
void
start_sockets()
{
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
}

int
peer_server(const plan &p)
{
    link l;
    l.raw = p.raw;
    l.ring = p.ring;
    l.transport = p.transport;
    unsigned port = 0;
    if (!link_listen(&l, p.name, &port)) {
        fprintf(stderr, "bench server: open failed: %s\n", error_text(l.error).c_str());
        return EXIT_FAILED;
    }
    printf("ready %u\n", port);
    fflush(stdout);
    std::vector<unsigned char> buffer(p.size + 16);
    unsigned char ack = 'k';
    unsigned got = 0;
    uint64_t cpu0 = 0, cpu1 = 0, cpu2 = 0;
    bool ok = link_accept(&l);
    for (unsigned i = 0; ok && i < 1 + p.warmup + p.round_trips; i++) {
        if (i == 1 + p.warmup) {
            cpu0 = process_cpu_ns();
        }
        ok = link_recv(&l, buffer.data(), (unsigned)buffer.size(), &got) &&
             (!round_trip_acknowledged(l, p) || link_send(&l, &ack, 1)) &&
             link_send(&l, buffer.data(), got) &&
             (!round_trip_acknowledged(l, p) || link_recv(&l, &ack, 1, &got));
    }
    cpu1 = process_cpu_ns();
    for (unsigned i = 0; ok && i < p.stream; i++) {
        ok = link_recv(&l, buffer.data(), (unsigned)buffer.size(), &got) &&
             (!stream_acknowledged(l) || link_send(&l, &ack, 1));
    }
    ok = ok && link_send(&l, &ack, 1);
    cpu2 = process_cpu_ns();
    if (!ok) {
        fprintf(stderr, "bench server: %s\n", error_text(l.error).c_str());
    }
    printf("cpu %llu %llu\n", (unsigned long long)(cpu1 - cpu0), (unsigned long long)(cpu2 - cpu1));
    fflush(stdout);
    /* The client closes first; its close ends this read. */
    link_recv(&l, buffer.data(), (unsigned)buffer.size(), &got);
    link_close(&l, true);
    return ok ? EXIT_OK : EXIT_FAILED;
}

int
peer_client(const plan &p)
{
    link l;
    l.raw = p.raw;
    l.ring = p.ring;
    l.transport = p.transport;
    std::vector<unsigned char> message(p.size, 'm');
    std::vector<unsigned char> buffer(p.size + 16);
    std::vector<uint64_t> samples(p.round_trips);
    unsigned got = 0;
    uint64_t start = now_ns();
    bool ok = link_connect(&l, p.name) && client_round_trip(&l, p, message, &buffer);
    uint64_t setup = now_ns() - start;
    for (unsigned i = 0; ok && i < p.warmup; i++) {
        ok = client_round_trip(&l, p, message, &buffer);
    }
    if (ok && p.go_file != "-") {
        /* Connected and warm: the timed part begins with the other pairs'. */
        uint64_t start = 0;
        printf("ready\n");
        fflush(stdout);
        ok = setup_wait_for_start(p.go_file, &start);
        if (ok) {
            wait_until_ns(start);
        } else {
            fprintf(stderr, "bench client: no start\n");
        }
    }
    uint64_t cpu0 = process_cpu_ns();
    for (unsigned i = 0; ok && i < p.round_trips; i++) {
        uint64_t t = now_ns();
        ok = client_round_trip(&l, p, message, &buffer);
        samples[i] = now_ns() - t;
    }
    uint64_t cpu1 = process_cpu_ns();
    uint64_t stream_start = now_ns();
    for (unsigned i = 0; ok && i < p.stream; i++) {
        ok = link_send(&l, message.data(), p.size) &&
             (!stream_acknowledged(l) || link_recv(&l, buffer.data(), 1, &got));
    }
    ok = ok && link_recv(&l, buffer.data(), (unsigned)buffer.size(), &got);
    uint64_t stream_ns = now_ns() - stream_start;
    uint64_t cpu2 = process_cpu_ns();
    if (!ok) {
        fprintf(stderr, "bench client: %s\n", error_text(l.error).c_str());
        link_close(&l, false);
        return EXIT_FAILED;
    }
    std::sort(samples.begin(), samples.end());
    uint64_t median = samples.empty() ? 0 : samples[samples.size() / 2];
    uint64_t p99 =
        samples.empty() ? 0 : samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    printf("result %llu %llu %llu %llu %llu %llu\n", (unsigned long long)setup,
           (unsigned long long)median, (unsigned long long)p99, (unsigned long long)stream_ns,
           (unsigned long long)(cpu1 - cpu0), (unsigned long long)(cpu2 - cpu1));
    fflush(stdout);
    link_close(&l, false);
    return EXIT_OK;
}

/* ---- The driver ---- */

/* What one run (all pairs of one kind) measured. */
struct figures {
    double setup_ns = 0;
    double rt_median_ns = 0;
    double rt_p99_ns = 0;
    double stream_msgs_per_s = 0;
    double stream_mb_per_s = 0;
    double cpu_rt_ns = 0;     /* per round trip, both processes */
    double cpu_stream_ns = 0; /* per stream message, both processes */
};

// The index used by figure() also selects the entry in figure_names, figure_keys and
// figure_is_time. A new figure must take the same place in all of them, and format_value knows
// index 3 by number.
const int figure_count = 7;
double
figure(const figures &f, int i)
{
    const double v[figure_count] = {f.setup_ns,          f.rt_median_ns,    f.rt_p99_ns,
                                    f.stream_msgs_per_s, f.stream_mb_per_s, f.cpu_rt_ns,
                                    f.cpu_stream_ns};
    return v[i];
}
const char *const figure_names[figure_count] = {
    "set-up (open to first echo)", "round trip, median", "round trip, p99",
    "stream, messages/s",          "stream, MB/s",       "CPU per round trip",
    "CPU per stream message"};
const char *const figure_keys[figure_count] = {
    "setup_ns",      "rt_median_ns",         "rt_p99_ns", "stream_msgs_per_s", "stream_mb_per_s",
    "cpu_per_rt_ns", "cpu_per_stream_msg_ns"};
// True for values in nanoseconds, which format_value prints as us or ms; false for the two rates.
const bool figure_is_time[figure_count] = {true, true, true, false, false, true, true};

bool
run_once(const plan &base, unsigned pairs, unsigned run_id, figures *out, std::string *error)
{
    std::vector<child> servers(pairs), clients(pairs);
    std::vector<plan> plans(pairs, base);
    bool ok = true;
    for (unsigned i = 0; i < pairs && ok; i++) {
        plan &p = plans[i];
        p.name = "txipc-bench-" + std::to_string(process_id()) + "-" + std::to_string(run_id) +
                 "-" + std::to_string(i);
        if (!p.raw && p.transport == IPC_SOCKET) {
            p.name = std::to_string(free_loopback_port());
        }
        std::string line;
        ok = start_self(plan_arguments("server", p), &servers[i], true) &&
             read_line(&servers[i], &line) && line.compare(0, 6, "ready ") == 0;
        if (!ok) {
            *error = "a server peer did not get ready";
            break;
        }
        if (p.raw && p.transport == IPC_SOCKET) {
            p.name = line.substr(6);
        }
    }
    std::string go_file = temp_folder() + "txipc-bench-" + std::to_string(process_id()) + "-" +
                          std::to_string(run_id) + ".go";
    remove(go_file.c_str());
    for (unsigned i = 0; i < pairs && ok; i++) {
        plan p = plans[i];
        p.cpu = base.cpu < 0 ? -1 : base.cpu + 1;
        p.go_file = go_file;
        ok = start_self(plan_arguments("client", p), &clients[i], true);
    }
    /* Every client connected and warm before any is timed. */
    for (unsigned i = 0; i < pairs && ok; i++) {
        std::string line;
        ok = read_line(&clients[i], &line) && line == "ready";
        if (!ok) {
            *error = "a client peer did not get ready";
        }
    }
    if (ok && !write_start_file(go_file, pairs_start_delay_ms)) {
        ok = false;
        *error = "cannot write the start file " + go_file;
    }
    std::vector<double> medians, p99s;
    double setup = 0, stream_ns = 0, cpu_rt = 0, cpu_stream = 0;
    for (unsigned i = 0; i < pairs; i++) {
        std::string line;
        unsigned long long v[6];
        if (ok && read_line(&clients[i], &line) &&
            sscanf(line.c_str(), "result %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                   &v[4], &v[5]) == 6) {
            setup += (double)v[0];
            medians.push_back((double)v[1]);
            p99s.push_back((double)v[2]);
            stream_ns = std::max(stream_ns, (double)v[3]);
            cpu_rt += (double)v[4];
            cpu_stream += (double)v[5];
        } else if (ok) {
            ok = false;
            *error = "a client peer failed";
        }
        unsigned long long c[2];
        if (ok && read_line(&servers[i], &line) &&
            sscanf(line.c_str(), "cpu %llu %llu", &c[0], &c[1]) == 2) {
            cpu_rt += (double)c[0];
            cpu_stream += (double)c[1];
        } else if (ok) {
            ok = false;
            *error = "a server peer failed";
        }
    }
    for (unsigned i = 0; i < pairs; i++) {
        if (!ok) {
            kill_child(&clients[i]);
            kill_child(&servers[i]);
        }
        int a = wait_child(&clients[i], nullptr);
        int b = wait_child(&servers[i], nullptr);
        if (ok && (a != 0 || b != 0)) {
            ok = false;
            *error = "a peer ended with an error";
        }
    }
    remove(go_file.c_str());
    if (!ok) {
        return false;
    }
    std::sort(medians.begin(), medians.end());
    out->setup_ns = setup / pairs;
    out->rt_median_ns = medians[medians.size() / 2];
    out->rt_p99_ns = *std::max_element(p99s.begin(), p99s.end());
    double messages = (double)base.stream * pairs;
    out->stream_msgs_per_s = stream_ns > 0 ? messages / (stream_ns / 1e9) : 0;
    out->stream_mb_per_s = out->stream_msgs_per_s * base.size / 1e6;
    out->cpu_rt_ns = base.round_trips ? cpu_rt / ((double)base.round_trips * pairs) : 0;
    out->cpu_stream_ns = messages > 0 ? cpu_stream / messages : 0;
    return true;
}

// Takes its argument by value because it sorts it. An even count averages the two middle values,
// so 1, 2, 4, 9 gives 3; no values give 0, which the caller meets when there are no raw runs.
double
median_of(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/* The spread: the interquartile range as a share of the median. One run
 * (--quick, --reps 1) has none: spread_known says so. */
bool
spread_known(const std::vector<double> &v)
{
    return v.size() >= 2;
}

double
spread_of(std::vector<double> v)
{
    double m = median_of(v);
    if (!spread_known(v) || m == 0) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return (v[(v.size() * 3) / 4] - v[v.size() / 4]) / m;
}

/* "12.3%", or "n/a" where one run cannot give a spread. */
std::string
spread_text(const std::vector<double> &v)
{
    if (!spread_known(v)) {
        return "n/a";
    }
    char text[32];
    snprintf(text, sizeof text, "%.1f%%", spread_of(v) * 100);
    return text;
}

/* The spread for the JSON file: a number, or null where it is not known. */
std::string
spread_json(const std::vector<double> &v)
{
    if (!spread_known(v)) {
        return "null";
    }
    char text[32];
    snprintf(text, sizeof text, "%.4f", spread_of(v));
    return text;
}

// Times come in nanoseconds: 2500 prints as "2.50 us" and 1500000 as "1.50 ms". Index 3,
// messages/s, is printed as a whole number and MB/s with one decimal.
std::string
format_value(double v, bool time, int i)
{
    char text[64];
    if (time) {
        if (v >= 1e6) {
            snprintf(text, sizeof text, "%.2f ms", v / 1e6);
        } else {
            snprintf(text, sizeof text, "%.2f us", v / 1e3);
        }
    } else if (i == 3) {
        snprintf(text, sizeof text, "%.0f", v);
    } else {
        snprintf(text, sizeof text, "%.1f", v);
    }
    return text;
}

/* ---- Connection set-up, one client and crowds ----
 *
 * One server process gets ready for a crowd of N clients of one name
 * (through the library: N pipe instances, N socket server opens sharing one
 * listener, or for shared memory one registration after another, each made
 * as soon as the last was taken; raw: a listener that N threads accept
 * from, N raw pipe instances on Windows, or a ring mapping of N slots).
 * N client processes, started and pinned beforehand, begin at one moment
 * and each times its open to its first 64-byte echo. */

const unsigned setup_crowd_limit = 256;
const unsigned long long setup_default_reps = 11;
const unsigned setup_message = 64;
/* A crowd's client keeps trying to open for this long. */
const unsigned setup_open_timeout_ms = 30000;
/* The crowd begins this long after the last client said it was ready. */
const unsigned setup_start_delay_ms = 20;
/* A client that never hears the start gives up after this long. */
const unsigned setup_start_limit_ms = 120000;

/* One server connection: wait for its client, echo one message, and stay
 * until the client has gone. */
void
setup_serve_one(link *l)
{
    std::vector<unsigned char> buffer(setup_message + 16);
    unsigned got = 0;
    if (link_accept(l) && link_recv(l, buffer.data(), (unsigned)buffer.size(), &got) &&
        link_send(l, buffer.data(), got)) {
        while (link_recv(l, buffer.data(), (unsigned)buffer.size(), &got)) {
        }
    }
    /* Not IPCServerClose, and not the raw listener: a crowd's connections
     * share one listener that the others still accept from. */
    l->listener = INVALID_SOCKET;
    link_close(l, false);
}

int
setup_peer_server(bool raw, unsigned transport, const std::string &name, unsigned crowd)
{
    std::vector<link> links(crowd);
    for (link &l : links) {
        l.raw = raw;
        l.ring = true;
        l.transport = transport;
        l.slots = crowd;
    }
    unsigned port = 0;
    bool ok = true;
    /* How many links the ready server has opened before the crowd comes. */
    unsigned opened = 0;
    bool chained = !raw && transport == IPC_MEMORY;
    bool shared_listener = raw && transport != IPC_MEMORY;
#ifdef _WIN32
    shared_listener = shared_listener && transport == IPC_SOCKET;
#endif
    SOCKET listener = INVALID_SOCKET;
    if (shared_listener || raw_ring(links[0])) {
        ok = link_listen(&links[0], name, &port);
        listener = links[0].listener;
        for (unsigned i = 1; ok && i < crowd; i++) {
            links[i].listener = links[0].listener;
            links[i].map = links[0].map;
            links[i].slot = i;
            links[i].server = true;
        }
        opened = crowd;
    } else if (chained) {
        /* One registration waits at a time: the next is made once a client
         * has taken this one. */
        ok = link_listen(&links[0], name, &port);
        opened = 1;
    } else {
        for (unsigned i = 0; ok && i < crowd; i++) {
            ok = link_listen(&links[i], name, &port);
        }
        opened = crowd;
    }
    if (!ok) {
        fprintf(stderr, "bench server: open failed: %s\n", error_text(links[0].error).c_str());
        return EXIT_FAILED;
    }
    printf("ready %u\n", port);
    fflush(stdout);
    std::vector<std::thread> threads;
    if (chained) {
        /* Every connection's thread is there before the crowd comes, as the
         * raw server's are: thread i opens (after the first) once thread
         * i - 1 has taken its client, then waits for its own. */
        std::mutex lock;
        /* One per thread, so that each hand-off wakes the one thread whose
         * turn it is, not the crowd's threads all (on two CPUs, as many
         * wake-ups as threads per hand-off). */
        std::vector<std::condition_variable> turned(crowd);
        unsigned turn = 0;
        std::atomic<bool> failed{false};
        for (unsigned i = 0; i < crowd; i++) {
            threads.emplace_back([&, i]() {
                link *l = &links[i];
                {
                    std::unique_lock<std::mutex> hold(lock);
                    turned[i].wait(hold, [&]() { return turn == i || failed.load(); });
                }
                bool mine =
                    !failed.load() && (i == 0 || link_listen(l, name, &port)) && link_accept(l);
                if (!mine && !failed.exchange(true)) {
                    fprintf(stderr, "bench server: open or wait %u failed: %s\n", i,
                            error_text(l->error).c_str());
                }
                {
                    std::lock_guard<std::mutex> hold(lock);
                    turn++;
                }
                if (failed.load()) {
                    for (std::condition_variable &c : turned) {
                        c.notify_all();
                    }
                } else if (i + 1 < crowd) {
                    turned[i + 1].notify_one();
                }
                std::vector<unsigned char> buffer(setup_message + 16);
                unsigned got = 0;
                if (mine && link_recv(l, buffer.data(), (unsigned)buffer.size(), &got) &&
                    link_send(l, buffer.data(), got)) {
                    while (link_recv(l, buffer.data(), (unsigned)buffer.size(), &got)) {
                    }
                }
                link_close(l, false);
            });
        }
        for (std::thread &t : threads) {
            t.join();
        }
        threads.clear();
        ok = ok && !failed.load();
    } else {
        for (unsigned i = 0; i < opened; i++) {
            threads.emplace_back(setup_serve_one, &links[i]);
        }
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (link &l : links) {
        l.listener = INVALID_SOCKET;
        link_close(&l, false);
    }
    close_socket(listener);
    printf("done\n");
    fflush(stdout);
    return ok ? EXIT_OK : EXIT_FAILED;
}

/* Writes the start time, delay_ms from now, into go_file at once (through
 * a rename, so that no reader sees half of it). */
bool
write_start_file(const std::string &go_file, unsigned delay_ms)
{
    std::string staged = go_file + ".new";
    FILE *f = fopen(staged.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    fprintf(f, "%llu\n", (unsigned long long)(now_ns() + delay_ms * 1000000ull));
    return fclose(f) == 0 && rename(staged.c_str(), go_file.c_str()) == 0;
}

/* Sleeps until 2 ms before start, then yields until it. */
void
wait_until_ns(uint64_t start)
{
    while (now_ns() + 2000000 < start) {
        pause_ms(1);
    }
    while (now_ns() < start) {
        std::this_thread::yield();
    }
}

/* The start time of the crowd, written by the driver once every client is
 * ready. */
bool
setup_wait_for_start(const std::string &go_file, uint64_t *start_ns)
{
    uint64_t limit = now_ns() + (uint64_t)setup_start_limit_ms * 1000000ull;
    while (now_ns() < limit) {
        FILE *f = fopen(go_file.c_str(), "r");
        if (f != nullptr) {
            unsigned long long at = 0;
            bool got = fscanf(f, "%llu", &at) == 1;
            fclose(f);
            if (got) {
                *start_ns = at;
                return true;
            }
        }
        pause_ms(1);
    }
    return false;
}

int
setup_peer_client(bool raw, unsigned transport, const std::string &name, unsigned crowd,
                  const std::string &go_file)
{
    link l;
    l.raw = raw;
    l.ring = true;
    l.transport = transport;
    l.slots = crowd;
    l.open_timeout_ms = setup_open_timeout_ms;
    std::vector<unsigned char> message(setup_message, 'm');
    std::vector<unsigned char> buffer(setup_message + 16);
    printf("ready\n");
    fflush(stdout);
    uint64_t start = 0;
    if (!setup_wait_for_start(go_file, &start)) {
        printf("failed no start\n");
        fflush(stdout);
        return EXIT_FAILED;
    }
    wait_until_ns(start);
    uint64_t t0 = now_ns();
    unsigned got = 0;
    bool ok = link_connect(&l, name) && link_send(&l, message.data(), setup_message) &&
              link_recv(&l, buffer.data(), (unsigned)buffer.size(), &got) && got == setup_message;
    uint64_t took = now_ns() - t0;
    if (ok) {
        printf("setup %llu\n", (unsigned long long)took);
    } else {
        printf("failed %u %s\n", l.error, error_text(l.error).c_str());
    }
    fflush(stdout);
    link_close(&l, false);
    return ok ? EXIT_OK : EXIT_FAILED;
}

/* One crowd run: every client's open-to-first-echo time, and the failed
 * opens with their first error. */
bool
setup_run_once(bool raw, unsigned transport, unsigned crowd, int cpu, unsigned run_id,
               std::vector<double> *samples, unsigned *failed, std::string *error)
{
    std::string name = "txipc-setup-" + std::to_string(process_id()) + "-" + std::to_string(run_id);
    std::string server_name = name;
    if (!raw && transport == IPC_SOCKET) {
        server_name = std::to_string(free_loopback_port());
    }
    std::string kind = raw ? "raw" : "lib";
    child server;
    std::string line;
    if (!start_self({"bench-setup-peer", "server", kind, transport_name(transport), server_name,
                     std::to_string(crowd), std::to_string(cpu)},
                    &server, true) ||
        !read_line(&server, &line) || line.compare(0, 6, "ready ") != 0) {
        kill_child(&server);
        wait_child(&server, nullptr);
        *error = "the server peer did not get ready";
        return false;
    }
    std::string client_name = raw && transport == IPC_SOCKET ? line.substr(6) : server_name;
    std::string go_file = temp_folder() + "txipc-setup-" + std::to_string(process_id()) + "-" +
                          std::to_string(run_id) + ".go";
    remove(go_file.c_str());
    std::vector<child> clients(crowd);
    bool ok = true;
    for (unsigned i = 0; i < crowd && ok; i++) {
        ok = start_self({"bench-setup-peer", "client", kind, transport_name(transport), client_name,
                         std::to_string(crowd), std::to_string(cpu < 0 ? -1 : cpu + 1), go_file},
                        &clients[i], true);
    }
    for (unsigned i = 0; i < crowd && ok; i++) {
        ok = read_line(&clients[i], &line) && line == "ready";
    }
    ok = ok && write_start_file(go_file, setup_start_delay_ms);
    if (!ok) {
        *error = "the crowd did not get ready";
    }
    *failed = 0;
    for (unsigned i = 0; i < crowd && ok; i++) {
        unsigned long long ns = 0;
        if (read_line(&clients[i], &line) && sscanf(line.c_str(), "setup %llu", &ns) == 1) {
            samples->push_back((double)ns);
        } else {
            if (*failed == 0) {
                *error = line.empty() ? "a client ended without a word" : line;
            }
            ++*failed;
        }
    }
    for (unsigned i = 0; i < crowd; i++) {
        if (!ok) {
            kill_child(&clients[i]);
        }
        wait_child(&clients[i], nullptr);
    }
    if (!ok || *failed > 0) {
        kill_child(&server);
    } else if (!read_line(&server, &line) || line != "done") {
        *error = "the server peer did not end well";
        ok = false;
    }
    wait_child(&server, nullptr);
    remove(go_file.c_str());
    return ok;
}

double
quantile_of(std::vector<double> v, double q)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(q * (double)v.size()))];
}

int
bench_setup(const std::vector<unsigned> &transports, const std::vector<unsigned long long> &crowds,
            unsigned long long reps, int cpu, bool progress)
{
    printf("txipc bench --setup: a client's open to its first %u-byte echo, %llu repetitions per "
           "crowd, library and raw alternating%s\n",
           setup_message, reps, cpu >= 0 ? ", server and clients pinned to two CPUs" : "");
    printf("raw: shared memory a ring mapping opened by name with a futex or event handshake, "
#ifdef _WIN32
           "pipes a raw named pipe"
#else
           "pipes AF_UNIX SOCK_SEQPACKET"
#endif
           ", sockets raw TCP\n");
    printf("figures over every open of every repetition: median, spread (IQR / median), 90th "
           "percentile;\n\"x one\" is the crowd's median over the single client's\n");
    int result = EXIT_OK;
    unsigned run_id = 0;
    for (unsigned transport : transports) {
        printf("\n%s\n  %6s %11s %7s %11s %11s %7s %11s %7s %6s %6s\n", transport_name(transport),
               "crowd", "txipc", "spread", "txipc p90", "raw", "spread", "raw p90", "ratio",
               "x one", "failed");
        double single_lib = 0, single_raw = 0;
        for (unsigned long long crowd : crowds) {
            std::vector<double> lib, raw;
            unsigned failures = 0;
            std::string failure;
            for (unsigned long long r = 0; r < reps; r++) {
                if (progress) {
                    fprintf(stderr, "\r%s crowd %llu: repetition %llu of %llu   ",
                            transport_name(transport), crowd, r + 1, reps);
                    fflush(stderr);
                }
                for (int k = 0; k < 2; k++) {
                    bool is_raw = (r % 2 == 0) == (k == 1);
                    unsigned failed = 0;
                    std::string error;
                    if (!setup_run_once(is_raw, transport, (unsigned)crowd, cpu, run_id++,
                                        is_raw ? &raw : &lib, &failed, &error)) {
                        failures += std::max(1u, failed);
                        if (failure.empty()) {
                            failure = std::string(is_raw ? "raw: " : "library: ") + error;
                        }
                    }
                }
            }
            if (progress) {
                fprintf(stderr, "\r%60s\r", "");
            }
            double ml = median_of(lib), mr = median_of(raw);
            if (crowd == 1) {
                single_lib = ml;
                single_raw = mr;
            }
            printf("  %6llu %11s %6.1f%% %11s %11s %6.1f%% %11s %7.2f %6.2f %6u\n", crowd,
                   format_value(ml, true, 0).c_str(), spread_of(lib) * 100,
                   format_value(quantile_of(lib, 0.9), true, 0).c_str(),
                   format_value(mr, true, 0).c_str(), spread_of(raw) * 100,
                   format_value(quantile_of(raw, 0.9), true, 0).c_str(), mr > 0 ? ml / mr : 0,
                   single_lib > 0 ? ml / single_lib : 0, failures);
            if (!failure.empty()) {
                printf("         first failure: %s\n", failure.c_str());
                result = EXIT_FAILED;
            }
            (void)single_raw;
            fflush(stdout);
        }
    }
    return result;
}

const char bench_help[] =
    "usage: txipc bench [--transports LIST] [--sizes LIST] [--pairs LIST]\n"
    "                   [--reps N] [--round-trips N] [--stream N] [--cpus A]\n"
    "                   [--json FILE] [--quick] [--raw-acks] [--ring]\n"
    "                   [--ring-objects]\n"
    "                   [--setup [--crowds LIST]] [--set Key=Value]...\n"
    "\n"
    "Measures each transport and message size through the library and beside it\n"
    "a raw baseline in the same run, alternating the two run by run: natively an\n"
    "AF_UNIX SOCK_SEQPACKET pair for pipes and shared memory (for pipes each\n"
    "stream message acknowledged, as a pipe write completes only when read), raw\n"
    "TCP with a 12-byte header and TCP_NODELAY for sockets; on Windows a raw\n"
    "named pipe with no buffer and the same raw TCP. Every run is a server and a\n"
    "client process per pair. Figures: connection set-up (client open to first\n"
    "echo), round-trip median and 99th percentile, stream rate (messages/s and\n"
    "MB/s), CPU time (user + system of both processes) per round trip and per\n"
    "stream message; each as the median over the repetitions, with its spread\n"
    "(interquartile range / median; n/a with one repetition, as --quick runs) and\n"
    "the ratio library / raw.\n"
    "\n"
    "  --transports LIST  pipe,memory,socket (default all three)\n"
    "  --sizes LIST       bytes (default 64,4096,16372,1048576; shared memory\n"
    "                     takes at most 16372; natively pipes above 128 KiB have\n"
    "                     no raw baseline, shown as n/a)\n"
    "  --pairs LIST       concurrent pairs, e.g. 1,4,16,64 (default 1); their\n"
    "                     timed parts begin at one moment\n"
    "  --reps N           repetitions of each run, alternating (default 21)\n"
    "  --round-trips N    timed round trips per run (default 2000, fewer for\n"
    "                     large sizes)\n"
    "  --stream N         stream messages per run (default 5000, fewer for large\n"
    "                     sizes)\n"
    "  --cpus A           pin each server to CPU A and each client to CPU A+1\n"
    "  --json FILE        write the figures as JSON to FILE\n"
    "  --quick            a short run that proves the bench works (CI): 64 B and\n"
    "                     4 KiB, one repetition, few messages; asserts no speed\n"
    "  --raw-acks         natively, the raw pipe baseline also acknowledges each\n"
    "                     round-trip message: the least a round trip costs when\n"
    "                     every write waits for its reader, as a pipe write does\n"
    "  --ring             shared memory against its limit: a lock-free byte ring\n"
    "                     of 16 KiB per direction (spin, then a futex or event\n"
    "                     sleep woken only when the sleeper said so)\n"
    "  --ring-objects     --ring, and each ring message also takes a lock word\n"
    "                     and counts itself in a word, each on a page of its\n"
    "                     own, as the library's protocol takes a mutex and a\n"
    "                     semaphore per message, with no system call\n"
    "  --setup            connection set-up instead: a client's open to its first\n"
    "                     64-byte echo against the raw connect and first echo,\n"
    "                     alone and in crowds opening at once against one name\n"
    "  --crowds LIST      clients per crowd for --setup (default 1,16,64)\n"
    "  --set Key=Value    override a setting of section [IPC] for this run\n"
    "\n"
    "Waits: every peer ends by itself within 300 s; a run whose peer fails is\n"
    "reported and the bench goes on. Progress goes to standard error on a terminal.\n"
    "\n"
    "Exit codes: 0 measured, 1 a run failed, 2 wrong usage.\n";

} // namespace

int
command_bench_peer(int argc, char **argv)
{
    /* bench-peer ROLE lib|raw TRANSPORT NAME SIZE WARMUP ROUNDTRIPS STREAM CPU [GO_FILE] */
    if (argc != 10 && argc != 11) {
        return usage_error("bench-peer", "is internal to txipc bench");
    }
    plan p;
    std::string role = argv[1];
    p.raw = strncmp(argv[2], "raw", 3) == 0;
    p.acks = strcmp(argv[2], "raw-acks") == 0;
    p.ring = strncmp(argv[2], "raw-ring", 8) == 0;
    ring_objects = strcmp(argv[2], "raw-ring-objects") == 0;
    p.transport = transport_flag(argv[3]);
    p.name = argv[4];
    p.size = (unsigned)strtoul(argv[5], nullptr, 10);
    p.warmup = (unsigned)strtoul(argv[6], nullptr, 10);
    p.round_trips = (unsigned)strtoul(argv[7], nullptr, 10);
    p.stream = (unsigned)strtoul(argv[8], nullptr, 10);
    p.cpu = atoi(argv[9]);
    if (argc == 11) {
        p.go_file = argv[10];
    }
    if (p.transport == 0 || p.size == 0) {
        return usage_error("bench-peer", "is internal to txipc bench");
    }
    arm_watchdog(peer_limit_ms, "a bench peer");
    start_sockets();
    if (p.cpu >= 0 && !pin_to_cpu((unsigned)p.cpu)) {
        fprintf(stderr, "bench: cannot pin to CPU %d; running unpinned\n", p.cpu);
    }
    return role == "server" ? peer_server(p) : peer_client(p);
}

int
command_bench_setup_peer(int argc, char **argv)
{
    /* bench-setup-peer server KIND TRANSPORT NAME CROWD CPU
     * bench-setup-peer client KIND TRANSPORT NAME CROWD CPU GO_FILE */
    bool server = argc == 7 && strcmp(argv[1], "server") == 0;
    bool client = argc == 8 && strcmp(argv[1], "client") == 0;
    unsigned transport = argc >= 7 ? transport_flag(argv[3]) : 0;
    unsigned crowd = argc >= 7 ? (unsigned)strtoul(argv[5], nullptr, 10) : 0;
    if ((!server && !client) || transport == 0 || crowd == 0 || crowd > setup_crowd_limit) {
        return usage_error("bench-setup-peer", "is internal to txipc bench");
    }
    bool raw = strcmp(argv[2], "raw") == 0;
    int cpu = atoi(argv[6]);
    arm_watchdog(peer_limit_ms, "a bench peer");
    start_sockets();
    if (cpu >= 0 && !pin_to_cpu((unsigned)cpu)) {
        fprintf(stderr, "bench: cannot pin to CPU %d; running unpinned\n", cpu);
    }
    return server ? setup_peer_server(raw, transport, argv[4], crowd)
                  : setup_peer_client(raw, transport, argv[4], crowd, argv[7]);
}

int
command_bench(int argc, char **argv)
{
    enum {
        OPT_TRANSPORTS = 2000,
        OPT_SIZES,
        OPT_PAIRS,
        OPT_REPS,
        OPT_RT,
        OPT_STREAM,
        OPT_CPUS,
        OPT_JSON,
        OPT_QUICK,
        OPT_RAW_ACKS,
        OPT_RING,
        OPT_RING_OBJECTS,
        OPT_SETUP,
        OPT_CROWDS,
        OPT_SET,
        OPT_HELP
    };
    static const struct option options[] = {
        {"transports", required_argument, nullptr, OPT_TRANSPORTS},
        {"sizes", required_argument, nullptr, OPT_SIZES},
        {"pairs", required_argument, nullptr, OPT_PAIRS},
        {"reps", required_argument, nullptr, OPT_REPS},
        {"round-trips", required_argument, nullptr, OPT_RT},
        {"stream", required_argument, nullptr, OPT_STREAM},
        {"cpus", required_argument, nullptr, OPT_CPUS},
        {"json", required_argument, nullptr, OPT_JSON},
        {"quick", no_argument, nullptr, OPT_QUICK},
        {"raw-acks", no_argument, nullptr, OPT_RAW_ACKS},
        {"ring", no_argument, nullptr, OPT_RING},
        {"ring-objects", no_argument, nullptr, OPT_RING_OBJECTS},
        {"setup", no_argument, nullptr, OPT_SETUP},
        {"crowds", required_argument, nullptr, OPT_CROWDS},
        {"set", required_argument, nullptr, OPT_SET},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<unsigned> transports = {IPC_PIPE, IPC_MEMORY, IPC_SOCKET};
    std::vector<unsigned long long> sizes = {64, 4096, 16372, 1048576};
    std::vector<unsigned long long> pairs = {1};
    unsigned long long reps = 21, round_trips = 2000, stream = 5000, cpu = 0;
    bool cpu_given = false, quick = false, sizes_given = false, reps_given = false;
    bool rt_given = false, stream_given = false, raw_acks = false, ring = false, setup = false;
    std::vector<unsigned long long> crowds = {1, 16, 64};
    const char *json = nullptr;
    std::string error;
    int parsed = parse_options("bench", bench_help, argc, argv, options, [&](int id) -> int {
        switch (id) {
        case OPT_TRANSPORTS: {
            transports.clear();
            std::string all = optarg;
            size_t start = 0;
            for (;;) {
                size_t comma = all.find(',', start);
                std::string item =
                    all.substr(start, comma == std::string::npos ? comma : comma - start);
                unsigned flag = transport_flag(item);
                if (flag == 0) {
                    return usage_error("bench", "--transports takes pipe, memory, socket, not \"" +
                                                    item + "\"");
                }
                transports.push_back(flag);
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
            return OPTION_TAKEN;
        }
        case OPT_SIZES:
            if (!parse_list(optarg, 16u << 20, &sizes) ||
                std::find(sizes.begin(), sizes.end(), 0ull) != sizes.end()) {
                return usage_error("bench",
                                   "--sizes takes sizes in bytes, 1 to 16777216, by commas");
            }
            sizes_given = true;
            return OPTION_TAKEN;
        case OPT_PAIRS:
            if (!parse_list(optarg, 256, &pairs) ||
                std::find(pairs.begin(), pairs.end(), 0ull) != pairs.end()) {
                return usage_error("bench", "--pairs takes counts 1 to 256, by commas");
            }
            return OPTION_TAKEN;
        case OPT_REPS:
            reps_given = true;
            return take_number("bench", optarg, 100000, true, &reps,
                               "--reps takes a count above 0");
        case OPT_RT:
            rt_given = true;
            return take_number("bench", optarg, 100000000, true, &round_trips,
                               "--round-trips takes a count above 0");
        case OPT_STREAM:
            stream_given = true;
            return take_number("bench", optarg, 100000000, true, &stream,
                               "--stream takes a count above 0");
        case OPT_CPUS:
            cpu_given = true;
            return take_number("bench", optarg, 4095, false, &cpu,
                               "--cpus takes the number of a CPU");
        case OPT_JSON:
            json = optarg;
            return OPTION_TAKEN;
        case OPT_QUICK:
            quick = true;
            return OPTION_TAKEN;
        case OPT_RAW_ACKS:
            raw_acks = true;
            return OPTION_TAKEN;
        case OPT_RING:
            ring = true;
            return OPTION_TAKEN;
        case OPT_RING_OBJECTS:
            ring = true;
            ring_objects = true;
            return OPTION_TAKEN;
        case OPT_SETUP:
            setup = true;
            return OPTION_TAKEN;
        case OPT_CROWDS:
            if (!parse_list(optarg, setup_crowd_limit, &crowds) ||
                std::find(crowds.begin(), crowds.end(), 0ull) != crowds.end()) {
                return usage_error("bench", "--crowds takes counts 1 to " +
                                                std::to_string(setup_crowd_limit) + ", by commas");
            }
            return OPTION_TAKEN;
        }
        return OPTION_UNKNOWN;
    });
    if (parsed != OPTION_TAKEN) {
        return parsed;
    }
    if (optind != argc) {
        return usage_error("bench", std::string("unexpected argument \"") + argv[optind] + "\"");
    }
    if (quick) {
        sizes = sizes_given ? sizes : std::vector<unsigned long long>{64, 4096};
        reps = reps_given ? reps : 1;
        round_trips = rt_given ? round_trips : 50;
        stream = stream_given ? stream : 50;
    }
    if (!apply_setting_overrides(&error)) {
        fprintf(stderr, "txipc bench: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    start_sockets();
    bool progress = is_terminal(2);
    if (setup) {
        return bench_setup(transports, crowds, reps_given ? reps : setup_default_reps,
                           cpu_given ? (int)cpu : -1, progress);
    }
    FILE *out_json = nullptr;
    if (json != nullptr) {
        out_json = fopen(json, "w");
        if (out_json == nullptr) {
            fprintf(stderr, "txipc bench: cannot write %s: %s\n", json, strerror(errno));
            return EXIT_FAILED;
        }
        fprintf(out_json,
                "{\n  \"platform\": \"%s\",\n  \"cpus\": %u,\n  \"pinned_to\": %d,\n"
                "  \"reps\": %llu,\n  \"raw_acks\": %s,\n  \"cases\": [",
#ifdef _WIN32
                "windows",
#else
                "native",
#endif
                std::thread::hardware_concurrency(), cpu_given ? (int)cpu : -1, reps,
                raw_acks ? "true" : "false");
    }
    printf(
        "txipc bench: %s per case, library and raw alternating%s%s%s\n",
        plural(reps, "repetition", "repetitions").c_str(), cpu_given ? ", pinned" : "",
        ring ? (ring_objects ? ", shared memory against the byte ring with a lock word and a count"
                             : ", shared memory against the byte ring")
             : "",
#ifdef _WIN32
        ""
#else
        raw_acks ? ", raw pipe round trips acknowledged" : ""
#endif
    );
    fflush(stdout);
    int result = EXIT_OK;
    bool first_case = true;
    unsigned run_id = 0;
    for (unsigned transport : transports) {
        for (unsigned long long size : sizes) {
            if (transport == IPC_MEMORY && size > memory_message_limit) {
                continue;
            }
            bool raw_possible = transport != IPC_PIPE || size <= raw_pipe_limit;
            for (unsigned long long pair_count : pairs) {
                if (transport == IPC_MEMORY && pair_count > memory_name_limit) {
                    /* Each pair is one service name and the registry holds
                     * 32 (fewer when others are in use). */
                    printf("\nmemory, %llu B, %llu pairs: skipped, shared memory serves at most "
                           "%u service names at once\n",
                           size, pair_count, memory_name_limit);
                    continue;
                }
                plan base;
                base.transport = transport;
                base.size = (unsigned)size;
                /* Large messages: fewer, so that a run moves at most ~256 MB. */
                unsigned long long budget = (256ull << 20) / size;
                base.round_trips = (unsigned)std::max(1ull, std::min(round_trips, budget / 2));
                base.stream = (unsigned)std::max(1ull, std::min(stream, budget));
                base.warmup = std::max(1u, base.round_trips / 10);
                base.cpu = cpu_given ? (int)cpu : -1;
                base.acks = raw_acks;
                base.ring = ring;
                std::vector<figures> lib, raw;
                std::string failure;
                for (unsigned long long r = 0; r < reps && failure.empty(); r++) {
                    if (progress) {
                        fprintf(stderr, "\r%s %llu B x%llu: repetition %llu of %llu   ",
                                transport_name(transport), size, pair_count, r + 1, reps);
                        fflush(stderr);
                    }
                    for (int k = 0; k < 2 && failure.empty(); k++) {
                        plan p = base;
                        p.raw = (r % 2 == 0) == (k == 1);
                        if (p.raw && !raw_possible) {
                            continue;
                        }
                        figures f;
                        if (run_once(p, (unsigned)pair_count, run_id++, &f, &failure)) {
                            (p.raw ? raw : lib).push_back(f);
                        } else {
                            failure = std::string(p.raw ? "raw: " : "library: ") + failure;
                        }
                    }
                }
                if (progress) {
                    fprintf(stderr, "\r%60s\r", "");
                }
                printf("\n%s, %llu B, %s (%s, %s per run)\n", transport_name(transport), size,
                       plural(pair_count, "pair", "pairs").c_str(),
                       plural(base.round_trips, "round trip", "round trips").c_str(),
                       plural(base.stream, "stream message", "stream messages").c_str());
                if (!failure.empty()) {
                    printf("  FAILED: %s\n", failure.c_str());
                    fflush(stdout);
                    result = EXIT_FAILED;
                    continue;
                }
                printf("  %-28s %14s %8s %14s %8s %7s\n", "", "txipc", "spread", "raw", "spread",
                       "ratio");
                if (out_json) {
                    fprintf(out_json,
                            "%s\n    {\"transport\": \"%s\", \"size\": %llu, \"pairs\": %llu, "
                            "\"round_trips\": %u, \"stream\": %u",
                            first_case ? "" : ",", transport_name(transport), size, pair_count,
                            base.round_trips, base.stream);
                    first_case = false;
                }
                for (int i = 0; i < figure_count; i++) {
                    std::vector<double> a, b;
                    for (const auto &f : lib) {
                        a.push_back(figure(f, i));
                    }
                    for (const auto &f : raw) {
                        b.push_back(figure(f, i));
                    }
                    double ma = median_of(a), mb = median_of(b);
                    double ratio = mb > 0 ? ma / mb : 0;
                    if (!raw_possible) {
                        printf("  %-28s %14s %8s %14s %8s %7s\n", figure_names[i],
                               format_value(ma, figure_is_time[i], i).c_str(),
                               spread_text(a).c_str(), "n/a", "", "n/a");
                        if (out_json) {
                            fprintf(out_json,
                                    ", \"%s\": {\"txipc\": %.1f, \"raw\": null, \"ratio\": null, "
                                    "\"txipc_spread\": %s, \"raw_spread\": null}",
                                    figure_keys[i], ma, spread_json(a).c_str());
                        }
                        continue;
                    }
                    printf("  %-28s %14s %8s %14s %8s %7.2f\n", figure_names[i],
                           format_value(ma, figure_is_time[i], i).c_str(), spread_text(a).c_str(),
                           format_value(mb, figure_is_time[i], i).c_str(), spread_text(b).c_str(),
                           ratio);
                    if (out_json) {
                        fprintf(out_json,
                                ", \"%s\": {\"txipc\": %.1f, \"raw\": %.1f, \"ratio\": %.4f, "
                                "\"txipc_spread\": %s, \"raw_spread\": %s}",
                                figure_keys[i], ma, mb, ratio, spread_json(a).c_str(),
                                spread_json(b).c_str());
                    }
                }
                if (raw_possible) {
                    /* A stream's rate can change mode from run to run (a
                     * receiver that keeps up or falls behind): the ratio of
                     * each repetition's pair of runs, as a median and a
                     * mean, and the ratio of the mean rates. */
                    std::vector<double> ratios;
                    double lib_sum = 0, raw_sum = 0, ratio_sum = 0;
                    for (size_t r = 0; r < lib.size() && r < raw.size(); r++) {
                        if (raw[r].stream_msgs_per_s > 0) {
                            ratios.push_back(lib[r].stream_msgs_per_s / raw[r].stream_msgs_per_s);
                            ratio_sum += ratios.back();
                            lib_sum += lib[r].stream_msgs_per_s;
                            raw_sum += raw[r].stream_msgs_per_s;
                        }
                    }
                    if (!ratios.empty()) {
                        double mean = ratio_sum / (double)ratios.size();
                        double of_means = raw_sum > 0 ? lib_sum / raw_sum : 0;
                        printf("  %-28s median %.2f, mean %.2f, of the mean rates %.2f\n",
                               "stream ratio per repetition", median_of(ratios), mean, of_means);
                        if (out_json) {
                            fprintf(out_json,
                                    ", \"stream_ratio_per_rep\": {\"median\": %.4f, \"mean\": "
                                    "%.4f, \"of_mean_rates\": %.4f}",
                                    median_of(ratios), mean, of_means);
                        }
                    }
                }
                if (out_json) {
                    fprintf(out_json, "}");
                }
                fflush(stdout);
            }
        }
    }
    if (out_json) {
        fprintf(out_json, "\n  ]\n}\n");
        fclose(out_json);
    }
    printf("\nratio = txipc / raw: below 1 is faster for times, above 1 faster for rates\n");
    return result;
}

} // namespace txipc
