/*
 * Waiting and time: WaitForSingleObject over every waitable kind, Sleep,
 * GetTickCount and the deadline helpers, and the interlocked operations.
 */
#include "internal.h"
#include "testhook.h"

#include <stdlib.h>
#include <time.h>

namespace w32 {

namespace {

uint64_t
clock_ms(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

/* W32POSIX_TICK_OFFSET shifts GetTickCount, so that tests can start the
 * counter just before its wrap. */
uint32_t
tick_offset(void)
{
    static const uint32_t offset = [] {
        const char *text = getenv("W32POSIX_TICK_OFFSET");
        return text ? (uint32_t)strtoul(text, nullptr, 0) : 0u;
    }();
    return offset;
}

} // namespace

uint64_t
now_ms(void)
{
    return clock_ms(CLOCK_MONOTONIC);
}

uint64_t
deadline_after(DWORD milliseconds)
{
    return milliseconds == INFINITE ? UINT64_MAX : now_ms() + milliseconds;
}

DWORD
remaining_until(uint64_t deadline)
{
    if (deadline == UINT64_MAX) {
        return INFINITE;
    }
    uint64_t now = now_ms();
    if (now >= deadline) {
        return 0;
    }
    uint64_t left = deadline - now;
    return left >= INFINITE ? INFINITE - 1 : (DWORD)left;
}

void
timespec_after(struct timespec *ts, DWORD milliseconds, bool realtime)
{
    clock_gettime(realtime ? CLOCK_REALTIME : CLOCK_MONOTONIC, ts);
    ts->tv_sec += milliseconds / 1000u;
    ts->tv_nsec += (long)(milliseconds % 1000u) * 1000000L;
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec += 1;
        ts->tv_nsec -= 1000000000L;
    }
}

/*
 * A wait on objects of several kinds (a semaphore and a process, say), which
 * share no one thing to sleep on: each is tried in order without waiting,
 * then the first is waited on for a short slice, and again. A signal of the
 * first object is seen at once; of any other, within a slice.
 */
DWORD
wait_any_sliced(DWORD count, const HANDLE *handles, DWORD milliseconds)
{
    const DWORD slice_ms = 20;
    object *objects[MAXIMUM_WAIT_OBJECTS];
    uint64_t deadline = deadline_after(milliseconds);
    DWORD result = WAIT_FAILED;
    DWORD got = 0;
    DWORD wait;
    DWORD left;

    for (; got < count; got++) {
        objects[got] = handle_get(handles[got], nullptr);
        if (objects[got] == nullptr || objects[got]->ops->wait == nullptr) {
            object_release(objects[got]);
            SetLastError(ERROR_INVALID_HANDLE);
            goto done;
        }
    }
    for (;;) {
        for (DWORD i = 0; i < count; i++) {
            wait = objects[i]->ops->wait(objects[i], 0);
            if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED || wait == WAIT_FAILED) {
                result = wait == WAIT_FAILED ? WAIT_FAILED : wait + i;
                goto done;
            }
        }
        left = remaining_until(deadline);
        if (left == 0) {
            result = WAIT_TIMEOUT;
            goto done;
        }
        wait = objects[0]->ops->wait(objects[0], left < slice_ms ? left : slice_ms);
        if (wait != WAIT_TIMEOUT) {
            result = wait;
            goto done;
        }
    }

done:
    for (DWORD i = 0; i < got; i++) {
        object_release(objects[i]);
    }
    return result;
}

} // namespace w32

using namespace w32;

DWORD WINAPI
WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    W32_HOOK(WaitForSingleObject);
    object *obj = handle_get(handle, nullptr);
    DWORD result;
    if (obj == nullptr || obj->ops->wait == nullptr) {
        object_release(obj);
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    result = obj->ops->wait(obj, milliseconds);
    object_release(obj);
    return result;
}

DWORD WINAPI
GetTickCount(void)
{
    return (DWORD)now_ms() + tick_offset();
}

void WINAPI
Sleep(DWORD milliseconds)
{
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000u;
    ts.tv_nsec = (long)(milliseconds % 1000u) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

LONG WINAPI
InterlockedIncrement(LONG volatile *target)
{
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI
InterlockedDecrement(LONG volatile *target)
{
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI
InterlockedExchange(LONG volatile *target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG WINAPI
InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

LONG WINAPI
InterlockedExchangeAdd(LONG volatile *target, LONG value)
{
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
