/*
 * Named-pipe transport: a client and a server end of a message-mode pipe
 * with overlapped I/O, each operation waiting for its own I/O. Opens and the
 * listen first, then the wait, read and write, then the two closes.
 */
#include "IPCInternal.h"

#define IPC_PIPE_PATH_FORMAT "\\\\%s\\pipe\\%s"
#define IPC_PIPE_LOCAL_SERVER "."
#define IPC_PIPE_OPEN_MODE (PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH)
#define IPC_PIPE_MODE (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT)
#define IPC_PIPE_BUFFER_SIZE 0
#define IPC_PIPE_DEFAULT_TIMEOUT 1000
/* The path's fixed characters: two backslashes, "\pipe\" and the terminator. */
#define IPC_PIPE_PATH_FIXED 9

/*
 * pipeState: the operations in progress on the record, counted in units of
 * IPC_PIPE_OPERATION, and two flags. A close sets CLOSING once (a second
 * close finds it set and leaves the record alone), so no operation starts
 * after it; it then ends the pending I/O and waits for the operations in
 * progress to leave before it closes the handles, so no operation uses a
 * handle that is closed, or whose value the system has handed out again.
 * An operation that has issued I/O looks at CLOSING once more and ends its
 * own I/O, since the close may have looked before that I/O existed. Should
 * an operation not leave in time, the close sets ABANDONED and the last
 * operation to leave closes the handles instead.
 */
#define IPC_PIPE_CLOSING 1u
#define IPC_PIPE_ABANDONED 2u
#define IPC_PIPE_OPERATION 4u
#define IPC_PIPE_FLAGS (IPC_PIPE_CLOSING | IPC_PIPE_ABANDONED)
/* ms a close waits for the operations in progress: they end as soon as
 * their I/O is ended, so only a thread that is stopped takes this long. */
#define IPC_PIPE_CLOSE_WAIT 10000

/* The fields that a close clears may be read meanwhile by an operation on
 * another thread; they are read and cleared atomically. */
static HANDLE
IPCPipeField(HANDLE *field)
{
    return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}

static void
IPCPipeCloseField(HANDLE *field)
{
    HANDLE handle = __atomic_exchange_n(field, (HANDLE)NULL, __ATOMIC_ACQ_REL);
    if (handle != NULL) {
        CloseHandle(handle);
    }
}

static int32_t
IPCPipeConnected(IPCPipeConnection *record)
{
    return __atomic_load_n(&record->connected, __ATOMIC_ACQUIRE);
}

static void
IPCPipeSetConnected(IPCPipeConnection *record, int32_t value)
{
    __atomic_store_n(&record->connected, value, __ATOMIC_RELEASE);
}

static BOOL
IPCPipeIsClosing(IPCPipeConnection *record)
{
    return (__atomic_load_n(&record->pipeState, __ATOMIC_SEQ_CST) & IPC_PIPE_CLOSING) != 0;
}

/* Counts an operation in; FALSE once a close has begun. */
static BOOL
IPCPipeEnter(IPCPipeConnection *record)
{
    uint32_t state = __atomic_load_n(&record->pipeState, __ATOMIC_ACQUIRE);
    do {
        if ((state & IPC_PIPE_CLOSING) != 0) {
            return FALSE;
        }
    } while (!__atomic_compare_exchange_n(&record->pipeState, &state, state + IPC_PIPE_OPERATION,
                                          TRUE, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE));
    return TRUE;
}

/* Closes every handle of the record, each once. */
static void
IPCPipeCloseHandles(IPCPipeConnection *record)
{
    IPCPipeCloseField(&record->pipe);
    IPCPipeCloseField(&record->connectOverlapped.hEvent);
    IPCPipeCloseField(&record->readOverlapped.hEvent);
    IPCPipeCloseField(&record->writeOverlapped.hEvent);
    IPCPipeCloseField(&record->idleEvent);
}

