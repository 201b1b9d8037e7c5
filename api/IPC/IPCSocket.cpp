/*
 * Socket transport: framed messages over overlapped TCP sockets, the client
 * connect, the shared listeners and the accept, and the two closes.
 * In this order: who may use a connection's socket and who closes it, the
 * send and receive primitives, the framed write and read, the listener
 * table, the opens and the accept, the drain and the closes.
 */
#include "IPCInternal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdlib.h>
#include <string.h>

#define IPC_TRACE_SOURCE "IPC"
#define IPC_SOCKET_HEADER_SIZE ((uint32_t)sizeof(IPCMessageHeader))
#define IPC_SOCKET_PORT_MASK 0xFFFF
/* The system's longest queue of connections that no accept has taken yet:
 * with a shorter one, clients of a burst are told that they are connected
 * and then reset when the queue overflows. */
#define IPC_SOCKET_LISTEN_BACKLOG SOMAXCONN
#define IPC_SOCKET_WAKE_BACKLOG 4
#define IPC_COMPUTER_NAME_SIZE (MAX_COMPUTERNAME_LENGTH + 1)
#define IPC_SERVICE_TXAPI "Torvex.TXAPI"
#define IPC_SERVICE_DEBUG "Torvex.Debug"
#define IPC_PORT_TXAPI 2073
#define IPC_PORT_DEBUG 2074
#define IPC_LOOPBACK_ADDRESS "127.0.0.1"

/*
 * The socket of a connection is shared by a reader, a writer and a close on
 * other threads, and a closed socket's number can be handed out again at
 * once. So nobody closes it while someone else still uses it: socketState
 * counts the operations holding it, and the last one to leave after the
 * connection went down closes it, exactly once.
 */
#define IPC_SOCKET_USERS 0x0000FFFFu     /* operations holding the socket */
#define IPC_SOCKET_DOWN 0x00010000u      /* ended: nobody new gets in, the last user closes it */
#define IPC_SOCKET_CLOSING 0x00020000u   /* a close owns the connection: reads and writes end */
#define IPC_SOCKET_WAITER 0x00040000u    /* someone waits for the users to leave */
#define IPC_SOCKET_ORPHANED 0x00080000u  /* the last user also closes the events */
#define IPC_SOCKET_FINISHING 0x00100000u /* the last user is closing the socket */

/* How long a close (or a write that ran out of time) waits for the
 * operations that it has just ended to leave. They leave at once on a sound
 * platform; the bound only keeps a broken one from hanging the close. */
#define IPC_SOCKET_LEAVE_TIMEOUT 5000u
/* How long the shutdown that ends them is given before their events are set
 * as well. */
#define IPC_SOCKET_KICK_TIMEOUT 1000u
/* The same two waits in a close. A close only waits so that it may drain
 * the socket itself; an operation still inside after these (a thread that
 * is not running) closes the socket when it leaves, undrained. Short, so
 * that the waits and the drain together take about one shutdown time-out. */
#define IPC_SOCKET_CLOSE_KICK_TIMEOUT 100u
#define IPC_SOCKET_CLOSE_LEAVE_TIMEOUT 200u

IPCListener ipcListeners[IPC_LISTENER_COUNT];

/* One lock for the listener table (server opens, accepts and closes on
 * several threads) and for the waits until a socket's users have left. */
static std::mutex ipcSocketLock;
static std::condition_variable ipcSocketChanged;

/* Beside each entry, under ipcSocketLock: */
static uint32_t ipcListenerGeneration[IPC_LISTENER_COUNT]; /* bumped at each release */
static int32_t ipcListenerWaiters[IPC_LISTENER_COUNT];     /* accepts waiting on it */
static int32_t ipcListenerReleasing[IPC_LISTENER_COUNT];   /* released, waiters still inside */
static SOCKET ipcListenerOrphan[IPC_LISTENER_COUNT];       /* for the last waiter to close */

/* ---- Who uses the socket, and who closes it ---- */

static uint32_t
IPCSocketStateLoad(IPCSocketConnection *record)
{
    return __atomic_load_n(&record->socketState, __ATOMIC_SEQ_CST);
}

