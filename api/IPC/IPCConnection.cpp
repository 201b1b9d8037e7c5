/*
 * Connection front end: the process-wide settings, the transports' dispatch
 * tables, the choice of transport, and the six exported connection
 * functions (open with the client retry loop, wait, read, write, closes).
 */
#include "IPCInternal.h"

#define IPC_SETTINGS_SECTION "IPC"
#define IPC_DEFAULT_HEART_BEAT 1
#define IPC_DEFAULT_PIPE_TO_SOCKET 0
#define IPC_DEFAULT_EVENT_LOGGING 0
#define IPC_DEFAULT_SEND_TIMEOUT 500
#define IPC_DEFAULT_SHUTDOWN_TIMEOUT 1000
#define IPC_PIPE_TO_SOCKET_MASK 0xFFu /* only the low 8 bits of PipeToSocket count */

#define IPC_CLIENT_ATTEMPTS 3      /* a client open makes at least this many attempts */
#define IPC_CLIENT_RETRY_PAUSE 100 /* ms between two attempts */
#define IPC_RECORD_KIND 1          /* what HandleCreate is told besides the size */
#define IPC_RECORD_OPTIONS 0

#define IPC_TRANSPORT_BITS (IPC_PIPE | IPC_MEMORY | IPC_SOCKET)

std::atomic<int32_t> ipcHeartBeat{IPC_DEFAULT_HEART_BEAT};
std::atomic<uint32_t> ipcSocketSendTimeout{IPC_DEFAULT_SEND_TIMEOUT};
std::atomic<uint32_t> ipcSocketShutdownTimeout{IPC_DEFAULT_SHUTDOWN_TIMEOUT};
std::atomic<uint32_t> ipcMemorySpin{IPC_DEFAULT_MEMORY_SPIN};

/* ---- Dispatch tables ---- */

/* What the front end calls in one transport, with one shape for all three. */
struct IPCTransport {
    uint32_t recordSize;
    uint32_t flag;         /* the transport's open flag */
    BOOL readWritesCount;  /* the read writes through count unconditionally */
    BOOL writeWritesCount; /* the write does */
    DWORD (*openClient)(const char *serverName, const char *serviceName, IPCHandle handle);
    DWORD (*openServer)(const char *serverName, const char *serviceName, IPCHandle handle);
    DWORD (*waitForClient)(IPCHandle handle);
    DWORD (*read)(IPCHandle handle, void *buffer, uint32_t size, uint32_t *count);
    DWORD (*write)(IPCHandle handle, const void *data, uint32_t size, uint32_t *count);
    void (*closeClient)(IPCHandle handle);
    void (*closeServer)(IPCHandle handle);
};

static DWORD
IPCPipeOpenServerShaped(const char *serverName, const char *serviceName, IPCHandle handle)
{
    (void)serverName; /* a pipe server is always on this machine */
    return IPCPipeOpenServer(serviceName, handle);
}

static DWORD
IPCMemOpenClientShaped(const char *serverName, const char *serviceName, IPCHandle handle)
{
    (void)serverName; /* shared memory is on this machine */
    return IPCMemOpen(serviceName, handle, FALSE);
}

static DWORD
IPCMemOpenServerShaped(const char *serverName, const char *serviceName, IPCHandle handle)
{
    (void)serverName;
    return IPCMemOpen(serviceName, handle, TRUE);
}

static DWORD
IPCMemWriteShaped(IPCHandle handle, const void *data, uint32_t size, uint32_t *count)
{
    return IPCMemSend(handle, data, size, IPC_MSG_DATA, count);
}

static void
IPCMemCloseShaped(IPCHandle handle)
{
    IPCMemClose(handle);
}

static DWORD
IPCSocketOpenServerShaped(const char *serverName, const char *serviceName, IPCHandle handle)
{
    return IPCOpenServerSocket(serverName, handle, serviceName);
}

static const IPCTransport ipcPipeTransport = {
    sizeof(IPCPipeConnection),
    IPC_PIPE,
    TRUE,
    TRUE,
    IPCPipeOpenClient,
    IPCPipeOpenServerShaped,
    IPCPipeWaitForClient,
    IPCPipeRead,
    IPCPipeWrite,
    IPCPipeCloseClient,
    IPCPipeCloseServer,
};

static const IPCTransport ipcMemTransport = {
    sizeof(IPCMemConnection),
    IPC_MEMORY,
    TRUE,
    FALSE,
    IPCMemOpenClientShaped,
    IPCMemOpenServerShaped,
    IPCMemWaitForClient,
    IPCMemRead,
    IPCMemWriteShaped,
    IPCMemCloseShaped,
    IPCMemCloseShaped,
};

static const IPCTransport ipcSocketTransport = {
    sizeof(IPCSocketConnection),
    IPC_SOCKET,
    FALSE,
    FALSE,
    IPCOpenClientSocket,
    IPCSocketOpenServerShaped,
    IPCAcceptClientSocket,
    IPCSocketRead,
    IPCSocketWrite,
    IPCCloseClientSocket,
    IPCCloseServerSocket,
};

