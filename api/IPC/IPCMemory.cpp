/*
 * Shared-memory exchange and connections: framed messages through two
 * shared queues, heartbeats and the silence limit, pairing through the names
 * registry, the wait for the client and the close.
 *
 * Lock order: the registry mutex before a queue mutex; the receive queue's
 * mutex before the send queue's (the disconnect answer). Nothing else holds
 * two at once.
 */
#include "IPCInternal.h"

#include <chrono>
#include <string.h>
#include <thread>

#define IPC_MEM_HEADER_SIZE ((uint32_t)sizeof(IPCMessageHeader))
#define IPC_MEM_LARGEST_PAYLOAD (IPC_QUEUE_CAPACITY - IPC_MEM_HEADER_SIZE)

static const DWORD ipcMemReceiveWait = 10000;       /* ms of one wait for a message */
static const DWORD ipcMemSilenceLimit = 30000;      /* ms without a word from the peer */
static const DWORD ipcMemHeartBeatInterval = 10000; /* ms without sending before a heartbeat */
static const DWORD ipcMemRoomPoll = 10;             /* ms of one wait for room */
static const DWORD ipcMemRoomAttempts = 101;        /* waits for room before giving up */
static const DWORD ipcMemCloseSleep = 10;           /* ms between looks at activeOperations */
/* The shortest wait of a client open for the registry lock: far beyond
 * what a live holder needs for one open. */
static const DWORD ipcMemOpenLockFloor = 100;
/* Instance numbers a server open tries when it finds the objects of one
 * still in use: each such instance is held by an end of a closed server's
 * connection, and a host has few of those open at once. */
static const DWORD ipcMemInstanceAttempts = 16;

static const char ipcMemToClientSuffix[] = "Client";
static const char ipcMemToServerSuffix[] = "Server";
/*
 * A signal of our own beside each queue: a reader of this library gives it
 * when it has taken a message, a writer of this library waiting for room
 * waits on it instead of sleeping. A peer that does not give it leaves the
 * writer to its 10 ms poll. Same length as "ReadSemaphore", so no name
 * becomes longer than before.
 */
static const char ipcMemRoomSuffix[] = "RoomSemaphore";
/*
 * "<instance>.Process", created by a server of this library beside its
 * queues: the process ids of both ends, so that each end can wait for the
 * other's process and see its death at once rather than after the silence
 * limit. A peer that does not know of it leaves its id 0 and is watched by
 * the heartbeat alone.
 */
static const char ipcMemProcessSuffix[] = "Process";
struct IPCMemProcessIds {
    uint32_t server; /* the server's, written at its open */
    uint32_t client; /* the client's, written at its open before its connect message */
};
/* What a wait on the receive semaphore and the peer's process reports for
 * the process. */
#define IPC_MEM_PEER_ENDED (WAIT_OBJECT_0 + 1)
/* Characters added to a service name by the longest object name: the
 * instance number (sign included), ".Client" and ".ReadSemaphore". */
#define IPC_MEM_INSTANCE_DIGITS 11
#define IPC_MEM_NAME_EXTRA (1 + IPC_MEM_INSTANCE_DIGITS + 7 + 14)

/* ---- Fields that other threads read without a lock ---- */

static int32_t
IPCMemLoad(volatile int32_t *field)
{
    return __atomic_load_n(field, __ATOMIC_SEQ_CST);
}

static void
IPCMemStore(volatile int32_t *field, int32_t value)
{
    __atomic_store_n(field, value, __ATOMIC_SEQ_CST);
}

static uint32_t
IPCMemTick(uint32_t *tick)
{
    return __atomic_load_n(tick, __ATOMIC_RELAXED);
}

static void
IPCMemStamp(uint32_t *tick)
{
    __atomic_store_n(tick, (uint32_t)GetTickCount(), __ATOMIC_RELAXED);
}

/* Milliseconds since a stamp; unsigned, so the counter's wrap does no harm. */
static uint32_t
IPCMemElapsed(uint32_t stamp)
{
    return (uint32_t)GetTickCount() - stamp;
}

/* The code of the call that just failed; never ERROR_SUCCESS. */
static DWORD
IPCMemFailure(void)
{
    DWORD code = GetLastError();
    return code != ERROR_SUCCESS ? code : ERROR_INVALID_HANDLE;
}

/* ---- The ring as another process left it ---- */

/*
 * A header that a peer wrote is checked before anything is copied by it: the
 * one capacity of this format, both offsets and the free count inside it,
 * and the unread bytes running from the read offset to the write offset.
 */