static bool
IPCSocketStateSwap(IPCSocketConnection *record, uint32_t *expected, uint32_t desired)
{
    return __atomic_compare_exchange_n(&record->socketState, expected, desired, false,
                                       __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

static SOCKET
IPCSocketLoad(IPCSocketConnection *record)
{
    return __atomic_load_n(&record->socket, __ATOMIC_SEQ_CST);
}

static void
IPCSocketStore(IPCSocketConnection *record, SOCKET socket)
{
    __atomic_store_n(&record->socket, socket, __ATOMIC_SEQ_CST);
}

static int32_t
IPCConnectedLoad(IPCSocketConnection *record)
{
    return __atomic_load_n(&record->connected, __ATOMIC_SEQ_CST);
}

static void
IPCConnectedStore(IPCSocketConnection *record, int32_t value)
{
    __atomic_store_n(&record->connected, value, __ATOMIC_SEQ_CST);
}

static void
IPCSocketWakeWaiters(void)
{
    {
        std::lock_guard<std::mutex> lock(ipcSocketLock);
    }
    ipcSocketChanged.notify_all();
}

/* Closes the events; each is taken out of the record first, so that two
 * closes that meet here close each one once. */
static void
IPCSocketCloseEvents(IPCSocketConnection *record)
{
    WSAEVENT recvEvent =
        __atomic_exchange_n(&record->recvOverlapped.hEvent, (WSAEVENT)NULL, __ATOMIC_SEQ_CST);
    WSAEVENT sendEvent =
        __atomic_exchange_n(&record->sendOverlapped.hEvent, (WSAEVENT)NULL, __ATOMIC_SEQ_CST);
    if (recvEvent != NULL) {
        WSACloseEvent(recvEvent);
    }
    if (sendEvent != NULL) {
        WSACloseEvent(sendEvent);
    }
}

/* An overlapped operation that may still be outstanding when its socket is
 * closed: it is cancelled, and its completion still writes into the
 * record, and a send still reads the writer's buffer, until it is done. Its
 * event may have been set by a close that woke its waiter, so it is reset
 * first; then it is cancelled, the socket is closed and the completion
 * waited for. */
static BOOL
IPCSocketPrepareCancel(WSAOVERLAPPED *overlapped, int32_t *pending)
{
    if (__atomic_load_n(pending, __ATOMIC_SEQ_CST) == 0) {
        return FALSE;
    }
    if (overlapped->hEvent == NULL || overlapped->Internal != STATUS_PENDING) {
        __atomic_store_n(pending, 0, __ATOMIC_SEQ_CST);
        return FALSE;
    }
    WSAResetEvent(overlapped->hEvent);
    return TRUE;
}

/* Windows' closesocket ends the socket's outstanding operations, but Wine's
 * leaves them pending for good, and a wait for them would run out its whole
 * bound: they are cancelled by name before the close. Where the system
 * cancels no socket operation this way (the native layer), the close ends
 * them as before. */
static void
IPCSocketCancelOutstanding(SOCKET socket, WSAOVERLAPPED *overlapped, BOOL outstanding)
{
    if (outstanding) {
        CancelIoEx((HANDLE)socket, overlapped);
    }
}

static void
IPCSocketAwaitCancelled(WSAOVERLAPPED *overlapped, int32_t *pending, BOOL outstanding)
{
    if (outstanding && overlapped->Internal == STATUS_PENDING) {
        WSAWaitForMultipleEvents(1, &overlapped->hEvent, FALSE, IPC_SOCKET_LEAVE_TIMEOUT, FALSE);
    }
    __atomic_store_n(pending, 0, __ATOMIC_SEQ_CST);
}

/* Closes the socket; run by the last user of an ended connection. Returns
 * TRUE when it closed one, with the close's error (0 on success). */
static BOOL
IPCSocketFinish(IPCSocketConnection *record, BOOL closeEvents, DWORD *closeError)
{
    SOCKET socket = __atomic_exchange_n(&record->socket, INVALID_SOCKET, __ATOMIC_SEQ_CST);
    BOOL closed = FALSE;

    BOOL sendOutstanding = IPCSocketPrepareCancel(&record->sendOverlapped, &record->sendPending);
    BOOL recvOutstanding = IPCSocketPrepareCancel(&record->recvOverlapped, &record->recvPending);

    IPCConnectedStore(record, 0);
    *closeError = 0;
    if (socket != INVALID_SOCKET) {
        closed = TRUE;
        IPCSocketCancelOutstanding(socket, &record->sendOverlapped, sendOutstanding);
        IPCSocketCancelOutstanding(socket, &record->recvOverlapped, recvOutstanding);
        if (closesocket(socket) != 0) {
            *closeError = (DWORD)WSAGetLastError();
        }
    }
    IPCSocketAwaitCancelled(&record->sendOverlapped, &record->sendPending, sendOutstanding);
    IPCSocketAwaitCancelled(&record->recvOverlapped, &record->recvPending, recvOutstanding);
    if (closeEvents) {
        IPCSocketCloseEvents(record);
    }
    return closed;
}

/* Makes the caller a user of the socket. INVALID_SOCKET, and no use taken,
 * when the connection is down or a close owns it; *state then says which. */
static SOCKET
IPCSocketEnter(IPCSocketConnection *record, BOOL *entered, uint32_t *state)
{
    *state = IPCSocketStateLoad(record);
    *entered = FALSE;
    do {
        if (*state & (IPC_SOCKET_DOWN | IPC_SOCKET_CLOSING)) {
            return INVALID_SOCKET;
        }
    } while (!IPCSocketStateSwap(record, state, *state + 1));
    *entered = TRUE;
    return IPCSocketLoad(record);
}

/* Gives up a use; the last user of an ended connection closes the socket,
 * and keeps its use until it is done, so that a close that comes meanwhile
 * waits for it. TRUE when this call closed it, with the close's error. */
static BOOL
IPCSocketLeave(IPCSocketConnection *record, DWORD *closeError)
{
    uint32_t state = IPCSocketStateLoad(record);
    BOOL closed = FALSE;

    *closeError = 0;
    for (;;) {
        if ((state & IPC_SOCKET_USERS) == 1 && (state & IPC_SOCKET_DOWN) &&
            !(state & IPC_SOCKET_FINISHING)) {
            if (IPCSocketStateSwap(record, &state, state | IPC_SOCKET_FINISHING)) {
                closed = IPCSocketFinish(record, (state & IPC_SOCKET_ORPHANED) != 0, closeError);
                /* The flag is set, so taking it off with the use borrows nothing. */
                state = __atomic_sub_fetch(&record->socketState, 1u + IPC_SOCKET_FINISHING,
                                           __ATOMIC_SEQ_CST);
                break;
            }
        } else if (IPCSocketStateSwap(record, &state, state - 1)) {
            state--;
            break;
        }
    }
    if (state & IPC_SOCKET_WAITER) {
        IPCSocketWakeWaiters();
    }
    return closed;
}

/* The connection is down: nobody new gets the socket and the last user
 * closes it. The other users are woken (a shutdown both ways completes a
 * receive or send they have pending), so that they learn it now. Where the
 * system leaves theirs pending all the same (Windows does with a receive),
 * setting its event wakes the waiter, which leaves it to the socket's
 * close. The events live while the caller holds its use. */
static void
IPCSocketEnd(IPCSocketConnection *record, SOCKET socket)
{
    uint32_t state = IPCSocketStateLoad(record);
    DWORD closeError;

    IPCConnectedStore(record, 0);
    while (!IPCSocketStateSwap(record, &state, state | IPC_SOCKET_DOWN)) {
    }
    if (!(state & IPC_SOCKET_DOWN) && (state & IPC_SOCKET_USERS) > 1) {
        if (socket != INVALID_SOCKET) {
            shutdown(socket, SD_BOTH);
        }
        if (record->recvOverlapped.hEvent != NULL) {
            WSASetEvent(record->recvOverlapped.hEvent);
        }
        if (record->sendOverlapped.hEvent != NULL) {
            WSASetEvent(record->sendOverlapped.hEvent);
        }
    }
    if ((state & IPC_SOCKET_USERS) == 0) {
        /* A primitive called on its own holds no use: nobody else has it. */
        IPCSocketFinish(record, FALSE, &closeError);
    }
}

/* Waits, for at most timeout ms, until the caller (a user) is the socket's
 * only user, or until one of stopBits is set. TRUE when alone. */
static BOOL
IPCSocketWaitAlone(IPCSocketConnection *record, uint32_t stopBits, uint32_t timeout)
{
    std::unique_lock<std::mutex> lock(ipcSocketLock);
    ipcSocketChanged.wait_for(lock, std::chrono::milliseconds(timeout), [record, stopBits] {
        uint32_t state = IPCSocketStateLoad(record);
        return (state & IPC_SOCKET_USERS) == 1 || (state & stopBits) != 0;
    });
    return (IPCSocketStateLoad(record) & IPC_SOCKET_USERS) == 1;
}

/* After a send or receive that could not be completed nor waited for: the
 * operation is outstanding until the socket's close cancels it, so the
 * caller does not return before the last user has closed the socket. The
 * waiter flag makes that user's leave wake it. */
static void
IPCSocketAwaitFinish(IPCSocketConnection *record, int32_t *pending)
{
    if (__atomic_load_n(pending, __ATOMIC_SEQ_CST) == 0) {
        return;
    }
    __atomic_fetch_or(&record->socketState, IPC_SOCKET_WAITER, __ATOMIC_SEQ_CST);
    std::unique_lock<std::mutex> lock(ipcSocketLock);
    ipcSocketChanged.wait_for(lock, std::chrono::milliseconds(IPC_SOCKET_LEAVE_TIMEOUT), [pending] {
        return __atomic_load_n(pending, __ATOMIC_SEQ_CST) == 0;
    });
}

/* Ends the operations of the other users of the socket and waits for them to
 * leave; joined is the state the caller found when it took its own use. A
 * shutdown both ways completes their pending receive or send. Where the
 * system leaves one pending all the same, setting its event wakes the
 * waiter, which finds it still pending and leaves it to the socket's close. */
static void
IPCSocketEndUsers(IPCSocketConnection *record, uint32_t joined, uint32_t kickTimeout,
                  uint32_t leaveTimeout)
{
    SOCKET socket;

    if ((joined & IPC_SOCKET_USERS) == 0) {
        return;
    }
    /* Once down, the users have been woken already and the last one may be
     * closing the socket: it is not touched then. */
    socket = IPCSocketLoad(record);
    if (!(joined & IPC_SOCKET_DOWN) && socket != INVALID_SOCKET) {
        shutdown(socket, SD_BOTH);
    }
    if (IPCSocketWaitAlone(record, 0, kickTimeout)) {
        return;
    }
    /* The events live while this caller holds its use. */
    if (record->recvOverlapped.hEvent != NULL) {
        WSASetEvent(record->recvOverlapped.hEvent);
    }
    if (record->sendOverlapped.hEvent != NULL) {
        WSASetEvent(record->sendOverlapped.hEvent);
    }
    IPCSocketWaitAlone(record, 0, leaveTimeout);
}

/* Closes a socket that a record still holds before a new one takes its
 * place. FALSE when an operation on the old one did not leave in time (it
 * closes the socket when it leaves). */
static BOOL
IPCSocketRetire(IPCSocketConnection *record)
{
    uint32_t state = IPCSocketStateLoad(record);
    BOOL alone;
    DWORD closeError;

    while (!IPCSocketStateSwap(record, &state, (state + 1) | IPC_SOCKET_DOWN | IPC_SOCKET_WAITER)) {
    }
    IPCSocketEndUsers(record, state, IPC_SOCKET_KICK_TIMEOUT, IPC_SOCKET_LEAVE_TIMEOUT);
    alone = (IPCSocketStateLoad(record) & IPC_SOCKET_USERS) == 1;
    IPCSocketLeave(record, &closeError);
    return alone;
}

/* Puts a new connected socket into a server record, holding one use of it
 * for the caller. Fails when a close owns the record or an operation on an
 * old socket is still inside. */
static DWORD
IPCSocketInstall(IPCSocketConnection *record, SOCKET socket)
{
    uint32_t state = IPCSocketStateLoad(record);

    do {
        if (state & IPC_SOCKET_CLOSING) {
            return ERROR_OPERATION_ABORTED;
        }
        if (state & IPC_SOCKET_USERS) {
            return WSAEINPROGRESS;
        }
    } while (!IPCSocketStateSwap(record, &state, 1));
    record->framePending = 0;
    IPCSocketStore(record, socket);
    return ERROR_SUCCESS;
}

/* A record that no open has touched is all zeros. No system hands out
 * socket 0, so it holds no socket: the connection is down and there is
 * nothing to close. */
static void
IPCSocketAdoptZeroed(IPCSocketConnection *record)
{
    SOCKET none = 0;

    /* Looked at first, so that a read on an open record takes no write. */
    if (IPCSocketLoad(record) == 0 &&
        __atomic_compare_exchange_n(&record->socket, &none, INVALID_SOCKET, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
        __atomic_fetch_or(&record->socketState, IPC_SOCKET_DOWN, __ATOMIC_SEQ_CST);
    }
}

static BOOL
IPCSocketLost(DWORD code)
{
    return code == WSAENETDOWN || code == WSAECONNABORTED || code == WSAECONNRESET;
}

static BOOL
IPCTraceErrors(void)
{
    return ipcTraceLevel.load(std::memory_order_relaxed) >= IPC_TRACE_LEVEL_ERROR;
}

static BOOL
IPCTraceDetails(void)
{
    return ipcTraceLevel.load(std::memory_order_relaxed) >= IPC_TRACE_LEVEL_DETAIL;
}

/* Waits for an operation that went pending. Its event is reset here and not
 * before the call, so that an operation that completes at once, the common
 * case, costs no reset (on Windows a call to the kernel). A completion or a
 * wake-up that set the event before this reset is not lost: the overlapped
 * block shows the completion, and whoever wakes the users of a socket marks
 * the connection down or closing first; either ends the wait at once. */
static DWORD
IPCSocketWaitPending(IPCSocketConnection *record, WSAOVERLAPPED *overlapped, DWORD timeout)
{
    WSAResetEvent(overlapped->hEvent);
    if (__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) != STATUS_PENDING ||
        (IPCSocketStateLoad(record) & (IPC_SOCKET_DOWN | IPC_SOCKET_CLOSING)) != 0) {
        return WSA_WAIT_EVENT_0;
    }
    return WSAWaitForMultipleEvents(1, &overlapped->hEvent, FALSE, timeout, FALSE);
}

/* ---- Send and receive ---- */

/* One overlapped send of length bytes on socket, bounded by the send
 * time-out. The caller holds a use of the socket (or is its only user). */
static DWORD
IPCSocketSendOn(IPCSocketConnection *record, SOCKET socket, const void *data, uint32_t length,
                uint32_t *count)
{
    WSABUF buffer;
    DWORD sent = 0;
    DWORD flags = 0;
    DWORD wait;
    DWORD result = ERROR_SUCCESS;

    SetLastError(0);
    WSASetLastError(0);
    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    *count = 0;
    buffer.len = length;
    buffer.buf = (CHAR *)data;
    if (IPCTraceDetails()) {
        IPCTracingEx("", IPC_TRACE_SOURCE, IPC_TRACE_DETAIL, data, (short)length,
                     "IPCSocketSend: sending data started, length %d.", (int)length);
    }
    if (WSASend(socket, &buffer, 1, &sent, 0, &record->sendOverlapped, NULL) != 0) {
        result = (DWORD)WSAGetLastError();
        if (result == WSA_IO_PENDING) {
            wait = IPCSocketWaitPending(record, &record->sendOverlapped,
                                        ipcSocketSendTimeout.load(std::memory_order_relaxed));
            if (wait == WSA_WAIT_EVENT_0) {
                result = ERROR_SUCCESS;
                if (!WSAGetOverlappedResult(socket, &record->sendOverlapped, &sent, FALSE,
                                            &flags) &&
                    WSAGetLastError() == WSA_IO_INCOMPLETE) {
                    /* Woken by a close with the send still pending. */
                    result = ERROR_OPERATION_ABORTED;
                    __atomic_store_n(&record->sendPending, 1, __ATOMIC_SEQ_CST);
                    IPCSocketEnd(record, socket);
                } else if (sent < length && (IPCSocketStateLoad(record) & IPC_SOCKET_CLOSING)) {
                    result = ERROR_OPERATION_ABORTED; /* ended by a close */
                }
            } else if (wait == WSA_WAIT_TIMEOUT) {
                if (IPCTraceErrors()) {
                    IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_ERROR,
                               "IPCSocketSend: Timeout in send");
                }
                __atomic_store_n(&record->sendPending, 1, __ATOMIC_SEQ_CST);
                IPCSocketEnd(record, socket);
                goto done; /* ERROR_IO_PENDING */
            } else {
                /* The send stays outstanding and the stream is out of step. */
                result = (DWORD)WSAGetLastError();
                __atomic_store_n(&record->sendPending, 1, __ATOMIC_SEQ_CST);
                IPCSocketEnd(record, socket);
            }
        }
        if (IPCSocketLost(result)) {
            IPCSocketEnd(record, socket);
            if (IPCTraceErrors()) {
                IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_ERROR,
                           "IPCSocketSend: send detected connection has been aborted or reset), "
                           "error: 0x%x",
                           (unsigned)result);
            }
        }
    }
done:
    *count = sent;
    if (IPCTraceDetails()) {
        IPCTracingEx("", IPC_TRACE_SOURCE, IPC_TRACE_DETAIL, data, (short)sent,
                     "IPCSocketSend: send complete, length: expected %d, actual %d), socket "
                     "error: 0x%x.",
                     (int)length, (int)sent, (unsigned)result);
    }
    return result;
}

