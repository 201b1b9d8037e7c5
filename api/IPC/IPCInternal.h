/*
 * Internal declarations of TX_IPC: the message header, the connection
 * records of the three transports, the process-wide state, the operations
 * each subsystem offers the others, and the host libraries it imports.
 * Records that cross a process boundary carry layout asserts.
 */
#ifndef IPC_INTERNAL_H
#define IPC_INTERNAL_H

#include "IPCPlatform.h"
#include "TX_IPC.h"
#include "TXUTIL32.h"
#include "TvDebugHelp.h"

#include <atomic>
#include <stddef.h>
#include <stdint.h>

/* ---- Framing shared by the memory and socket transports ---- */

#define IPC_MAGIC 0x00585654u /* "TVX\0" */
#define IPC_MSG_CONNECT 1u
#define IPC_MSG_DISCONNECT 2u
#define IPC_MSG_DATA 3u
#define IPC_MSG_HEARTBEAT 4u

/* Little-endian on the wire and in the rings, as the machine's order is. */
struct IPCMessageHeader {
    uint32_t length; /* payload bytes that follow */
    uint32_t magic;  /* IPC_MAGIC */
    uint32_t type;   /* IPC_MSG_* */
};
static_assert(sizeof(IPCMessageHeader) == 12, "frame header is 12 bytes");
static_assert(offsetof(IPCMessageHeader, magic) == 4, "frame header layout");
static_assert(offsetof(IPCMessageHeader, type) == 8, "frame header layout");

/* ---- Process-wide settings (front end) ---- */

/* Stored by every IPCOpen, on any thread, and read by the transports
 * without a lock: relaxed atomics, since each is a value on its own. */
extern std::atomic<int32_t> ipcHeartBeat;              /* HeartBeat, default 1 */
extern std::atomic<uint32_t> ipcSocketSendTimeout;     /* ms; 0 in the settings is INFINITE */
extern std::atomic<uint32_t> ipcSocketShutdownTimeout; /* ms, as read */
/* MemorySpin: microseconds a shared-memory reader or writer watches its
 * ring before it sleeps; 0 (or less) turns spinning off, and more than
 * IPC_MEMORY_SPIN_MAX counts as that much, so that no setting can make an
 * idle end burn a CPU. */
#define IPC_DEFAULT_MEMORY_SPIN 50
#define IPC_MEMORY_SPIN_MAX 1000
extern std::atomic<uint32_t> ipcMemorySpin;

/* ---- The process that opened a connection ---- */

/* A forked child holds copies of its parent's connection records. Each
 * transport's open records its process; a close in any other process
 * releases that process's own handles and memory only and takes none of the
 * protocol's steps (no goodbye, shutdown or disconnect), so that the
 * connection stays with its owner. A record that no open touched (0) is
 * this process's. */
static inline BOOL
IPCOpenedElsewhere(DWORD openerProcess)
{
    return openerProcess != 0 && openerProcess != GetCurrentProcessId();
}

/* ---- Trace log ---- */

#define IPC_TRACE_ERROR 1  /* event type of an error trace, written at level >= 1 */
#define IPC_TRACE_DETAIL 4 /* event type of a detail trace, written at level >= 3 */
#define IPC_TRACE_LEVEL_ERROR 1
#define IPC_TRACE_LEVEL_DETAIL 3
extern std::atomic<int32_t> ipcTraceLevel;
/* The unload's close of the trace file when the process is ending: the
 * system has ended the other threads, and one of them may have held the
 * trace lock, so the file is closed only if the lock is free. */
void IPCTraceCloseAtProcessExit(void);

/* ---- Named-pipe transport ---- */

struct IPCPipeConnection {
    uint32_t flags;               /* open flags, written by IPCOpen */
    HANDLE pipe;                  /* this end: CreateFileA or CreateNamedPipeA; null when none */
    int32_t connected;            /* 1 once joined to the peer */
    OVERLAPPED connectOverlapped; /* server only: the overlapped ConnectNamedPipe */
    OVERLAPPED readOverlapped;    /* every read */
    OVERLAPPED writeOverlapped;   /* every write */
    /* Kept by this end alone (IPCPipe.cpp): */
    uint32_t pipeState;  /* operations in progress and the close's flags (atomic) */
    HANDLE idleEvent;    /* set by the last operation to leave once a close has begun */
    DWORD openerProcess; /* the process that opened it (IPCOpenedElsewhere) */
};

