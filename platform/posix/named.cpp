/*
 * The machinery of named objects: the per-user folder of object files, names
 * turned into file names, the locks that tell whether anyone holds an object,
 * creation and opening, and the removal of an object's file when its last
 * holder goes (also when holders were killed). Then the identities that
 * mutexes use for their owners.
 *
 * One file per name. Two byte-range locks of the file (open-file-description
 * locks, so that they belong to one descriptor and die with the process):
 * byte 0 is the holder lock, read-locked by every process that holds the
 * object; byte 1 is the name lock, write-locked by whoever creates, opens or
 * closes the object. Under the name lock, a write lock on byte 0 that is
 * granted means nobody holds the object: a creator then starts a new one and
 * a closer removes the file.
 */
#include "named_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace w32 {

namespace {

const char shm_root[] = "/dev/shm";
const char file_prefix[] = "named.";
const off_t holder_byte = 0;
const off_t name_byte = 1;
/* A name whose file name would be longer is shortened and given a hash. */
const size_t encoded_limit = 200;
const size_t encoded_keep = 150;
/* An object's path changes only when its file is removed under the name lock;
 * a few rounds always settle it. */
const int open_attempts = 64;
const size_t page_size_assumed = 4096;

char folder[PATH_MAX];
bool folder_ok;
/* The user the folder was made for: every object file must be theirs. */
uid_t folder_uid;
pthread_once_t folder_once = PTHREAD_ONCE_INIT;

/* The process's named objects, so that every handle of the process to a name
 * shares one descriptor and one header mapping (a robust mutex must be used
 * through one address). Held across the file protocol as well: creation,
 * opening and removal of one process never interleave. */
pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
named_object *registry;

std::atomic<uint64_t> process_token{0};
std::atomic<uint64_t> thread_counter{0};
/* The library is linked, never loaded later: static TLS is there, and saves
 * a call on every mutex operation. */
__attribute__((tls_model("initial-exec"))) thread_local uint64_t thread_token;
pthread_once_t token_once = PTHREAD_ONCE_INIT;

bool
is_safe_folder(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 0077) == 0;
}

/* Made already in all but a first run: one look, and mkdir only when that
 * fails. */
bool
safe_folder(const char *path)
{
    if (is_safe_folder(path)) {
        return true;
    }
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return is_safe_folder(path);
}

/* A tmpfs folder of the user's own when there is one, so that mappings live
 * in memory; else the layer's runtime folder. */
void
find_folder(void)
{
    const char *suffix = namespace_tag();
    struct stat st;
    int n;
    if (suffix == nullptr) {
        return;
    }
    folder_uid = geteuid();
    if (stat(shm_root, &st) == 0 && S_ISDIR(st.st_mode)) {
        n = snprintf(folder, sizeof(folder), "%s/w32posix-%u%s", shm_root, (unsigned)geteuid(),
                     suffix);
        if (n > 0 && (size_t)n < sizeof(folder) && safe_folder(folder)) {
            folder_ok = true;
            return;
        }
    }
    const char *runtime = runtime_dir();
    if (runtime != nullptr) {
        n = snprintf(folder, sizeof(folder), "%s", runtime);
        folder_ok = n > 0 && (size_t)n < sizeof(folder);
    }
}

const char *
named_folder(void)
{
    pthread_once(&folder_once, find_folder);
    return folder_ok ? folder : nullptr;
}

uint64_t
hash64(const char *text, uint64_t seed)
{
    uint64_t h = seed;
    for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++) {
        h ^= *p;
        h *= 0x100000001B3ull;
    }
    return h;
}

bool
plain_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

/* folder/named.<name>, with characters other than letters, digits, '.', '-'
 * and '_' written as %XX (names are case-sensitive, like file names). */