static DWORD
IPCMemCheckRing(const IPCQueue *queue)
{
    uint32_t capacity = queue->capacity;
    uint32_t freeBytes = queue->free;
    uint32_t readOffset = queue->readOffset;
    uint32_t writeOffset = queue->writeOffset;

    if (capacity != IPC_QUEUE_CAPACITY || freeBytes > capacity || readOffset >= capacity ||
        writeOffset >= capacity) {
        return ERROR_INVALID_DATA;
    }
    if ((readOffset + (capacity - freeBytes)) % capacity != writeOffset) {
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

/* Drops count bytes that the caller has checked are waiting. The ring's
 * capacity is the one the check accepted, never a value re-read from a
 * header that a hostile peer could zero meanwhile. */
static void
IPCMemSkip(IPCQueue *queue, uint32_t count)
{
    queue->readOffset = (queue->readOffset + count) % IPC_QUEUE_CAPACITY;
    queue->free += count;
}

static HANDLE
IPCMemOpenRoom(const char *queueName)
{
    char name[MAX_PATH];
    if (strlen(queueName) + 1 + strlen(ipcMemRoomSuffix) + 1 > MAX_PATH) {
        return NULL;
    }
    wsprintfA(name, "%s.%s", queueName, ipcMemRoomSuffix);
    /* Binary: one signal is enough to wake a writer, and a stale one costs
     * it a single extra look at the ring. */
    return CreateSemaphoreA(NULL, 0, 1, name);
}

/*
 * A ring whose mutex could not be had (its holder is stopped, or the handle
 * is broken) can carry nothing more in order: the connection goes down, so
 * that later sends and reads fail at once instead of each waiting out the
 * mutex bound again.
 */
static void
IPCMemLoseRing(IPCMemConnection *record)
{
    IPCMemStore(&record->connected, 0);
}

/* ---- Spinning before a sleep ---- */

/*
 * A reader about to sleep on its semaphore, or a writer about to sleep for
 * room, first watches the ring in user space for a few tens of
 * microseconds: a peer that answers within that time then costs no wake-up
 * through the kernel. Only the ring's header and the length of its next
 * message are looked at, without the mutex; what they show only decides
 * when to stop spinning (a reader then takes the semaphore's count with a
 * wait that does not sleep), and the semaphore and the mutex do the rest as
 * before, so that a peer that does not spin sees no change. The budget halves after a
 * spin that ended in a sleep, down to an eighth of the setting, and doubles
 * back after one that was answered, so a quiet peer costs little. A single
 * CPU gains nothing from spinning.
 */
#define IPC_MEM_SPIN_FLOOR_SHARE 8
/* Pauses between two tries of a taken mutex. */
#define IPC_MEM_PAUSES_PER_TRY 32

static BOOL
IPCMemSpinAllowed(void)
{
    static const unsigned cpus = std::thread::hardware_concurrency();
    return cpus > 1;
}

static void
IPCMemPause(void)
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

/* A budget of this connection (one of its record's fields), within the
 * setting. */
static uint32_t
IPCMemSpinBudget(uint32_t *field)
{
    uint32_t setting = ipcMemorySpin.load(std::memory_order_relaxed);
    uint32_t floor = setting / IPC_MEM_SPIN_FLOOR_SHARE;
    uint32_t budget = __atomic_load_n(field, __ATOMIC_RELAXED);
    if (setting == 0 || !IPCMemSpinAllowed()) {
        return 0;
    }
    if (budget == 0 || budget > setting) {
        budget = setting;
    }
    return budget < floor ? floor : budget;
}

static void
IPCMemSpinLearn(uint32_t *field, uint32_t budget, BOOL answered)
{
    /* The threads of one end share it; a lost update costs a spin of
     * another length, nothing more. */
    __atomic_store_n(field, answered ? budget * 2 : (budget / 2 > 0 ? budget / 2 : 1),
                     __ATOMIC_RELAXED);
}

/* Unread bytes in a ring as its header shows them now (no mutex). */
static uint32_t
IPCMemPeekUsed(IPCQueue *queue)
{
    uint32_t freeBytes = __atomic_load_n(&queue->free, __ATOMIC_ACQUIRE);
    return freeBytes < IPC_QUEUE_CAPACITY ? IPC_QUEUE_CAPACITY - freeBytes : 0;
}

/*
 * Whether the receive ring holds a whole message, header and payload, as its
 * header and the bytes at its read offset show them now (no mutex: only the
 * writer changes them, and only by adding bytes behind the write offset). A
 * length that cannot be is left to the read's own checks.
 */
static BOOL
IPCMemPeekWholeMessage(IPCQueue *queue)
{
    uint32_t used = IPCMemPeekUsed(queue);
    uint32_t at = __atomic_load_n(&queue->readOffset, __ATOMIC_ACQUIRE) % IPC_QUEUE_CAPACITY;
    uint8_t bytes[sizeof(uint32_t)];
    uint32_t length;
    uint32_t i;

    if (used < IPC_MEM_HEADER_SIZE) {
        return FALSE;
    }
    /* The header's first field, its length, may run across the ring's end. */
    for (i = 0; i < sizeof(bytes); i++) {
        bytes[i] = __atomic_load_n(&queue->data[(at + i) % IPC_QUEUE_CAPACITY], __ATOMIC_RELAXED);
    }
    memcpy(&length, bytes, sizeof(length));
    return length > IPC_MEM_LARGEST_PAYLOAD || used - IPC_MEM_HEADER_SIZE >= length;
}

/*
 * What a spin watches for: a small function of the connection and one value
 * that the caller gives (the room a writer wants, the read offset before a
 * message went in), TRUE once it has come.
 */
typedef BOOL (*IPCMemWatch)(IPCMemConnection *record, uint32_t value);

/*
 * Spins for the budget in one of the record's fields at most, or until the
 * end closes, until watch says what it waits for has come (TRUE), then
 * learns from the outcome for the next spin of that budget.
 */
static BOOL
IPCMemSpinUntil(IPCMemConnection *record, uint32_t *budgetField, IPCMemWatch watch, uint32_t value)
{
    uint32_t budget = IPCMemSpinBudget(budgetField);
    std::chrono::steady_clock::time_point end;
    BOOL answered = FALSE;
    unsigned round = 0;

    if (budget == 0) {
        return FALSE;
    }
    /* What has come already costs no look at the clock. */
    if (watch(record, value)) {
        IPCMemSpinLearn(budgetField, budget, TRUE);
        return TRUE;
    }
    end = std::chrono::steady_clock::now() + std::chrono::microseconds(budget);
    for (;;) {
        if (watch(record, value)) {
            answered = TRUE;
            break;
        }
        if (IPCMemLoad(&record->closing) != 0) {
            break;
        }
        IPCMemPause();
        /* The clock is read every few rounds only. */
        if ((++round & 15u) == 0 && std::chrono::steady_clock::now() >= end) {
            break;
        }
    }
    IPCMemSpinLearn(budgetField, budget, answered);
    return answered;
}

/* A writer's watch: the peer's ring has want bytes free. */
static BOOL
IPCMemRoomCame(IPCMemConnection *record, uint32_t want)
{
    return IPC_QUEUE_CAPACITY - IPCMemPeekUsed(record->sendQueue.view) >= want;
}

/* A reader's watch: a whole message is in its ring, and the semaphore's
 * count for it is taken without sleeping. The semaphore is released just
 * after the message is whole. */
static BOOL
IPCMemMessageCame(IPCMemConnection *record, uint32_t)
{
    return IPCMemPeekWholeMessage(record->receiveQueue.view) &&
           WaitForSingleObject(record->receiveQueue.readSemaphore, 0) == WAIT_OBJECT_0;
}

/* A send's watch: the peer's reader has taken bytes since the read offset
 * was before. */
static BOOL
IPCMemTakeCame(IPCMemConnection *record, uint32_t before)
{
    return __atomic_load_n(&record->sendQueue.view->readOffset, __ATOMIC_ACQUIRE) != before;
}

/*
 * A reader (want 0) waits for a whole message in its ring and takes the
 * semaphore's count for it (TRUE: the count is taken); a writer waits until
 * the peer's ring has want bytes free (TRUE: they are).
 */
static BOOL
IPCMemSpin(IPCMemConnection *record, uint32_t want)
{
    if ((want == 0 ? record->receiveQueue.view : record->sendQueue.view) == NULL) {
        return FALSE;
    }
    if (want == 0) {
        return IPCMemSpinUntil(record, &record->spinBudget, IPCMemMessageCame, 0);
    }
    return IPCMemSpinUntil(record, &record->spinBudget, IPCMemRoomCame, want);
}

/*
 * Watches the peer's ring for its reader to take bytes, within the send's
 * own budget: TRUE when the read offset has moved from before. A reader that
 * spins takes a message within microseconds of its signal, and that is all a
 * send needs to know of it.
 */
static BOOL
IPCMemSpinForTake(IPCMemConnection *record, uint32_t before)
{
    return IPCMemSpinUntil(record, &record->takeSpinBudget, IPCMemTakeCame, before);
}

/*
 * A ring's mutex is held for one copy, a few microseconds: when the peer
 * holds it, it is usually free again sooner than a sleep in the kernel and
 * the wake-up would take. So within the spin setting a taken mutex is tried
 * again, with the pause instruction between tries, before MutexAcquire
 * waits for it; a try that gets it owns it just as MutexAcquire would
 * (abandoned included), and it is released the same way.
 */
static DWORD
IPCMemAcquire(HANDLE mutex)
{
    uint32_t setting = ipcMemorySpin.load(std::memory_order_relaxed);
    std::chrono::steady_clock::time_point end;
    DWORD wait;
    unsigned i;

    if (mutex != NULL && setting != 0 && IPCMemSpinAllowed()) {
        end = std::chrono::steady_clock::now() + std::chrono::microseconds(setting);
        for (;;) {
            wait = WaitForSingleObject(mutex, 0);
            if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
                return ERROR_SUCCESS;
            }
            if (wait != WAIT_TIMEOUT || std::chrono::steady_clock::now() >= end) {
                break;
            }
            for (i = 0; i < IPC_MEM_PAUSES_PER_TRY; i++) {
                IPCMemPause();
            }
        }
    }
    return MutexAcquire(mutex);
}

/* ---- The peer's process ---- */

static BOOL IPCMemQueueName(char *buffer, const char *instanceName, const char *suffix);
static void IPCMemCloseProcess(IPCMemConnection *record);

/*
 * Opens a peer's process for waiting. Null when there is nothing to watch:
 * no id published, this very process, or one that cannot be opened; *ended
 * tells whether that is because the process has ended already.
 */
static HANDLE
IPCMemWatchProcess(uint32_t processId, BOOL *ended)
{
    HANDLE process;
    *ended = FALSE;
    if (processId == 0 || processId == GetCurrentProcessId()) {
        return NULL;
    }
    process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == NULL) {
        /* No such process: it has ended (and its id is free). */
        *ended = GetLastError() == ERROR_INVALID_PARAMETER;
        return NULL;
    }
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        *ended = TRUE;
        CloseHandle(process);
        return NULL;
    }
    return process;
}

