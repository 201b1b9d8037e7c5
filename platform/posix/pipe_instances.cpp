/*
 * Named pipes: the instances on disk. Each instance is a listening AF_UNIX
 * SOCK_SEQPACKET socket in the per-user runtime folder, beside a lock file
 * whose byte locks say that the instance lives and which client holds it,
 * and whose mapped page says when the server disconnected its client; a
 * per-name queue lists the instances that listen. Layout: names and files,
 * the queue, the process's published instances, listening, joining and
 * publishing.
 */
#include "pipe_internal.h"
#include "testhook.h"

#include <ctype.h>
#include <stddef.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace w32 {
namespace pipes {

/* ---- Names and files ---- */

/* FNV-1a over the folded name; collisions are told apart by the name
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
        /* Windows reads a forward slash in the name as a backslash. */
        out->name[i] = name[i] == '/' ? '\\' : (char)tolower((unsigned char)name[i]);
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
    if (instance_dead(fd) && (!is_temp || byte_lock(fd, F_WRLCK, live_byte, false) == 0)) {
        if (join_path(path, sizeof(path), folder, base, ".sock")) {
            unlink(path);
        }
        if (join_path(path, sizeof(path), folder, entry, "")) {
            unlink(path);
        }
    }
    close(fd);
}

/* ---- The queue of free instances ---- */

void
close_fd(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

/* One file per name, "<prefix>queue", mapped by every server of the name:
 * a ring of the instances that began to listen, oldest first. A server
 * appends its instance each time it begins to listen; a client takes
 * entries from the head and tries each, so that its open costs the same
 * whatever the number of instances. An entry can be stale (the instance
 * was joined by someone else, closed, or its server killed): the client
 * then takes the next. Whoever cannot get the queue's lock at once (its
 * holder may be stopped) does without: a client then walks the folder, as
 * it also does when the queue runs dry, so that no free instance is ever
 * missed. Byte locks: byte 0 read-locked by every server holding the file
 * (the last one removes it), byte 1 the lock of the ring. */
const uint32_t queue_magic = 0x51455551u; /* "QUEQ" */
const uint32_t queue_capacity = 2048;
const off_t queue_holder_byte = 0;
const off_t queue_ring_byte = 1;

struct queue_entry {
    char base[56]; /* "pipe-<hash>-<id>" */
    uint64_t stamp;
};

struct free_queue {
    uint32_t magic; /* written last by the first server, under the ring lock */
    uint32_t capacity;
    uint32_t head, tail; /* under the ring lock; tail - head entries */
    queue_entry entries[queue_capacity];
};
static_assert(sizeof(((queue_entry *)nullptr)->base) > 5 + 16 + 1 + 24, "instance base fits");

bool
queue_path(char *buffer, size_t size, const char *folder, const parsed_name *name)
{
    return join_path(buffer, size, folder, name->prefix, "queue");
}

/* Maps the queue of a name: a server creates it (and holds it), a client
 * only opens it. False when there is none to be had at once. */
bool
map_queue(const char *folder, const parsed_name *name, bool server, int *out_fd, free_queue **out)
{
    char path[PATH_MAX];
    struct stat by_fd, by_path;
    int fd = -1;
    void *page;
    *out_fd = -1;
    *out = nullptr;
    if (!queue_path(path, sizeof(path), folder, name)) {
        return false;
    }
    for (int attempt = 0; attempt < 8; attempt++) {
        fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | (server ? O_CREAT : 0), 0600);
        if (fd < 0) {
            return false;
        }
        if (server && byte_lock(fd, F_RDLCK, queue_holder_byte, false) != 0) {
            /* The last server is removing it: a new one comes next round. */
            close_fd(&fd);
            continue;
        }
        /* The file the path names now (not one removed meanwhile). */
        if (fstat(fd, &by_fd) == 0 && lstat(path, &by_path) == 0 &&
            by_fd.st_ino == by_path.st_ino && by_fd.st_dev == by_path.st_dev) {
            break;
        }
        close_fd(&fd);
    }
    if (fd < 0 || !S_ISREG(by_fd.st_mode) || by_fd.st_uid != geteuid()) {
        close_fd(&fd);
        return false;
    }
    if ((size_t)by_fd.st_size < sizeof(free_queue) &&
        (!server || ftruncate(fd, sizeof(free_queue)) != 0)) {
        close_fd(&fd);
        return false;
    }
    page = mmap(nullptr, sizeof(free_queue), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED) {
        close_fd(&fd);
        return false;
    }
    *out_fd = fd;
    *out = (free_queue *)page;
    return true;
}