DWORD
object_path(const char *name, char *path, size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    char encoded[3 * (MAX_PATH + 1) + 1];
    size_t length = 0;
    const char *dir = named_folder();
    int n;

    if (dir == nullptr) {
        return ERROR_ACCESS_DENIED;
    }
    for (const char *p = name; *p != 0; p++) {
        if (plain_char(*p)) {
            encoded[length++] = *p;
        } else {
            encoded[length++] = '%';
            encoded[length++] = hex[(unsigned char)*p >> 4];
            encoded[length++] = hex[(unsigned char)*p & 15];
        }
    }
    encoded[length] = 0;
    if (length > encoded_limit) {
        /* The full name is in the header and is compared at every open. */
        n = snprintf(encoded + encoded_keep, sizeof(encoded) - encoded_keep, "~%016llx%016llx",
                     (unsigned long long)hash64(name, 0xCBF29CE484222325ull),
                     (unsigned long long)hash64(name, 0x84222325CBF29CE4ull));
        (void)n;
    }
    n = snprintf(path, size, "%s/%s%s", dir, file_prefix, encoded);
    return n > 0 && (size_t)n < size ? ERROR_SUCCESS : ERROR_FILENAME_EXCED_RANGE;
}

/* The object namespace of Windows: "Local\" is the session's namespace,
 * which is the only one here; "Global\" names stay apart from it. Any other
 * backslash makes the name a path through folders that do not exist: an
 * object in the place of the folder gives ERROR_INVALID_HANDLE to a creation
 * (and ERROR_FILE_NOT_FOUND to an opening), else ERROR_PATH_NOT_FOUND. */
DWORD
normalise_name(const char *name, bool create, const char **out)
{
    static const char local_prefix[] = "Local\\";
    static const char global_prefix[] = "Global\\";
    static const char *const folders[] = {"Local", "Global", "Session"};
    char path[PATH_MAX];
    struct stat st;
    const char *rest = name;
    const char *slash;

    if (strlen(name) >= MAX_PATH) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    if (*name == '\\') {
        return ERROR_BAD_PATHNAME;
    }
    if (strncmp(name, local_prefix, sizeof(local_prefix) - 1) == 0) {
        name += sizeof(local_prefix) - 1;
        rest = name;
    } else if (strncmp(name, global_prefix, sizeof(global_prefix) - 1) == 0) {
        rest = name + sizeof(global_prefix) - 1;
    }
    if (*rest == 0) {
        return ERROR_INVALID_NAME;
    }
    for (const char *folder_name : folders) {
        if (strcmp(name, folder_name) == 0) {
            /* The namespace's own folders and links, no objects of ours. */
            return ERROR_INVALID_HANDLE;
        }
    }
    slash = strchr(rest, '\\');
    if (slash != nullptr) {
        char first[MAX_PATH + 1];
        size_t length = (size_t)(slash - name);
        memcpy(first, name, length);
        first[length] = 0;
        if (object_path(first, path, sizeof(path)) == ERROR_SUCCESS && lstat(path, &st) == 0) {
            return create ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND;
        }
        return ERROR_PATH_NOT_FOUND;
    }
    *out = name;
    return ERROR_SUCCESS;
}

} // namespace

