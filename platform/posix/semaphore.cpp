/*
 * Semaphores: the count lives in the object's header page and is itself the
 * futex word that waiters sleep on, so that a release and an uncontended
 * wait are one compare-and-swap, and a waiter that dies holds nothing that
 * others need. Creation, opening, ReleaseSemaphore, then the wait operation.
 */
#include "named_internal.h"
#include "testhook.h"

#include <limits.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace w32 {

namespace {

/* A waiter sleeps at most this long before it looks at the count again: the
 * one thing a dead process can spoil is a wake that reached a waiter killed
 * before it took its count, and then the count is there to be seen. */
const DWORD sleep_slice_ms = 1000;

DWORD semaphore_wait(object *obj, DWORD milliseconds);

const object_ops semaphore_ops = {"semaphore", named_destroy, semaphore_wait, nullptr};

struct semaphore_args {
    LONG initial;
    LONG maximum;
};

int *
futex_word(named_header *shared)
{
    return reinterpret_cast<int *>(&shared->count);
}

void
semaphore_init(named_header *shared, const void *args)
{
    const semaphore_args *counts = (const semaphore_args *)args;
    shared->count.store(counts->initial);
    shared->maximum = counts->maximum;
    shared->waiters.store(0);
}

bool
try_take(named_header *shared)
{
    int32_t count = shared->count.load(std::memory_order_relaxed);
    while (count > 0) {
        if (shared->count.compare_exchange_weak(count, count - 1)) {
            return true;
        }
    }
    return false;
}

DWORD
semaphore_wait(object *obj, DWORD milliseconds)
{
    named_header *shared = ((named_object *)obj)->shared;
    struct timespec until;
    uint64_t deadline;
    DWORD left;
    long rc;
    int err;

    if (try_take(shared)) {
        return WAIT_OBJECT_0;
    }
    if (milliseconds == 0) {
        return WAIT_TIMEOUT;
    }
    deadline = deadline_after(milliseconds);
    for (;;) {
        left = remaining_until(deadline);
        if (left == 0) {
            return WAIT_TIMEOUT;
        }
        timespec_after(&until, left < sleep_slice_ms ? left : sleep_slice_ms, false);
        /* Announce the sleep before looking at the count once more: a
         * release either sees the waiter or the waiter sees its count (the
         * kernel compares the word before it sleeps). A waiter killed here
         * leaves `waiters` one too high, which costs wake calls, nothing
         * more. */
        shared->waiters.fetch_add(1);
        rc = 0;
        err = 0;
        if (shared->count.load() == 0) {
            rc = syscall(SYS_futex, futex_word(shared), FUTEX_WAIT_BITSET, 0, &until, nullptr,
                         FUTEX_BITSET_MATCH_ANY);
            err = rc != 0 ? errno : 0;
        }
        shared->waiters.fetch_sub(1);
        if (try_take(shared)) {
            return WAIT_OBJECT_0;
        }
        if (err != 0 && err != EAGAIN && err != EINTR && err != ETIMEDOUT) {
            W32_DEBUG_ERRNO("futex", err, shared->name);
            SetLastError(error_from_errno(err, ERROR_GEN_FAILURE));
            return WAIT_FAILED;
        }
    }
}

HANDLE
semaphore_acquire(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                  LPCSTR name, bool create)
{
    semaphore_args args = {initialCount, maximumCount};
    named_kind_info kind_info = {NAMED_KIND_SEMAPHORE, &semaphore_ops, 0, semaphore_init, &args};
    return named_open(&kind_info, attributes, name, create);
}

} // namespace

} // namespace w32

using namespace w32;

HANDLE WINAPI
CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                 LPCSTR name)
{
    W32_HOOK(CreateSemaphoreA);
    /* Checked before the name, so also when the semaphore exists. */
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    return semaphore_acquire(attributes, initialCount, maximumCount, name, true);
}

HANDLE WINAPI
OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name)
{
    W32_HOOK(OpenSemaphoreA);
    (void)access;
    if (inherit) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return NULL;
    }
    return semaphore_acquire(nullptr, 0, 1, name, false);
}

BOOL WINAPI
ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount)
{
    W32_HOOK(ReleaseSemaphore);
    object *obj = handle_get(semaphore, &semaphore_ops);
    named_header *shared;
    uint32_t amount = (uint32_t)releaseCount;
    int32_t count;
    BOOL ok = FALSE;

    if (obj == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    shared = ((named_object *)obj)->shared;
    count = shared->count.load(std::memory_order_relaxed);
    do {
        if (amount > (uint32_t)(shared->maximum - count)) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            goto done;
        }
    } while (!shared->count.compare_exchange_weak(count, count + (int32_t)amount));
    /* Seen after the new count (both sequentially consistent): a waiter that
     * the load misses will see the count before it sleeps. */
    if (amount != 0 && shared->waiters.load() != 0) {
        syscall(SYS_futex, futex_word(shared), FUTEX_WAKE, (int)amount, nullptr, nullptr, 0);
    }
    if (previousCount != nullptr) {
        *previousCount = count;
    }
    ok = TRUE;

done:
    object_release(obj);
    return ok;
}
