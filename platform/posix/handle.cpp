/*
 * Objects and handles: the reference-counted object header, and the
 * process's handle table that maps HANDLE values to objects. Then
 * CloseHandle and the live-object count that tests use for leak checks.
 */
#include "internal.h"
#include "testhook.h"

#include <pthread.h>

namespace w32 {

namespace {

/* Values are (generation << 16 | slot + 1) << 2: never 0, never
 * INVALID_HANDLE_VALUE, multiples of 4 as on Windows, and a closed value
 * comes back only after its slot's generation has wrapped. */
const uint32_t slot_count = 65535;
const unsigned handle_shift = 2;
const unsigned generation_shift = 16;

/* A lookup, on the path of every message, takes only its slot's lock, held
 * for a compare and a reference count: lookups of different handles never
 * meet, and one of the same handle waits a few instructions. The table's
 * lock guards the free list; it is taken before a slot's lock. */
struct slot {
    std::atomic<bool> busy; /* the slot's lock */
    object *obj;            /* null when free; under busy */
    uint32_t generation;    /* bumped at every free; under busy */
    uint32_t next_free;     /* index + 1 of the next free slot, 0 at the end; table_lock */
};

pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
slot slots[slot_count];
uint32_t first_free;                 /* index + 1; 0 when the free list is empty */
std::atomic<uint32_t> used_slots{0}; /* slots handed out at least once */

void
slot_lock(slot *entry)
{
    while (entry->busy.exchange(true, std::memory_order_acquire)) {
        while (entry->busy.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
}

void
slot_unlock(slot *entry)
{
    entry->busy.store(false, std::memory_order_release);
}
std::atomic<int32_t> live_objects{0};

bool
decode(HANDLE handle, uint32_t *index, uint32_t *generation)
{
    uintptr_t value = (uintptr_t)handle;
    if (value == 0 || (value & ((1u << handle_shift) - 1)) != 0) {
        return false;
    }
    value >>= handle_shift;
    if (value > 0xFFFFFFFFu) {
        return false;
    }
    uint32_t number = (uint32_t)value & 0xFFFFu;
    if (number == 0 || number > slot_count) {
        return false;
    }
    *index = number - 1;
    *generation = (uint32_t)value >> generation_shift;
    return true;
}

/* The slot of a live handle, locked; null (and nothing locked) for a
 * malformed value, a free slot or one whose generation has moved on. */
slot *
live_slot_lock(HANDLE handle)
{
    uint32_t index, generation;
    if (!decode(handle, &index, &generation) ||
        index >= used_slots.load(std::memory_order_acquire)) {
        return nullptr;
    }
    slot *entry = &slots[index];
    slot_lock(entry);
    if (entry->obj == nullptr || (entry->generation & 0xFFFFu) != generation) {
        slot_unlock(entry);
        return nullptr;
    }
    return entry;
}

} // namespace

void
object_init(object *obj, const object_ops *ops)
{
    obj->ops = ops;
    obj->refs.store(1);
    live_objects.fetch_add(1);
}

void
object_grab(object *obj)
{
    obj->refs.fetch_add(1);
}

void
object_release(object *obj)
{
    if (obj != nullptr && obj->refs.fetch_sub(1) == 1) {
        live_objects.fetch_sub(1);
        obj->ops->destroy(obj);
    }
}

int32_t
object_count(void)
{
    return live_objects.load();
}

HANDLE
handle_alloc(object *obj)
{
    uint32_t index;
    HANDLE handle = NULL;

    pthread_mutex_lock(&table_lock);
    if (first_free != 0) {
        index = first_free - 1;
        first_free = slots[index].next_free;
    } else if (used_slots.load(std::memory_order_relaxed) < slot_count) {
        index = used_slots.load(std::memory_order_relaxed);
    } else {
        pthread_mutex_unlock(&table_lock);
        object_release(obj);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    slot_lock(&slots[index]);
    slots[index].obj = obj;
    slots[index].next_free = 0;
    handle =
        (HANDLE)(uintptr_t)(((uintptr_t)(slots[index].generation & 0xFFFFu) << generation_shift |
                             (index + 1))
                            << handle_shift);
    slot_unlock(&slots[index]);
    if (index == used_slots.load(std::memory_order_relaxed)) {
        /* Published after the slot is filled, for lookups without the lock. */
        used_slots.store(index + 1, std::memory_order_release);
    }
    pthread_mutex_unlock(&table_lock);
    return handle;
}

object *
handle_get(HANDLE handle, const object_ops *ops)
{
    object *obj = nullptr;

    slot *entry = live_slot_lock(handle);
    if (entry != nullptr) {
        if (ops == nullptr || entry->obj->ops == ops) {
            obj = entry->obj;
            object_grab(obj);
        }
        slot_unlock(entry);
    }
    return obj;
}

object *
handle_remove(HANDLE handle)
{
    object *obj = nullptr;

    pthread_mutex_lock(&table_lock);
    slot *entry = live_slot_lock(handle);
    if (entry != nullptr) {
        obj = entry->obj;
        entry->obj = nullptr;
        entry->generation++;
        slot_unlock(entry);
        entry->next_free = first_free;
        first_free = (uint32_t)(entry - slots) + 1;
    }
    pthread_mutex_unlock(&table_lock);
    return obj;
}

} // namespace w32

using namespace w32;

BOOL WINAPI
CloseHandle(HANDLE handle)
{
    W32_HOOK(CloseHandle);
    object *obj = handle_remove(handle);
    if (obj == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (obj->ops->close_handle != nullptr) {
        obj->ops->close_handle(obj);
    }
    object_release(obj);
    return TRUE;
}

int32_t
w32posix_object_count(void)
{
    return object_count();
}
