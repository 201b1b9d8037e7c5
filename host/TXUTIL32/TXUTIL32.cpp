/*
 * TXUTIL32 stand-in: the handle table (slots of atomic state words, a FIFO
 * of free slots, a per-thread ledger of pins), the mutex wait and the two
 * bounded copies, in that order.
 */
#include "TXUTIL32.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "w32posix.h"
#endif

#include <atomic>
#include <mutex>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* ---- Handle table ---- */

/*
 * A handle is (generation << TABLE_INDEX_BITS) | slot index. The generation
 * of a slot advances every time the slot is issued again and never becomes
 * 0, so a handle is never 0 and a stale handle does not match its reused
 * slot. Freed slots are reused in FIFO order, so one slot comes round again
 * only after every other free slot has: a stale handle could match again
 * only after about 2^32 creations.
 *
 * Each slot's state is one atomic word: the generation, an "open" bit that
 * is the creator's reference, and the number of pins held. Pins and unpins
 * are compare-and-swap loops on that word and never wait. The record is
 * freed by whoever moves the word to "not open, no pins", which happens once.
 */
#define TABLE_INDEX_BITS 14u
#define TABLE_SIZE (1u << TABLE_INDEX_BITS)
#define TABLE_INDEX_MASK (TABLE_SIZE - 1u)
#define GENERATION_MASK (0xFFFFFFFFu >> TABLE_INDEX_BITS)

#define STATE_GENERATION_SHIFT 32u
#define STATE_OPEN ((uint64_t)1u << 31)
#define STATE_PINS_MASK ((uint64_t)STATE_OPEN - 1u)

/* Entries of the ledger kept in the thread's own storage: the library nests
 * pins of one handle only, and a host rarely holds many. Pins of further
 * handles get an entry of their own, freed with the handle's last pin. */
#define LEDGER_SIZE 16

struct TableSlot {
    std::atomic<uint64_t> state; /* generation, open bit, pin count */
    void *record;                /* written before the state publishes it */
};

/* The pins the calling thread holds, per handle. A pin is always released
 * on the thread that took it, so an unpin on a thread that holds no pin of
 * the handle is the release of the creator's reference. */
struct PinLedgerEntry {
    uint32_t handle;
    uint32_t depth;
};

struct PinLedgerNode {
    PinLedgerEntry entry;
    PinLedgerNode *next;
};

static TableSlot tableSlots[TABLE_SIZE];
static std::mutex tableFreeLock; /* guards the free FIFO and tableIssued */
static uint32_t tableFree[TABLE_SIZE];
static uint32_t tableFreeHead;  /* next free slot to take */
static uint32_t tableFreeCount; /* free slots queued */
static uint32_t tableIssued;    /* slots ever taken into use; the rest are fresh */
/* Natively in the initial-exec model, so that a pin reaches its ledger at a
 * fixed offset from the thread pointer, without a call into the dynamic
 * linker; the 140 bytes fit the static TLS that glibc keeps in reserve for
 * libraries opened later with dlopen. */
#if defined(__linux__)
#define LEDGER_TLS __attribute__((tls_model("initial-exec")))
#else
#define LEDGER_TLS
#endif
static LEDGER_TLS thread_local PinLedgerEntry pinLedger[LEDGER_SIZE];
static LEDGER_TLS thread_local PinLedgerNode *pinLedgerOverflow; /* entries beyond LEDGER_SIZE */
/* The entry of the thread's own storage used last: a call pins, pins again
 * and unpins one handle, so a lookup mostly ends here. */
static LEDGER_TLS thread_local uint32_t pinLedgerHint;

static uint32_t
StateGeneration(uint64_t state)
{
    return (uint32_t)(state >> STATE_GENERATION_SHIFT);
}

static uint32_t
HandleIndex(uint32_t handle)
{
    return handle & TABLE_INDEX_MASK;
}

static uint32_t
HandleGeneration(uint32_t handle)
{
    return handle >> TABLE_INDEX_BITS;
}

/* Takes a slot: one never used while there are any, else the oldest freed. */
static int
TableTakeSlot(uint32_t *index)
{
    std::lock_guard<std::mutex> guard(tableFreeLock);
    if (tableIssued < TABLE_SIZE) {
        *index = tableIssued++;
        return 1;
    }
    if (tableFreeCount == 0) {
        return 0;
    }
    *index = tableFree[tableFreeHead];
    tableFreeHead = (tableFreeHead + 1u) % TABLE_SIZE;
    tableFreeCount--;
    return 1;
}