/* The transport that the flags name: pipe over socket over memory. */
static const IPCTransport *
IPCTransportOf(uint32_t flags)
{
    if (flags & IPC_PIPE) {
        return &ipcPipeTransport;
    }
    if (flags & IPC_SOCKET) {
        return &ipcSocketTransport;
    }
    return &ipcMemTransport;
}

/* ---- Opening ---- */

/* A server name is an address when inet_addr takes it for one other than
 * 0.0.0.0 and 255.255.255.255 (which is also its failure value). */
static BOOL
IPCIsAddress(const char *serverName)
{
    unsigned long address;
    if (serverName == NULL) {
        return FALSE;
    }
    address = inet_addr(serverName);
    return address != INADDR_NONE && address != 0;
}

/* Adds the transport that the server name chooses when the caller named
 * none, then turns a pipe into a socket for an address or PipeToSocket. */
static uint32_t
IPCCompleteFlags(uint32_t flags, const char *serverName, uint32_t pipeToSocket)
{
    BOOL isAddress = IPCIsAddress(serverName);
    if ((flags & IPC_TRANSPORT_BITS) == 0) {
        if (serverName != NULL && serverName[0] == '\0') {
            flags |= IPC_MEMORY;
        } else if (isAddress) {
            flags |= IPC_SOCKET;
        } else {
            flags |= IPC_PIPE;
        }
    }
    if ((flags & IPC_PIPE) && (isAddress || pipeToSocket != 0)) {
        flags = (flags & ~IPC_PIPE) | IPC_SOCKET;
    }
    return flags;
}

/* Tries the client open at least IPC_CLIENT_ATTEMPTS times, 100 ms apart,
 * and until the time-out has passed after a failed attempt; the record is
 * closed after each failure and reused by the next attempt. */
static DWORD
IPCOpenClientWithRetry(const IPCTransport *transport, const char *serverName,
                       const char *serviceName, uint32_t timeout, IPCHandle handle)
{
    DWORD start = GetTickCount();
    int attempts = IPC_CLIENT_ATTEMPTS;
    DWORD code;
    for (;;) {
        code = transport->openClient(serverName, serviceName, handle);
        if (code == ERROR_SUCCESS) {
            break;
        }
        transport->closeClient(handle);
        attempts--;
        if (attempts <= 0 && (DWORD)(GetTickCount() - start) > timeout) {
            break;
        }
        Sleep(IPC_CLIENT_RETRY_PAUSE);
    }
    return code;
}

IPCHandle TX_IPC_CALL
IPCOpen(const char *serverName, const char *serviceName, unsigned int flags, unsigned int timeout,
        int reserved)
{
    const IPCTransport *transport;
    uint32_t pipeToSocket;
    int32_t eventLogging;
    int32_t memorySpin;
    uint32_t sendTimeout;
    uint32_t roles;
    uint32_t *record;
    IPCHandle handle = 0;
    DWORD code;

    ipcHeartBeat.store(
        TorvexIniReadValueAsInt(IPC_SETTINGS_SECTION, "HeartBeat", IPC_DEFAULT_HEART_BEAT),
        std::memory_order_relaxed);
    pipeToSocket = (uint32_t)TorvexIniReadValueAsInt(IPC_SETTINGS_SECTION, "PipeToSocket",
                                                     IPC_DEFAULT_PIPE_TO_SOCKET) &
                   IPC_PIPE_TO_SOCKET_MASK;
    eventLogging =
        TorvexIniReadValueAsInt(IPC_SETTINGS_SECTION, "EventLogging", IPC_DEFAULT_EVENT_LOGGING);
    sendTimeout = (uint32_t)TorvexIniReadValueAsInt(IPC_SETTINGS_SECTION, "SocketSendTimeout",
                                                    IPC_DEFAULT_SEND_TIMEOUT);
    ipcSocketSendTimeout.store(sendTimeout != 0 ? sendTimeout : INFINITE,
                               std::memory_order_relaxed);
    ipcSocketShutdownTimeout.store((uint32_t)TorvexIniReadValueAsInt(IPC_SETTINGS_SECTION,
                                                                     "SocketShutdownTimeout",
                                                                     IPC_DEFAULT_SHUTDOWN_TIMEOUT),
                                   std::memory_order_relaxed);
    memorySpin =
        TorvexIniReadValueAsInt(IPC_SETTINGS_SECTION, "MemorySpin", IPC_DEFAULT_MEMORY_SPIN);
    ipcMemorySpin.store(memorySpin < 0                     ? 0u
                        : memorySpin > IPC_MEMORY_SPIN_MAX ? (uint32_t)IPC_MEMORY_SPIN_MAX
                                                           : (uint32_t)memorySpin,
                        std::memory_order_relaxed);
    IPCEventLogTracing(eventLogging);

    flags = IPCCompleteFlags(flags, serverName, pipeToSocket);
    roles = flags & (IPC_CLIENT | IPC_SERVER);
    if ((roles != IPC_CLIENT && roles != IPC_SERVER) || reserved != 0 || serviceName == NULL) {
        code = ERROR_INVALID_PARAMETER;
        goto done;
    }
    transport = IPCTransportOf(flags);
    handle = HandleCreate(transport->recordSize, IPC_RECORD_KIND, IPC_RECORD_OPTIONS);
    if (handle == 0) {
        code = ERROR_NOT_ENOUGH_MEMORY;
        goto done;
    }
    record = (uint32_t *)HandlePin(handle);
    if (record == NULL) {
        /* A new handle pins unless memory for this thread's pin runs out. */
        HandleUnpin(handle);
        handle = 0;
        code = ERROR_NOT_ENOUGH_MEMORY;
        goto done;
    }
    *record = flags;
    if (roles == IPC_CLIENT) {
        if (transport == &ipcMemTransport) {
            IPCMemSetOpenTimeout(handle, GetTickCount(), timeout);
        }
        code = IPCOpenClientWithRetry(transport, serverName, serviceName, timeout, handle);
    } else {
        code = transport->openServer(serverName, serviceName, handle);
        if (code != ERROR_SUCCESS) {
            transport->closeServer(handle);
        }
    }
    HandleUnpin(handle);
    if (code != ERROR_SUCCESS) {
        HandleUnpin(handle); /* the creator's reference: the record goes */
        handle = 0;
    }
done:
    SetLastError(code);
    return handle;
}