/* Receives exactly length bytes on socket; *received counts what arrived,
 * also when it fails. The caller holds a use of the socket. */
static DWORD
IPCSocketReceiveOn(IPCSocketConnection *record, SOCKET socket, void *buffer, uint32_t length,
                   uint32_t *received)
{
    char *position = (char *)buffer;
    uint32_t remaining = length;
    WSABUF piece;
    DWORD got;
    DWORD flags;
    DWORD wait;
    DWORD result = ERROR_SUCCESS;

    WSASetLastError(0);
    SetLastError(0);
    *received = 0;
    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    while (remaining != 0) {
        got = 0;
        flags = 0;
        piece.len = remaining;
        piece.buf = position;
        if (IPCTraceErrors()) {
            IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_ERROR,
                       "IPCSocketReceive: recv call started, expected to read %d.", (int)remaining);
        }
        if (WSARecv(socket, &piece, 1, &got, &flags, &record->recvOverlapped, NULL) == 0) {
            if (got == 0) {
                result = ERROR_PIPE_NOT_CONNECTED;
                IPCSocketEnd(record, socket);
                if (IPCTraceErrors()) {
                    IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_ERROR,
                               "IPCSocketReceive (recv detected that the peer closed connection "
                               "gracefully), error: 0x%x",
                               (unsigned)ERROR_PIPE_NOT_CONNECTED);
                }
            }
        } else {
            result = (DWORD)WSAGetLastError();
            if (result == WSA_IO_PENDING) {
                wait = IPCSocketWaitPending(record, &record->recvOverlapped, WSA_INFINITE);
                if (wait == WSA_WAIT_EVENT_0) {
                    result = ERROR_SUCCESS;
                    if (!WSAGetOverlappedResult(socket, &record->recvOverlapped, &got, FALSE,
                                                &flags) &&
                        WSAGetLastError() == WSA_IO_INCOMPLETE) {
                        /* Woken by a close with the receive still pending. */
                        result = ERROR_OPERATION_ABORTED;
                        __atomic_store_n(&record->recvPending, 1, __ATOMIC_SEQ_CST);
                        IPCSocketEnd(record, socket);
                    }
                } else {
                    /* The receive stays outstanding: it may still write here. */
                    result = (DWORD)WSAGetLastError();
                    __atomic_store_n(&record->recvPending, 1, __ATOMIC_SEQ_CST);
                    IPCSocketEnd(record, socket);
                }
            }
            if (IPCSocketLost(result)) {
                IPCSocketEnd(record, socket);
                if (IPCTraceErrors()) {
                    IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_ERROR,
                               "IPCSocketReceive (recv detected connection has been aborted or "
                               "reset), error: 0x%x",
                               (unsigned)result);
                }
            }
        }
        if (IPCTraceDetails()) {
            IPCTracingEx("", IPC_TRACE_SOURCE, IPC_TRACE_DETAIL, position, (short)got,
                         "IPCSocketReceive: recv call completed, length: expected %d, actual "
                         "%d), error: 0x%x",
                         (int)remaining, (int)got, (unsigned)result);
        }
        if (result == ERROR_SUCCESS && (IPCSocketStateLoad(record) & IPC_SOCKET_CLOSING)) {
            result = ERROR_OPERATION_ABORTED; /* a close has ended this read */
        }
        if (result != ERROR_SUCCESS) {
            break;
        }
        position += got;
        remaining -= got;
        *received += got;
    }
    return result;
}

