/*
 * Names registry: 32 slots in the named mapping "IPC.Memory.Names", guarded
 * by one named mutex, that pair a shared-memory client with the server that
 * waits for it and count the server connections of each service name.
 */
#include "IPCInternal.h"

#include <atomic>
#include <ctype.h>
#include <mutex>
#include <string.h>

/* Set at load; the initial value is the same name, for a load that has not
 * run yet. */
char ipcNamesRegistryName[MAX_PATH] = "IPC.Memory.Names";

static const char ipcNamesMutexSuffix[] = "Mutex";
/* Characters of "%ld" for any 32-bit value, sign included. */
#define IPC_NAMES_INSTANCE_DIGITS 11
/* A full registry looks for dead servers through at most this many
 * instance numbers of a slot. The look is made under the registry lock, one
 * open of a mapping per instance, so it is kept short: 32 slots of 32
 * instances stay far below what makes another opener's lock time out, also
 * where an open costs a round trip to a server process (Wine). */
#define IPC_NAMES_RECLAIM_INSTANCES 32

/*
 * A server process keeps the registry for its whole life. The mutex is
 * published last: a thread that sees it sees the view and the mapping too.
 * The creation itself is serialised among the threads of the process, and
 * stores nothing until every step has succeeded, so a failed creation is
 * simply tried again by the next server lock.
 */
static HANDLE ipcNamesMapping;
static IPCNameSlot *ipcNamesView;
static std::atomic<HANDLE> ipcNamesMutex(NULL);
static std::mutex ipcNamesCreateLock;

/* The service name whose registration this thread's server open offered
 * under the lock, for IPCNamesUnlock to wake its waiter; empty: none. */
static thread_local char ipcNamesOffered[IPC_NAMES_NAME_SIZE];
static void IPCNamesWakeTurn(const char *name);

/* The code of the call that just failed; never ERROR_SUCCESS. */
static DWORD
IPCNamesFailure(void)
{
    DWORD code = GetLastError();
    return code != ERROR_SUCCESS ? code : ERROR_INVALID_HANDLE;
}

static BOOL
IPCNamesMutexName(char *buffer)
{
    if (strlen(ipcNamesRegistryName) + 1 + strlen(ipcNamesMutexSuffix) + 1 > MAX_PATH) {
        return FALSE;
    }
    wsprintfA(buffer, "%s.%s", ipcNamesRegistryName, ipcNamesMutexSuffix);
    return TRUE;
}

/* A slot's name is another process's bytes: compare at most the field. */
static BOOL
IPCNamesMatch(const IPCNameSlot *slot, const char *name)
{
    return slot->inUse != 0 && _strnicmp(slot->name, name, IPC_NAMES_NAME_SIZE) == 0;
}

/*
 * The instance name, from the slot's copy of the service name so that both
 * ends build it with the same letter case. Refused when the copy is not
 * terminated or the result would not fit its MAX_PATH buffer.
 */
static DWORD
IPCNamesFormatInstance(char *instanceName, const IPCNameSlot *slot, int32_t instance)
{
    size_t length = strnlen(slot->name, IPC_NAMES_NAME_SIZE);
    if (length == IPC_NAMES_NAME_SIZE) {
        return ERROR_INVALID_DATA;
    }
    if (length + 1 + IPC_NAMES_INSTANCE_DIGITS + 1 > MAX_PATH) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    wsprintfA(instanceName, "%s.%ld", slot->name, (LONG)instance);
    return ERROR_SUCCESS;
}

/* Whether an instance's queue to the server is surely gone: opening its
 * mapping finds no such object. Any other outcome counts as present. */
static BOOL
IPCNamesServerQueueGone(const IPCNameSlot *slot, int32_t instance)
{
    char instanceName[MAX_PATH];
    char queueName[MAX_PATH];
    HANDLE mapping;
    if (IPCNamesFormatInstance(instanceName, slot, instance) != ERROR_SUCCESS ||
        strlen(instanceName) + sizeof(".Server") > MAX_PATH) {
        return FALSE;
    }
    wsprintfA(queueName, "%s.%s", instanceName, "Server");
    mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, queueName);
    if (mapping != NULL) {
        CloseHandle(mapping);
        return FALSE;
    }
    return GetLastError() == ERROR_FILE_NOT_FOUND;
}