DWORD IPCPipeOpenClient(const char *serverName, const char *pipeName, IPCHandle handle);
DWORD IPCPipeOpenServer(const char *pipeName, IPCHandle handle);
DWORD IPCPipeListen(IPCHandle handle);
DWORD IPCPipeWaitForClient(IPCHandle handle);
DWORD IPCPipeRead(IPCHandle handle, void *buffer, uint32_t size, uint32_t *count);
DWORD IPCPipeWrite(IPCHandle handle, const void *data, uint32_t size, uint32_t *count);
void IPCPipeCloseClient(IPCHandle handle);
void IPCPipeCloseServer(IPCHandle handle);

/* ---- Shared queue ---- */

/* The access with which an end opens a ring's or the registry's mutex: it
 * waits for it and releases it, and Windows refuses ReleaseMutex on a
 * handle opened for waiting alone. */
#define IPC_MUTEX_OPEN_ACCESS (SYNCHRONIZE | MUTEX_MODIFY_STATE)

#define IPC_QUEUE_CAPACITY 16384u
#define IPC_QUEUE_HEADER_SIZE 16u
/* Header, data area and one spare byte that is never read or written. */
#define IPC_QUEUE_MAPPING_SIZE (IPC_QUEUE_HEADER_SIZE + IPC_QUEUE_CAPACITY + 1u)

/* The contents of a queue's mapping, shared by two processes. */
struct IPCQueue {
    uint32_t capacity;    /* size of data; written by the creator only */
    uint32_t free;        /* bytes holding no unread data; under the queue mutex */
    uint32_t readOffset;  /* next byte to take; moved by the reader under the mutex */
    uint32_t writeOffset; /* next byte to put; moved by the writer under the mutex */
    uint8_t data[IPC_QUEUE_CAPACITY];
};
static_assert(offsetof(IPCQueue, free) == 4, "queue layout");
static_assert(offsetof(IPCQueue, readOffset) == 8, "queue layout");
static_assert(offsetof(IPCQueue, writeOffset) == 12, "queue layout");
static_assert(offsetof(IPCQueue, data) == IPC_QUEUE_HEADER_SIZE, "queue layout");

/* One end's handles to one queue: all four objects or none. */
struct IPCQueueObjects {
    HANDLE mapping;
    IPCQueue *view;
    HANDLE mutex;
    HANDLE readSemaphore;
    uint32_t tick; /* last message in this queue's direction (GetTickCount) */
};

DWORD IPCQueueOpen(IPCQueueObjects *objects, const char *name, BOOL create);
DWORD IPCQueueClose(IPCQueueObjects *objects);
void IPCQueuePut(IPCQueue *queue, const void *source, uint32_t count);
void IPCQueueGet(IPCQueue *queue, void *destination, uint32_t count);

/* ---- Names registry ---- */

#define IPC_NAMES_SLOT_COUNT 32
#define IPC_NAMES_NAME_SIZE 260

/* One slot of "IPC.Memory.Names", shared by every process on the machine;
 * read and written only under the registry mutex. */
struct IPCNameSlot {
    int32_t inUse;                  /* non-zero while the slot holds a name */
    int32_t pending;                /* non-zero while a registration waits for a client */
    char name[IPC_NAMES_NAME_SIZE]; /* the first server's service name, terminated */
    int32_t instance;               /* instance number handed out last */
    int32_t users;                  /* server connections registered and not yet closed */
};
static_assert(sizeof(IPCNameSlot) == 276, "registry slot is 276 bytes");
static_assert(offsetof(IPCNameSlot, pending) == 4, "registry slot layout");
static_assert(offsetof(IPCNameSlot, name) == 8, "registry slot layout");
static_assert(offsetof(IPCNameSlot, instance) == 268, "registry slot layout");
static_assert(offsetof(IPCNameSlot, users) == 272, "registry slot layout");
#define IPC_NAMES_MAPPING_SIZE (IPC_NAMES_SLOT_COUNT * sizeof(IPCNameSlot))

extern char ipcNamesRegistryName[MAX_PATH]; /* "IPC.Memory.Names", set at load */

DWORD IPCNamesCreate(void);
HANDLE IPCNamesLock(BOOL isServer);
/* IPCNamesLock for a client that waits at most milliseconds for the mutex
 * in one wait (what is left of its open's time-out, which may be longer than
 * MutexAcquire's bound); a lock not had in time fails with ERROR_TIMEOUT. A
 * server waits for as long as the registry changes within each bound of
 * MutexAcquire, whatever milliseconds says. */
HANDLE IPCNamesLockWithin(BOOL isServer, DWORD milliseconds);
void IPCNamesUnlock(HANDLE mutex, BOOL isServer);
/* Counts a server connection in the name's slot and gives it the next
 * instance number; the registration is not yet offered to clients. */