/* ---- Operations on an open connection ---- */

/* Checks a call's arguments and pins its handle; returns the record's
 * flags, or sets ERROR_INVALID_PARAMETER and returns FALSE (nothing is
 * pinned then). */
static BOOL
IPCEnterCall(IPCHandle handle, BOOL argumentsValid, uint32_t *flags)
{
    const uint32_t *record;
    if (handle == 0 || !argumentsValid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    record = (const uint32_t *)HandlePin(handle);
    if (record == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *flags = *record;
    return TRUE;
}

/* Releases the call's pin and reports the transport's code; the last error
 * is set only on failure. */
static int
IPCLeaveCall(IPCHandle handle, DWORD code)
{
    HandleUnpin(handle);
    if (code != ERROR_SUCCESS) {
        SetLastError(code);
        return FALSE;
    }
    return TRUE;
}

int TX_IPC_CALL
IPCWaitForClientConnection(IPCHandle handle)
{
    uint32_t flags;
    DWORD code = ERROR_SUCCESS;
    if (!IPCEnterCall(handle, TRUE, &flags)) {
        return FALSE;
    }
    if ((flags & IPC_CLIENT) == 0) {
        code = IPCTransportOf(flags)->waitForClient(handle);
    }
    return IPCLeaveCall(handle, code);
}

int TX_IPC_CALL
IPCRead(IPCHandle handle, void *buffer, unsigned int size, unsigned int *count, int reserved)
{
    const IPCTransport *transport;
    uint32_t flags;
    DWORD code;
    if (!IPCEnterCall(handle, reserved == 0 && (buffer != NULL || size == 0), &flags)) {
        return FALSE;
    }
    transport = IPCTransportOf(flags);
    if (count == NULL && transport->readWritesCount) {
        code = ERROR_INVALID_PARAMETER;
    } else {
        code = transport->read(handle, buffer, size, count);
    }
    return IPCLeaveCall(handle, code);
}

int TX_IPC_CALL
IPCWrite(IPCHandle handle, const void *data, unsigned int size, unsigned int *count, int reserved)
{
    const IPCTransport *transport;
    uint32_t flags;
    DWORD code;
    if (!IPCEnterCall(handle, reserved == 0 && (data != NULL || size == 0), &flags)) {
        return FALSE;
    }
    transport = IPCTransportOf(flags);
    if (count == NULL && transport->writeWritesCount) {
        code = ERROR_INVALID_PARAMETER;
    } else {
        code = transport->write(handle, data, size, count);
    }
    return IPCLeaveCall(handle, code);
}

int TX_IPC_CALL
IPCClose(IPCHandle handle)
{
    const IPCTransport *transport;
    const uint32_t *record;
    DWORD callersError;
    if (handle == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    record = (const uint32_t *)HandlePin(handle);
    if (record == NULL) {
        return TRUE; /* never issued, or closed already */
    }
    /* A close does not set the last error: the system calls of the
     * transport's close (the ending of pending I/O among them) would leave
     * theirs, and a caller that closes after a failed call reads that
     * call's code afterwards. */
    callersError = GetLastError();
    transport = IPCTransportOf(*record);
    if (*record & IPC_SERVER) {
        transport->closeServer(handle);
    } else {
        transport->closeClient(handle);
    }
    HandleUnpin(handle);
    HandleUnpin(handle); /* the creator's reference: the handle no longer pins */
    SetLastError(callersError);
    return TRUE;
}

int TX_IPC_CALL
IPCServerClose(IPCHandle handle)
{
    IPCSocketConnection *record;
    if (handle != 0) {
        record = (IPCSocketConnection *)HandlePin(handle);
        if (record != NULL) {
            /* Only a socket server's record has a listener; others leave it 0. */
            if (IPCTransportOf(record->flags) == &ipcSocketTransport && record->listener != NULL) {
                IPCSocketRequestListenerClose(record);
            }
            HandleUnpin(handle);
        }
    }
    return IPCClose(handle);
}