/*
 * Whether the server of a slot's pending registration is gone: its queue to
 * the server no longer exists, because it closed or its process died before
 * a client came. Such a registration can never be claimed successfully, and
 * left pending it would refuse the name to every later server for as long
 * as any process keeps the registry.
 */
static BOOL
IPCNamesPendingServerGone(const IPCNameSlot *slot)
{
    return IPCNamesServerQueueGone(slot, slot->instance);
}

/*
 * Whether every server counted in a slot is gone, so that the slot can be
 * freed. A server creates its queues under the registry lock before the
 * lock is released, and closes them only after it has given back its user
 * under the lock, so a counted server that lives holds its queue to the server under
 * some instance number up to the slot's last. When none of those queues
 * exists, every counted server died without closing (a killed process).
 * A slot with more instances than are worth looking through is kept: it is
 * never freed on a guess.
 */
static BOOL
IPCNamesServersGone(const IPCNameSlot *slot)
{
    int32_t instance;

    if (slot->inUse == 0 || slot->instance < 0 || slot->instance >= IPC_NAMES_RECLAIM_INSTANCES) {
        return FALSE;
    }
    /* The latest instances are the likeliest to be alive: look at them first. */
    for (instance = slot->instance; instance >= 0; instance--) {
        if (!IPCNamesServerQueueGone(slot, instance)) {
            return FALSE;
        }
    }
    return TRUE;
}

DWORD
IPCNamesCreate(void)
{
    char mutexName[MAX_PATH];
    HANDLE mapping = NULL;
    IPCNameSlot *view = NULL;
    HANDLE mutex = NULL;
    DWORD result = ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(ipcNamesCreateLock);

    if (ipcNamesMutex.load() != NULL) {
        goto done;
    }
    if (!IPCNamesMutexName(mutexName)) {
        result = ERROR_FILENAME_EXCED_RANGE;
        goto done;
    }
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                 (DWORD)IPC_NAMES_MAPPING_SIZE, ipcNamesRegistryName);
    if (mapping == NULL) {
        result = IPCNamesFailure();
        goto done;
    }
    view = (IPCNameSlot *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == NULL) {
        result = IPCNamesFailure();
        goto done;
    }
    mutex = CreateMutexA(NULL, FALSE, mutexName);
    if (mutex == NULL) {
        result = IPCNamesFailure();
        goto done;
    }
    ipcNamesMapping = mapping;
    ipcNamesView = view;
    ipcNamesMutex.store(mutex);
    mapping = NULL;
    view = NULL;

done:
    if (view != NULL) {
        UnmapViewOfFile(view);
    }
    if (mapping != NULL) {
        CloseHandle(mapping);
    }
    return result;
}

/*
 * A summary of every slot, read without the lock: it changes with each
 * registration, claim and close. Two equal readings a whole mutex bound
 * apart mean that no holder has changed the registry meanwhile.
 */
static uint32_t
IPCNamesTurns(const IPCNameSlot *slots)
{
    uint32_t sum = 2166136261u;
    int i;
    for (i = 0; i < IPC_NAMES_SLOT_COUNT; i++) {
        const IPCNameSlot *slot = &slots[i];
        sum = (sum ^ (uint32_t)__atomic_load_n(&slot->inUse, __ATOMIC_RELAXED)) * 16777619u;
        sum = (sum ^ (uint32_t)__atomic_load_n(&slot->pending, __ATOMIC_RELAXED)) * 16777619u;
        sum = (sum ^ (uint32_t)__atomic_load_n(&slot->instance, __ATOMIC_RELAXED)) * 16777619u;
        sum = (sum ^ (uint32_t)__atomic_load_n(&slot->users, __ATOMIC_RELAXED)) * 16777619u;
    }
    return sum;
}

/*
 * MutexAcquire with the registry's own bound: the same results, abandoned
 * included. A client waits for what is left of its open's time-out in one
 * wait, so that it keeps its place among the waiters: a crowd of live
 * holders, each a few milliseconds, can add up past the host's bound, and a
 * waiter that gave up and came back would find itself behind the crowd
 * again. A server, which has no time-out, waits in rounds of the host's
 * bound for as long as the registry changes from one round to the next; a
 * stopped holder changes nothing and fails the wait after one bound.
 */