static BOOL
IPCMemPeerEnded(IPCMemConnection *record)
{
    HANDLE peer = __atomic_load_n(&record->peerProcess, __ATOMIC_SEQ_CST);
    if (IPCMemLoad(&record->peerEnded) != 0) {
        return TRUE;
    }
    if (peer != NULL && WaitForSingleObject(peer, 0) == WAIT_OBJECT_0) {
        IPCMemStore(&record->peerEnded, 1);
        return TRUE;
    }
    return FALSE;
}

/*
 * The server creates "<instance>.Process" and writes its id (objects of
 * that name that exist already belong to another connection:
 * ERROR_ALREADY_EXISTS); the client finds it (IPCMemFindProcess), writes
 * its own id and watches the server's process. The object is optional:
 * without it (an older peer, or it could not be made) the connection works
 * on unwatched.
 */
static DWORD
IPCMemPublishProcess(IPCMemConnection *record, const char *instanceName, BOOL isServer)
{
    char name[MAX_PATH];
    HANDLE mapping;
    IPCMemProcessIds *ids;
    BOOL ended;

    if (!isServer) {
        ids = (IPCMemProcessIds *)record->processIds;
        if (ids == NULL) {
            return ERROR_SUCCESS;
        }
        __atomic_store_n(&ids->client, (uint32_t)GetCurrentProcessId(), __ATOMIC_SEQ_CST);
        record->peerProcess =
            IPCMemWatchProcess(__atomic_load_n(&ids->server, __ATOMIC_SEQ_CST), &ended);
        /* The server died during this open: nobody would read the connect
         * message or anything after it. */
        return ended ? ERROR_PIPE_NOT_CONNECTED : ERROR_SUCCESS;
    }
    if (!IPCMemQueueName(name, instanceName, ipcMemProcessSuffix)) {
        return ERROR_SUCCESS;
    }
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                 (DWORD)sizeof(IPCMemProcessIds), name);
    if (mapping == NULL) {
        return ERROR_SUCCESS;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        return ERROR_ALREADY_EXISTS;
    }
    ids = (IPCMemProcessIds *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (ids == NULL) {
        CloseHandle(mapping);
        return ERROR_SUCCESS;
    }
    record->processMapping = mapping;
    record->processIds = ids;
    __atomic_store_n(&ids->server, (uint32_t)GetCurrentProcessId(), __ATOMIC_SEQ_CST);
    return ERROR_SUCCESS;
}

/*
 * The client opens the server's "<instance>.Process" before the rings. Only
 * the server holds it until then, so it is there whenever a server that
 * made one still runs. Missing while the rings open after it, it was never
 * made (an older peer): the rings would be gone with a server that had
 * died. Present, it is held from here on, and the server's id in it tells
 * at IPCMemPublishProcess whether that server still runs.
 */
static void
IPCMemFindProcess(IPCMemConnection *record, const char *instanceName)
{
    char name[MAX_PATH];
    HANDLE mapping;
    void *ids;

    if (!IPCMemQueueName(name, instanceName, ipcMemProcessSuffix)) {
        return;
    }
    mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping == NULL) {
        return;
    }
    ids = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (ids == NULL) {
        CloseHandle(mapping);
        return;
    }
    record->processMapping = mapping;
    record->processIds = ids;
}

static void
IPCMemCloseProcess(IPCMemConnection *record)
{
    if (record->peerProcess != NULL) {
        CloseHandle(record->peerProcess);
        record->peerProcess = NULL;
    }
    if (record->processIds != NULL) {
        UnmapViewOfFile(record->processIds);
        record->processIds = NULL;
    }
    if (record->processMapping != NULL) {
        CloseHandle(record->processMapping);
        record->processMapping = NULL;
    }
    IPCMemStore(&record->peerEnded, 0);
}

/* ---- Sending ---- */

/* Microseconds of the steady clock. */
static uint64_t
IPCMemMicroseconds(void)
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/*
 * Whether the peer's reader is known to have taken bytes at most the spin
 * setting ago: a reader at work in a round trip or a stream. Send ring's
 * mutex held: what the reader has taken in all is what this end has put
 * less what is still in the ring, and a take seen now was made after the
 * previous message went in.
 */
static BOOL
IPCMemReaderAtWork(IPCMemConnection *record, uint32_t freeBytes)
{
    uint32_t used = IPC_QUEUE_CAPACITY - freeBytes;
    uint64_t taken = record->sentBytes >= used ? record->sentBytes - used : 0;
    uint64_t now = IPCMemMicroseconds();
    uint32_t setting = ipcMemorySpin.load(std::memory_order_relaxed);

    if (taken > record->takenSeen) {
        record->takenAfter = record->takenSeenAt;
    }
    record->takenSeen = taken;
    record->takenSeenAt = now;
    return setting != 0 && record->takenAfter != 0 && now - record->takenAfter <= setting;
}

/*
 * Whether a message that has gone into the peer's ring is lost: the peer's
 * process has ended and the message is still there. before is the ring's
 * read offset when the message went in, atWork what IPCMemReaderAtWork
 * said then, and end the count of sentBytes that ends with the message. A
 * reader seen to take bytes was alive then, and a send says no more than
 * that of it: a reader at work, a take after the message went in, or one
 * within a watch of the send's own budget when watch is set. Only when the
 * ring shows no such take is the peer's process asked, a system call: then
 * the reader was not spinning, and its wake-up cost a call already. Of a
 * peer that has ended, the message was read if its last byte has left the
 * ring.
 */