DWORD IPCNamesRegister(const char *name, char *instanceName, IPCNameSlot **slot);
/* Server side, registry lock held, once the instance's objects exist: the
 * registration now waits for a client to claim it. Offered any earlier, a
 * server killed before its objects existed would leave a registration whose
 * instance's objects may be those of an earlier connection still held by
 * one of its ends, and the next client would join that connection. */
void IPCNamesOffer(IPCNameSlot *slot);
DWORD IPCNamesClaim(const char *name, char *instanceName);
/* A client's claim kept open until its open is settled: the registry view
 * stays mapped, so that a claim can be given back without another system
 * call that could fail in turn. */
struct IPCNamesClaimed {
    HANDLE mapping;
    IPCNameSlot *slots;
    int index;          /* the claimed slot, or -1 */
    int32_t instance;   /* the instance number claimed */
    HANDLE roomMapping; /* the name's waiting room, while a client watches; may be null */
    void *room;         /* its view (IPCNames.cpp) */
    BOOL outOfTurn;     /* the look let this client claim before its turn */
};
/* A client's place among the clients that wait for a busy server of its
 * name, kept across the attempts of one open. */
struct IPCNamesTurn {
    int32_t held; /* non-zero while the client holds a ticket */
    LONG ticket;  /* its ticket */
    LONG epoch;   /* the room's epoch when it drew the ticket */
};
/* IPCNamesClaim that keeps the claim in *claimed (registry lock held);
 * IPCNamesClaimEnd settles it, still under the lock: giveBack makes the
 * registration wait for a client again, if the slot still holds it. */
DWORD IPCNamesClaimKeep(const char *name, char *instanceName, IPCNamesClaimed *claimed);
/* A client's look before it takes the lock: maps the registry into
 * *claimed (for the claim that follows to use) and tells whether the claim
 * is worth the lock. FALSE, with ERROR_FILE_NOT_FOUND in *code, only when
 * the name's slot is in use and no registration came for this client
 * within watch milliseconds: the claim would find none either. */
BOOL IPCNamesMayClaim(const char *name, DWORD watch, IPCNamesTurn *turn, IPCNamesClaimed *claimed,
                      DWORD *code);
/* After a successful claim through IPCNamesMayClaim: the turn is over, and
 * the next client in line is served. */
void IPCNamesTurnTaken(IPCNamesClaimed *claimed, IPCNamesTurn *turn);
void IPCNamesClaimEnd(IPCNamesClaimed *claimed, BOOL giveBack);
/* Server side, registry lock held: moves the slot's registration on
 * to the next instance number (its objects were found in use) and builds
 * that instance name. */
DWORD IPCNamesAdvance(IPCNameSlot *slot, char *instanceName);

/* ---- Shared-memory exchange and connections ---- */

struct IPCMemConnection {
    uint32_t flags;                 /* open flags, written by IPCOpen */
    volatile int32_t connected;     /* non-zero while the connection is up */
    volatile int32_t closing;       /* set once, atomically, by the close */
    volatile LONG activeOperations; /* sends, reads and waits in progress (interlocked) */
    IPCQueueObjects receiveQueue;   /* the queue this end reads */
    IPCQueueObjects sendQueue;      /* the queue the peer reads */
    IPCNameSlot *registrySlot;      /* server only: the slot it registered through */
    /* Local to this end, no part of what the peer sees: */
    int32_t registryInstance;   /* server only: the instance number it registered */
    volatile LONG blockedWaits; /* threads waiting on the receive semaphore (interlocked) */
    HANDLE receiveRoom;         /* given by our reader when it frees room; may be null */
    HANDLE sendRoom;            /* waited for by our writer when the peer's ring is full */
    HANDLE processMapping;      /* "<instance>.Process": both ends' process ids; may be null */
    void *processIds;           /* its view (IPCMemory.cpp) */
    HANDLE peerProcess;         /* the peer's process, waited for with the receive semaphore */
    volatile int32_t peerEnded; /* set once peerProcess was seen signalled */
    uint32_t spinBudget;        /* microseconds of the next spin, adapted to recent waits */
    uint32_t takeSpinBudget;    /* the same for a send's watch for the peer to take its message */
    uint64_t sentBytes;         /* bytes put into the send ring since its queue was opened */
    uint64_t takenSeen;         /* bytes the peer had taken when the last message went in */
    uint64_t takenSeenAt;       /* when that was, microseconds of the steady clock */
    uint64_t takenAfter;        /* the peer's last take seen was made after this time */
    int32_t clientAccepted;     /* server only: its wait accepted a client's connect message */
    uint32_t openStart;         /* client only: GetTickCount when IPCOpen began */
    uint32_t openTimeout;       /* client only: IPCOpen's time-out, ms */
    IPCNamesTurn turn;          /* client only: its place among the waiting clients */
    DWORD openerProcess;        /* the process that opened it (IPCOpenedElsewhere) */
};