static DWORD
IPCNamesAcquireWithin(HANDLE mutex, DWORD milliseconds, const IPCNameSlot *slots)
{
    DWORD wait;
    uint32_t turns;

    if (slots == NULL) {
        if (milliseconds == TXUTIL32_MUTEX_ACQUIRE_BOUND_MS) {
            return MutexAcquire(mutex);
        }
        wait = WaitForSingleObject(mutex, milliseconds);
    } else {
        do {
            turns = IPCNamesTurns(slots);
            wait = WaitForSingleObject(mutex, TXUTIL32_MUTEX_ACQUIRE_BOUND_MS);
        } while (wait == WAIT_TIMEOUT && IPCNamesTurns(slots) != turns);
    }
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        return ERROR_SUCCESS;
    }
    return wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : IPCNamesFailure();
}

HANDLE
IPCNamesLock(BOOL isServer)
{
    return IPCNamesLockWithin(isServer, TXUTIL32_MUTEX_ACQUIRE_BOUND_MS);
}

HANDLE
IPCNamesLockWithin(BOOL isServer, DWORD milliseconds)
{
    char mutexName[MAX_PATH];
    HANDLE mutex;
    DWORD code;

    if (isServer) {
        if (ipcNamesMutex.load() == NULL) {
            code = IPCNamesCreate();
            if (code != ERROR_SUCCESS) {
                SetLastError(code);
                return NULL;
            }
        }
        mutex = ipcNamesMutex.load();
    } else {
        if (!IPCNamesMutexName(mutexName)) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return NULL;
        }
        mutex = OpenMutexA(IPC_MUTEX_OPEN_ACCESS, FALSE, mutexName);
        if (mutex == NULL) {
            SetLastError(IPCNamesFailure());
            return NULL;
        }
    }
    code = IPCNamesAcquireWithin(mutex, milliseconds, isServer ? ipcNamesView : NULL);
    if (code != ERROR_SUCCESS) {
        if (!isServer) {
            CloseHandle(mutex);
        }
        SetLastError(code);
        return NULL;
    }
    return mutex;
}

void
IPCNamesUnlock(HANDLE mutex, BOOL isServer)
{
    if (mutex == NULL) {
        return;
    }
    ReleaseMutex(mutex);
    if (!isServer) {
        CloseHandle(mutex);
    } else if (ipcNamesOffered[0] != '\0') {
        IPCNamesWakeTurn(ipcNamesOffered);
        ipcNamesOffered[0] = '\0';
    }
}

DWORD
IPCNamesRegister(const char *name, char *instanceName, IPCNameSlot **slot)
{
    IPCNameSlot *slots = ipcNamesView;
    IPCNameSlot *found = NULL;
    DWORD result;
    int i;

    *slot = NULL;
    if (slots == NULL) {
        return ERROR_INVALID_HANDLE;
    }
    /* A name the slot cannot hold whole is refused, not cut. */
    if (strlen(name) >= IPC_NAMES_NAME_SIZE) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    for (i = 0; i < IPC_NAMES_SLOT_COUNT; i++) {
        if (IPCNamesMatch(&slots[i], name)) {
            found = &slots[i];
            break;
        }
    }
    if (found != NULL) {
        if (found->pending != 0 && !IPCNamesPendingServerGone(found)) {
            return ERROR_ALREADY_EXISTS;
        }
        result = IPCNamesFormatInstance(instanceName, found, found->instance + 1);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        found->instance++;
        found->users++;
        /* A registration whose server is gone is withdrawn; the new one
         * waits for a client only once its objects exist (IPCNamesOffer). */
        found->pending = 0;
        *slot = found;
        return ERROR_SUCCESS;
    }
    for (i = 0; i < IPC_NAMES_SLOT_COUNT; i++) {
        if (slots[i].inUse == 0) {
            found = &slots[i];
            break;
        }
    }
    /* Every slot holds another name: take one whose servers are all gone. */
    for (i = 0; found == NULL && i < IPC_NAMES_SLOT_COUNT; i++) {
        if (IPCNamesServersGone(&slots[i])) {
            found = &slots[i];
        }
    }
    /* No registration, so no slot to give back. */
    if (found == NULL) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    memset(found, 0, sizeof(*found));
    BoundedStringCopy(found->name, name, IPC_NAMES_NAME_SIZE - 1);
    result = IPCNamesFormatInstance(instanceName, found, 0);
    if (result != ERROR_SUCCESS) {
        memset(found, 0, sizeof(*found));
        return result;
    }
    found->inUse = 1;
    found->users = 1;
    found->instance = 0;
    *slot = found;
    return ERROR_SUCCESS;
}