DWORD
IPCSocketSend(IPCSocketConnection *record, const void *data, uint32_t length, uint32_t *count)
{
    uint32_t sent;
    return IPCSocketSendOn(record, record != NULL ? IPCSocketLoad(record) : INVALID_SOCKET, data,
                           length, count != NULL ? count : &sent);
}

DWORD
IPCSocketReceive(IPCSocketConnection *record, void *buffer, uint32_t length)
{
    uint32_t received;
    return IPCSocketReceiveOn(record, record != NULL ? IPCSocketLoad(record) : INVALID_SOCKET,
                              buffer, length, &received);
}

/* ---- Framed write and read ---- */

DWORD
IPCSocketWrite(IPCHandle handle, const void *buffer, uint32_t length, uint32_t *count)
{
    uint8_t frame[IPC_SOCKET_HEADER_SIZE + IPC_SOCKET_FRAME_ROOM];
    IPCSocketConnection *record;
    IPCMessageHeader header;
    SOCKET socket;
    BOOL entered;
    uint32_t state;
    uint32_t sent = 0;
    DWORD closeError;
    DWORD result;

    record = (IPCSocketConnection *)HandlePin(handle);
    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!IPCConnectedLoad(record)) {
        result = ERROR_PIPE_NOT_CONNECTED;
        goto done;
    }
    socket = IPCSocketEnter(record, &entered, &state);
    if (!entered) {
        result = (state & IPC_SOCKET_CLOSING) ? ERROR_OPERATION_ABORTED : ERROR_PIPE_NOT_CONNECTED;
        goto done;
    }
    header.length = length;
    header.magic = IPC_MAGIC;
    header.type = IPC_MSG_DATA;
    if (length < IPC_SOCKET_FRAME_ROOM) {
        /* Header and payload leave together in one send. */
        memcpy(frame, &header, IPC_SOCKET_HEADER_SIZE);
        if (length > 0) {
            BoundedCopy(frame + IPC_SOCKET_HEADER_SIZE, buffer, length, IPC_SOCKET_FRAME_ROOM);
        }
        result = IPCSocketSendOn(record, socket, frame, IPC_SOCKET_HEADER_SIZE + length, &sent);
        if (result == ERROR_SUCCESS && sent < IPC_SOCKET_HEADER_SIZE + length) {
            IPCSocketEnd(record, socket); /* a cut frame would put the peer out of step */
        }
        if (result == ERROR_SUCCESS && count != NULL) {
            *count = sent > IPC_SOCKET_HEADER_SIZE ? sent - IPC_SOCKET_HEADER_SIZE : 0;
        }
    } else {
        /* A long payload goes from the caller's buffer, without a copy. */
        result = IPCSocketSendOn(record, socket, &header, IPC_SOCKET_HEADER_SIZE, &sent);
        if (result == ERROR_SUCCESS && sent == IPC_SOCKET_HEADER_SIZE) {
            result = IPCSocketSendOn(record, socket, buffer, length, &sent);
            if (result == ERROR_SUCCESS && count != NULL) {
                *count = sent;
            }
            if (result != ERROR_SUCCESS || sent < length) {
                /* The peer has a header without all of its payload. */
                IPCSocketEnd(record, socket);
            }
        } else if (result == ERROR_SUCCESS) {
            IPCSocketEnd(record, socket);
            if (count != NULL) {
                *count = 0;
            }
        }
    }
    IPCSocketLeave(record, &closeError);
    IPCSocketAwaitFinish(record, &record->sendPending);
done:
    HandleUnpin(handle);
    return result;
}

/*
 * A read whose buffer is too small for the frame's payload returns
 * ERROR_BUFFER_OVERFLOW with the payload's length in the count, and keeps
 * the frame: the header is taken, the payload stays in the stream. What a
 * reader does with that: read again with a buffer of at least that count;
 * that read delivers the payload, or, if the payload can no longer arrive,
 * the code of the lost connection. A read with a buffer that is still too
 * small gets ERROR_BUFFER_OVERFLOW again while the payload can still come.
 *
 * Whether it can still come, asked without waiting: when the payload's bytes
 * are all here it can; when none is here and the peer has closed its side,
 * or the connection has gone down, it cannot, and the connection ends like
 * any other loss (ERROR_PIPE_NOT_CONNECTED for a peer's close, the system's
 * code otherwise; later reads fail as on any connection that is down). With
 * part of the payload here the stream cannot tell, without taking those
 * bytes, whether the peer is still sending: the frame is kept, and the next
 * read with room learns the outcome.
 */
static DWORD
IPCSocketPendingPayloadFate(IPCSocketConnection *record, SOCKET socket, uint32_t length)
{
    u_long available = 0;
    char probe;
    int peeked;
    DWORD result = ERROR_BUFFER_OVERFLOW;

    if (ioctlsocket(socket, FIONREAD, &available) == 0 && available >= length) {
        return ERROR_BUFFER_OVERFLOW;
    }
    peeked = recv(socket, &probe, 1, MSG_PEEK);
    if (peeked == 0) {
        result = ERROR_PIPE_NOT_CONNECTED;
        if (IPCTraceErrors()) {
            IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_ERROR,
                       "IPCSocketReceive (recv detected that the peer closed connection "
                       "gracefully), error: 0x%x",
                       (unsigned)result);
        }
    } else if (peeked == SOCKET_ERROR) {
        result = (DWORD)WSAGetLastError();
        if (result == WSAEWOULDBLOCK) {
            return ERROR_BUFFER_OVERFLOW; /* up, and the payload is on its way */
        }
        if (IPCTraceErrors()) {
            IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_ERROR,
                       "IPCSocketReceive (recv detected connection has been aborted or "
                       "reset), error: 0x%x",
                       (unsigned)result);
        }
    }
    if (result != ERROR_BUFFER_OVERFLOW) {
        IPCSocketEnd(record, socket);
    }
    return result;
}

