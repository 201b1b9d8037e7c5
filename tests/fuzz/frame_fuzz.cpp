/*
 * Fuzz target of the socket reader: the input is the byte stream a peer
 * sends on a connection. Each input gets a fresh loopback TCP connection
 * (the listening socket is made once); the peer sends the bytes and shuts
 * its sending side, and this end reads frames from the stream, with a small
 * and a large buffer in turn, until a read fails. The input's size chooses
 * the small buffer and whether this end is a server or a client connection.
 *
 * The reader must not write past the buffer it is given, must not hang, and
 * must end with an error once the stream has ended or broken.
 */
#include "IPCInternal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FRAME_INPUT_LIMIT (128u * 1024u) /* more stays unsent: the socket buffers hold this */
#define FRAME_LARGE_BUFFER (FRAME_INPUT_LIMIT + 16u)
#define FRAME_READ_LIMIT (FRAME_INPUT_LIMIT / 2u) /* reads of one input; each takes a header */

static const uint32_t smallSizes[4] = {0, 1, 12, 100};

struct FrameWorld {
    SOCKET listener;
    struct sockaddr_in address;
    IPCHandle handle;
    IPCSocketConnection *record;
    uint8_t *large;
};

static FrameWorld world;

static void
Fail(const char *what)
{
    fprintf(stderr, "frame_fuzz: %s (WinSock error %d)\n", what, WSAGetLastError());
    abort();
}

static void
BuildWorld(void)
{
    int length = (int)sizeof world.address;

    world.listener = socket(AF_INET, SOCK_STREAM, 0);
    if (world.listener == INVALID_SOCKET) {
        Fail("socket failed");
    }
    memset(&world.address, 0, sizeof world.address);
    world.address.sin_family = AF_INET;
    world.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    world.address.sin_port = 0;
    if (bind(world.listener, (struct sockaddr *)&world.address, sizeof world.address) != 0 ||
        listen(world.listener, 4) != 0 ||
        getsockname(world.listener, (struct sockaddr *)&world.address, &length) != 0) {
        Fail("cannot listen on 127.0.0.1");
    }
    world.handle = HandleCreate(sizeof(IPCSocketConnection), 1, 0);
    if (world.handle == 0) {
        Fail("HandleCreate failed");
    }
    /* Held for the process's life, so the record outlives every input. */
    world.record = (IPCSocketConnection *)HandlePin(world.handle);
    if (world.record == NULL) {
        Fail("HandlePin failed");
    }
    world.record->socket = INVALID_SOCKET;
    world.large = (uint8_t *)malloc(FRAME_LARGE_BUFFER);
    if (world.large == NULL) {
        Fail("out of memory");
    }
}

/* A connected pair: the peer's end, and this end as an open leaves it in
 * the record (non-blocking, events made, connected). */
static SOCKET
Connect(uint32_t flags)
{
    IPCSocketConnection *record = world.record;
    SOCKET peer = socket(AF_INET, SOCK_STREAM, 0);
    SOCKET mine;
    u_long nonBlocking = 1;

    if (peer == INVALID_SOCKET ||
        connect(peer, (struct sockaddr *)&world.address, sizeof world.address) != 0) {
        Fail("connect to the listener failed");
    }
    mine = accept(world.listener, NULL, NULL);
    if (mine == INVALID_SOCKET || ioctlsocket(mine, FIONBIO, &nonBlocking) != 0) {
        Fail("accept failed");
    }
    if (record->recvOverlapped.hEvent == NULL) {
        record->recvOverlapped.hEvent = WSACreateEvent();
    }
    if (record->sendOverlapped.hEvent == NULL) {
        record->sendOverlapped.hEvent = WSACreateEvent();
    }
    if (record->recvOverlapped.hEvent == WSA_INVALID_EVENT ||
        record->sendOverlapped.hEvent == WSA_INVALID_EVENT) {
        Fail("WSACreateEvent failed");
    }
    record->flags = flags | IPC_SOCKET;
    record->socket = mine;
    record->socketState = 0;
    record->framePending = 0;
    record->pendingLength = 0;
    record->sendPending = 0;
    record->recvPending = 0;
    record->connected = 1;
    return peer;
}

static void
SendAll(SOCKET peer, const uint8_t *data, size_t size)
{
    size_t done = 0;
    int sent;

    while (done < size) {
        sent = send(peer, (const char *)data + done, (int)(size - done), 0);
        if (sent <= 0) {
            Fail("send to this end failed");
        }
        done += (size_t)sent;
    }
}

/* One read into a buffer of exactly size bytes (the large one has room for
 * any frame an input can hold); the count must agree with the result. */
static DWORD
ReadOnce(uint32_t size)
{
    uint8_t *buffer = size == FRAME_LARGE_BUFFER ? world.large : (uint8_t *)malloc(size ? size : 1);
    uint32_t count = 0xFFFFFFFFu;
    DWORD result;

    if (buffer == NULL) {
        Fail("out of memory");
    }
    result = IPCSocketRead(world.handle, size != 0 ? buffer : NULL, size, &count);
    if (result == ERROR_SUCCESS && count > size) {
        Fail("a read reported more bytes than its buffer holds");
    }
    if (result == ERROR_BUFFER_OVERFLOW && count <= size) {
        Fail("a read refused a frame that fits its buffer");
    }
    if (buffer != world.large) {
        free(buffer);
    }
    return result;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint32_t small = smallSizes[size % 4];
    uint32_t flags = (size / 4) % 2 ? IPC_CLIENT : IPC_SERVER;
    uint32_t reads = 0;
    BOOL tooLong = FALSE;
    SOCKET peer;
    DWORD result;

    if (world.record == NULL) {
        BuildWorld();
    }
    if (size > FRAME_INPUT_LIMIT) {
        size = FRAME_INPUT_LIMIT;
    }
    peer = Connect(flags);
    SendAll(peer, data, size);
    if (shutdown(peer, SD_SEND) != 0) {
        Fail("shutdown of the peer's sending side failed");
    }
    for (;;) {
        if (++reads > FRAME_READ_LIMIT) {
            Fail("the reads of one input did not come to an end");
        }
        result = ReadOnce(small);
        if (result == ERROR_BUFFER_OVERFLOW) {
            result = ReadOnce(FRAME_LARGE_BUFFER);
            /* Longer than any input: it waits in the stream for good. */
            tooLong = result == ERROR_BUFFER_OVERFLOW;
        }
        if (result != ERROR_SUCCESS) {
            break;
        }
    }
    if (!tooLong) {
        /* The stream ended or broke: this end is down and stays so. */
        if (__atomic_load_n(&world.record->connected, __ATOMIC_SEQ_CST) != 0) {
            Fail("the connection is still up after its stream ended");
        }
        result = ReadOnce(FRAME_LARGE_BUFFER);
        if (result == ERROR_SUCCESS || result == ERROR_BUFFER_OVERFLOW) {
            Fail("a read after the stream ended did not fail");
        }
    }
    if (world.record->socket != INVALID_SOCKET) {
        closesocket(world.record->socket);
        world.record->socket = INVALID_SOCKET;
    }
    closesocket(peer);
    return 0;
}