static BOOL
IPCMemLeftUnread(IPCMemConnection *record, uint32_t before, BOOL atWork, uint64_t end, BOOL watch)
{
    IPCQueue *queue = record->sendQueue.view;
    uint32_t freeBytes;
    uint32_t used;
    BOOL unread;

    if (atWork || (__atomic_load_n(&record->peerProcess, __ATOMIC_SEQ_CST) == NULL &&
                   IPCMemLoad(&record->peerEnded) == 0)) {
        return FALSE;
    }
    if (__atomic_load_n(&queue->readOffset, __ATOMIC_ACQUIRE) != before ||
        (watch && IPCMemSpinForTake(record, before)) || !IPCMemPeerEnded(record)) {
        return FALSE;
    }
    /* Nobody takes anything any more; only this end's threads still put. */
    if (IPCMemAcquire(record->sendQueue.mutex) != ERROR_SUCCESS) {
        return TRUE;
    }
    freeBytes = queue->free;
    used = freeBytes <= IPC_QUEUE_CAPACITY ? IPC_QUEUE_CAPACITY - freeBytes : 0;
    unread = used > record->sentBytes || record->sentBytes - used < end;
    ReleaseMutex(record->sendQueue.mutex);
    return unread;
}

/*
 * A message whose count could not be given: the reader counts messages by
 * the semaphore, and one that is not counted would never be read. Nothing
 * takes it without its count, so it is still whole in the ring, and unless
 * another thread of this end has put a message behind it (that one then
 * carries it), it is taken back: the write offset returns to where it began.
 * held: the caller still holds the mutex.
 */
static void
IPCMemTakeBack(IPCMemConnection *record, uint32_t writeOffset, uint32_t needed, BOOL held)
{
    IPCQueue *queue = record->sendQueue.view;
    if (!held && IPCMemAcquire(record->sendQueue.mutex) != ERROR_SUCCESS) {
        return;
    }
    if (IPCMemCheckRing(queue) == ERROR_SUCCESS &&
        queue->writeOffset == (writeOffset + needed) % IPC_QUEUE_CAPACITY &&
        IPC_QUEUE_CAPACITY - queue->free >= needed) {
        queue->writeOffset = writeOffset;
        queue->free += needed;
        record->sentBytes -= needed;
    }
    if (!held) {
        ReleaseMutex(record->sendQueue.mutex);
    }
}

/*
 * Puts one message into the peer's queue, waiting about one second at most
 * for room. The caller holds a pin and counts in activeOperations. whileDown
 * lets the goodbye of an end that has just gone down through.
 */
static DWORD
IPCMemSendMessage(IPCMemConnection *record, const void *payload, uint32_t length, uint32_t type,
                  uint32_t *count, BOOL whileDown)
{
    IPCQueue *queue = record->sendQueue.view;
    IPCMessageHeader header;
    uint32_t needed = length + IPC_MEM_HEADER_SIZE;
    DWORD start;
    DWORD attempts = 0;
    BOOL held = FALSE;
    uint32_t readBefore = 0;
    BOOL atWork = FALSE;
    BOOL roomSeen;
    uint32_t writeOffset;
    uint32_t freeBytes;
    uint64_t end = 0;
    DWORD result;

    if ((!whileDown && IPCMemLoad(&record->connected) == 0) || queue == NULL) {
        return ERROR_PIPE_NOT_CONNECTED;
    }
    /* Nobody would ever read it. Whether the peer's process still runs is
     * asked after the message is signalled (below), and only when the ring
     * does not show the reader at work. */
    if (!whileDown && IPCMemLoad(&record->peerEnded) != 0) {
        return ERROR_PIPE_NOT_CONNECTED;
    }
    if (length > IPC_MEM_LARGEST_PAYLOAD) {
        return ERROR_BUFFER_OVERFLOW;
    }
    result = IPCMemAcquire(record->sendQueue.mutex);
    if (result != ERROR_SUCCESS) {
        IPCMemLoseRing(record);
        return result;
    }
    held = TRUE;
    start = GetTickCount();
    for (;;) {
        /* A close that began on another thread since the checks above may
         * have put its goodbye into the ring already: data behind it would
         * never be read. The close sets closing before it takes this mutex. */
        if (type == IPC_MSG_DATA && IPCMemLoad(&record->closing) != 0) {
            result = ERROR_PIPE_NOT_CONNECTED;
            goto done;
        }
        result = IPCMemCheckRing(queue);
        if (result != ERROR_SUCCESS) {
            goto done;
        }
        if (queue->free >= needed) {
            break;
        }
        /* The poll's budget is time, about one second, so that early wake-ups
         * by the room signal do not shorten it. */
        if (attempts >= ipcMemRoomAttempts &&
            IPCMemElapsed(start) >= ipcMemRoomAttempts * ipcMemRoomPoll) {
            result = ERROR_DISK_FULL;
            goto done;
        }
        attempts++;
        ReleaseMutex(record->sendQueue.mutex);
        held = FALSE;
        /* Room seen while spinning was made by a reader at work: only a
         * wait that slept asks after the peer's process. */
        roomSeen = IPCMemSpin(record, needed);
        if (!roomSeen && (record->sendRoom == NULL ||
                          WaitForSingleObject(record->sendRoom, ipcMemRoomPoll) == WAIT_FAILED)) {
            Sleep(ipcMemRoomPoll);
        }
        result = IPCMemAcquire(record->sendQueue.mutex);
        if (result != ERROR_SUCCESS) {
            IPCMemLoseRing(record);
            goto done;
        }
        held = TRUE;
        if (!whileDown &&
            (IPCMemLoad(&record->connected) == 0 || (!roomSeen && IPCMemPeerEnded(record)))) {
            result = ERROR_PIPE_NOT_CONNECTED;
            goto done;
        }
    }

    header.length = length;
    header.magic = IPC_MAGIC;
    header.type = type;
    readBefore = queue->readOffset;
    writeOffset = queue->writeOffset;
    freeBytes = queue->free;
    atWork = IPCMemReaderAtWork(record, freeBytes);
    IPCQueuePut(queue, &header, IPC_MEM_HEADER_SIZE);
    if (length > 0) {
        IPCQueuePut(queue, payload, length);
    }
    IPCMemStamp(&record->sendQueue.tick);
    record->sentBytes += needed;
    end = record->sentBytes;
    /* Natively the semaphore is released after the mutex, so that a reader
     * spinning on the count finds the mutex free when it has it. Where every
     * wait and release is a call, it is released under the mutex: the
     * reader's wake-up in the kernel then overlaps the mutex's release call,
     * which it would otherwise wait behind. */
    if (!IPC_WAIT_IS_A_CALL) {
        ReleaseMutex(record->sendQueue.mutex);
        held = FALSE;
    }
    if (!ReleaseSemaphore(record->sendQueue.readSemaphore, 1, NULL)) {
        result = IPCMemFailure();
        IPCMemTakeBack(record, writeOffset, needed, held);
        goto done;
    }
    if (count != NULL) {
        *count = length;
    }
    result = ERROR_SUCCESS;

done:
    if (held) {
        ReleaseMutex(record->sendQueue.mutex);
    }
    /* A peer that has ended reads nothing any more: a message it did not
     * take is lost, and the send says so. The result of a heartbeat or a
     * disconnect is not looked at. Only data is worth a watch. */
    if (result == ERROR_SUCCESS && !whileDown && type != IPC_MSG_HEARTBEAT &&
        type != IPC_MSG_DISCONNECT &&
        IPCMemLeftUnread(record, readBefore, atWork, end, type == IPC_MSG_DATA)) {
        if (count != NULL) {
            *count = 0;
        }
        result = ERROR_PIPE_NOT_CONNECTED;
    }
    return result;
}