DWORD
IPCSocketRead(IPCHandle handle, void *buffer, uint32_t capacity, uint32_t *count)
{
    IPCSocketConnection *record;
    IPCMessageHeader header;
    SOCKET socket;
    BOOL entered = FALSE;
    uint32_t state;
    uint32_t length;
    uint32_t received;
    DWORD closeError;
    DWORD result;

    record = (IPCSocketConnection *)HandlePin(handle);
    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    if ((record->flags & IPC_SERVER) && !IPCConnectedLoad(record)) {
        result = ERROR_PIPE_NOT_CONNECTED;
        goto done;
    }
    IPCSocketAdoptZeroed(record);
    socket = IPCSocketEnter(record, &entered, &state);
    if (!entered && (state & IPC_SOCKET_CLOSING)) {
        result = ERROR_OPERATION_ABORTED;
        goto done;
    }
    if (!entered) {
        /* A client whose connection is down has no socket: a receive on
         * INVALID_SOCKET, without touching the events that a close may be
         * closing. */
        result = WSAENOTSOCK;
        if (IPCTraceErrors()) {
            IPCTracing(
                "", IPC_TRACE_SOURCE, IPC_TRACE_ERROR,
                "IPCSocketReceive: recv call started, expected to read %d.",
                (int)(record->framePending ? record->pendingLength : IPC_SOCKET_HEADER_SIZE));
        }
        goto done;
    }
    if (record->framePending) {
        /* The header of this frame came with an earlier, too small read. */
        length = record->pendingLength;
    } else {
        result = IPCSocketReceiveOn(record, socket, &header, IPC_SOCKET_HEADER_SIZE, &received);
        if (result != ERROR_SUCCESS) {
            if (received > 0) {
                IPCSocketEnd(record, socket); /* part of a header is gone */
            }
            goto leave;
        }
        if (header.magic != IPC_MAGIC) {
            /* Nothing after a bad header can be trusted to start a frame. */
            IPCSocketEnd(record, socket);
            result = ERROR_INVALID_DATA;
            goto leave;
        }
        length = header.length;
    }
    if (length > capacity) {
        /* The payload waits in the stream for a read with room for it,
         * unless it can never come whole. */
        result = IPCSocketPendingPayloadFate(record, socket, length);
        if (result != ERROR_BUFFER_OVERFLOW) {
            record->framePending = 0;
            goto leave;
        }
        record->framePending = 1;
        record->pendingLength = length;
        if (count != NULL) {
            *count = length;
        }
        goto leave;
    }
    record->framePending = 0;
    result = ERROR_SUCCESS;
    if (length > 0) {
        result = IPCSocketReceiveOn(record, socket, buffer, length, &received);
        if (result != ERROR_SUCCESS) {
            if (received == 0 && IPCConnectedLoad(record)) {
                record->framePending = 1; /* nothing taken: the next read tries again */
                record->pendingLength = length;
            } else {
                IPCSocketEnd(record, socket); /* the frame is cut */
            }
            goto leave;
        }
    }
    if (count != NULL) {
        *count = length;
    }
leave:
    if (entered) {
        IPCSocketLeave(record, &closeError);
        IPCSocketAwaitFinish(record, &record->recvPending);
    }
done:
    HandleUnpin(handle);
    return result;
}

/* ---- Listener table ---- */

void
IPCListenersInit(void)
{
    int i;
    for (i = 0; i < IPC_LISTENER_COUNT; i++) {
        ipcListeners[i].inUse = 0;
        ipcListeners[i].listenSocket = INVALID_SOCKET;
        ipcListeners[i].port = 0;
        ipcListeners[i].closeRequested = 0;
        ipcListenerWaiters[i] = 0;
        ipcListenerReleasing[i] = 0;
        ipcListenerOrphan[i] = INVALID_SOCKET;
    }
}

/* Frees an entry; under ipcSocketLock. */
static void
IPCListenerClear(int index)
{
    memset(&ipcListeners[index], 0, sizeof ipcListeners[index]);
    ipcListenerReleasing[index] = 0;
    ipcListenerOrphan[index] = INVALID_SOCKET;
}

/* TRUE while the record's entry is still the one it was given; under
 * ipcSocketLock. */
static BOOL
IPCListenerCurrent(IPCSocketConnection *record, int index)
{
    return ipcListeners[index].inUse && !ipcListenerReleasing[index] &&
           ipcListenerGeneration[index] == record->listenerGeneration;
}

void
IPCSocketRequestListenerClose(IPCSocketConnection *record)
{
    std::lock_guard<std::mutex> lock(ipcSocketLock);
    IPCListener *entry = record->listener;
    if (entry != NULL && IPCListenerCurrent(record, (int)(entry - ipcListeners))) {
        entry->closeRequested = 1;
    }
}

/* An accept leaves the entry; the last one out of a released entry closes
 * its socket if the release could not wait for it. Under ipcSocketLock. */
static void
IPCListenerLeave(int index)
{
    ipcListenerWaiters[index]--;
    if (ipcListenerWaiters[index] == 0 && ipcListenerReleasing[index]) {
        if (ipcListenerOrphan[index] != INVALID_SOCKET) {
            closesocket(ipcListenerOrphan[index]);
            IPCListenerClear(index);
        }
        ipcSocketChanged.notify_all();
    }
}

/* Makes a listening socket readable, so that accepts waiting in select on
 * it wake up and see that it is being released: a connection of our own
 * that nobody will accept. */
static SOCKET
IPCListenerWake(uint32_t address, uint16_t port)
{
    struct sockaddr_in to;
    SOCKET waker = socket(AF_INET, SOCK_STREAM, 0);
    u_long nonBlocking = 1;

    if (waker == INVALID_SOCKET) {
        return INVALID_SOCKET;
    }
    ioctlsocket(waker, FIONBIO, &nonBlocking);
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address != 0 ? address : inet_addr(IPC_LOOPBACK_ADDRESS);
    to.sin_port = htons(port);
    connect(waker, (struct sockaddr *)&to, sizeof to);
    return waker;
}

/* Closes the listening socket of an entry that IPCServerClose marked, and
 * frees the entry; accepts that wait on it are woken first and get an
 * error. Under ipcSocketLock (held by lock). */
static void
IPCListenerRelease(std::unique_lock<std::mutex> &lock, int index)
{
    IPCListener *entry = &ipcListeners[index];
    SOCKET listenSocket = entry->listenSocket;
    SOCKET waker = INVALID_SOCKET;
    bool left = true;

    entry->inUse = 0;
    entry->closeRequested = 0;
    ipcListenerGeneration[index]++;
    if (ipcListenerWaiters[index] > 0) {
        /* Keep the entry from being claimed again until its waiters left. */
        entry->inUse = 1;
        ipcListenerReleasing[index] = 1;
        waker = IPCListenerWake(entry->address, entry->port);
        left = ipcSocketChanged.wait_for(lock, std::chrono::milliseconds(IPC_SOCKET_LEAVE_TIMEOUT),
                                         [index] { return ipcListenerWaiters[index] == 0; });
        if (!left) {
            ipcListenerOrphan[index] = listenSocket; /* the last waiter closes it */
        }
    }
    if (left) {
        closesocket(listenSocket);
        entry->listenSocket = INVALID_SOCKET;
        IPCListenerClear(index);
    }
    if (waker != INVALID_SOCKET) {
        closesocket(waker);
    }
}

/* ---- Opens and accept ---- */

int32_t
IPCServiceToPort(const char *service)
{
    int32_t port = (int32_t)atoi(service);
    if (port != 0) {
        return port;
    }
    if (_stricmp(service, IPC_SERVICE_TXAPI) == 0) {
        return IPC_PORT_TXAPI;
    }
    if (_stricmp(service, IPC_SERVICE_DEBUG) == 0) {
        return IPC_PORT_DEBUG;
    }
    return 0;
}

static void
IPCSocketSetOption(SOCKET socket, int level, int option)
{
    int one = 1;
    setsockopt(socket, level, option, (const char *)&one, sizeof one);
}

/* Creates the receive and the send event where they are missing. */
static DWORD
IPCSocketCreateEvents(IPCSocketConnection *record)
{
    if (record->recvOverlapped.hEvent == NULL) {
        record->recvOverlapped.hEvent = WSACreateEvent();
        if (record->recvOverlapped.hEvent == WSA_INVALID_EVENT) {
            record->recvOverlapped.hEvent = NULL;
            return (DWORD)WSAGetLastError();
        }
    }
    if (record->sendOverlapped.hEvent == NULL) {
        record->sendOverlapped.hEvent = WSACreateEvent();
        if (record->sendOverlapped.hEvent == WSA_INVALID_EVENT) {
            record->sendOverlapped.hEvent = NULL;
            return (DWORD)WSAGetLastError();
        }
    }
    return ERROR_SUCCESS;
}