DWORD IPCMemSend(IPCHandle handle, const void *payload, uint32_t length, uint32_t type,
                 uint32_t *count);
DWORD IPCMemRead(IPCHandle handle, void *buffer, uint32_t size, uint32_t *count);
DWORD IPCMemOpen(const char *name, IPCHandle handle, BOOL isServer);
/* The front end's time-out of a client open, which bounds the open's wait
 * for the registry lock across the retries. */
void IPCMemSetOpenTimeout(IPCHandle handle, uint32_t start, uint32_t timeout);
DWORD IPCMemWaitForClient(IPCHandle handle);
DWORD IPCMemClose(IPCHandle handle);

/* ---- Socket transport ---- */

#define IPC_SOCKET_FRAME_ROOM 16384u
#define IPC_SOCKET_DRAIN_SIZE 65536u
#define IPC_LISTENER_COUNT 1000

/* One shared listening socket, keyed by address and port. */
struct IPCListener {
    int32_t inUse;          /* 1 while claimed */
    uint32_t address;       /* bound IPv4 address, network order; 0 is any */
    uint16_t port;          /* TCP port, host order */
    SOCKET listenSocket;    /* the listening socket */
    int32_t closeRequested; /* set by IPCServerClose; the server close then releases it */
};

extern IPCListener ipcListeners[IPC_LISTENER_COUNT];

struct IPCSocketConnection {
    uint32_t flags;               /* open flags, written by IPCOpen */
    volatile int32_t connected;   /* 1 while socket holds a connected peer */
    SOCKET socket;                /* the connected socket; INVALID_SOCKET when none */
    IPCListener *listener;        /* server only: the shared listener's entry */
    WSAOVERLAPPED recvOverlapped; /* receives and the close's drain */
    WSAOVERLAPPED sendOverlapped; /* sends */
    /* Kept by this end alone (IPCSocket.cpp): */
    uint32_t socketState;        /* users of socket and the end's flags (atomic) */
    uint32_t listenerGeneration; /* server only: the entry's generation when it was given */
    int32_t framePending;   /* reader only: 1 while a frame's header is taken, its payload not */
    uint32_t pendingLength; /* reader only: that frame's payload length */
    int32_t sendPending;    /* writer only: a timed-out send may still be outstanding */
    int32_t recvPending;    /* a receive that could not be waited for may be outstanding */
    /* Server only, under the listener table's lock: while an accept waits, a
     * private listening socket on the loopback address that it waits on
     * beside the shared listener, so that a close of this record alone can
     * wake it (by connecting to it) without disturbing the shared one. */
    int32_t acceptWaiting;     /* 1 while the two sockets below are this accept's */
    SOCKET acceptWakeListener; /* the private listening socket */
    uint16_t acceptWakePort;   /* its port, host order */
    SOCKET acceptWaker;        /* the close's connection to it, or INVALID_SOCKET */
    DWORD openerProcess;       /* the process that opened it (IPCOpenedElsewhere) */
};

DWORD IPCSocketSend(IPCSocketConnection *record, const void *data, uint32_t length,
                    uint32_t *count);
DWORD IPCSocketReceive(IPCSocketConnection *record, void *buffer, uint32_t length);
DWORD IPCSocketWrite(IPCHandle handle, const void *buffer, uint32_t length, uint32_t *count);
DWORD IPCSocketRead(IPCHandle handle, void *buffer, uint32_t capacity, uint32_t *count);
int32_t IPCServiceToPort(const char *service);
DWORD IPCOpenClientSocket(const char *server, const char *service, IPCHandle handle);
DWORD IPCOpenServerSocket(const char *server, IPCHandle handle, const char *service);
DWORD IPCAcceptClientSocket(IPCHandle handle);
void IPCCloseClientSocket(IPCHandle handle);
void IPCCloseServerSocket(IPCHandle handle);
/* IPCServerClose's request that the record's listener be released by its
 * close: set under the listener table's lock, and only while the entry is
 * still the one the record was given (not released and claimed again). */
void IPCSocketRequestListenerClose(IPCSocketConnection *record);

/* ---- Load and unload ---- */

/* Puts every listener entry into its initial state. */
void IPCListenersInit(void);

#endif /* IPC_INTERNAL_H */
