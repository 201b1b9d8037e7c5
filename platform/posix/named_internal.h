/*
 * Named objects of the POSIX layer: the record that mutexes, semaphores and
 * file mappings share, the layout of an object's file, and the machinery of
 * named.cpp that maps names to per-user files and keeps one holder lock per
 * process that holds a handle.
 */
#ifndef W32POSIX_NAMED_INTERNAL_H
#define W32POSIX_NAMED_INTERNAL_H

#include "internal.h"

#include <pthread.h>

namespace w32 {

enum named_kind : uint32_t {
    NAMED_KIND_MAPPING = 1,
    NAMED_KIND_MUTEX = 2,
    NAMED_KIND_SEMAPHORE = 3,
};

/* An object's file starts with this header page; a mapping's data follows at
 * named_data_offset. The creator writes everything under the name lock and
 * `magic` last; later the fields below `name` are shared state of the kind. */
const size_t named_header_size = 4096;
const uint64_t named_data_offset = 65536;
const uint32_t named_magic = 0x4D414E57u; /* "WNAM" */

struct named_header {
    uint32_t magic;   /* named_magic once initialised; creator, under the name lock */
    uint32_t kind;    /* named_kind; creator */
    uint32_t protect; /* mapping: PAGE_READWRITE or PAGE_READONLY; creator */
    uint32_t reserved;
    uint64_t size;           /* mapping: bytes asked for at creation; creator */
    char name[MAX_PATH + 1]; /* the object's name; creator */

    /* Mutex: a robust process-shared lock; the owner's identity and its
     * recursion are written only by the thread that holds `lock`. */
    pthread_mutex_t lock;
    std::atomic<uint64_t> owner_process; /* named_process_token() of the owner, 0 when free */
    std::atomic<uint64_t> owner_thread;  /* named_thread_token() of the owner */
    uint32_t recursion;                  /* acquisitions not yet released by the owner */

    /* Semaphore: the count is also the futex word the waiters sleep on. */
    std::atomic<int32_t> count;    /* changed by compare-and-swap only */
    int32_t maximum;               /* creator */
    std::atomic<uint32_t> waiters; /* threads inside a futex wait, or about to be */
};
static_assert(sizeof(named_header) <= named_header_size, "header fits its page");
static_assert(std::atomic<int32_t>::is_always_lock_free, "futex word is a plain int");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "address-free atomics");

/* One per named object per process (all handles of the process to the object
 * share it), or one per unnamed object. */
struct named_object {
    object base;
    uint32_t kind;
    int fd;               /* the object's file; holds this process's holder lock */
    named_header *shared; /* the header page, mapped */
    char *name;           /* normalised name; null when unnamed */
    pid_t pid;            /* the process that acquired it (a forked child does not own it) */
    named_object *next;   /* the process's list of named objects */
};

/* What a creation needs: the kind, its operations, the bytes of data behind
 * the header (mappings), and the initialiser run on a new object only. */
struct named_kind_info {
    uint32_t kind;
    const object_ops *ops;
    uint64_t data_size;
    void (*init)(named_header *shared, const void *args);
    const void *args;
};

/* Creates (create true) or opens the object of a name, shared by every
 * process of the user. A null or empty name with create makes an unnamed
 * object. On ERROR_SUCCESS *out holds one reference and *existed says whether
 * the name was there already. Errors: ERROR_FILE_NOT_FOUND (open of a missing
 * name), ERROR_INVALID_HANDLE (the name is another kind's),
 * ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_PARAMETER,
 * or the system's. */
W32_HIDDEN DWORD named_acquire(const named_kind_info *kind_info, const char *name, bool create,
                               named_object **out, bool *existed);
/* The destroy operation of every named kind: drops the holder lock, removes
 * the file when this was the last holder anywhere, frees the record. */
W32_HIDDEN void named_destroy(object *obj);
/* Security attributes: only the default security, not inheritable. */
W32_HIDDEN DWORD named_check_attributes(const SECURITY_ATTRIBUTES *attributes);
/* The attributes' check (null: none), named_acquire, then a handle for the
 * object; NULL with the last error set on failure. */
W32_HIDDEN HANDLE named_open(const named_kind_info *kind_info,
                             const SECURITY_ATTRIBUTES *attributes, const char *name, bool create);
/* Hands the reference to a new handle. A creation sets the last error
 * (ERROR_ALREADY_EXISTS or ERROR_SUCCESS); an opening leaves it alone, as
 * Windows does. */
W32_HIDDEN HANDLE named_handle(named_object *obj, bool created, bool existed);

/* Identities that never repeat: the process's (renewed in a forked child)
 * and the calling thread's within it. Neither is ever 0. */
W32_HIDDEN uint64_t named_process_token(void);
W32_HIDDEN uint64_t named_thread_token(void);

} // namespace w32

#endif /* W32POSIX_NAMED_INTERNAL_H */