int
byte_lock(int fd, short type, off_t byte, bool wait)
{
    struct flock fl;
    int rc;
    memset(&fl, 0, sizeof(fl));
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    do {
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

namespace {

bool
is_busy(int err)
{
    return err == EAGAIN || err == EACCES;
}

/* Opens the file of a name and takes its name lock, making sure that the
 * locked file is the one the path names now: a closer may have removed it
 * between our open and our lock, and files are only ever removed (under the
 * name lock), never renamed or linked, so a file still linked is the one
 * its path names. *st receives the file's status, which holds while the
 * name lock is ours (its size changes only under it). ENOENT when it is
 * missing and not created. */
int
open_locked(const char *path, bool create, int *out, struct stat *st)
{
    int fd, err = 0;
    for (int attempt = 0; attempt < open_attempts; attempt++) {
        fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            return errno;
        }
        err = byte_lock(fd, F_WRLCK, name_byte, true);
        if (err == 0 && fstat(fd, st) != 0) {
            err = errno;
        }
        if (err != 0) {
            close(fd);
            return err;
        }
        if (st->st_nlink > 0) {
            if (!S_ISREG(st->st_mode) || st->st_uid != folder_uid) {
                close(fd);
                return EACCES;
            }
            *out = fd;
            return 0;
        }
        close(fd);
    }
    return EAGAIN;
}

/* Removes the file of an object nobody holds: name lock held, and the write
 * lock on the holder byte granted. */
void
remove_unheld(const char *path)
{
    if (unlink(path) != 0) {
        W32_DEBUG_ERRNO("unlink", errno, path);
    }
}

/* Sizes and maps a new object's file and runs the kind's initialiser. */
DWORD
init_file(int fd, const named_kind_info *kind_info, const char *name, named_header **out)
{
    uint64_t data_bytes = 0;
    named_header *shared;
    int err;

    err = posix_fallocate(fd, 0, named_header_size);
    if (err == 0 && kind_info->kind == NAMED_KIND_MAPPING) {
        data_bytes =
            (kind_info->data_size + page_size_assumed - 1) & ~(uint64_t)(page_size_assumed - 1);
        err = posix_fallocate(fd, (off_t)named_data_offset, (off_t)data_bytes);
    }
    if (err != 0) {
        W32_DEBUG_ERRNO("posix_fallocate", err, name);
        return err == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : error_from_errno(err, ERROR_GEN_FAILURE);
    }
    shared =
        (named_header *)mmap(nullptr, named_header_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared == MAP_FAILED) {
        err = errno;
        W32_DEBUG_ERRNO("mmap", err, name);
        return error_from_errno(err, ERROR_NOT_ENOUGH_MEMORY);
    }
    shared->kind = kind_info->kind;
    shared->size = kind_info->data_size;
    if (name != nullptr) {
        strncpy(shared->name, name, MAX_PATH);
    }
    kind_info->init(shared, kind_info->args);
    __atomic_store_n(&shared->magic, named_magic, __ATOMIC_RELEASE);
    *out = shared;
    return ERROR_SUCCESS;
}

/* Maps the header of an object someone holds and checks that it is what the
 * name promises. */
DWORD
map_existing(int fd, const struct stat &st, const named_kind_info *kind_info, const char *name,
             named_header **out)
{
    named_header *shared;
    DWORD result = ERROR_SUCCESS;

    if ((uint64_t)st.st_size < named_header_size) {
        return ERROR_INVALID_DATA;
    }
    shared =
        (named_header *)mmap(nullptr, named_header_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared == MAP_FAILED) {
        return error_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
    }
    if (__atomic_load_n(&shared->magic, __ATOMIC_ACQUIRE) != named_magic ||
        strncmp(shared->name, name, MAX_PATH) != 0) {
        result = ERROR_INVALID_DATA;
    } else if (shared->kind != kind_info->kind) {
        /* Windows: a name taken by an object of another type. */
        result = ERROR_INVALID_HANDLE;
    } else if (shared->kind == NAMED_KIND_MAPPING &&
               (uint64_t)st.st_size < named_data_offset + shared->size) {
        result = ERROR_INVALID_DATA;
    }
    if (result != ERROR_SUCCESS) {
        munmap(shared, named_header_size);
        return result;
    }
    *out = shared;
    return ERROR_SUCCESS;
}

/* The file protocol for a name; on success the descriptor holds the holder
 * lock and the header is mapped. Called with registry_lock held. */
DWORD
acquire_file(const named_kind_info *kind_info, const char *name, bool create, int *out_fd,
             named_header **out_shared, bool *existed)
{
    char path[PATH_MAX];
    struct stat st;
    DWORD result;
    int fd = -1, err;

    result = object_path(name, path, sizeof(path));
    if (result != ERROR_SUCCESS) {
        return result;
    }
    for (int attempt = 0; attempt < open_attempts; attempt++) {
        err = open_locked(path, create, &fd, &st);
        if (err == ENOENT && create && attempt == 0) {
            /* The folder itself went (a cleaner of /dev/shm): make it again. */
            const char *dir = named_folder();
            if (dir != nullptr && safe_folder(dir)) {
                continue;
            }
        }
        if (err != 0) {
            W32_DEBUG_ERRNO("open", err, path);
            return err == ENOENT ? ERROR_FILE_NOT_FOUND : error_from_errno(err, ERROR_GEN_FAILURE);
        }
        err = byte_lock(fd, F_WRLCK, holder_byte, false);
        if (err == 0) {
            /* Nobody holds it: a new file, or one whose holders all died. */
            if (!create || st.st_size != 0) {
                /* Stale: remove it, and start over on a file of our own so
                 * that a view some process still has of it is never cut. */
                remove_unheld(path);
                close(fd);
                fd = -1;
                if (!create) {
                    return ERROR_FILE_NOT_FOUND;
                }
                continue;
            }
            result = init_file(fd, kind_info, name, out_shared);
            if (result != ERROR_SUCCESS) {
                remove_unheld(path);
                goto fail;
            }
            *existed = false;
        } else if (is_busy(err)) {
            result = map_existing(fd, st, kind_info, name, out_shared);
            if (result != ERROR_SUCCESS) {
                goto fail;
            }
            *existed = true;
        } else {
            result = error_from_errno(err, ERROR_GEN_FAILURE);
            goto fail;
        }
        /* Holders only ever read-lock byte 0, and a write lock on it is taken
         * only under the name lock, which is ours: this cannot fail. A lock
         * conversion is atomic. */
        err = byte_lock(fd, F_RDLCK, holder_byte, false);
        if (err == 0) {
            err = byte_lock(fd, F_UNLCK, name_byte, false);
        }
        if (err != 0) {
            munmap(*out_shared, named_header_size);
            if (!*existed) {
                remove_unheld(path);
            }
            result = error_from_errno(err, ERROR_GEN_FAILURE);
            goto fail;
        }
        *out_fd = fd;
        return ERROR_SUCCESS;
    }
    return ERROR_GEN_FAILURE;

fail:
    close(fd);
    return result;
}

DWORD
acquire_unnamed(const named_kind_info *kind_info, int *out_fd, named_header **out_shared)
{
    DWORD result;
    int fd = memfd_create("w32posix", MFD_CLOEXEC);
    if (fd < 0) {
        return error_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
    }
    result = init_file(fd, kind_info, nullptr, out_shared);
    if (result != ERROR_SUCCESS) {
        close(fd);
        return result;
    }
    *out_fd = fd;
    return ERROR_SUCCESS;
}

/* Whether another open file description holds a lock that a write lock on
 * byte would meet: a test that takes nothing. */
bool
byte_taken(int fd, off_t byte)
{
    struct flock fl;
    memset(&fl, 0, sizeof(fl));
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

/* Removes the files whose holders all died without anyone opening the name
 * since; runs once per process, at the clean exit of a process that used
 * named objects, so that no open waits for it (an open of a name whose file
 * is stale removes that file itself). Most files are held: the holder lock
 * is tested first, taking nothing, and only a file whose holder lock is free
 * goes through the name lock, which decides. */
void
sweep_folder(void)
{
    char path[PATH_MAX];
    struct stat by_fd;
    struct dirent *entry;
    const char *dir = named_folder();
    DIR *listing;
    int fd, n;

    if (dir == nullptr || (listing = opendir(dir)) == nullptr) {
        return;
    }
    while ((entry = readdir(listing)) != nullptr) {
        if (strncmp(entry->d_name, file_prefix, sizeof(file_prefix) - 1) != 0) {
            continue;
        }
        n = snprintf(path, sizeof(path), "%s/%s", dir, entry->d_name);
        if (n <= 0 || (size_t)n >= sizeof(path)) {
            continue;
        }
        fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            continue;
        }
        if (!byte_taken(fd, holder_byte) && byte_lock(fd, F_WRLCK, name_byte, false) == 0 &&
            fstat(fd, &by_fd) == 0 && by_fd.st_nlink > 0 &&
            byte_lock(fd, F_WRLCK, holder_byte, false) == 0) {
            remove_unheld(path);
        }
        close(fd);
    }
    closedir(listing);
}

/* Whether this process has used a named object, so that it sweeps at exit. */
std::atomic<bool> named_used{false};

void
new_process_token(void)
{
    uint64_t value = 0;
    if (getrandom(&value, sizeof(value), GRND_NONBLOCK) != (ssize_t)sizeof(value)) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        value = ((uint64_t)getpid() << 32) ^ (uint64_t)ts.tv_nsec ^ ((uint64_t)ts.tv_sec << 20);
    }
    process_token.store(value == 0 ? 1 : value);
}

void
init_tokens(void)
{
    new_process_token();
    pthread_atfork(nullptr, nullptr, new_process_token);
}

} // namespace