DWORD
IPCMemSend(IPCHandle handle, const void *payload, uint32_t length, uint32_t type, uint32_t *count)
{
    IPCMemConnection *record = (IPCMemConnection *)HandlePin(handle);
    DWORD result;

    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    InterlockedIncrement(&record->activeOperations);
    /* A closing end is past sending; the close says its own goodbye. */
    if (IPCMemLoad(&record->closing) != 0) {
        result = ERROR_PIPE_NOT_CONNECTED;
    } else {
        result = IPCMemSendMessage(record, payload, length, type, count, FALSE);
    }
    InterlockedDecrement(&record->activeOperations);
    HandleUnpin(handle);
    return result;
}

/* ---- Receiving ---- */

/* Outcome of taking one message from the receive queue. */
enum IPCMemTake {
    IPC_MEM_TAKE_GOES_ON, /* a connect or heartbeat: the read waits on */
    IPC_MEM_TAKE_ENDS,    /* the read ends with the result */
};

/*
 * The ring can no longer be trusted: the end goes down, under the receive
 * mutex, so that no later read delivers bytes out of frame. The peer is told
 * once that mutex is released, so that this end never waits for the peer's
 * ring while it holds its own.
 */
static void
IPCMemGoDown(IPCMemConnection *record, BOOL *tellPeer)
{
    *tellPeer = IPCMemLoad(&record->closing) == 0 && IPCMemLoad(&record->connected) != 0;
    IPCMemStore(&record->connected, 0);
}

/*
 * Takes one message after a successful wait on the read semaphore. forClient
 * is the server's wait for its client's connect message, which drops every
 * other message whole.
 */
static IPCMemTake
IPCMemTakeMessage(IPCMemConnection *record, BOOL forClient, void *buffer, uint32_t size,
                  uint32_t *count, DWORD *result)
{
    IPCQueue *queue = record->receiveQueue.view;
    IPCMessageHeader header;
    uint32_t used;
    uint32_t savedRead;
    uint32_t savedFree;
    BOOL giveBack = FALSE;
    BOOL taken = FALSE;
    BOOL tellPeer = FALSE;
    IPCMemTake outcome = IPC_MEM_TAKE_ENDS;
    DWORD code;

    code = IPCMemAcquire(record->receiveQueue.mutex);
    if (code != ERROR_SUCCESS) {
        /* The message stays in the ring; so does its count. */
        if (!forClient) {
            ReleaseSemaphore(record->receiveQueue.readSemaphore, 1, NULL);
            IPCMemLoseRing(record);
        }
        *result = code;
        return IPC_MEM_TAKE_ENDS;
    }
    /* An end that went down on another thread takes nothing more. */
    if (!forClient && IPCMemLoad(&record->connected) == 0) {
        *result = ERROR_PIPE_NOT_CONNECTED;
        goto done;
    }
    if (IPCMemCheckRing(queue) != ERROR_SUCCESS) {
        *result = ERROR_INVALID_DATA;
        if (!forClient) {
            IPCMemGoDown(record, &tellPeer);
        }
        goto done;
    }
    /* The header was checked just now; the free count is read once more and
     * bounded, so that a peer writing it meanwhile cannot make it wrap. */
    savedFree = queue->free;
    used = savedFree <= IPC_QUEUE_CAPACITY ? IPC_QUEUE_CAPACITY - savedFree : 0;
    if (used < IPC_MEM_HEADER_SIZE) {
        /* An empty ring is a count without a message; a part of a header is
         * a broken ring. */
        *result = ERROR_INVALID_DATA;
        if (used != 0 && !forClient) {
            IPCMemGoDown(record, &tellPeer);
        }
        goto done;
    }
    savedRead = queue->readOffset;
    savedFree = queue->free;
    IPCQueueGet(queue, &header, IPC_MEM_HEADER_SIZE);
    taken = TRUE;
    used -= IPC_MEM_HEADER_SIZE;
    if (header.magic != IPC_MAGIC || header.length > used) {
        *result = ERROR_INVALID_DATA;
        if (!forClient) {
            IPCMemGoDown(record, &tellPeer);
        }
        goto done;
    }
    if (forClient) {
        IPCMemSkip(queue, header.length);
        if (header.type == IPC_MSG_CONNECT && IPCMemLoad(&record->closing) == 0) {
            IPCMemStamp(&record->receiveQueue.tick);
            IPCMemStore(&record->clientAccepted, 1);
            IPCMemStore(&record->connected, 1);
        }
        *result = ERROR_SUCCESS;
        goto done;
    }
    switch (header.type) {
    case IPC_MSG_CONNECT:
    case IPC_MSG_HEARTBEAT:
        IPCMemSkip(queue, header.length);
        IPCMemStamp(&record->receiveQueue.tick);
        outcome = IPC_MEM_TAKE_GOES_ON;
        *result = ERROR_SUCCESS;
        break;
    case IPC_MSG_DISCONNECT:
        IPCMemSkip(queue, header.length);
        /* Answered under the receive mutex, before connected changes. */
        if (IPCMemLoad(&record->closing) == 0) {
            IPCMemSendMessage(record, NULL, 0, IPC_MSG_DISCONNECT, NULL, FALSE);
        }
        IPCMemStore(&record->connected, 0);
        *result = ERROR_PIPE_NOT_CONNECTED;
        break;
    case IPC_MSG_DATA:
        IPCMemStamp(&record->receiveQueue.tick);
        if (header.length > size) {
            /* Nothing lost: the whole message stays for a larger buffer. */
            queue->readOffset = savedRead;
            queue->free = savedFree;
            taken = FALSE;
            giveBack = TRUE;
            *count = header.length;
            *result = ERROR_BUFFER_OVERFLOW;
            break;
        }
        IPCQueueGet(queue, buffer, header.length);
        *count = header.length;
        *result = ERROR_SUCCESS;
        break;
    default:
        /* Unknown, but framed: dropped whole, the ring stays in step. */
        IPCMemSkip(queue, header.length);
        *result = ERROR_INVALID_DATA;
        break;
    }

done:
    ReleaseMutex(record->receiveQueue.mutex);
    if (tellPeer) {
        IPCMemSendMessage(record, NULL, 0, IPC_MSG_DISCONNECT, NULL, TRUE);
    }
    if (giveBack) {
        ReleaseSemaphore(record->receiveQueue.readSemaphore, 1, NULL);
    }
    if (taken && record->receiveRoom != NULL) {
        ReleaseSemaphore(record->receiveRoom, 1, NULL);
    }
    return outcome;
}

/*
 * A wait on the receive semaphore and, when it is watched, the peer's
 * process; the semaphore comes first, so that what a dead peer sent is
 * still read before its end is reported (IPC_MEM_PEER_ENDED).
 */