DWORD
IPCOpenClientSocket(const char *server, const char *service, IPCHandle handle)
{
    IPCSocketConnection *record;
    struct sockaddr_in to;
    struct hostent *host;
    SOCKET socket;
    u_long nonBlocking = 1;
    uint32_t address;
    BOOL connected;
    BOOL held = FALSE;
    DWORD closeError;
    DWORD result;

    record = (IPCSocketConnection *)HandlePin(handle);
    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    record->openerProcess = GetCurrentProcessId();
    if (server == NULL) {
        server = "";
    }
    IPCConnectedStore(record, 0);
    if (IPCSocketLoad(record) != INVALID_SOCKET && IPCSocketLoad(record) != 0) {
        IPCSocketRetire(record); /* an attempt that was not closed */
    }
    IPCSocketStore(record, INVALID_SOCKET);
    __atomic_store_n(&record->socketState, 0, __ATOMIC_SEQ_CST);
    record->framePending = 0;
    result = IPCSocketCreateEvents(record);
    if (result != ERROR_SUCCESS) {
        goto done;
    }
    socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket == INVALID_SOCKET) {
        result = (DWORD)WSAGetLastError();
        goto done;
    }
    IPCSocketInstall(record, socket);
    held = TRUE;
    IPCSocketSetOption(socket, IPPROTO_TCP, TCP_NODELAY);
    IPCSocketSetOption(socket, SOL_SOCKET, SO_KEEPALIVE);

    address = (uint32_t)inet_addr(server[0] != '\0' ? server : " ");
    if (address == INADDR_NONE) {
        host = gethostbyname(server);
        if (host != NULL && host->h_addr_list != NULL && host->h_addr_list[0] != NULL) {
            memcpy(&address, host->h_addr_list[0], sizeof address);
        }
    }
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons((u_short)(IPCServiceToPort(service) & IPC_SOCKET_PORT_MASK));
    connected = connect(socket, (struct sockaddr *)&to, sizeof to) == 0;
    if (!connected || ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        result = (DWORD)WSAGetLastError();
        if (connected) {
            /* A connection that this attempt gives up is reset at once, not
             * closed gracefully: the server's accept passes over it and
             * takes the attempt that follows instead. */
            struct linger abortive = {1, 0};
            setsockopt(socket, SOL_SOCKET, SO_LINGER, (const char *)&abortive, sizeof abortive);
            __atomic_fetch_or(&record->socketState, IPC_SOCKET_DOWN, __ATOMIC_SEQ_CST);
        }
        /* Otherwise the socket stays: the close that follows takes it. */
        if (IPCTraceErrors()) {
            IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_ERROR,
                       "IPCOpenClientSocket: connect()  failed. error:0x%x", (unsigned)result);
        }
    } else {
        IPCConnectedStore(record, 1);
        if (IPCTraceDetails()) {
            IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_DETAIL,
                       "IPCOpenClientSocket: connect()  succeeded");
        }
        result = ERROR_SUCCESS;
    }
done:
    if (held) {
        IPCSocketLeave(record, &closeError);
    }
    HandleUnpin(handle);
    return result;
}

DWORD
IPCOpenServerSocket(const char *server, IPCHandle handle, const char *service)
{
    char computerName[IPC_COMPUTER_NAME_SIZE];
    DWORD nameSize = sizeof computerName;
    IPCSocketConnection *record;
    IPCListener *entry = NULL;
    struct sockaddr_in at;
    uint32_t address = 0;
    uint16_t port;
    int index;
    int chosen = -1;
    DWORD result;

    if (server != NULL && server[0] != '\0') {
        address = (uint32_t)inet_addr(server);
        if (address == INADDR_NONE && GetComputerNameA(computerName, &nameSize) &&
            _stricmp(server, computerName) == 0) {
            address = 0;
        }
    }
    record = (IPCSocketConnection *)HandlePin(handle);
    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    record->openerProcess = GetCurrentProcessId();
    IPCSocketStore(record, INVALID_SOCKET);
    if (address == INADDR_NONE) {
        result = ERROR_INVALID_PARAMETER;
        goto unpin;
    }
    result = IPCSocketCreateEvents(record);
    if (result != ERROR_SUCCESS) {
        goto done;
    }
    port = (uint16_t)(IPCServiceToPort(service) & IPC_SOCKET_PORT_MASK);
    {
        std::lock_guard<std::mutex> lock(ipcSocketLock);
        for (index = 0; index < IPC_LISTENER_COUNT; index++) {
            if (ipcListeners[index].inUse && !ipcListenerReleasing[index] &&
                ipcListeners[index].address == address && ipcListeners[index].port == port) {
                chosen = index; /* shared with the server connections before */
                break;
            }
        }
        if (chosen < 0) {
            for (index = 0; index < IPC_LISTENER_COUNT; index++) {
                if (!ipcListeners[index].inUse) {
                    break;
                }
            }
            if (index == IPC_LISTENER_COUNT) {
                result = ERROR_PIPE_NOT_CONNECTED;
                goto unpin; /* the record gets no listener */
            }
            entry = &ipcListeners[index];
            entry->closeRequested = 0;
            entry->address = address;
            entry->inUse = 1;
            entry->port = port;
            entry->listenSocket = socket(AF_INET, SOCK_STREAM, 0);
            if (entry->listenSocket == INVALID_SOCKET) {
                result = (DWORD)WSAGetLastError();
            } else {
                IPCSocketSetOption(entry->listenSocket, IPPROTO_TCP, TCP_NODELAY);
                IPCSocketSetOption(entry->listenSocket, SOL_SOCKET, SO_REUSEADDR);
                IPCSocketSetOption(entry->listenSocket, SOL_SOCKET, SO_KEEPALIVE);
                memset(&at, 0, sizeof at);
                at.sin_family = AF_INET;
                at.sin_addr.s_addr = address;
                at.sin_port = htons(port);
                if (bind(entry->listenSocket, (struct sockaddr *)&at, sizeof at) != 0 ||
                    listen(entry->listenSocket, IPC_SOCKET_LISTEN_BACKLOG) != 0) {
                    result = (DWORD)WSAGetLastError();
                } else {
                    /* Non-blocking, so that an accept that lost a client to
                     * another server connection goes back to its select,
                     * where a release can reach it. */
                    u_long nonBlocking = 1;
                    ioctlsocket(entry->listenSocket, FIONBIO, &nonBlocking);
                }
            }
            if (result != ERROR_SUCCESS) {
                /* A listener that does not listen is of no use to anyone. */
                if (entry->listenSocket != INVALID_SOCKET) {
                    closesocket(entry->listenSocket);
                }
                IPCListenerClear(index);
                ipcListeners[index].listenSocket = INVALID_SOCKET;
            } else {
                chosen = index;
            }
        }
        if (chosen >= 0) {
            record->listener = &ipcListeners[chosen];
            record->listenerGeneration = ipcListenerGeneration[chosen];
        }
    }
done:
    if (result != ERROR_SUCCESS) {
        record->listener = NULL;
    }
unpin:
    HandleUnpin(handle);
    return result;
}

/* Gives the record's accept its private wake socket: a listener on the
 * loopback address and a port of the system's choice, which a close of this
 * record connects to. */
static DWORD
IPCAcceptWakeOpen(IPCSocketConnection *record)
{
    struct sockaddr_in at;
    int size = (int)sizeof at;
    u_long nonBlocking = 1; /* a stray connection is taken without waiting */
    SOCKET wake = socket(AF_INET, SOCK_STREAM, 0);
    DWORD result = ERROR_SUCCESS;

    if (wake == INVALID_SOCKET) {
        return (DWORD)WSAGetLastError();
    }
    memset(&at, 0, sizeof at);
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr(IPC_LOOPBACK_ADDRESS);
    at.sin_port = 0;
    if (ioctlsocket(wake, FIONBIO, &nonBlocking) != 0 ||
        bind(wake, (struct sockaddr *)&at, sizeof at) != 0 ||
        listen(wake, IPC_SOCKET_WAKE_BACKLOG) != 0 ||
        getsockname(wake, (struct sockaddr *)&at, &size) != 0) {
        result = (DWORD)WSAGetLastError();
        closesocket(wake);
        return result;
    }
    std::lock_guard<std::mutex> lock(ipcSocketLock);
    record->acceptWakeListener = wake;
    record->acceptWakePort = ntohs(at.sin_port);
    record->acceptWaker = INVALID_SOCKET;
    __atomic_store_n(&record->acceptWaiting, 1, __ATOMIC_SEQ_CST); /* tests watch it */
    return ERROR_SUCCESS;
}