void
IPCNamesOffer(IPCNameSlot *slot)
{
    slot->pending = 1;
    memcpy(ipcNamesOffered, slot->name, sizeof(ipcNamesOffered));
    ipcNamesOffered[sizeof(ipcNamesOffered) - 1] = '\0';
}

DWORD
IPCNamesAdvance(IPCNameSlot *slot, char *instanceName)
{
    DWORD result = IPCNamesFormatInstance(instanceName, slot, slot->instance + 1);
    if (result == ERROR_SUCCESS) {
        slot->instance++;
    }
    return result;
}

/* Opens and maps the registry for a client's claim. */
static DWORD
IPCNamesMapForClaim(IPCNamesClaimed *claimed)
{
    DWORD result;
    claimed->mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, ipcNamesRegistryName);
    if (claimed->mapping == NULL) {
        return IPCNamesFailure();
    }
    claimed->slots = (IPCNameSlot *)MapViewOfFile(claimed->mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (claimed->slots == NULL) {
        result = IPCNamesFailure();
        CloseHandle(claimed->mapping);
        claimed->mapping = NULL;
        return result;
    }
    return ERROR_SUCCESS;
}

/* IPCNamesMatch for a slot read without the lock, a byte at a time: a name
 * that changes meanwhile may give either answer, never a fault. */
static BOOL
IPCNamesMayMatch(const IPCNameSlot *slot, const char *name)
{
    size_t i;
    char mine;
    char theirs;
    for (i = 0; i < IPC_NAMES_NAME_SIZE; i++) {
        theirs = __atomic_load_n(&slot->name[i], __ATOMIC_RELAXED);
        mine = name[i];
        if (tolower((unsigned char)theirs) != tolower((unsigned char)mine)) {
            return FALSE;
        }
        if (mine == '\0') {
            return TRUE;
        }
    }
    return TRUE;
}

/*
 * Clients that wait for a busy server of their name (its slot in use, its
 * registration claimed by another) watch the slot without the lock until a
 * registration is pending, instead of taking the lock at every retry only
 * to find it claimed: a crowd of such pollers, each a few milliseconds
 * under Wine, would queue in front of the servers that register and the
 * clients that claim.
 *
 * And they take their turns in order of arrival. A busy server registers
 * again some time after each claim, and left to the retry loop's fixed
 * pauses, a client whose pauses ended just after the others' lost every
 * registration for as long as they kept coming back, until its time-out
 * ran out with ERROR_FILE_NOT_FOUND. So the waiters of a name share a
 * waiting room, "<name>.Waiting", of a few counters: each waiter draws a
 * ticket, and a pending registration belongs to the lowest ticket still
 * waiting. A ticket whose holder is gone (its open ended, its process
 * died) is passed over once a registration has waited a while for it. A
 * look with no time left draws no ticket: it would only leave a gap.
 *
 * Read without the lock, the slot may change at once after a look; the
 * claim under the lock decides. No slot of the name at the first look, no
 * registry, or a room that cannot be had leave the open to the lock and the
 * claim as before, with their results unchanged.
 */
struct IPCNamesRoom {
    volatile LONG next;    /* the next ticket to draw */
    volatile LONG serving; /* the lowest ticket whose turn has not passed */
    volatile LONG epoch;   /* non-zero, set by the first holder of a new room */
};

static const char ipcNamesRoomSuffix[] = "Waiting";
/* The longest of the short, uneven waits of a waiter between two looks. */
#define IPC_NAMES_WATCH_STEP_MS 8
/*
 * Beside the room, "<name>.Waiting.<k>": semaphores of one count, one per
 * ticket modulo IPC_NAMES_WAKE_COUNT, that a server releases when it offers
 * a registration, for the ticket whose turn it is. The holder waits on its
 * ticket's semaphore between two looks instead of sleeping, and so claims
 * at once rather than at its next look. A release nobody waits for (the
 * holder is busy, gone, or shares its semaphore with another ticket) only
 * makes a later wait end early and look. The waits stay bounded as the
 * sleeps were: a server that releases nothing (one built before) is seen
 * at the next look, as before.
 */
