/*
 * Fuzz target of the shared-memory reader. One connection's queues are built
 * in this process once; each input then becomes what a peer left in the
 * receive queue's mapping, and the connection reads it as a server waiting
 * for its client and as a reader, with a small and a large buffer.
 *
 * Input: one control byte, then
 *   raw ring (control bit 0 set): the 16-byte queue header as it is (any
 *     capacity, free count and offsets) and the data area's first bytes;
 *   placed ring (bit 0 clear): a 16-bit read offset and the unread bytes,
 *     put into a consistent ring from that offset on, wrapping at its end.
 * Bit 1: a server's wait for its client runs first. Bits 2-3 choose the
 * small buffer's size.
 *
 * The reader must not touch anything outside the mapping or the buffer it
 * is given, must not hang, and once it has found the ring broken every later
 * read must fail at once.
 */
#include "IPCInternal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RING_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RING_FUZZ_ASAN 1
#endif
#ifdef RING_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

#define RING_CONTROL_RAW 0x01u
#define RING_CONTROL_WAIT_FOR_CLIENT 0x02u
#define RING_CONTROL_SMALL_SHIFT 2
#define RING_CONTROL_SMALL_MASK 0x03u

#define RING_READS_PER_INPUT 64
/* More than the waits one input can cause: one per message the ring can hold
 * (a header at least) and one per read. */
#define RING_SEMAPHORE_COUNT                                                                       \
    (IPC_QUEUE_CAPACITY / sizeof(IPCMessageHeader) + 2 * RING_READS_PER_INPUT)
#define RING_LARGE_BUFFER IPC_QUEUE_CAPACITY
#define RING_WATCH_STEP_MS 1

static const uint32_t smallSizes[4] = {0, 1, 12, 100};

struct RingWorld {
    IPCHandle handle;
    IPCMemConnection *record;
    IPCQueue *receive;
    IPCQueue *send;
};

static RingWorld world;

/* Keeps everything past the queue's data area, up to the end of the page,
 * off limits under ASan: the spare byte and the rest of the mapping. */
static void
PoisonMappingTail(IPCQueue *view)
{
#ifdef RING_FUZZ_ASAN
    long page = sysconf(_SC_PAGESIZE);
    size_t used = IPC_QUEUE_HEADER_SIZE + IPC_QUEUE_CAPACITY;
    size_t mapped = (IPC_QUEUE_MAPPING_SIZE + (size_t)page - 1) / (size_t)page * (size_t)page;
    ASAN_POISON_MEMORY_REGION((uint8_t *)view + used, mapped - used);
#else
    (void)view;
#endif
}

static void
Fail(const char *what)
{
    fprintf(stderr, "ring_fuzz: %s\n", what);
    abort();
}

static void
BuildWorld(void)
{
    char name[MAX_PATH];
    char sendName[MAX_PATH + 8];

    snprintf(name, sizeof name, "TxFuzz.Ring.%ld", (long)getpid());
    snprintf(sendName, sizeof sendName, "%s.Peer", name);
    world.handle = HandleCreate(sizeof(IPCMemConnection), 1, 0);
    if (world.handle == 0) {
        Fail("HandleCreate failed");
    }
    /* Held for the process's life, so the record outlives every input. */
    world.record = (IPCMemConnection *)HandlePin(world.handle);
    if (world.record == NULL) {
        Fail("HandlePin failed");
    }
    if (IPCQueueOpen(&world.record->receiveQueue, name, TRUE) != ERROR_SUCCESS ||
        IPCQueueOpen(&world.record->sendQueue, sendName, TRUE) != ERROR_SUCCESS) {
        Fail("IPCQueueOpen failed");
    }
    world.receive = world.record->receiveQueue.view;
    world.send = world.record->sendQueue.view;
    PoisonMappingTail(world.receive);
    PoisonMappingTail(world.send);
}

/* Takes every count left in the read semaphore by the input before. */
static void
DrainReadSemaphore(void)
{
    while (WaitForSingleObject(world.record->receiveQueue.readSemaphore, 0) == WAIT_OBJECT_0) {
    }
}

static void
FillReadSemaphore(void)
{
    DrainReadSemaphore();
    if (!ReleaseSemaphore(world.record->receiveQueue.readSemaphore, (LONG)RING_SEMAPHORE_COUNT,
                          NULL)) {
        Fail("ReleaseSemaphore failed");
    }
}

/* The connection as a fresh open leaves it, with an empty queue to the peer. */
static void
ResetConnection(uint32_t flags, int32_t connected)
{
    IPCMemConnection *record = world.record;

    record->flags = flags;
    record->connected = connected;
    record->closing = 0;
    record->activeOperations = 0;
    record->blockedWaits = 0;
    record->receiveQueue.tick = (uint32_t)GetTickCount();
    record->sendQueue.tick = (uint32_t)GetTickCount();
    world.send->capacity = IPC_QUEUE_CAPACITY;
    world.send->free = IPC_QUEUE_CAPACITY;
    world.send->readOffset = 0;
    world.send->writeOffset = 0;
}

