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

/* Formats "\\server\pipe\name" into a MAX_PATH buffer. Names that would not
 * fit are refused before anything is written, so the buffer is never
 * overrun. */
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
    /* Creation is not tested: a failed event leaves its field null. */
    record->readOverlapped.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    record->writeOverlapped.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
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
    record->connectOverlapped.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    record->readOverlapped.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    record->writeOverlapped.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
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
    if ((record->flags & IPC_SERVER) != 0 && IPCPipeConnected(record) == 0) {
        /* A connect that the close ended sets the event too; only one that
         * completed with a client counts as the client's arrival. */
        pipe = IPCPipeField(&record->pipe);
        if (WaitForSingleObject(IPCPipeField(&record->connectOverlapped.hEvent), INFINITE) !=
                WAIT_OBJECT_0 ||
            pipe == NULL || !GetOverlappedResult(pipe, &record->connectOverlapped, &count, FALSE)) {
            result = ERROR_OPERATION_ABORTED;
        } else {
            IPCPipeSetMessageMode(pipe);
            IPCPipeSetConnected(record, 1);
        }
    }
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
    if ((record->flags & IPC_SERVER) != 0 && IPCPipeConnected(record) == 0) {
        result = ERROR_PIPE_NOT_CONNECTED;
        goto done;
    }
    pipe = IPCPipeField(&record->pipe);
    ResetEvent(IPCPipeField(&record->readOverlapped.hEvent));
    if (ReadFile(pipe, buffer, size, (LPDWORD)count, &record->readOverlapped)) {
        result = ERROR_SUCCESS;
    } else {
        result = GetLastError();
        if (result == ERROR_IO_PENDING) {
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
    if (IPCPipeConnected(record) == 0) {
        result = ERROR_PIPE_NOT_CONNECTED;
        goto done;
    }
    pipe = IPCPipeField(&record->pipe);
    ResetEvent(IPCPipeField(&record->writeOverlapped.hEvent));
    if (WriteFile(pipe, data, size, (LPDWORD)count, &record->writeOverlapped)) {
        result = ERROR_SUCCESS;
    } else {
        result = GetLastError();
        if (result == ERROR_IO_PENDING) {
            result = GetOverlappedResult(pipe, &record->writeOverlapped, (LPDWORD)count, TRUE)
                         ? ERROR_SUCCESS
                         : GetLastError();
        }
    }
done:
    HandleUnpin(handle);
    return result;
}

/* Ends the I/O still pending on the pipe and lets it finish, so that no
 * operation on another thread waits on an event or a pipe that the close
 * is about to close. Windows leaves the status of an operation that failed
 * at once at pending, so only what CancelIoEx finds is waited for. */
static void
IPCPipeEndPendingIo(HANDLE pipe, OVERLAPPED *overlapped)
{
    DWORD count;
    if (IPCPipeField(&overlapped->hEvent) != NULL && !HasOverlappedIoCompleted(overlapped) &&
        (CancelIoEx(pipe, overlapped) || GetLastError() != ERROR_NOT_FOUND)) {
        GetOverlappedResult(pipe, overlapped, &count, TRUE);
    }
}

/* The two closes: the pending I/O ends first, then the server's instance is
 * disconnected, then the pipe and the events are closed. A client record
 * never made a connect event, so there is no connect to end. */
static void
IPCPipeClose(IPCHandle handle, BOOL isServer)
{
    IPCPipeConnection *record = (IPCPipeConnection *)HandlePin(handle);
    HANDLE pipe;

    if (record == NULL) {
        return;
    }
    IPCPipeSetConnected(record, 0);
    pipe = IPCPipeField(&record->pipe);
    if (pipe != NULL) {
        IPCPipeEndPendingIo(pipe, &record->connectOverlapped);
        IPCPipeEndPendingIo(pipe, &record->readOverlapped);
        IPCPipeEndPendingIo(pipe, &record->writeOverlapped);
        if (isServer) {
            DisconnectNamedPipe(pipe);
        }
        IPCPipeCloseField(&record->pipe);
    }
    IPCPipeCloseField(&record->connectOverlapped.hEvent);
    IPCPipeCloseField(&record->readOverlapped.hEvent);
    IPCPipeCloseField(&record->writeOverlapped.hEvent);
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