static void
TableGiveSlot(uint32_t index)
{
    std::lock_guard<std::mutex> guard(tableFreeLock);
    tableFree[(tableFreeHead + tableFreeCount) % TABLE_SIZE] = index;
    tableFreeCount++;
}

/* Frees the record of a slot whose state has just become "not open, no pins". */
static void
TableDestroy(uint32_t index)
{
    void *record = tableSlots[index].record;
    tableSlots[index].record = NULL;
    free(record);
    TableGiveSlot(index);
}

/* Drops one pin of the slot; frees the record when it was the last
 * reference. Returns 0 when the handle had no pin to drop. */
static int
TableDropPin(uint32_t handle)
{
    TableSlot *slot = &tableSlots[HandleIndex(handle)];
    uint64_t state = slot->state.load(std::memory_order_acquire);
    uint64_t next;
    do {
        if (StateGeneration(state) != HandleGeneration(handle) || (state & STATE_PINS_MASK) == 0) {
            return 0;
        }
        next = state - 1u;
    } while (!slot->state.compare_exchange_weak(state, next, std::memory_order_acq_rel,
                                                std::memory_order_acquire));
    if ((next & (STATE_OPEN | STATE_PINS_MASK)) == 0) {
        TableDestroy(HandleIndex(handle));
    }
    return 1;
}

/* Drops the creator's reference; afterwards the handle no longer pins. */
static int
TableDropOpen(uint32_t handle)
{
    TableSlot *slot = &tableSlots[HandleIndex(handle)];
    uint64_t state = slot->state.load(std::memory_order_acquire);
    uint64_t next;
    do {
        if (StateGeneration(state) != HandleGeneration(handle) || (state & STATE_OPEN) == 0) {
            return 0;
        }
        next = state & ~STATE_OPEN;
    } while (!slot->state.compare_exchange_weak(state, next, std::memory_order_acq_rel,
                                                std::memory_order_acquire));
    if ((next & STATE_PINS_MASK) == 0) {
        TableDestroy(HandleIndex(handle));
    }
    return 1;
}

/* The entry that names the handle, holding pins or not. A handle has at
 * most one: an entry of the thread's own storage keeps the handle it last
 * held, and a new pin of that handle takes it again before any other. So
 * an entry of the own storage naming the handle is the one, and the
 * overflow list (entries that hold pins only) is searched only without. */
static PinLedgerEntry *
LedgerLookup(uint32_t handle)
{
    PinLedgerNode *node;
    uint32_t i;
    if (pinLedger[pinLedgerHint].handle == handle) {
        return &pinLedger[pinLedgerHint];
    }
    for (i = 0; i < LEDGER_SIZE; i++) {
        if (pinLedger[i].handle == handle) {
            pinLedgerHint = i;
            return &pinLedger[i];
        }
    }
    for (node = pinLedgerOverflow; node != NULL; node = node->next) {
        if (node->entry.handle == handle) {
            return &node->entry;
        }
    }
    return NULL;
}

/* The thread's entry of the handle while it holds pins of it; else null. */
static PinLedgerEntry *
LedgerFind(uint32_t handle)
{
    PinLedgerEntry *entry = LedgerLookup(handle);
    return entry != NULL && entry->depth != 0 ? entry : NULL;
}

/* The thread's entry of the handle, a new one (depth 0) when it has none;
 * null only when memory runs out. */
static PinLedgerEntry *
LedgerFindOrAdd(uint32_t handle)
{
    PinLedgerEntry *entry = LedgerLookup(handle);
    PinLedgerNode *node;
    uint32_t i;
    if (entry != NULL) {
        return entry;
    }
    for (i = 0; i < LEDGER_SIZE; i++) {
        if (pinLedger[i].depth == 0) {
            pinLedger[i].handle = handle;
            pinLedgerHint = i;
            return &pinLedger[i];
        }
    }
    node = (PinLedgerNode *)calloc(1, sizeof *node);
    if (node == NULL) {
        return NULL;
    }
    node->entry.handle = handle;
    node->next = pinLedgerOverflow;
    pinLedgerOverflow = node;
    return &node->entry;
}

/* Frees an entry beyond LEDGER_SIZE once it holds no pin; an entry of the
 * thread's own storage is free again by its depth of 0. */
