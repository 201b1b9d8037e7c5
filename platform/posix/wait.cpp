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