/* Takes the wake sockets back from the record and closes them. */
static void
IPCAcceptWakeClose(IPCSocketConnection *record)
{
    SOCKET wake;
    SOCKET waker;
    {
        std::lock_guard<std::mutex> lock(ipcSocketLock);
        __atomic_store_n(&record->acceptWaiting, 0, __ATOMIC_SEQ_CST);
        wake = record->acceptWakeListener;
        waker = record->acceptWaker;
        record->acceptWakeListener = INVALID_SOCKET;
        record->acceptWaker = INVALID_SOCKET;
    }
    closesocket(wake);
    if (waker != INVALID_SOCKET) {
        closesocket(waker);
    }
}

/* Wakes the record's accept, if one waits: its private listener becomes
 * readable. The connecting socket stays with the record until the accept
 * leaves, so that the connection cannot vanish before it is seen. Under
 * ipcSocketLock. */
static void
IPCAcceptWakeLocked(IPCSocketConnection *record)
{
    struct sockaddr_in to;
    u_long nonBlocking = 1;
    SOCKET waker;

    if (!record->acceptWaiting || record->acceptWaker != INVALID_SOCKET) {
        return;
    }
    waker = socket(AF_INET, SOCK_STREAM, 0);
    if (waker == INVALID_SOCKET) {
        return;
    }
    ioctlsocket(waker, FIONBIO, &nonBlocking);
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(IPC_LOOPBACK_ADDRESS);
    to.sin_port = htons(record->acceptWakePort);
    connect(waker, (struct sockaddr *)&to, sizeof to);
    record->acceptWaker = waker;
}

/* Whether the peer of a just accepted, non-blocking socket has already
 * reset it, seen by a peek that does not wait. A client resets an open
 * attempt that it gives up after its connect (and then retries): taking
 * that connection would leave the client that retried unaccepted. A client
 * that is still there, or that closed gracefully after it opened (whether
 * or not it sent anything), is the server's client as usual. */
static BOOL
IPCSocketPeerReset(SOCKET socket)
{
    struct sockaddr_in peer;
    int size = (int)sizeof peer;
    char first;
    int peeked = recv(socket, &first, 1, MSG_PEEK);

    if (peeked == SOCKET_ERROR) {
        return IPCSocketLost((DWORD)WSAGetLastError());
    }
    /* The end of the stream: a graceful close still has its peer, while a
     * reset whose error was taken already (Wine takes it) has none. */
    return peeked == 0 && getpeername(socket, (struct sockaddr *)&peer, &size) != 0;
}

DWORD
IPCAcceptClientSocket(IPCHandle handle)
{
    IPCSocketConnection *record;
    fd_set readSet, writeSet, exceptSet;
    SOCKET listenSocket = INVALID_SOCKET;
    SOCKET accepted = INVALID_SOCKET;
    u_long nonBlocking = 1;
    BOOL waiting = FALSE;
    BOOL wakeable = FALSE;
    BOOL installed = FALSE;
    BOOL released;
    int index = -1;
    DWORD closeError;
    DWORD switchError = ERROR_SUCCESS;
    DWORD result = ERROR_SUCCESS;

    record = (IPCSocketConnection *)HandlePin(handle);
    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!(record->flags & IPC_SERVER) || IPCConnectedLoad(record)) {
        goto done;
    }
    IPCSocketAdoptZeroed(record);
    if (IPCSocketStateLoad(record) & IPC_SOCKET_CLOSING) {
        result = ERROR_OPERATION_ABORTED;
        goto done;
    }
    if (IPCSocketLoad(record) != INVALID_SOCKET ||
        (IPCSocketStateLoad(record) & IPC_SOCKET_USERS)) {
        /* The socket of the client before, still held. */
        if (!IPCSocketRetire(record)) {
            result = WSAEINPROGRESS;
            goto done;
        }
    }
    result = IPCAcceptWakeOpen(record);
    if (result != ERROR_SUCCESS) {
        goto done;
    }
    wakeable = TRUE;
    {
        std::lock_guard<std::mutex> lock(ipcSocketLock);
        if (record->listener != NULL) {
            index = (int)(record->listener - ipcListeners);
            if (IPCListenerCurrent(record, index)) {
                ipcListenerWaiters[index]++;
                waiting = TRUE;
                listenSocket = ipcListeners[index].listenSocket;
            }
        }
    }
    if (!waiting) {
        result = WSAENOTSOCK; /* the listener has been released */
        goto done;
    }
    for (;;) {
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        FD_SET(listenSocket, &readSet);
        FD_SET(listenSocket, &writeSet);
        FD_SET(listenSocket, &exceptSet);
        FD_SET(record->acceptWakeListener, &readSet);
        /* A close that came before the wake socket was published set the
         * closing flag first: it is seen here or by the check below. */
        if (!(IPCSocketStateLoad(record) & IPC_SOCKET_CLOSING) &&
            select(0, &readSet, &writeSet, &exceptSet, NULL) == SOCKET_ERROR) {
            result = (DWORD)WSAGetLastError();
            break;
        }
        std::lock_guard<std::mutex> lock(ipcSocketLock);
        released = !IPCListenerCurrent(record, index);
        if (FD_ISSET(record->acceptWakeListener, &readSet) &&
            !(IPCSocketStateLoad(record) & IPC_SOCKET_CLOSING)) {
            /* Somebody else connected to the private port: turned away, so
             * that the next select does not return at once again. */
            SOCKET stray = accept(record->acceptWakeListener, NULL, NULL);
            if (stray != INVALID_SOCKET) {
                closesocket(stray);
            }
        }
        if (released) {
            result = WSAENOTSOCK;
            break;
        }
        /* A close sets the closing flag under this lock, so the client taken
         * here is either this record's before the close began, or left in
         * the queue for another server connection. */
        if (IPCSocketStateLoad(record) & IPC_SOCKET_CLOSING) {
            result = ERROR_OPERATION_ABORTED;
            break;
        }
        accepted = accept(listenSocket, NULL, NULL);
        if (accepted != INVALID_SOCKET) {
            if (ioctlsocket(accepted, FIONBIO, &nonBlocking) != 0) {
                switchError = (DWORD)WSAGetLastError();
            } else if (IPCSocketPeerReset(accepted)) {
                /* A client's attempt given up before it was taken: not this
                 * connection's client, the next one in the queue is. */
                closesocket(accepted);
                accepted = INVALID_SOCKET;
                continue;
            }
            result = IPCSocketInstall(record, accepted);
            installed = result == ERROR_SUCCESS;
            break;
        }
        result = (DWORD)WSAGetLastError();
        if (IPCSocketLost(result)) {
            result = ERROR_SUCCESS; /* a client reset while queued: the next one */
            continue;
        }
        if (result != WSAEWOULDBLOCK) {
            break; /* else another server connection took that client */
        }
        result = ERROR_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> lock(ipcSocketLock);
        IPCListenerLeave(index);
    }
    if (accepted == INVALID_SOCKET) {
        goto done;
    }
    if (!installed) {
        closesocket(accepted); /* an operation on the client before is still inside */
        goto done;
    }
    if (switchError != ERROR_SUCCESS) {
        /* The socket stays, not connected; the close takes it. */
        result = switchError;
    } else {
        IPCSocketSetOption(accepted, IPPROTO_TCP, TCP_NODELAY);
        IPCSocketSetOption(accepted, SOL_SOCKET, SO_KEEPALIVE);
        IPCConnectedStore(record, 1);
        if (IPCSocketStateLoad(record) & IPC_SOCKET_CLOSING) {
            result = ERROR_OPERATION_ABORTED; /* the close ends this client too */
        }
    }
    IPCSocketLeave(record, &closeError);