uint64_t
named_process_token(void)
{
    uint64_t token = process_token.load(std::memory_order_relaxed);
    if (token == 0) {
        pthread_once(&token_once, init_tokens);
        token = process_token.load(std::memory_order_relaxed);
    }
    return token;
}

uint64_t
named_thread_token(void)
{
    if (thread_token == 0) {
        thread_token = thread_counter.fetch_add(1) + 1;
    }
    return thread_token;
}

DWORD
named_check_attributes(const SECURITY_ATTRIBUTES *attributes)
{
    if (attributes != nullptr &&
        (attributes->bInheritHandle || attributes->lpSecurityDescriptor != nullptr)) {
        return ERROR_NOT_SUPPORTED;
    }
    return ERROR_SUCCESS;
}

HANDLE
named_handle(named_object *obj, bool created, bool existed)
{
    HANDLE handle = handle_alloc(&obj->base);
    if (handle != NULL && created) {
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    }
    return handle;
}

HANDLE
named_open(const named_kind_info *kind_info, const SECURITY_ATTRIBUTES *attributes,
           const char *name, bool create)
{
    named_object *obj = nullptr;
    bool existed = false;
    DWORD result = named_check_attributes(attributes);
    if (result == ERROR_SUCCESS) {
        result = named_acquire(kind_info, name, create, &obj, &existed);
    }
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        return NULL;
    }
    return named_handle(obj, create, existed);
}