#define IPC_NAMES_WAKE_COUNT 64
/* How long a pending registration waits for the ticket whose turn it is
 * before a later waiter takes it: many looks of a live waiter. */
#define IPC_NAMES_ABSENT_TURN_MS 50

/* The name of a service name's waiting room into a MAX_PATH buffer. */
static BOOL
IPCNamesRoomName(char *buffer, const char *name)
{
    if (strlen(name) + 1 + strlen(ipcNamesRoomSuffix) + 1 > MAX_PATH) {
        return FALSE;
    }
    wsprintfA(buffer, "%s.%s", name, ipcNamesRoomSuffix);
    return TRUE;
}

/* What the slot of the name says, read without the lock: 1 pending (with
 * its instance number), 0 in use and claimed, -1 no slot of the name. */
static int
IPCNamesLook(const IPCNameSlot *slots, const char *name, int32_t *instance)
{
    int i;
    for (i = 0; i < IPC_NAMES_SLOT_COUNT; i++) {
        const IPCNameSlot *slot = &slots[i];
        if (__atomic_load_n(&slot->inUse, __ATOMIC_ACQUIRE) != 0 && IPCNamesMayMatch(slot, name)) {
            if (__atomic_load_n(&slot->pending, __ATOMIC_ACQUIRE) == 0) {
                return 0;
            }
            *instance = __atomic_load_n(&slot->instance, __ATOMIC_ACQUIRE);
            return 1;
        }
    }
    return -1;
}

static void
IPCNamesOpenRoom(const char *name, IPCNamesClaimed *claimed)
{
    char roomName[MAX_PATH];
    if (!IPCNamesRoomName(roomName, name)) {
        return;
    }
    claimed->roomMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                              (DWORD)sizeof(IPCNamesRoom), roomName);
    if (claimed->roomMapping == NULL) {
        return;
    }
    claimed->room = MapViewOfFile(claimed->roomMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (claimed->room == NULL) {
        CloseHandle(claimed->roomMapping);
        claimed->roomMapping = NULL;
    }
}

/* The name of the wake semaphore of a ticket into a MAX_PATH buffer. */
static BOOL
IPCNamesWakeName(char *buffer, const char *name, LONG ticket)
{
    if (strlen(name) + 1 + strlen(ipcNamesRoomSuffix) + 1 + IPC_NAMES_INSTANCE_DIGITS + 1 >
        MAX_PATH) {
        return FALSE;
    }
    wsprintfA(buffer, "%s.%s.%ld", name, ipcNamesRoomSuffix,
              (LONG)((ULONG)ticket % IPC_NAMES_WAKE_COUNT));
    return TRUE;
}

static void
IPCNamesCloseRoom(IPCNamesClaimed *claimed)
{
    if (claimed->room != NULL) {
        UnmapViewOfFile(claimed->room);
        claimed->room = NULL;
    }
    if (claimed->roomMapping != NULL) {
        CloseHandle(claimed->roomMapping);
        claimed->roomMapping = NULL;
    }
}