void
unmap_queue(int *fd, free_queue **queue)
{
    if (*queue != nullptr) {
        munmap(*queue, sizeof(free_queue));
        *queue = nullptr;
    }
    close_fd(fd);
}

/* Appends an instance that begins to listen; skipped when the ring's lock
 * is busy (clients then find the instance by walking the folder). */
void
queue_push(int fd, free_queue *queue, const char *base, uint64_t stamp)
{
    if (queue == nullptr || byte_lock(fd, F_WRLCK, queue_ring_byte, false) != 0) {
        return;
    }
    if (queue->magic != queue_magic || queue->capacity != queue_capacity ||
        queue->tail - queue->head > queue_capacity) {
        queue->head = queue->tail = 0;
        queue->capacity = queue_capacity;
        queue->magic = queue_magic;
    }
    if (queue->tail - queue->head == queue_capacity) {
        /* Full: the oldest entry goes; its instance is still found by a
         * walk of the folder. */
        queue->head++;
    }
    queue_entry *entry = &queue->entries[queue->tail % queue_capacity];
    snprintf(entry->base, sizeof(entry->base), "%s", base);
    entry->stamp = stamp;
    queue->tail++;
    byte_lock(fd, F_UNLCK, queue_ring_byte, false);
}

/* Takes the oldest entry; false when the ring is empty or its lock busy. */
bool
queue_pop(int fd, free_queue *queue, queue_entry *out)
{
    bool got = false;
    if (byte_lock(fd, F_WRLCK, queue_ring_byte, false) != 0) {
        return false;
    }
    if (queue->magic == queue_magic && queue->capacity == queue_capacity &&
        queue->tail != queue->head && queue->tail - queue->head <= queue_capacity) {
        *out = queue->entries[queue->head % queue_capacity];
        out->base[sizeof(out->base) - 1] = '\0';
        queue->head++;
        got = true;
    }
    byte_lock(fd, F_UNLCK, queue_ring_byte, false);
    return got;
}

/* Removes the queue file when no server holds it any more. fd is a
 * descriptor of it whose own holder lock, if any, is already dropped. */
void
remove_queue_if_unheld(int fd, const char *folder, const char *prefix)
{
    char path[PATH_MAX];
    struct stat by_fd, by_path;
    if (byte_lock(fd, F_WRLCK, queue_holder_byte, false) == 0 &&
        join_path(path, sizeof(path), folder, prefix, "queue") && fstat(fd, &by_fd) == 0 &&
        lstat(path, &by_path) == 0 && by_fd.st_ino == by_path.st_ino &&
        by_fd.st_dev == by_path.st_dev) {
        unlink(path);
    }
}

pthread_mutex_t published_lock = PTHREAD_MUTEX_INITIALIZER;
pipe_end *published;

/* The socket first, so that a lock file never outlives its socket unless
 * its server died (then it is stale). */
void
unlink_files(const char *folder, const char *base)
{
    char path[PATH_MAX];
    if (join_path(path, sizeof(path), folder, base, ".sock")) {
        unlink(path);
    }
    if (join_path(path, sizeof(path), folder, base, ".lock")) {
        unlink(path);
    }
}

void
add_published(pipe_end *end)
{
    pthread_mutex_lock(&published_lock);
    end->publisher = getpid();
    end->next_published = published;
    published = end;
    pthread_mutex_unlock(&published_lock);
}