static void
LedgerRelease(PinLedgerEntry *entry)
{
    PinLedgerNode **link = &pinLedgerOverflow;
    PinLedgerNode *node;
    if (entry->depth != 0) {
        return;
    }
    for (node = *link; node != NULL; link = &node->next, node = *link) {
        if (&node->entry == entry) {
            *link = node->next;
            free(node);
            return;
        }
    }
}

extern "C" {

unsigned int TXUTIL32_CALL
HandleCreate(unsigned int size, int kind, int options)
{
    void *record;
    uint32_t index;
    uint32_t generation;
    uint64_t state;
    (void)kind; /* one kind of record and no options are known */
    (void)options;
    if (size == 0) {
        return 0;
    }
    record = calloc(1, size);
    if (record == NULL) {
        return 0;
    }
    if (!TableTakeSlot(&index)) {
        free(record);
        return 0;
    }
    /* A free slot's state is "not open, no pins": nobody else writes it. */
    state = tableSlots[index].state.load(std::memory_order_acquire);
    generation = (StateGeneration(state) + 1u) & GENERATION_MASK;
    if (generation == 0) {
        generation = 1;
    }
    tableSlots[index].record = record;
    tableSlots[index].state.store(((uint64_t)generation << STATE_GENERATION_SHIFT) | STATE_OPEN,
                                  std::memory_order_release);
    return (generation << TABLE_INDEX_BITS) | index;
}

void *TXUTIL32_CALL
HandlePin(unsigned int handle)
{
    TableSlot *slot = &tableSlots[HandleIndex(handle)];
    PinLedgerEntry *entry;
    uint64_t state;
    if (HandleGeneration(handle) == 0) {
        return NULL;
    }
    entry = LedgerFindOrAdd(handle);
    if (entry == NULL) {
        return NULL;
    }
    state = slot->state.load(std::memory_order_acquire);
    do {
        if (StateGeneration(state) != HandleGeneration(handle) || (state & STATE_OPEN) == 0 ||
            (state & STATE_PINS_MASK) == STATE_PINS_MASK) {
            LedgerRelease(entry);
            return NULL;
        }
    } while (!slot->state.compare_exchange_weak(state, state + 1u, std::memory_order_acq_rel,
                                                std::memory_order_acquire));
    entry->depth++;
    /* Our pin keeps the record: it cannot be freed or the slot reused now. */
    return slot->record;
}

int TXUTIL32_CALL
HandleUnpin(unsigned int handle)
{
    PinLedgerEntry *entry;
    if (HandleGeneration(handle) == 0) {
        return 0;
    }
    entry = LedgerFind(handle);
    if (entry != NULL) {
        entry->depth--;
        LedgerRelease(entry);
        return TableDropPin(handle);
    }
    return TableDropOpen(handle);
}

/* ---- Mutex wait ---- */

unsigned int TXUTIL32_CALL
MutexAcquire(void *mutex)
{
    DWORD result;
    DWORD code;
    if (mutex == NULL) {
        return ERROR_INVALID_HANDLE;
    }
    result = WaitForSingleObject((HANDLE)mutex, TXUTIL32_MUTEX_ACQUIRE_BOUND_MS);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        /* Abandoned: the caller owns the mutex now and must release it. */
        return ERROR_SUCCESS;
    }
    if (result == WAIT_TIMEOUT) {
        return ERROR_TIMEOUT;
    }
    if (result == WAIT_FAILED) {
        code = GetLastError();
        return code != ERROR_SUCCESS ? code : ERROR_INVALID_HANDLE;
    }
    return ERROR_INVALID_PARAMETER;
}

/* ---- Bounded copies ---- */

int TXUTIL32_CALL
BoundedCopy(void *destination, const void *source, unsigned int count, unsigned int capacity)
{
    if (count == 0) {
        return ERROR_SUCCESS;
    }
    if (destination == NULL || source == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    if (count > capacity) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    memmove(destination, source, count);
    return ERROR_SUCCESS;
}

int TXUTIL32_CALL
BoundedStringCopy(char *destination, const char *source, unsigned int limit)
{
    unsigned int length = 0;
    if (destination == NULL) {
        return 0;
    }
    if (source != NULL) {
        while (length < limit && source[length] != '\0') {
            length++;
        }
        memmove(destination, source, length);
    }
    destination[length] = '\0';
    return (int)length;
}

} /* extern "C" */