BOOL
IPCNamesMayClaim(const char *name, DWORD watch, IPCNamesTurn *turn, IPCNamesClaimed *claimed,
                 DWORD *code)
{
    static thread_local uint32_t jitter;
    DWORD start = GetTickCount();
    char wakeName[MAX_PATH];
    IPCNamesRoom *room;
    HANDLE wake = NULL;
    BOOL wakeTried = FALSE;
    BOOL mayClaim = TRUE;
    int32_t instance = 0;
    int32_t seenInstance = 0;
    DWORD seenAt = 0;
    BOOL seen = FALSE;
    LONG serving;
    int look;

    claimed->mapping = NULL;
    claimed->slots = NULL;
    claimed->index = -1;
    claimed->instance = 0;
    claimed->roomMapping = NULL;
    claimed->room = NULL;
    claimed->outOfTurn = FALSE;
    if (IPCNamesMapForClaim(claimed) != ERROR_SUCCESS) {
        return TRUE;
    }
    look = IPCNamesLook(claimed->slots, name, &instance);
    if (look < 0) {
        return TRUE;
    }
    IPCNamesOpenRoom(name, claimed);
    room = (IPCNamesRoom *)claimed->room;
    if (jitter == 0) {
        jitter = ((uint32_t)GetCurrentThreadId() * 2654435761u ^ (uint32_t)start) | 1u;
    }
    if (room != NULL) {
        /* The room lives while some waiter holds it: a ticket of a room
         * that went and came again new counts for nothing. */
        InterlockedCompareExchange(&room->epoch, (LONG)(jitter | 1u), 0);
        if (turn->held != 0 && turn->epoch != InterlockedCompareExchange(&room->epoch, 0, 0)) {
            turn->held = 0;
        }
    }
    if (room != NULL && turn->held == 0 && watch == 0 && look == 0) {
        *code = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    if (room != NULL && turn->held == 0) {
        /* Nobody in line: a pending registration is this client's, under the
         * first ticket, which is its turn at once. Drawn rather than assumed,
         * so that of a crowd that comes at once only one goes for the claim,
         * and the others wait in line for the registrations to come instead
         * of finding this one claimed and failing their attempt. */
        serving = InterlockedCompareExchange(&room->serving, 0, 0);
        if (look > 0 && InterlockedCompareExchange(&room->next, serving + 1, serving) == serving) {
            turn->ticket = serving;
            turn->epoch = InterlockedCompareExchange(&room->epoch, 0, 0);
            turn->held = 1;
            return TRUE;
        }
        turn->ticket = InterlockedIncrement(&room->next) - 1;
        turn->epoch = InterlockedCompareExchange(&room->epoch, 0, 0);
        turn->held = 1;
    }
    for (;;) {
        look = IPCNamesLook(claimed->slots, name, &instance);
        if (room == NULL && look != 0) {
            break;
        }
        if (look < 0) {
            /* The slot went with the server's last connection: between two
             * registrations, a server whose clients all left is counted
             * nowhere, and its next registration takes a slot again. A
             * waiter keeps its place in line for it rather than go for a
             * claim that cannot succeed and pause before its next attempt;
             * a server that does not come back ends the watch as before. */
            seen = FALSE;
        }
        if (look > 0) {
            if ((LONG)(turn->ticket - InterlockedCompareExchange(&room->serving, 0, 0)) <= 0) {
                break;
            }
            if (!seen || instance != seenInstance) {
                seen = TRUE;
                seenInstance = instance;
                seenAt = GetTickCount();
            } else if ((DWORD)(GetTickCount() - seenAt) >= IPC_NAMES_ABSENT_TURN_MS) {
                claimed->outOfTurn = TRUE;
                break;
            }
        }
        if ((DWORD)(GetTickCount() - start) >= watch) {
            *code = ERROR_FILE_NOT_FOUND;
            mayClaim = FALSE;
            break;
        }
        if (!wakeTried) {
            /* Before the first wait, and looked again after it: a server
             * that offered before the semaphore existed released nothing. */
            wakeTried = TRUE;
            if (room != NULL && IPCNamesWakeName(wakeName, name, turn->ticket)) {
                wake = CreateSemaphoreA(NULL, 0, 1, wakeName);
            }
            continue;
        }
        /* Uneven bounds, so that no waiter's looks keep falling just after
         * another's. */
        jitter ^= jitter << 13;
        jitter ^= jitter >> 17;
        jitter ^= jitter << 5;
        if (wake != NULL) {
            WaitForSingleObject(wake, 1 + jitter % IPC_NAMES_WATCH_STEP_MS);
        } else {
            Sleep(1 + jitter % IPC_NAMES_WATCH_STEP_MS);
        }
    }
    if (wake != NULL) {
        CloseHandle(wake);
    }
    return mayClaim;
}

/*
 * Wakes the waiter whose turn it is to claim the registration that this
 * thread's server open just offered for a name. Made after the registry
 * lock is released (IPCNamesUnlock), so that the lock is not held for it
 * and the waiter woken finds it free. Every step may fail: the waiter then
 * sees the registration at its next look.
 */
static void
IPCNamesWakeTurn(const char *name)
{
    char roomName[MAX_PATH];
    char wakeName[MAX_PATH];
    HANDLE mapping;
    IPCNamesRoom *room;
    HANDLE wake;
    LONG serving;
    LONG next;

    if (!IPCNamesRoomName(roomName, name)) {
        return;
    }
    /* No room: nobody waits for this name. */
    mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, roomName);
    if (mapping == NULL) {
        return;
    }
    room = (IPCNamesRoom *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (room == NULL) {
        CloseHandle(mapping);
        return;
    }
    serving = InterlockedCompareExchange(&room->serving, 0, 0);
    next = InterlockedCompareExchange(&room->next, 0, 0);
    UnmapViewOfFile(room);
    CloseHandle(mapping);
    if (next == serving || !IPCNamesWakeName(wakeName, name, serving)) {
        return;
    }
    wake = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, wakeName);
    if (wake != NULL) {
        ReleaseSemaphore(wake, 1, NULL);
        CloseHandle(wake);
    }
}

