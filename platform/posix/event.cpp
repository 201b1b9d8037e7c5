/*
 * Unnamed events, and the overlapped-I/O driver that an event may carry:
 * an operation that could not finish at once attaches a driver, and the
 * thread that waits on the event runs it until the I/O completes or the
 * wait runs out. Then the multi-object wait over events.
 */
#include "internal.h"
#include "testhook.h"

#include <pthread.h>
#include <time.h>

namespace w32 {

namespace {

struct event {
    object header;
    pthread_mutex_t lock;
    pthread_cond_t changed;      /* CLOCK_MONOTONIC */
    std::atomic<bool> signalled; /* written under lock; read without it by a set or reset */
    bool manual_reset;
    bool driving;            /* a waiter is running the driver now */
    const io_driver *driver; /* the pending operation's, or null */
    object *target;          /* referenced while a driver is attached */
    OVERLAPPED *overlapped;
};

/* Waiters in WaitForMultipleObjects sleep on one process-wide condition,
 * which every set of an event broadcasts while any such waiter exists. */
pthread_mutex_t multi_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t multi_changed;
std::atomic<int> multi_waiters{0};
pthread_once_t multi_once = PTHREAD_ONCE_INIT;

void
init_monotonic_cond(pthread_cond_t *cond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

void
multi_init(void)
{
    init_monotonic_cond(&multi_changed);
}

void
notify_multi_waiters(void)
{
    if (multi_waiters.load() > 0) {
        pthread_mutex_lock(&multi_lock);
        pthread_cond_broadcast(&multi_changed);
        pthread_mutex_unlock(&multi_lock);
    }
}

void event_destroy(object *obj);
DWORD event_wait_object(object *obj, DWORD milliseconds);

const object_ops event_ops = {"event", event_destroy, event_wait_object, nullptr};

void
event_destroy(object *obj)
{
    event *ev = (event *)obj;
    object_release(ev->target);
    pthread_cond_destroy(&ev->changed);
    pthread_mutex_destroy(&ev->lock);
    delete ev;
}

/* Sets the event; the lock is held. */
void
signal_locked(event *ev)
{
    ev->signalled = true;
    if (ev->manual_reset) {
        pthread_cond_broadcast(&ev->changed);
    } else {
        pthread_cond_signal(&ev->changed);
    }
}

/* Takes the signal as a successful wait does; the lock is held. */
DWORD
satisfy_locked(event *ev)
{
    if (!ev->manual_reset) {
        ev->signalled = false;
    }
    return WAIT_OBJECT_0;
}

DWORD
event_wait_object(object *obj, DWORD milliseconds)
{
    event *ev = (event *)obj;
    uint64_t deadline = deadline_after(milliseconds);
    DWORD result = WAIT_TIMEOUT;

    pthread_mutex_lock(&ev->lock);
    for (;;) {
        if (ev->signalled) {
            result = satisfy_locked(ev);
            break;
        }
        if (ev->driver != nullptr && !ev->driving) {
            const io_driver *driver = ev->driver;
            object *target = ev->target;
            OVERLAPPED *overlapped = ev->overlapped;
            ev->driving = true;
            object_grab(target);
            pthread_mutex_unlock(&ev->lock);
            bool done = driver->drive(target, overlapped, remaining_until(deadline));
            pthread_mutex_lock(&ev->lock);
            ev->driving = false;
            if (done && ev->overlapped == overlapped && ev->driver == driver) {
                ev->driver = nullptr;
                ev->overlapped = nullptr;
                object_release(ev->target);
                ev->target = nullptr;
                signal_locked(ev);
            }
            object_release(target);
            pthread_cond_broadcast(&ev->changed);
            if (!done && remaining_until(deadline) == 0) {
                break;
            }
            continue;
        }
        DWORD left = remaining_until(deadline);
        if (left == 0) {
            break;
        }
        if (left == INFINITE) {
            pthread_cond_wait(&ev->changed, &ev->lock);
        } else {
            struct timespec ts;
            timespec_after(&ts, left, false);
            pthread_cond_timedwait(&ev->changed, &ev->lock, &ts);
        }
    }
    pthread_mutex_unlock(&ev->lock);
    return result;
}

event *
get_event(HANDLE handle)
{
    return (event *)handle_get(handle, &event_ops);
}

} // namespace

bool
event_attach_driver(HANDLE handle, const io_driver *driver, object *target, OVERLAPPED *overlapped)
{
    event *ev = get_event(handle);
    object *old_target;
    if (ev == nullptr) {
        return false;
    }
    object_grab(target);
    pthread_mutex_lock(&ev->lock);
    old_target = ev->target;
    ev->driver = driver;
    ev->target = target;
    ev->overlapped = overlapped;
    ev->signalled = false;
    pthread_mutex_unlock(&ev->lock);
    object_release(old_target);
    object_release(&ev->header);
    return true;
}

void
event_complete(HANDLE handle, OVERLAPPED *overlapped)
{
    event *ev = get_event(handle);
    object *old_target = nullptr;
    if (ev == nullptr) {
        return;
    }
    pthread_mutex_lock(&ev->lock);
    if (ev->overlapped == overlapped) {
        old_target = ev->target;
        ev->driver = nullptr;
        ev->target = nullptr;
        ev->overlapped = nullptr;
    }
    signal_locked(ev);
    pthread_mutex_unlock(&ev->lock);
    object_release(old_target);
    notify_multi_waiters();
    object_release(&ev->header);
}

bool
event_is_signalled(HANDLE handle)
{
    event *ev = get_event(handle);
    bool signalled;
    if (ev == nullptr) {
        return false;
    }
    pthread_mutex_lock(&ev->lock);
    signalled = ev->signalled;
    pthread_mutex_unlock(&ev->lock);
    object_release(&ev->header);
    return signalled;
}

DWORD
event_wait(HANDLE handle, DWORD milliseconds)
{
    return WaitForSingleObject(handle, milliseconds);
}

} // namespace w32

using namespace w32;

HANDLE WINAPI
CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    W32_HOOK(CreateEventA);
    event *ev;
    if (name != nullptr) {
        /* Named events are outside the subset. */
        SetLastError(ERROR_NOT_SUPPORTED);
        return NULL;
    }
    ev = new (std::nothrow) event();
    if (ev == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    object_init(&ev->header, &event_ops);
    pthread_mutex_init(&ev->lock, nullptr);
    init_monotonic_cond(&ev->changed);
    ev->signalled = initialState != FALSE;
    ev->manual_reset = manualReset != FALSE;
    HANDLE handle = handle_alloc(&ev->header);
    if (handle != NULL) {
        SetLastError(ERROR_SUCCESS);
    }
    return handle;
}

BOOL WINAPI
SetEvent(HANDLE handle)
{
    W32_HOOK(SetEvent);
    event *ev = get_event(handle);
    if (ev == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    /* Setting an event that is set changes nothing and has nobody to wake:
     * a waiter sleeps only on an event it found unset, and the set that
     * set it woke it. The event of an operation that completed at once is
     * set again by each next one that does, without taking the lock. */
    if (!ev->signalled.load(std::memory_order_acquire)) {
        pthread_mutex_lock(&ev->lock);
        signal_locked(ev);
        pthread_mutex_unlock(&ev->lock);
        notify_multi_waiters();
    }
    object_release(&ev->header);
    return TRUE;
}

BOOL WINAPI
ResetEvent(HANDLE handle)
{
    W32_HOOK(ResetEvent);
    event *ev = get_event(handle);
    if (ev == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    /* Likewise an event that is unset already, such as the one a pending
     * operation's start has just unset. */
    if (ev->signalled.load(std::memory_order_acquire)) {
        pthread_mutex_lock(&ev->lock);
        ev->signalled = false;
        pthread_mutex_unlock(&ev->lock);
    }
    object_release(&ev->header);
    return TRUE;
}

/* Events, without attached drivers, sleep on one condition; a set with
 * other kinds (a semaphore and a process) is waited on in slices. */
DWORD WINAPI
WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds)
{
    W32_HOOK(WaitForMultipleObjects);
    event *events[MAXIMUM_WAIT_OBJECTS];
    DWORD result = WAIT_FAILED;
    DWORD got = 0;
    uint64_t deadline = deadline_after(milliseconds);

    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll) {
        SetLastError(waitAll ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (; got < count; got++) {
        events[got] = get_event(handles[got]);
        if (events[got] == nullptr) {
            object *other = handle_get(handles[got], nullptr);
            bool waitable = other != nullptr && other->ops->wait != nullptr;
            object_release(other);
            if (waitable) {
                for (DWORD i = 0; i < got; i++) {
                    object_release(&events[i]->header);
                }
                return wait_any_sliced(count, handles, milliseconds);
            }
            SetLastError(ERROR_INVALID_HANDLE);
            goto done;
        }
    }
    pthread_once(&multi_once, multi_init);
    multi_waiters.fetch_add(1);
    pthread_mutex_lock(&multi_lock);
    for (;;) {
        for (DWORD i = 0; i < count && result == WAIT_FAILED; i++) {
            pthread_mutex_lock(&events[i]->lock);
            if (events[i]->signalled) {
                result = WAIT_OBJECT_0 + satisfy_locked(events[i]) + i;
            }
            pthread_mutex_unlock(&events[i]->lock);
        }
        if (result != WAIT_FAILED) {
            break;
        }
        DWORD left = remaining_until(deadline);
        if (left == 0) {
            result = WAIT_TIMEOUT;
            break;
        }
        if (left == INFINITE) {
            pthread_cond_wait(&multi_changed, &multi_lock);
        } else {
            struct timespec ts;
            timespec_after(&ts, left, false);
            pthread_cond_timedwait(&multi_changed, &multi_lock, &ts);
        }
    }
    pthread_mutex_unlock(&multi_lock);
    multi_waiters.fetch_sub(1);
done:
    for (DWORD i = 0; i < got; i++) {
        object_release(&events[i]->header);
    }
    return result;
}