DWORD
named_acquire(const named_kind_info *kind_info, const char *name, bool create, named_object **out,
              bool *existed)
{
    named_object *obj = nullptr;
    named_header *shared = nullptr;
    const char *normal = nullptr;
    char *copy = nullptr;
    DWORD result;
    int fd = -1;

    *existed = false;
    if (name == nullptr || *name == 0) {
        if (!create) {
            /* An empty name opens the namespace folder, no object. */
            return name == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
        }
    } else {
        result = normalise_name(name, create, &normal);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    obj = (named_object *)calloc(1, sizeof(*obj));
    if (obj == nullptr || (normal != nullptr && (copy = strdup(normal)) == nullptr)) {
        free(obj);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (normal == nullptr) {
        result = acquire_unnamed(kind_info, &fd, &shared);
        if (result != ERROR_SUCCESS) {
            goto fail;
        }
    } else {
        named_used.store(true, std::memory_order_relaxed);
        pthread_mutex_lock(&registry_lock);
        for (named_object *open = registry; open != nullptr; open = open->next) {
            if (strcmp(open->name, normal) != 0) {
                continue;
            }
            /* Held by this process already: one more reference, unless its
             * last one is being dropped right now (it is then on its way
             * out, and waits for registry_lock to leave). */
            int32_t refs = open->base.refs.load();
            while (refs > 0 && !open->base.refs.compare_exchange_weak(refs, refs + 1)) {
            }
            if (refs <= 0) {
                continue;
            }
            pthread_mutex_unlock(&registry_lock);
            free(copy);
            free(obj);
            if (open->kind != kind_info->kind) {
                object_release(&open->base);
                return ERROR_INVALID_HANDLE;
            }
            *existed = true;
            *out = open;
            return ERROR_SUCCESS;
        }
        result = acquire_file(kind_info, normal, create, &fd, &shared, existed);
        if (result != ERROR_SUCCESS) {
            pthread_mutex_unlock(&registry_lock);
            goto fail;
        }
        obj->next = registry;
        registry = obj;
        /* Counted live from here; still under registry_lock, so that no one
         * finds it half made. */
    }
    obj->kind = kind_info->kind;
    obj->pid = current_pid();
    obj->fd = fd;
    obj->shared = shared;
    obj->name = copy;
    object_init(&obj->base, kind_info->ops);
    if (normal != nullptr) {
        pthread_mutex_unlock(&registry_lock);
    }
    *out = obj;
    return ERROR_SUCCESS;

fail:
    free(copy);
    free(obj);
    return result;
}

void
named_destroy(object *base)
{
    named_object *obj = (named_object *)base;
    named_header *shared = obj->shared;
    char path[PATH_MAX];
    bool keep_header = false;

    /* A mutex that a thread of this process still owns is on that thread's
     * robust list, which the C library and the kernel walk through this very
     * address: the page stays mapped (it holds no file open). */
    if (obj->kind == NAMED_KIND_MUTEX &&
        shared->owner_process.load(std::memory_order_relaxed) == named_process_token()) {
        keep_header = true;
    }
    if (obj->name != nullptr) {
        pthread_mutex_lock(&registry_lock);
        for (named_object **link = &registry; *link != nullptr; link = &(*link)->next) {
            if (*link == obj) {
                *link = obj->next;
                break;
            }
        }
        /* We hold the object, so its file is still the one its path names.
         * A forked child's copy is not tested: its descriptor shares the
         * file's locks with the process that opened it (they belong to the
         * open file, which both hold), so it would find the object unheld
         * and remove it under its owner. */
        if (obj->pid == current_pid() && byte_lock(obj->fd, F_WRLCK, name_byte, true) == 0 &&
            byte_lock(obj->fd, F_WRLCK, holder_byte, false) == 0 &&
            object_path(obj->name, path, sizeof(path)) == ERROR_SUCCESS) {
            remove_unheld(path);
        }
        close(obj->fd);
        pthread_mutex_unlock(&registry_lock);
    } else {
        close(obj->fd);
    }
    if (!keep_header) {
        munmap(shared, named_header_size);
    }
    free(obj->name);
    free(obj);
}

/* At a clean exit the process's handles are not closed one by one, yet
 * each file must go once its last holder is gone: remove the files of the
 * objects that nobody else holds. Nothing is unmapped or closed, since
 * other threads may still run. A name lock that another process holds is
 * not waited for (it may be stopped); that file is swept by the name's
 * next user, as after a kill. Then the files that killed holders left. */
__attribute__((destructor)) static void
remove_files_at_exit(void)
{
    char path[PATH_MAX];
    pid_t self = current_pid();
    if (!named_used.load(std::memory_order_relaxed)) {
        return;
    }
    /* Not waited for: a forked child may hold a copy that its parent's
     * thread had locked, and another thread may be inside an open. The
     * files are then swept by the next user. */
    if (pthread_mutex_trylock(&registry_lock) != 0) {
        sweep_folder();
        return;
    }
    for (named_object *obj = registry; obj != nullptr; obj = obj->next) {
        if (obj->pid != self || obj->name == nullptr) {
            continue;
        }
        if (byte_lock(obj->fd, F_WRLCK, name_byte, false) != 0) {
            continue;
        }
        if (byte_lock(obj->fd, F_WRLCK, holder_byte, false) == 0) {
            if (object_path(obj->name, path, sizeof(path)) == ERROR_SUCCESS) {
                remove_unheld(path);
            }
            /* Held again for whatever still runs until the end. */
            byte_lock(obj->fd, F_RDLCK, holder_byte, false);
        }
        byte_lock(obj->fd, F_UNLCK, name_byte, false);
    }
    pthread_mutex_unlock(&registry_lock);
    sweep_folder();
}

} // namespace w32

const char *
w32posix_named_dir(void)
{
    return w32::named_folder();
}