void
IPCNamesTurnTaken(IPCNamesClaimed *claimed, IPCNamesTurn *turn)
{
    IPCNamesRoom *room = (IPCNamesRoom *)claimed->room;
    LONG serving;
    LONG next;
    if (room == NULL || turn->held == 0) {
        return;
    }
    turn->held = 0;
    /* In turn, the line moves on past this ticket; out of turn, past the
     * one ticket whose holder did not come, and past this ticket too when
     * it is the next (left as the turn, it would hold up the next waiter as
     * one whose holder did not come, and so on down the line); a place
     * further back is passed over in its turn. */
    do {
        serving = InterlockedCompareExchange(&room->serving, 0, 0);
        if (claimed->outOfTurn) {
            next = serving + 1;
            if (next == turn->ticket) {
                next = turn->ticket + 1;
            }
        } else if ((LONG)(turn->ticket + 1 - serving) > 0) {
            next = turn->ticket + 1;
        } else {
            break;
        }
    } while (InterlockedCompareExchange(&room->serving, next, serving) != serving);
}

DWORD
IPCNamesClaimKeep(const char *name, char *instanceName, IPCNamesClaimed *claimed)
{
    DWORD result = ERROR_FILE_NOT_FOUND;
    int i;

    claimed->index = -1;
    claimed->instance = 0;
    /* Mapped already by the look before the lock, or mapped now. */
    if (claimed->slots == NULL) {
        result = IPCNamesMapForClaim(claimed);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        result = ERROR_FILE_NOT_FOUND;
    }
    for (i = 0; i < IPC_NAMES_SLOT_COUNT; i++) {
        IPCNameSlot *slot = &claimed->slots[i];
        if (IPCNamesMatch(slot, name) && slot->pending != 0) {
            /* The registration is used up only when its name can be built. */
            result = IPCNamesFormatInstance(instanceName, slot, slot->instance);
            if (result == ERROR_SUCCESS) {
                slot->pending = 0;
                claimed->index = i;
                claimed->instance = slot->instance;
            }
            break;
        }
    }
    return result;
}

void
IPCNamesClaimEnd(IPCNamesClaimed *claimed, BOOL giveBack)
{
    IPCNameSlot *slot;
    IPCNamesCloseRoom(claimed);
    if (claimed->slots != NULL && claimed->index >= 0 && giveBack) {
        slot = &claimed->slots[claimed->index];
        /* Only the very registration that was claimed: no later server of
         * the name has registered meanwhile, since the lock was held. */
        if (slot->inUse != 0 && slot->pending == 0 && slot->instance == claimed->instance) {
            slot->pending = 1;
        }
    }
    if (claimed->slots != NULL) {
        UnmapViewOfFile(claimed->slots);
    }
    if (claimed->mapping != NULL) {
        CloseHandle(claimed->mapping);
    }
    claimed->mapping = NULL;
    claimed->slots = NULL;
    claimed->index = -1;
}

DWORD
IPCNamesClaim(const char *name, char *instanceName)
{
    IPCNamesClaimed claimed = {NULL, NULL, -1, 0, NULL, NULL, FALSE};
    DWORD result = IPCNamesClaimKeep(name, instanceName, &claimed);
    IPCNamesClaimEnd(&claimed, FALSE);
    return result;
}
