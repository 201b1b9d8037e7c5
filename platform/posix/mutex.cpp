/*
 * Mutexes: a robust process-shared pthread mutex in the object's header
 * page, with the owner and the recursion kept beside it, so that ownership
 * is a thread's (across processes) and an owner that dies leaves the mutex
 * abandoned for the next waiter. Creation, opening, ReleaseMutex, then the
 * wait operation.
 */
#include "named_internal.h"
#include "testhook.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace w32 {

namespace {

/* Windows refuses to count a mutex's acquisitions past this. */
const uint32_t recursion_limit = 0x7FFFFFFFu;

DWORD mutex_wait(object *obj, DWORD milliseconds);

const object_ops mutex_ops = {"mutex", named_destroy, mutex_wait, nullptr};

struct mutex_args {
    bool initial_owner;
};

/* The kernel's id of the calling thread, as the C library writes it into a
 * lock it holds; looked up again in a child after fork. */
pid_t
named_thread_id(void)
{
    static thread_local pid_t id = 0;
    static thread_local uint64_t process = 0;
    uint64_t token = named_process_token();
    if (id == 0 || process != token) {
        id = (pid_t)syscall(SYS_gettid);
        process = token;
    }
    return id;
}

bool
owned_by_caller(const named_header *shared)
{
    return shared->owner_thread.load(std::memory_order_relaxed) == named_thread_token() &&
           shared->owner_process.load(std::memory_order_relaxed) == named_process_token();
}

void
take_ownership(named_header *shared)
{
    shared->owner_process.store(named_process_token(), std::memory_order_relaxed);
    shared->owner_thread.store(named_thread_token(), std::memory_order_relaxed);
    shared->recursion = 1;
}

void
mutex_init(named_header *shared, const void *args)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    /* Recursion is counted beside it, so the lock itself never nests. */
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&shared->lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    shared->owner_process.store(0);
    shared->owner_thread.store(0);
    shared->recursion = 0;
    /* New and not yet visible to anyone: the lock is free. */
    if (((const mutex_args *)args)->initial_owner && pthread_mutex_trylock(&shared->lock) == 0) {
        take_ownership(shared);
    }
}

/*
 * The C library's lock word: the owner's thread id, with the kernel's bit
 * for an owner that died. Read before anything else, so that a 0 ms try of
 * a mutex that another thread holds only looks at the one cache line of the
 * lock, and takes it from the holder neither by a compare-and-swap nor by a
 * look at the owner fields beside it.
 */
uint32_t
lock_word(named_header *shared)
{
    return __atomic_load_n((const uint32_t *)&shared->lock.__data.__lock, __ATOMIC_RELAXED);
}

DWORD
mutex_wait(object *obj, DWORD milliseconds)
{
    named_header *shared = ((named_object *)obj)->shared;
    struct timespec deadline;
    int rc;

    uint32_t word = lock_word(shared);
    bool live = word != 0 && (word & FUTEX_OWNER_DIED) == 0;
    bool mine = live && (word & FUTEX_TID_MASK) == (uint32_t)named_thread_id();

    if (live && !mine && milliseconds == 0) {
        return WAIT_TIMEOUT;
    }
    if (mine && owned_by_caller(shared)) {
        if (shared->recursion >= recursion_limit) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return WAIT_FAILED;
        }
        shared->recursion++;
        return WAIT_OBJECT_0;
    }
    if (milliseconds == 0) {
        rc = pthread_mutex_trylock(&shared->lock);
    } else if (milliseconds == INFINITE) {
        rc = pthread_mutex_lock(&shared->lock);
    } else {
#if defined(__SANITIZE_THREAD__)
        /* ThreadSanitizer does not follow pthread_mutex_clocklock. */
        timespec_after(&deadline, milliseconds, true);
        rc = pthread_mutex_timedlock(&shared->lock, &deadline);
#else
        /* The monotonic clock: a change of the time of day moves no wait. */
        timespec_after(&deadline, milliseconds, false);
        rc = pthread_mutex_clocklock(&shared->lock, CLOCK_MONOTONIC, &deadline);
#endif
    }
    switch (rc) {
    case 0:
        take_ownership(shared);
        return WAIT_OBJECT_0;
    case EOWNERDEAD:
        /* The owner died holding it: the caller owns it now, and the
         * object stays usable, as an abandoned Windows mutex does. */
        pthread_mutex_consistent(&shared->lock);
        take_ownership(shared);
        return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
        return WAIT_TIMEOUT;
    default:
        W32_DEBUG_ERRNO("pthread_mutex_lock", rc, shared->name);
        SetLastError(error_from_errno(rc, ERROR_GEN_FAILURE));
        return WAIT_FAILED;
    }
}

HANDLE
mutex_acquire(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name, bool create)
{
    mutex_args args = {initialOwner != FALSE};
    named_kind_info kind_info = {NAMED_KIND_MUTEX, &mutex_ops, 0, mutex_init, &args};
    return named_open(&kind_info, attributes, name, create);
}

} // namespace

} // namespace w32

using namespace w32;

HANDLE WINAPI
CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name)
{
    W32_HOOK(CreateMutexA);
    return mutex_acquire(attributes, initialOwner, name, true);
}

HANDLE WINAPI
OpenMutexA(DWORD access, BOOL inherit, LPCSTR name)
{
    W32_HOOK(OpenMutexA);
    (void)access;
    if (inherit) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return NULL;
    }
    return mutex_acquire(nullptr, FALSE, name, false);
}

BOOL WINAPI
ReleaseMutex(HANDLE mutex)
{
    W32_HOOK(ReleaseMutex);
    object *obj = handle_get(mutex, &mutex_ops);
    named_header *shared;
    BOOL ok = FALSE;
    int rc;

    if (obj == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    shared = ((named_object *)obj)->shared;
    if (!owned_by_caller(shared)) {
        SetLastError(ERROR_NOT_OWNER);
        goto done;
    }
    if (--shared->recursion == 0) {
        shared->owner_thread.store(0, std::memory_order_relaxed);
        shared->owner_process.store(0, std::memory_order_relaxed);
        rc = pthread_mutex_unlock(&shared->lock);
        if (rc != 0) {
            W32_DEBUG_ERRNO("pthread_mutex_unlock", rc, shared->name);
            SetLastError(rc == EPERM ? ERROR_NOT_OWNER : error_from_errno(rc, ERROR_GEN_FAILURE));
            goto done;
        }
    }
    ok = TRUE;

done:
    object_release(obj);
    return ok;
}