/* Counts an operation out; after this it touches none of the record's
 * handles. The last one out of a closing record tells the close, or closes
 * the handles itself when the close stopped waiting. */
static void
IPCPipeLeave(IPCPipeConnection *record)
{
    uint32_t state = __atomic_sub_fetch(&record->pipeState, IPC_PIPE_OPERATION, __ATOMIC_SEQ_CST);
    if (state == IPC_PIPE_CLOSING) {
        SetEvent(IPCPipeField(&record->idleEvent));
    } else if (state == (IPC_PIPE_CLOSING | IPC_PIPE_ABANDONED)) {
        IPCPipeCloseHandles(record);
    }
}

/* After an operation's I/O went pending: a close that began meanwhile may
 * have looked for pending I/O before this one existed, so it is ended
 * here. */
static void
IPCPipeEndIoIfClosing(IPCPipeConnection *record, HANDLE pipe, OVERLAPPED *overlapped)
{
    if (IPCPipeIsClosing(record)) {
        CancelIoEx(pipe, overlapped);
    }
}

static BOOL
IPCPipeIsSeparator(char c)
{
    return c == '\\' || c == '/';
}

/*
 * Whether a name stays a name inside the pipe namespace. Windows reads '/'
 * as '\', resolves "." and ".." parts, and drops the trailing dots and
 * spaces of the last part before it opens the path: "..\C:\file" would open
 * that file, and "" or "..." the namespace's root. So every part between
 * separators must be non-empty and neither "." nor "..", and the last part
 * must not be only dots and spaces.
 */