static DWORD
IPCMemWaitForSemaphoreOrPeer(IPCMemConnection *record, DWORD milliseconds)
{
    HANDLE objects[2];
    HANDLE peer = __atomic_load_n(&record->peerProcess, __ATOMIC_SEQ_CST);
    DWORD wait;
    if (peer == NULL) {
        /* A peer seen ended with no process left to wait for: what it sent
         * is counted already, and nothing more can come. */
        if (IPCMemLoad(&record->peerEnded) != 0) {
            wait = WaitForSingleObject(record->receiveQueue.readSemaphore, 0);
            return wait == WAIT_TIMEOUT ? IPC_MEM_PEER_ENDED : wait;
        }
        return WaitForSingleObject(record->receiveQueue.readSemaphore, milliseconds);
    }
    objects[0] = record->receiveQueue.readSemaphore;
    objects[1] = peer;
    return WaitForMultipleObjects(2, objects, FALSE, milliseconds);
}

/*
 * One wait on the receive semaphore that the close can cut short: the waiter
 * counts itself before it looks at closing, and the close sets closing
 * before it counts the waiters, so one of the two always sees the other.
 */
static DWORD
IPCMemWaitForMessage(IPCMemConnection *record)
{
    DWORD wait;
    if (IPCMemSpin(record, 0)) {
        return WAIT_OBJECT_0;
    }
    InterlockedIncrement(&record->blockedWaits);
    if (IPCMemLoad(&record->closing) != 0) {
        wait = WAIT_ABANDONED;
    } else {
        wait = IPCMemWaitForSemaphoreOrPeer(record, ipcMemReceiveWait);
    }
    InterlockedDecrement(&record->blockedWaits);
    return wait;
}