done:
    if (wakeable) {
        IPCAcceptWakeClose(record);
    }
    HandleUnpin(handle);
    return result;
}

/* ---- Closes ---- */

/* Receives into buffer (IPC_SOCKET_DRAIN_SIZE bytes) and throws away what
 * the peer still sends until it closes its side, a receive fails, or one
 * wait runs out (the shutdown time-out). The caller is the socket's only
 * user. A receive left pending is cancelled when the socket is closed, and
 * may fill the buffer until then. */
static void
IPCSocketDrain(IPCSocketConnection *record, SOCKET socket, char *buffer)
{
    WSABUF piece;
    WSAEVENT event = record->recvOverlapped.hEvent;
    DWORD received = 1;
    DWORD flags = 0;
    DWORD wait;

    piece.len = IPC_SOCKET_DRAIN_SIZE;
    piece.buf = buffer;
    while (received > 0) {
        WSAResetEvent(event);
        if (WSARecv(socket, &piece, 1, &received, &flags, &record->recvOverlapped, NULL) == 0) {
            continue;
        }
        if (WSAGetLastError() != WSA_IO_PENDING) {
            break;
        }
        wait = WSAWaitForMultipleEvents(
            1, &event, FALSE, ipcSocketShutdownTimeout.load(std::memory_order_relaxed), FALSE);
        if (wait != WSA_WAIT_EVENT_0) {
            __atomic_store_n(&record->recvPending, 1, __ATOMIC_SEQ_CST);
            break;
        }
        received = 0;
        WSAGetOverlappedResult(socket, &record->recvOverlapped, &received, FALSE, &flags);
    }
}

/* A close in a process other than the opener's: its record is a copy (a
 * forked child's), and the connection and its operations are the opener's.
 * Only this process's copy of the socket and its events are closed; a
 * half-close or a drain would end the opener's connection and take its
 * bytes. */
static void
IPCSocketCloseCopy(IPCSocketConnection *record)
{
    SOCKET socket = __atomic_exchange_n(&record->socket, INVALID_SOCKET, __ATOMIC_SEQ_CST);

    IPCConnectedStore(record, 0);
    __atomic_fetch_or(&record->socketState, IPC_SOCKET_DOWN | IPC_SOCKET_CLOSING, __ATOMIC_SEQ_CST);
    if (socket != INVALID_SOCKET && socket != 0) {
        closesocket(socket);
    }
    IPCSocketCloseEvents(record);
}

/*
 * Ends a connection for good. New reads and writes are refused; those in
 * progress are ended (a shutdown both ways completes their pending receive
 * or send) and waited for, so that the drain has the receive block to
 * itself. Then, as the socket's only user: the half-close, the drain and
 * the socket's close. An operation that does not leave in time keeps the
 * socket and the events, and closes them when it leaves.
 */
static void
IPCSocketShut(IPCSocketConnection *record, BOOL isClient)
{
    if (IPCOpenedElsewhere(record->openerProcess)) {
        IPCSocketCloseCopy(record);
        return;
    }
    /* Here, not in the drain: it must outlive the socket's close below. */
    char drainBuffer[IPC_SOCKET_DRAIN_SIZE];
    uint32_t state;
    SOCKET socket;
    BOOL alone;
    BOOL wasDown;
    BOOL secondClose;
    BOOL closed;
    DWORD closeError;

    IPCConnectedStore(record, 0);
    IPCSocketAdoptZeroed(record);
    {
        /* Under the lock of the accept's last step, which then either has
         * taken its client already or takes none; a waiting accept is woken
         * and ends with ERROR_OPERATION_ABORTED. */
        std::lock_guard<std::mutex> lock(ipcSocketLock);
        state = IPCSocketStateLoad(record);
        while (!IPCSocketStateSwap(record, &state,
                                   (state + 1) | IPC_SOCKET_CLOSING | IPC_SOCKET_WAITER)) {
        }
        IPCAcceptWakeLocked(record);
    }
    wasDown = (state & IPC_SOCKET_DOWN) != 0;
    /* A second close of the connection (IPCClose and IPCServerClose at
     * once) leaves the work to the first: waiting for it, or waking it,
     * would only cut its drain short or make both wait in turn. */
    secondClose = (state & IPC_SOCKET_CLOSING) != 0;
    if (!secondClose) {
        IPCSocketEndUsers(record, state, IPC_SOCKET_CLOSE_KICK_TIMEOUT,
                          IPC_SOCKET_CLOSE_LEAVE_TIMEOUT);
    }
    state = IPCSocketStateLoad(record);
    /* The events go with the last user: another close may have joined
     * after this one found itself alone, and still use them. */
    do {
        alone = !secondClose && (state & IPC_SOCKET_USERS) == 1;
    } while (!IPCSocketStateSwap(record, &state, state | IPC_SOCKET_DOWN | IPC_SOCKET_ORPHANED));
    /* Only the socket's one user may half-close, drain and close it. */
    socket = alone ? IPCSocketLoad(record) : INVALID_SOCKET;
    if (socket != INVALID_SOCKET) {
        if (shutdown(socket, SD_SEND) == 0) {
            if (isClient && IPCTraceDetails()) {
                IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_DETAIL,
                           "IPCCloseClientSocket: shutdown succeeded (last error: 0x%x)",
                           (unsigned)WSAGetLastError());
            }
        } else if (isClient && IPCTraceErrors()) {
            IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_ERROR,
                       "IPCCloseClientSocket (shutdown), error: 0x%x", (unsigned)WSAGetLastError());
        }
        /* A connection that was lost already has nothing left to drain, and a
         * receive still pending keeps the receive block until the close. */
        if (!wasDown && __atomic_load_n(&record->recvPending, __ATOMIC_SEQ_CST) == 0) {
            IPCSocketDrain(record, socket, drainBuffer);
        }
    }
    closed = IPCSocketLeave(record, &closeError);
    if (closed && isClient) {
        if (closeError != 0) {
            if (IPCTraceErrors()) {
                IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_ERROR,
                           "IPCCloseClientSocket: closesocket failed, error: 0x%x",
                           (unsigned)closeError);
            }
        } else if (IPCTraceDetails()) {
            IPCTracing("", IPC_TRACE_SOURCE, IPC_TRACE_DETAIL,
                       "IPCCloseClientSocket: closesocket succeeded.");
        }
    }
}

void
IPCCloseClientSocket(IPCHandle handle)
{
    IPCSocketConnection *record;

    WSASetLastError(0);
    SetLastError(0);
    record = (IPCSocketConnection *)HandlePin(handle);
    if (record == NULL) {
        return;
    }
    IPCSocketShut(record, TRUE);
    HandleUnpin(handle);
}

void
IPCCloseServerSocket(IPCHandle handle)
{
    IPCSocketConnection *record;
    IPCListener *entry;
    DWORD lastError;
    int index;

    record = (IPCSocketConnection *)HandlePin(handle);
    if (record == NULL) {
        return;
    }
    /* This close leaves the thread's last error as it found it. */
    lastError = GetLastError();
    IPCSocketShut(record, FALSE);
    entry = record->listener;
    if (entry != NULL) {
        std::unique_lock<std::mutex> lock(ipcSocketLock);
        index = (int)(entry - ipcListeners);
        /* An entry released by another connection, and maybe claimed again,
         * is no longer this record's to release. */
        if (ipcListenerGeneration[index] == record->listenerGeneration && entry->closeRequested &&
            entry->inUse && !ipcListenerReleasing[index] && entry->listenSocket != INVALID_SOCKET) {
            if (IPCOpenedElsewhere(record->openerProcess)) {
                /* The accepts counted on it are the opener's threads, not
                 * this process's: only this process's copy of the listening
                 * socket goes. A wake-up connection would reach the
                 * opener's listener and be taken there for a client. */
                closesocket(entry->listenSocket);
                ipcListenerGeneration[index]++;
                ipcListenerWaiters[index] = 0;
                IPCListenerClear(index);
            } else {
                IPCListenerRelease(lock, index);
            }
        }
    }
    SetLastError(lastError);
    HandleUnpin(handle);
}