/* Removes the server's files, and lets go of the name's queue (also for an
 * end whose instance was never published). */
void
unlink_instance(pipe_end *end)
{
    pthread_mutex_lock(&published_lock);
    if (end->base[0] != '\0') {
        for (pipe_end **link = &published; *link != nullptr; link = &(*link)->next_published) {
            if (*link == end) {
                *link = end->next_published;
                break;
            }
        }
        unlink_files(end->folder, end->base);
        end->base[0] = '\0';
    }
    if (end->queue_fd >= 0) {
        byte_lock(end->queue_fd, F_UNLCK, queue_holder_byte, false);
        remove_queue_if_unheld(end->queue_fd, end->folder, end->prefix);
        unmap_queue(&end->queue_fd, &end->queue);
    }
    pthread_mutex_unlock(&published_lock);
}

/* The instance begins to listen: the queue gets it, for the next client. */
void
began_listening(pipe_end *end)
{
    uint64_t stamp = now_ns();
    end->shared->listening_since.store(stamp);
    queue_push(end->queue_fd, end->queue, end->base, stamp);
}

/* At a clean exit the process's instances are not closed one by one: their
 * files go now, as they would at each close (the instance dies with the
 * process). A forked child's copies are its parent's. */
__attribute__((destructor)) void
unlink_instances_at_exit(void)
{
    pid_t self = getpid();
    /* Not waited for: a forked child may hold a copy that its parent's
     * thread had locked. The files are then swept by the next user. */
    if (pthread_mutex_trylock(&published_lock) != 0) {
        return;
    }
    for (pipe_end *end = published; end != nullptr; end = end->next_published) {
        if (end->publisher == self) {
            unlink_files(end->folder, end->base);
            if (end->queue_fd >= 0) {
                byte_lock(end->queue_fd, F_UNLCK, queue_holder_byte, false);
            }
        }
    }
    /* Once none of ours holds a name's queue, whether another process does. */
    for (pipe_end *end = published; end != nullptr; end = end->next_published) {
        if (end->publisher == self && end->queue_fd >= 0) {
            remove_queue_if_unheld(end->queue_fd, end->folder, end->prefix);
        }
    }
    pthread_mutex_unlock(&published_lock);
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

/* ---- Joining an instance ---- */

/* Passes the server's end of the socket pair of server-to-client messages
 * as the first packet on the connected socket, which is empty and so has
 * room. The pair is made before the connect, so that running out of
 * descriptors never leaves an instance with a client that went. */
DWORD
send_channel(int sock, int server_end)
{
    packet_header header = {packet_channel};
    struct iovec part = {&header, sizeof(header)};
    control_space control;
    struct msghdr message;
    struct cmsghdr *c;
    ssize_t sent;
    memset(&message, 0, sizeof(message));
    memset(&control, 0, sizeof(control));
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = CMSG_SPACE(sizeof(int));
    c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &server_end, sizeof(int));
    do {
        sent = sendmsg(sock, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        /* The server went in between: the instance is as good as busy. */
        return errno == ENOMEM || errno == ENOBUFS ? ERROR_NOT_ENOUGH_MEMORY : ERROR_PIPE_BUSY;
    }
    return ERROR_SUCCESS;
}

/* Tries the instance of one lock file: alive, of this name, not claimed,
 * and listening. ERROR_SUCCESS with the end filled in; ERROR_PIPE_BUSY when
 * it is taken; ERROR_FILE_NOT_FOUND when it is not an instance of the name. */
DWORD
try_join(const char *folder, const char *entry, const char *base, const parsed_name *name,
         pipe_end *end)
{
    char path[PATH_MAX], file[128];
    struct sockaddr_un address;
    int fd = -1, sock = -1, folder_fd = -1, pair[2] = {-1, -1};
    instance_shared *shared = nullptr;
    uint32_t generation = 0;
    DWORD error = ERROR_FILE_NOT_FOUND;

    if (!join_path(path, sizeof(path), folder, entry, "")) {
        goto done;
    }
    fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        /* Gone meanwhile is not found; out of descriptors is said so. */
        if (errno != ENOENT) {
            error = error_from_errno(errno, ERROR_FILE_NOT_FOUND);
        }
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
        error = error_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
        goto done;
    }
    if (shared->magic != shared_magic || strcmp(shared->name, name->name) != 0) {
        goto done;
    }
    error = ERROR_PIPE_BUSY;
    generation = shared->generation.load();
    if (byte_lock(fd, F_WRLCK, claim_base + generation, false) != 0) {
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
    if (sock < 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        error = error_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
        goto done;
    }
    /* Refused (not listening), full (a client waits already) or gone: the
     * instance is busy. */
    if (connect(sock, (struct sockaddr *)&address, sizeof(address)) != 0 ||
        peer_uid(sock) != geteuid()) {
        goto done;
    }
    W32_HOOK_POINT("pipe:join");
    error = send_channel(sock, pair[1]);
    if (error != ERROR_SUCCESS) {
        goto done;
    }
    end->sock = sock;
    end->pair_sock = pair[0];
    end->write_quota = shared->quota_to_server;
    end->lock_fd = fd;
    end->shared = shared;
    end->generation = generation;
    sock = fd = pair[0] = -1;
    shared = nullptr;
    error = ERROR_SUCCESS;
done:
    close_fd(&folder_fd);
    close_fd(&pair[0]);
    close_fd(&pair[1]);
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

/* An instance of the name met in a walk of the folder. */
struct candidate {
    uint64_t stamp;
    char base[96];
};

int
compare_candidates(const void *a, const void *b)
{
    const candidate *x = (const candidate *)a, *y = (const candidate *)b;
    if (listened_before(x->stamp, x->base, y->stamp, y->base)) {
        return -1;
    }
    return listened_before(y->stamp, y->base, x->stamp, x->base) ? 1 : 0;
}

/* Walks the instances of a name (and clears stale ones of any name when
 * sweep_all). With end non-null, joins the free one that has listened
 * longest: one pass over the folder gathers the name's instances, which
 * are then tried in that order, until one is joined or none is left. */
DWORD
scan_instances(const char *folder, const parsed_name *name, pipe_end *end, bool sweep_all)
{
    DIR *dir = opendir(folder);
    DWORD result = ERROR_FILE_NOT_FOUND;
    size_t prefix_length = strlen(name->prefix);
    DWORD resource_error = ERROR_SUCCESS;
    candidate *candidates = nullptr;
    size_t count = 0, room = 0;
    if (dir == nullptr) {
        return error_from_errno(errno, ERROR_PATH_NOT_FOUND);
    }
    while (struct dirent *entry = readdir(dir)) {
        char base[96];
        bool is_temp = false;
        if (!instance_base(entry->d_name, base, sizeof(base), &is_temp)) {
            continue;
        }
        bool ours = strncmp(entry->d_name, name->prefix, prefix_length) == 0;
        if (is_temp || !ours || end == nullptr) {
            if (is_temp || ours || sweep_all) {
                clear_if_stale(folder, entry->d_name, base, is_temp);
            }
            continue;
        }
        if (count == room) {
            size_t grown = room == 0 ? 16 : room * 2;
            candidate *bigger = (candidate *)realloc(candidates, grown * sizeof(candidate));
            if (bigger == nullptr) {
                resource_error = ERROR_NOT_ENOUGH_MEMORY;
                break;
            }
            candidates = bigger;
            room = grown;
        }
        candidates[count].stamp = listening_stamp(folder, entry->d_name);
        snprintf(candidates[count].base, sizeof(candidates[count].base), "%s", base);
        count++;
    }
    closedir(dir);
    if (count > 1) {
        qsort(candidates, count, sizeof(candidate), compare_candidates);
    }
    for (size_t i = 0; i < count; i++) {
        char lock_file[sizeof(candidates[i].base) + 8];
        snprintf(lock_file, sizeof(lock_file), "%s.lock", candidates[i].base);
        DWORD tried = try_join(folder, lock_file, candidates[i].base, name, end);
        if (tried == ERROR_SUCCESS) {
            result = ERROR_SUCCESS;
            break;
        }
        if (tried == ERROR_PIPE_BUSY) {
            result = ERROR_PIPE_BUSY;
        } else if (tried != ERROR_FILE_NOT_FOUND) {
            /* An instance that could not be tried (no descriptors, no
             * memory): that, not a missing or busy name, is the answer. */
            resource_error = tried;
        }
    }
    free(candidates);
    return result != ERROR_SUCCESS && resource_error != ERROR_SUCCESS ? resource_error : result;
}

/* Joins the oldest free instance that the name's queue knows: ERROR_SUCCESS,
 * ERROR_FILE_NOT_FOUND when the queue gave none (the caller then walks the
 * folder), or a want of resources. A name with no instance left at all
 * loses its queue file here when no server holds it (its last server was
 * killed). */
DWORD
join_from_queue(const char *folder, const parsed_name *name, pipe_end *end)
{
    queue_entry entry;
    free_queue *queue = nullptr;
    int fd = -1;
    DWORD result = ERROR_FILE_NOT_FOUND;
    size_t prefix_length = strlen(name->prefix);
    if (!map_queue(folder, name, false, &fd, &queue)) {
        return ERROR_FILE_NOT_FOUND;
    }
    for (uint32_t taken = 0; taken < queue_capacity && queue_pop(fd, queue, &entry); taken++) {
        char lock_file[sizeof(entry.base) + 8];
        if (strncmp(entry.base, name->prefix, prefix_length) != 0 ||
            strchr(entry.base, '/') != nullptr) {
            continue;
        }
        snprintf(lock_file, sizeof(lock_file), "%s.lock", entry.base);
        DWORD tried = try_join(folder, lock_file, entry.base, name, end);
        if (tried != ERROR_PIPE_BUSY && tried != ERROR_FILE_NOT_FOUND) {
            result = tried;
            break;
        }
    }
    if (result == ERROR_FILE_NOT_FOUND) {
        remove_queue_if_unheld(fd, folder, name->prefix);
    }
    unmap_queue(&fd, &queue);
    return result;
}

/* Creates the files of a new instance: the lock file under a temporary name
 * (live lock taken at once), its page, the listening socket, then the
 * rename that publishes it. */
DWORD
publish_instance(pipe_end *end, const char *folder, const parsed_name *name,
                 uint32_t quota_to_server, uint32_t quota_to_client)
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
        W32_HOOK_POINT("pipe:publish");
        if (byte_lock(end->lock_fd, F_WRLCK, live_byte, false) != 0) {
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
        /* Nothing decided yet: a value no message of any generation has. */
        end->shared->decided[0].store(~0ull);
        end->shared->decided[1].store(~0ull);
        for (int i = 0; i < 2; i++) {
            end->shared->begun[i].store(0);
            end->shared->sleeping[i].store(0);
        }
        end->shared->listening_since.store(now_ns());
        end->shared->quota_to_server = quota_to_server;
        end->shared->quota_to_client = quota_to_client;
        end->shared->magic = shared_magic;
        error = listen_socket(folder, end->base, &end->listener);
        if (error == ERROR_SUCCESS && rename(temp, final_path) == 0) {
            add_published(end);
            return ERROR_SUCCESS;
        }
        if (error == ERROR_SUCCESS) {
            error = error_from_errno(errno, ERROR_ACCESS_DENIED);
        }
        /* Only this attempt's files go: the end keeps the name's queue,
         * which the instance of the next attempt joins when it begins to
         * listen. */
        unlink_files(end->folder, end->base);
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

} // namespace pipes
} // namespace w32