DWORD
IPCMemRead(IPCHandle handle, void *buffer, uint32_t size, uint32_t *count)
{
    IPCMemConnection *record;
    DWORD result = ERROR_SUCCESS;
    DWORD wait;
    BOOL ends = FALSE;

    if (count == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    *count = 0;
    record = (IPCMemConnection *)HandlePin(handle);
    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    InterlockedIncrement(&record->activeOperations);
    if (IPCMemLoad(&record->connected) == 0 || IPCMemLoad(&record->closing) != 0) {
        result = ERROR_PIPE_NOT_CONNECTED;
        goto done;
    }
    while (!ends) {
        wait = IPCMemWaitForMessage(record);
        if (IPCMemLoad(&record->closing) != 0) {
            result = ERROR_PIPE_NOT_CONNECTED;
            ends = TRUE;
        } else if (wait == WAIT_OBJECT_0) {
            ends =
                IPCMemTakeMessage(record, FALSE, buffer, size, count, &result) == IPC_MEM_TAKE_ENDS;
        } else if (wait == IPC_MEM_PEER_ENDED) {
            /* The ring is empty and its writer gone: nothing more can come. */
            IPCMemStore(&record->peerEnded, 1);
            IPCMemStore(&record->connected, 0);
            result = ERROR_PIPE_NOT_CONNECTED;
            ends = TRUE;
        } else if (wait == WAIT_TIMEOUT) {
            if (IPCMemLoad(&record->connected) == 0) {
                result = ERROR_PIPE_NOT_CONNECTED;
                ends = TRUE;
            } else if (ipcHeartBeat.load(std::memory_order_relaxed) != 0 &&
                       IPCMemElapsed(IPCMemTick(&record->receiveQueue.tick)) > ipcMemSilenceLimit) {
                result = ERROR_PIPE_NOT_CONNECTED;
                ends = TRUE;
            }
        } else {
            /* A wait that fails would fail again at once: report it. */
            result = GetLastError();
            if (result == ERROR_SUCCESS) {
                result = ERROR_INVALID_HANDLE;
            }
            ends = TRUE;
        }
        if (IPCMemLoad(&record->connected) != 0 && IPCMemLoad(&record->closing) == 0 &&
            IPCMemElapsed(IPCMemTick(&record->sendQueue.tick)) > ipcMemHeartBeatInterval) {
            IPCMemSendMessage(record, NULL, 0, IPC_MSG_HEARTBEAT, NULL, FALSE);
        }
    }

done:
    InterlockedDecrement(&record->activeOperations);
    HandleUnpin(handle);
    return result;
}

/* ---- Connections ---- */

/* Closes the queues and the objects that go with them. */
static void
IPCMemCloseObjects(IPCMemConnection *record)
{
    IPCQueueClose(&record->sendQueue);
    IPCQueueClose(&record->receiveQueue);
    record->sentBytes = 0;
    record->takenSeen = 0;
    record->takenAfter = 0;
    IPCMemCloseProcess(record);
    if (record->receiveRoom != NULL) {
        CloseHandle(record->receiveRoom);
        record->receiveRoom = NULL;
    }
    if (record->sendRoom != NULL) {
        CloseHandle(record->sendRoom);
        record->sendRoom = NULL;
    }
}

/* Gives back this server's use of its registry slot; registry lock held. */
static void
IPCMemGiveBackSlot(IPCMemConnection *record)
{
    IPCNameSlot *slot = record->registrySlot;

    record->registrySlot = NULL;
    /* Its own registration, never claimed: nobody else may ever claim it. */
    if (slot->pending != 0 && slot->instance == record->registryInstance) {
        slot->pending = 0;
    }
    slot->users--;
    if (slot->users <= 0) {
        memset(slot, 0, sizeof(*slot));
    }
}

/*
 * Whether a client may have claimed this server's registration. Under the
 * registry lock, which a client holds from its claim until its connect
 * message is in the ring, a registration still pending is withdrawn, so
 * that no client claims it from then on, and none has. Without the lock
 * the answer is yes: a goodbye that nobody reads costs nothing.
 */
static BOOL
IPCMemClientMayHaveClaimed(IPCMemConnection *record)
{
    IPCNameSlot *slot = record->registrySlot;
    HANDLE registry = IPCNamesLock(TRUE);
    BOOL claimed = TRUE;

    if (registry != NULL) {
        if (slot->pending != 0 && slot->instance == record->registryInstance) {
            slot->pending = 0;
            claimed = FALSE;
        }
        IPCNamesUnlock(registry, TRUE);
    }
    return claimed;
}

/* instance "." suffix into a MAX_PATH buffer. */
static BOOL
IPCMemQueueName(char *buffer, const char *instanceName, const char *suffix)
{
    if (strlen(instanceName) + 1 + strlen(suffix) + 1 > MAX_PATH) {
        return FALSE;
    }
    wsprintfA(buffer, "%s.%s", instanceName, suffix);
    return TRUE;
}

void
IPCMemSetOpenTimeout(IPCHandle handle, uint32_t start, uint32_t timeout)
{
    IPCMemConnection *record = (IPCMemConnection *)HandlePin(handle);
    if (record != NULL) {
        record->openStart = start;
        record->openTimeout = timeout;
        HandleUnpin(handle);
    }
}

/*
 * A client's wait for the registry lock: what is left of its open's
 * time-out, so that a stopped holder cannot stretch the open beyond it, but
 * never less than a live holder could need.
 */
static DWORD
IPCMemOpenLockWait(const IPCMemConnection *record)
{
    uint32_t elapsed = IPCMemElapsed(record->openStart);
    uint32_t left = elapsed < record->openTimeout ? record->openTimeout - elapsed : 0;
    if (left < ipcMemOpenLockFloor) {
        left = ipcMemOpenLockFloor;
    }
    return left;
}

/* How long a client watches its busy server's slot for the next
 * registration: what is left of its open's time-out, so that it stays in
 * line rather than leave it for the retry loop's pauses. */
static DWORD
IPCMemRegistrationWatch(const IPCMemConnection *record)
{
    uint32_t elapsed = IPCMemElapsed(record->openStart);
    return elapsed < record->openTimeout ? record->openTimeout - elapsed : 0;
}

DWORD
IPCMemOpen(const char *name, IPCHandle handle, BOOL isServer)
{
    IPCMemConnection *record = (IPCMemConnection *)HandlePin(handle);
    char instanceName[MAX_PATH];
    char toClientName[MAX_PATH];
    char toServerName[MAX_PATH];
    IPCQueueObjects *toClient;
    IPCQueueObjects *toServer;
    HANDLE registry = NULL;
    IPCNameSlot *slot = NULL;
    IPCNamesClaimed claimed = {NULL, NULL, -1, 0, NULL, NULL, FALSE};
    DWORD attempt;
    DWORD result;

    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    IPCMemStore(&record->connected, 0);
    IPCMemStore(&record->closing, 0);
    InterlockedExchange(&record->activeOperations, 0);
    InterlockedExchange(&record->blockedWaits, 0);
    record->openerProcess = GetCurrentProcessId();
    if (name == NULL) {
        result = ERROR_INVALID_PARAMETER;
        goto done;
    }
    /* Every object name built from this one must fit its MAX_PATH buffer. */
    if (strlen(name) + IPC_MEM_NAME_EXTRA + 1 > MAX_PATH) {
        result = ERROR_FILENAME_EXCED_RANGE;
        goto done;
    }
    toClient = isServer ? &record->sendQueue : &record->receiveQueue;
    toServer = isServer ? &record->receiveQueue : &record->sendQueue;

    if (!isServer && !IPCNamesMayClaim(name, IPCMemRegistrationWatch(record), &record->turn,
                                       &claimed, &result)) {
        goto unlock;
    }
    registry =
        isServer ? IPCNamesLock(TRUE) : IPCNamesLockWithin(FALSE, IPCMemOpenLockWait(record));
    if (registry == NULL) {
        result = GetLastError();
        if (result == ERROR_SUCCESS) {
            result = ERROR_INVALID_HANDLE;
        }
        /* The client's look mapped the registry: unmapped there. */
        goto unlock;
    }
    if (isServer) {
        result = IPCNamesRegister(name, instanceName, &slot);
        record->registrySlot = slot;
        if (slot != NULL) {
            record->registryInstance = slot->instance;
        }
    } else {
        result = IPCNamesClaimKeep(name, instanceName, &claimed);
    }
    /* A server whose instance's objects are still held by an end of an
     * earlier connection moves on to the next instance number. */
    for (attempt = 1; result == ERROR_SUCCESS; attempt++) {
        if (!IPCMemQueueName(toClientName, instanceName, ipcMemToClientSuffix) ||
            !IPCMemQueueName(toServerName, instanceName, ipcMemToServerSuffix)) {
            result = ERROR_FILENAME_EXCED_RANGE;
            break;
        }
        if (!isServer) {
            IPCMemFindProcess(record, instanceName);
        }
        result = IPCQueueOpen(toClient, toClientName, isServer);
        if (result == ERROR_SUCCESS) {
            result = IPCQueueOpen(toServer, toServerName, isServer);
            if (result != ERROR_SUCCESS) {
                IPCQueueClose(toClient);
            }
        }
        if (result == ERROR_SUCCESS) {
            result = IPCMemPublishProcess(record, instanceName, isServer);
            if (result != ERROR_SUCCESS) {
                IPCQueueClose(toServer);
                IPCQueueClose(toClient);
            }
        }
        if (result != ERROR_SUCCESS && !isServer) {
            IPCMemCloseProcess(record);
        }
        if (result != ERROR_ALREADY_EXISTS || !isServer || attempt >= ipcMemInstanceAttempts) {
            break;
        }
        result = IPCNamesAdvance(slot, instanceName);
        record->registryInstance = slot->instance;
    }
    if (result != ERROR_SUCCESS) {
        goto unlock;
    }
    /* Optional: without them the writer polls. */
    record->receiveRoom = IPCMemOpenRoom(isServer ? toServerName : toClientName);
    record->sendRoom = IPCMemOpenRoom(isServer ? toClientName : toServerName);
    if (isServer) {
        /* Only now, in the same hold of the lock, may a client claim it. */
        IPCNamesOffer(slot);
    } else {
        /* The client's clock starts now, not at the first word of the server. */
        IPCMemStamp(&record->receiveQueue.tick);
        IPCMemStore(&record->connected, 1);
        /* A client whose server never hears of it is no connection. */
        result = IPCMemSendMessage(record, NULL, 0, IPC_MSG_CONNECT, NULL, FALSE);
        if (result != ERROR_SUCCESS) {
            IPCMemStore(&record->connected, 0);
            IPCMemCloseObjects(record);
        }
    }

unlock:
    if (isServer && result != ERROR_SUCCESS && record->registrySlot != NULL) {
        /* Every server counted in a slot holds its queues whenever the lock
         * is free; one that has none gives its user back at once. */
        IPCMemGiveBackSlot(record);
    }
    if (!isServer && result == ERROR_SUCCESS) {
        IPCNamesTurnTaken(&claimed, &record->turn);
    }
    if (!isServer) {
        /* A claim whose open failed is given back for the next client,
         * unless the failure shows that the server is gone. */
        IPCNamesClaimEnd(&claimed, result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND &&
                                       result != ERROR_PIPE_NOT_CONNECTED);
    }
    IPCNamesUnlock(registry, isServer);
done:
    HandleUnpin(handle);
    return result;
}

/*
 * The server watches its client's process from the connect message on. A
 * client whose process has ended by then and left no whole message behind
 * its connect is no connection at all: the wait reports it rather than a
 * connection that would only fail at the silence limit. One that wrote and
 * left before the server came to wait (a short-lived client on a busy
 * machine) is a connection: the reads deliver what it wrote, and then end
 * with ERROR_PIPE_NOT_CONNECTED.
 */
static DWORD
IPCMemWatchClient(IPCMemConnection *record)
{
    IPCMemProcessIds *ids = (IPCMemProcessIds *)record->processIds;
    BOOL ended;
    if (ids == NULL) {
        return ERROR_SUCCESS;
    }
    /* Published for a read that another thread may start at once. */
    __atomic_store_n(&record->peerProcess,
                     IPCMemWatchProcess(__atomic_load_n(&ids->client, __ATOMIC_SEQ_CST), &ended),
                     __ATOMIC_SEQ_CST);
    if (ended) {
        IPCMemStore(&record->peerEnded, 1);
        if (record->receiveQueue.view == NULL ||
            !IPCMemPeekWholeMessage(record->receiveQueue.view)) {
            IPCMemStore(&record->connected, 0);
            return ERROR_PIPE_NOT_CONNECTED;
        }
    }
    return ERROR_SUCCESS;
}

/*
 * After a wait for the client's connect message that expired: whether this
 * server's registration was claimed by a client that died inside its open,
 * after its claim and before its connect message was counted, so that no
 * client can ever come. Asked under the registry lock, which a live
 * claimer holds from its claim until it has named its process and its
 * connect message is counted: a registration no longer pending, with no
 * message counted and no live client named, has lost its client. A message
 * counted meanwhile is left to the wait (*wait: WAIT_OBJECT_0). Without the
 * lock, or with a client named that may live, the wait goes on.
 */
static BOOL
IPCMemClaimOrphaned(IPCMemConnection *record, DWORD *wait)
{
    IPCNameSlot *slot = record->registrySlot;
    IPCMemProcessIds *ids = (IPCMemProcessIds *)record->processIds;
    HANDLE registry;
    HANDLE client;
    uint32_t clientId = 0;
    BOOL ended = FALSE;
    BOOL orphaned = FALSE;

    if (slot == NULL) {
        return FALSE;
    }
    registry = IPCNamesLock(TRUE);
    if (registry == NULL) {
        return FALSE;
    }
    if ((slot->pending == 0 || slot->instance != record->registryInstance) &&
        (*wait = WaitForSingleObject(record->receiveQueue.readSemaphore, 0)) == WAIT_TIMEOUT) {
        if (ids != NULL) {
            clientId = __atomic_load_n(&ids->client, __ATOMIC_SEQ_CST);
        }
        client = IPCMemWatchProcess(clientId, &ended);
        if (client != NULL) {
            CloseHandle(client);
        }
        orphaned = clientId == 0 || ended;
    }
    IPCNamesUnlock(registry, TRUE);
    return orphaned;
}

DWORD
IPCMemWaitForClient(IPCHandle handle)
{
    IPCMemConnection *record = (IPCMemConnection *)HandlePin(handle);
    DWORD result = ERROR_SUCCESS;
    DWORD wait;
    DWORD pass;

    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    if ((record->flags & IPC_SERVER) == 0 || IPCMemLoad(&record->connected) != 0) {
        HandleUnpin(handle);
        return ERROR_SUCCESS;
    }
    InterlockedIncrement(&record->activeOperations);
    while (result == ERROR_SUCCESS && IPCMemLoad(&record->connected) == 0 &&
           IPCMemLoad(&record->closing) == 0) {
        wait = IPCMemWaitForMessage(record);
        if (wait == WAIT_TIMEOUT && IPCMemLoad(&record->closing) == 0 &&
            IPCMemClaimOrphaned(record, &wait)) {
            result = ERROR_PIPE_NOT_CONNECTED;
        } else if (wait == WAIT_OBJECT_0 && IPCMemLoad(&record->closing) == 0) {
            /* Bad messages and mutex errors of a pass do not end the wait. */
            IPCMemTakeMessage(record, TRUE, NULL, 0, NULL, &pass);
        } else if (wait == WAIT_FAILED) {
            /* A wait that fails would fail again at once: report it. */
            result = GetLastError();
            if (result == ERROR_SUCCESS) {
                result = ERROR_INVALID_HANDLE;
            }
        }
    }
    if (IPCMemLoad(&record->closing) != 0) {
        result = ERROR_OPERATION_ABORTED;
    } else if (result == ERROR_SUCCESS) {
        result = IPCMemWatchClient(record);
    }
    InterlockedDecrement(&record->activeOperations);
    HandleUnpin(handle);
    return result;
}

DWORD
IPCMemClose(IPCHandle handle)
{
    IPCMemConnection *record = (IPCMemConnection *)HandlePin(handle);
    HANDLE registry;
    LONG waiters;
    BOOL told = FALSE;

    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    if (__atomic_exchange_n(&record->closing, 1, __ATOMIC_SEQ_CST) != 0) {
        HandleUnpin(handle);
        return ERROR_SUCCESS;
    }
    if (IPCOpenedElsewhere(record->openerProcess)) {
        /* A copy of the opener's record (a forked child's): the connection,
         * its operations and its registry slot are the opener's; only this
         * process's handles and views go. */
        IPCMemStore(&record->connected, 0);
        IPCMemCloseObjects(record);
        record->registrySlot = NULL;
        HandleUnpin(handle);
        return ERROR_SUCCESS;
    }
    if (IPCMemLoad(&record->connected) != 0) {
        IPCMemSendMessage(record, NULL, 0, IPC_MSG_DISCONNECT, NULL, FALSE);
        IPCMemStore(&record->connected, 0);
        told = TRUE;
    }
    /* Wakes every thread blocked on the receive semaphore: a server waiting
     * for its client, a reader in its 10-s wait. */
    waiters = InterlockedExchangeAdd(&record->blockedWaits, 0);
    if (waiters > 0 && record->receiveQueue.readSemaphore != NULL) {
        ReleaseSemaphore(record->receiveQueue.readSemaphore, waiters, NULL);
    }
    /*
     * The queues stay until the last operation has left them. Each one ends
     * soon after closing is set (a wait is cut short, a wait for room lasts
     * about a second), so this wait, though not counted, is bounded by them.
     */
    while (InterlockedExchangeAdd(&record->activeOperations, 0) != 0) {
        Sleep(ipcMemCloseSleep);
    }
    /* A connect that arrived while the close began still deserves a goodbye. */
    if (IPCMemLoad(&record->connected) != 0) {
        IPCMemSendMessage(record, NULL, 0, IPC_MSG_DISCONNECT, NULL, FALSE);
        IPCMemStore(&record->connected, 0);
        told = TRUE;
    }
    /*
     * So does a client that this server never accepted: its open succeeded
     * once its connect message was in the ring, which nobody will read now,
     * or a wait took that message as the close began and dropped it. The
     * goodbye goes without the registry lock, which a stopped client's ring
     * mutex must not stretch.
     */
    if (!told && (record->flags & IPC_SERVER) != 0 && record->registrySlot != NULL &&
        IPCMemLoad(&record->clientAccepted) == 0 && IPCMemClientMayHaveClaimed(record)) {
        IPCMemSendMessage(record, NULL, 0, IPC_MSG_DISCONNECT, NULL, TRUE);
    }
    if ((record->flags & IPC_SERVER) != 0 && record->registrySlot != NULL) {
        /* The slot's user goes first, under the registry lock, and the
         * queues only after it, so that a counted server always holds them
         * (a full registry frees only slots whose servers hold none). Closed
         * outside the lock, they do not keep the name's next hand-off
         * waiting: a later server that meets this instance's objects still
         * held moves on to the next instance number, as it does for an end
         * of an earlier connection. */
        registry = IPCNamesLock(TRUE);
        if (registry != NULL) {
            IPCMemGiveBackSlot(record);
            IPCNamesUnlock(registry, TRUE);
        } else {
            /* Without the lock the slot cannot be touched safely; it stays
             * counted, and is freed once a full registry finds it dead. */
            record->registrySlot = NULL;
        }
    }
    IPCMemCloseObjects(record);
    HandleUnpin(handle);
    return ERROR_SUCCESS;
}