static BOOL
IPCPipeNameStaysInside(const char *name)
{
    const char *part = name;
    const char *end;
    size_t length;
    for (;;) {
        end = part;
        while (*end != '\0' && !IPCPipeIsSeparator(*end)) {
            end++;
        }
        length = (size_t)(end - part);
        if (length == 0 || (part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.')))) {
            return FALSE;
        }
        if (*end == '\0') {
            return strspn(part, ". ") < length;
        }
        part = end + 1;
    }
}

/* A server name is one machine's name, or "." for this one: a separator
 * would put more parts before "pipe" and make the path another kind. */
static BOOL
IPCPipeServerNameIsMachine(const char *serverName)
{
    return strcmp(serverName, IPC_PIPE_LOCAL_SERVER) == 0 ||
           (strpbrk(serverName, "\\/") == NULL && IPCPipeNameStaysInside(serverName));
}

/* Formats "\\server\pipe\name" into a MAX_PATH buffer. Names that would not
 * fit are refused before anything is written, so the buffer is never
 * overrun, and so are names that could lead out of the pipe namespace. */
static DWORD
IPCPipeFormatPath(char *path, const char *serverName, const char *pipeName)
{
    size_t serverLength, nameLength;
    if (pipeName == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    serverLength = strlen(serverName);
    nameLength = strlen(pipeName);
    if (serverLength > MAX_PATH || nameLength > MAX_PATH ||
        serverLength + nameLength + IPC_PIPE_PATH_FIXED > MAX_PATH) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    if (!IPCPipeServerNameIsMachine(serverName) || !IPCPipeNameStaysInside(pipeName)) {
        return ERROR_INVALID_NAME;
    }
    wsprintfA(path, IPC_PIPE_PATH_FORMAT, serverName, pipeName);
    return ERROR_SUCCESS;
}

/* Puts the end into message read mode; the result is not used. */
static void
IPCPipeSetMessageMode(HANDLE pipe)
{
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, NULL, NULL);
}

DWORD
IPCPipeOpenClient(const char *serverName, const char *pipeName, IPCHandle handle)
{
    IPCPipeConnection *record = (IPCPipeConnection *)HandlePin(handle);
    char path[MAX_PATH];
    HANDLE pipe;
    DWORD result;

    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    /* A failed attempt's close leaves the record closing; the next attempt
     * opens it afresh, before any caller has the handle. */
    __atomic_store_n(&record->pipeState, 0u, __ATOMIC_RELEASE);
    record->openerProcess = GetCurrentProcessId();
    /* Creation is not tested: a failed event leaves its field null. */
    record->readOverlapped.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    record->writeOverlapped.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    record->idleEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (serverName == NULL || serverName[0] == '\0') {
        serverName = IPC_PIPE_LOCAL_SERVER;
    }
    result = IPCPipeFormatPath(path, serverName, pipeName);
    if (result != ERROR_SUCCESS) {
        record->connected = 0;
        goto done;
    }
    pipe = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
    if (pipe == INVALID_HANDLE_VALUE) {
        result = GetLastError();
        record->connected = 0;
        goto done;
    }
    record->pipe = pipe;
    IPCPipeSetMessageMode(pipe);
    record->connected = 1;
    result = ERROR_SUCCESS;
done:
    HandleUnpin(handle);
    return result;
}

DWORD
IPCPipeOpenServer(const char *pipeName, IPCHandle handle)
{
    IPCPipeConnection *record = (IPCPipeConnection *)HandlePin(handle);
    char path[MAX_PATH];
    HANDLE pipe;
    DWORD result;

    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    __atomic_store_n(&record->pipeState, 0u, __ATOMIC_RELEASE);
    record->openerProcess = GetCurrentProcessId();
    record->connectOverlapped.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    record->readOverlapped.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    record->writeOverlapped.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    record->idleEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    result = IPCPipeFormatPath(path, IPC_PIPE_LOCAL_SERVER, pipeName);
    if (result != ERROR_SUCCESS) {
        goto done;
    }
    pipe = CreateNamedPipeA(path, IPC_PIPE_OPEN_MODE, IPC_PIPE_MODE, PIPE_UNLIMITED_INSTANCES,
                            IPC_PIPE_BUFFER_SIZE, IPC_PIPE_BUFFER_SIZE, IPC_PIPE_DEFAULT_TIMEOUT,
                            NULL);
    if (pipe == INVALID_HANDLE_VALUE) {
        result = GetLastError();
        goto done;
    }
    record->pipe = pipe;
    result = IPCPipeListen(handle);
done:
    HandleUnpin(handle);
    return result;
}

DWORD
IPCPipeListen(IPCHandle handle)
{
    IPCPipeConnection *record = (IPCPipeConnection *)HandlePin(handle);
    DWORD result;

    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    record->connected = 0;
    ResetEvent(record->connectOverlapped.hEvent);
    if (ConnectNamedPipe(record->pipe, &record->connectOverlapped)) {
        result = ERROR_SUCCESS;
    } else {
        result = GetLastError();
    }
    if (result == ERROR_SUCCESS || result == ERROR_PIPE_CONNECTED) {
        /* The client came before the call. */
        IPCPipeSetMessageMode(record->pipe);
        SetEvent(record->connectOverlapped.hEvent);
        record->connected = 1;
        result = ERROR_SUCCESS;
    } else if (result == ERROR_IO_PENDING || result == ERROR_PIPE_LISTENING) {
        /* The system sets the connect event when a client arrives. */
        result = ERROR_SUCCESS;
    }
    HandleUnpin(handle);
    return result;
}

DWORD
IPCPipeWaitForClient(IPCHandle handle)
{
    IPCPipeConnection *record = (IPCPipeConnection *)HandlePin(handle);
    DWORD result = ERROR_SUCCESS;
    DWORD count;
    HANDLE pipe;

    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    if ((record->flags & IPC_SERVER) == 0) {
        goto done;
    }
    if (!IPCPipeEnter(record)) {
        result = ERROR_OPERATION_ABORTED;
        goto done;
    }
    if (IPCPipeConnected(record) == 0) {
        /* The close ends the pending connect, which sets the event; only a
         * connect that completed with a client counts as its arrival. */
        pipe = IPCPipeField(&record->pipe);
        if (pipe == NULL ||
            WaitForSingleObject(IPCPipeField(&record->connectOverlapped.hEvent), INFINITE) !=
                WAIT_OBJECT_0 ||
            !GetOverlappedResult(pipe, &record->connectOverlapped, &count, FALSE) ||
            IPCPipeIsClosing(record)) {
            result = ERROR_OPERATION_ABORTED;
        } else {
            IPCPipeSetMessageMode(pipe);
            IPCPipeSetConnected(record, 1);
        }
    }
    IPCPipeLeave(record);
done:
    HandleUnpin(handle);
    return result;
}

DWORD
IPCPipeRead(IPCHandle handle, void *buffer, uint32_t size, uint32_t *count)
{
    IPCPipeConnection *record = (IPCPipeConnection *)HandlePin(handle);
    DWORD result;
    HANDLE pipe;

    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    /* A closing record is no longer connected. */
    if (!IPCPipeEnter(record)) {
        result = ERROR_PIPE_NOT_CONNECTED;
        goto done;
    }
    if ((record->flags & IPC_SERVER) != 0 && IPCPipeConnected(record) == 0) {
        result = ERROR_PIPE_NOT_CONNECTED;
        goto leave;
    }
    pipe = IPCPipeField(&record->pipe);
    ResetEvent(IPCPipeField(&record->readOverlapped.hEvent));
    if (ReadFile(pipe, buffer, size, (LPDWORD)count, &record->readOverlapped)) {
        result = ERROR_SUCCESS;
    } else {
        result = GetLastError();
        if (result == ERROR_IO_PENDING) {
            IPCPipeEndIoIfClosing(record, pipe, &record->readOverlapped);
            result = GetOverlappedResult(pipe, &record->readOverlapped, (LPDWORD)count, TRUE)
                         ? ERROR_SUCCESS
                         : GetLastError();
        } else if (result == ERROR_MORE_DATA) {
            /* A read that ends at once with ERROR_MORE_DATA leaves the count
             * at 0; the count of the filled buffer is in the overlapped
             * block. */
            GetOverlappedResult(pipe, &record->readOverlapped, (LPDWORD)count, FALSE);
            result = ERROR_MORE_DATA;
        }
    }
leave:
    IPCPipeLeave(record);
done:
    HandleUnpin(handle);
    return result;
}

DWORD
IPCPipeWrite(IPCHandle handle, const void *data, uint32_t size, uint32_t *count)
{
    IPCPipeConnection *record = (IPCPipeConnection *)HandlePin(handle);
    DWORD result;
    HANDLE pipe;

    if (record == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!IPCPipeEnter(record)) {
        result = ERROR_PIPE_NOT_CONNECTED;
        goto done;
    }
    if (IPCPipeConnected(record) == 0) {
        result = ERROR_PIPE_NOT_CONNECTED;
        goto leave;
    }
    pipe = IPCPipeField(&record->pipe);
    ResetEvent(IPCPipeField(&record->writeOverlapped.hEvent));
    if (WriteFile(pipe, data, size, (LPDWORD)count, &record->writeOverlapped)) {
        result = ERROR_SUCCESS;
    } else {
        result = GetLastError();
        if (result == ERROR_IO_PENDING) {
            IPCPipeEndIoIfClosing(record, pipe, &record->writeOverlapped);
            result = GetOverlappedResult(pipe, &record->writeOverlapped, (LPDWORD)count, TRUE)
                         ? ERROR_SUCCESS
                         : GetLastError();
        }
    }
leave:
    IPCPipeLeave(record);
done:
    HandleUnpin(handle);
    return result;
}

/* Ends the I/O still pending on the pipe and lets it finish, so that the
 * system no longer writes into the record's blocks once the close is done.
 * Windows leaves the status of an operation that failed at once at pending,
 * so only what CancelIoEx finds is waited for. */
static void
IPCPipeEndPendingIo(HANDLE pipe, OVERLAPPED *overlapped)
{
    DWORD count;
    if (IPCPipeField(&overlapped->hEvent) != NULL && !HasOverlappedIoCompleted(overlapped) &&
        (CancelIoEx(pipe, overlapped) || GetLastError() != ERROR_NOT_FOUND)) {
        GetOverlappedResult(pipe, overlapped, &count, TRUE);
    }
}

/* Waits for the operations that were in progress when the close began
 * (their number is in before) to leave. TRUE when they have and the close
 * may close the handles; FALSE when the last of them will close them. The
 * count reaching 0 is not enough: the last one out still sets the idle
 * event, so only that event says it is done. */
static BOOL
IPCPipeWaitForOperations(IPCPipeConnection *record, uint32_t before)
{
    HANDLE idle = IPCPipeField(&record->idleEvent);
    uint32_t state;
    if ((before & ~IPC_PIPE_FLAGS) == 0) {
        return TRUE;
    }
    if (idle != NULL && WaitForSingleObject(idle, IPC_PIPE_CLOSE_WAIT) == WAIT_OBJECT_0) {
        return TRUE;
    }
    state = __atomic_load_n(&record->pipeState, __ATOMIC_SEQ_CST);
    while (state != IPC_PIPE_CLOSING) {
        if (__atomic_compare_exchange_n(&record->pipeState, &state, state | IPC_PIPE_ABANDONED,
                                        FALSE, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            return FALSE;
        }
    }
    /* The last one left just now and is about to set the idle event. Should
     * it not get there, the event is left open rather than closed under it. */
    if (idle != NULL && WaitForSingleObject(idle, IPC_PIPE_CLOSE_WAIT) != WAIT_OBJECT_0) {
        __atomic_store_n(&record->idleEvent, (HANDLE)NULL, __ATOMIC_RELEASE);
    }
    return TRUE;
}

/* The two closes. The first close of a record marks it closing; the pending
 * I/O ends, the server's instance is disconnected, and once no operation is
 * in progress the pipe and the events are closed. A client record never
 * made a connect event, so there is no connect to end. */
static void
IPCPipeClose(IPCHandle handle, BOOL isServer)
{
    IPCPipeConnection *record = (IPCPipeConnection *)HandlePin(handle);
    uint32_t state;
    HANDLE pipe;

    if (record == NULL) {
        return;
    }
    state = __atomic_load_n(&record->pipeState, __ATOMIC_ACQUIRE);
    do {
        if ((state & IPC_PIPE_CLOSING) != 0) {
            goto done; /* another close has it */
        }
    } while (!__atomic_compare_exchange_n(&record->pipeState, &state, state | IPC_PIPE_CLOSING,
                                          TRUE, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE));
    IPCPipeSetConnected(record, 0);
    if (IPCOpenedElsewhere(record->openerProcess)) {
        /* The operations and the instance are the opener's: only this
         * process's handles go. */
        IPCPipeCloseHandles(record);
        goto done;
    }
    pipe = IPCPipeField(&record->pipe);
    if (pipe != NULL) {
        IPCPipeEndPendingIo(pipe, &record->connectOverlapped);
        IPCPipeEndPendingIo(pipe, &record->readOverlapped);
        IPCPipeEndPendingIo(pipe, &record->writeOverlapped);
        if (isServer) {
            DisconnectNamedPipe(pipe);
        }
    }
    if (IPCPipeWaitForOperations(record, state)) {
        IPCPipeCloseHandles(record);
    }
done:
    HandleUnpin(handle);
}

void
IPCPipeCloseClient(IPCHandle handle)
{
    IPCPipeClose(handle, FALSE);
}

void
IPCPipeCloseServer(IPCHandle handle)
{
    IPCPipeClose(handle, TRUE);
}