/* Writes the input into the receive queue's header and data area. */
static void
LoadRing(uint8_t control, const uint8_t *data, size_t size)
{
    IPCQueue *queue = world.receive;
    uint32_t readOffset;
    uint32_t count;
    uint32_t part;

    memset(queue, 0, IPC_QUEUE_HEADER_SIZE + IPC_QUEUE_CAPACITY);
    if (control & RING_CONTROL_RAW) {
        uint8_t header[IPC_QUEUE_HEADER_SIZE] = {0};
        memcpy(header, data, size < sizeof header ? size : sizeof header);
        memcpy(&queue->capacity, header + 0, 4);
        memcpy(&queue->free, header + 4, 4);
        memcpy(&queue->readOffset, header + 8, 4);
        memcpy(&queue->writeOffset, header + 12, 4);
        if (size > sizeof header) {
            count = (uint32_t)(size - sizeof header);
            memcpy(queue->data, data + sizeof header,
                   count < IPC_QUEUE_CAPACITY ? count : IPC_QUEUE_CAPACITY);
        }
        return;
    }
    readOffset = 0;
    if (size >= 2) {
        readOffset = (uint32_t)(data[0] | (data[1] << 8)) % IPC_QUEUE_CAPACITY;
        data += 2;
        size -= 2;
    } else {
        size = 0;
    }
    count = size < IPC_QUEUE_CAPACITY ? (uint32_t)size : IPC_QUEUE_CAPACITY;
    queue->capacity = IPC_QUEUE_CAPACITY;
    queue->free = IPC_QUEUE_CAPACITY - count;
    queue->readOffset = readOffset;
    queue->writeOffset = (readOffset + count) % IPC_QUEUE_CAPACITY;
    part = IPC_QUEUE_CAPACITY - readOffset;
    if (part > count) {
        part = count;
    }
    memcpy(queue->data + readOffset, data, part);
    memcpy(queue->data, data + part, count - part);
}

/*
 * The server's wait for its client, on a thread of its own. It ends by
 * itself when it finds a connect message; else it would wait for one as
 * long as nobody closes, so once every count of the semaphore is taken this
 * thread ends the wait the way a close does.
 */
static void
WaitForClientBounded(void)
{
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    HANDLE semaphore = world.record->receiveQueue.readSemaphore;
    std::thread waiter([&] {
        IPCMemWaitForClient(world.handle);
        std::lock_guard<std::mutex> hold(lock);
        finished = true;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> hold(lock);
    while (!finished) {
        if (changed.wait_for(hold, std::chrono::milliseconds(RING_WATCH_STEP_MS),
                             [&] { return finished; })) {
            break;
        }
        if (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) {
            ReleaseSemaphore(semaphore, 1, NULL);
            continue;
        }
        __atomic_store_n(&world.record->closing, 1, __ATOMIC_SEQ_CST);
        ReleaseSemaphore(semaphore, 1, NULL);
        changed.wait(hold, [&] { return finished; });
    }
    hold.unlock();
    waiter.join();
}

static bool
RingEmpty(void)
{
    return world.receive->capacity == IPC_QUEUE_CAPACITY &&
           world.receive->free == IPC_QUEUE_CAPACITY;
}

/* One read into a buffer of exactly size bytes, so that ASan sees any byte
 * written past it; the count must agree with the result. */
static DWORD
ReadOnce(uint32_t size)
{
    uint8_t *buffer = (uint8_t *)malloc(size != 0 ? size : 1);
    uint32_t count = 0xFFFFFFFFu;
    DWORD result;

    if (buffer == NULL) {
        Fail("out of memory");
    }
    result = IPCMemRead(world.handle, size != 0 ? buffer : NULL, size, &count);
    if (result == ERROR_SUCCESS && count > size) {
        Fail("a read reported more bytes than its buffer holds");
    }
    if (result == ERROR_BUFFER_OVERFLOW && count <= size) {
        Fail("a read refused a message that fits its buffer");
    }
    free(buffer);
    return result;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t control;
    uint32_t small;
    DWORD result;
    int i;

    if (world.record == NULL) {
        BuildWorld();
    }
    if (size == 0) {
        return 0;
    }
    control = data[0];
    small = smallSizes[(control >> RING_CONTROL_SMALL_SHIFT) & RING_CONTROL_SMALL_MASK];
    LoadRing(control, data + 1, size - 1);

    if (control & RING_CONTROL_WAIT_FOR_CLIENT) {
        ResetConnection(IPC_SERVER | IPC_MEMORY, 0);
        FillReadSemaphore();
        WaitForClientBounded();
    }
    ResetConnection(IPC_SERVER | IPC_MEMORY, 1);
    FillReadSemaphore();
    for (i = 0; i < RING_READS_PER_INPUT; i++) {
        result = ReadOnce((i & 1) != 0 ? RING_LARGE_BUFFER : small);
        if (result == ERROR_PIPE_NOT_CONNECTED) {
            /* Down: the next read must say so at once, without a wait. */
            if (ReadOnce(RING_LARGE_BUFFER) != ERROR_PIPE_NOT_CONNECTED) {
                Fail("a read after the connection went down did not fail");
            }
            break;
        }
        if (RingEmpty()) {
            break;
        }
    }
    DrainReadSemaphore();
    return 0;
}
