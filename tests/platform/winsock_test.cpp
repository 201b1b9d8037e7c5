/*
 * The WinSock subset: start-up, errors, inet_addr, gethostbyname, select
 * and accept, overlapped send and receive with events, closes racing
 * blocked operations. Runs against our POSIX layer natively and against
 * Windows under Wine; loopback only, ephemeral ports.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "txtest.h"

#ifndef _WIN32
/* The layer's errno table, exported for this test. */
extern "C" int w32posix_wsa_error_from_errno(int err);
#include <errno.h>
#endif

namespace {

// In host order. Code that needs the network form applies htonl() itself, as loopback() does.
const u_long loopback_address = 0x7f000001;

// Port 0 leaves the choice of an ephemeral port to bind(); port_of() then tells which one it was.
// The clearing also covers the padding of sockaddr_in, which no later line fills.
sockaddr_in
loopback(u_short port)
{
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(loopback_address);
    address.sin_port = htons(port);
    return address;
}

// Returns the port in host order, ready for loopback() or for a peer's argument. A failure gives
// 0, which no bound socket has as its port.
u_short
port_of(SOCKET s)
{
    sockaddr_in address;
    int length = sizeof(address);
    if (getsockname(s, (sockaddr *)&address, &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

/* A listening socket on 127.0.0.1 and an ephemeral port. */
SOCKET
make_listener(int backlog = 4)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = loopback(0);
    if (s == INVALID_SOCKET) {
        return s;
    }
    // listen() runs only after bind() has succeeded. When either fails the socket is closed here,
    // so a caller owns a listening socket or gets INVALID_SOCKET and has nothing to clean up.
    if (bind(s, (sockaddr *)&address, sizeof(address)) != 0 || listen(s, backlog) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

/* A connected pair through a listener of its own. */
struct Pair {
    // All three start as INVALID_SOCKET so that the destructor skips whatever the constructor did
    // not reach.
    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;

    // One thread can make both ends with blocking calls, because the listener's backlog completes
    // the connect() before accept() is called. Any failure returns early and leaves server
    // invalid, which ok() reports; a test has to check that before it uses the pair.
    Pair()
    {
        listener = make_listener();
        if (listener == INVALID_SOCKET) {
            return;
        }
        sockaddr_in address = loopback(port_of(listener));
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(client, (sockaddr *)&address, sizeof(address)) != 0) {
            return;
        }
        server = accept(listener, NULL, NULL);
    }
    ~Pair()
    {
        // Goes through pointers to the members, so it sees the value that close() has put there
        // and does not close an end twice.
        for (SOCKET *s : {&listener, &client, &server}) {
            if (*s != INVALID_SOCKET) {
                closesocket(*s);
            }
        }
    }
    bool ok() const
    {
        // server is the last member to be filled, so a valid one means that the listener and the
        // client succeeded as well.
        return server != INVALID_SOCKET;
    }
    /* Closes one end here, so that the destructor leaves it alone. */
    int close(SOCKET *s)
    {
        // s has to point to a member of this pair, since the reset below is what the destructor
        // looks at. A test that wants to go on using the stale handle must copy it before this
        // call.
        int result = closesocket(*s);
        *s = INVALID_SOCKET;
        return result;
    }
};

/* Every test holds WinSock started, as a host would. */
class WinSock : public ::testing::Test {
  protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    // Runs after the locals of the test body are gone, so the destructors of Pair and Overlapped
    // still find WinSock started. The cleanup pairs with the one start in SetUp().
    void TearDown() override
    {
        EXPECT_EQ(WSACleanup(), 0);
    }
};

/* An overlapped block with a fresh WinSock event. */
struct Overlapped {
    // One block serves one operation at a time. It may be used again once the previous operation
    // has ended; the start functions reset its event but do not clear the rest.
    WSAOVERLAPPED block;
    Overlapped()
    {
        memset(&block, 0, sizeof(block));
        block.hEvent = WSACreateEvent();
    }
    ~Overlapped()
    {
        // No operation may still be pending on the block here, since its completion writes to the
        // block and sets this event.
        WSACloseEvent(block.hEvent);
    }
};

/* Starts an overlapped receive; 0 when it completed at once, else the
 * WinSock error (WSA_IO_PENDING while it runs). */
int
start_recv(SOCKET s, Overlapped *ov, char *buffer, ULONG length, DWORD *count)
{
    WSABUF wsabuf = {length, buffer};
    DWORD flags = 0;
    // Has to come before the receive: one that completes at once sets the event, and a reset
    // afterwards would wipe that out and leave a later wait to run into its limit.
    WSAResetEvent(ov->block.hEvent);
    if (WSARecv(s, &wsabuf, 1, count, &flags, &ov->block, NULL) == 0) {
        return 0;
    }
    // Read straight after the failed call, before another call on this thread can replace the
    // value.
    return WSAGetLastError();
}

// Gives the same results as start_recv(): 0, WSA_IO_PENDING or another error. While the send is
// pending, the data and the block must both stay alive and unchanged.
int
start_send(SOCKET s, Overlapped *ov, const char *data, ULONG length, DWORD *count)
{
    // WSABUF has a non-const pointer for both directions; a send just reads through it, so the
    // cast does no harm to constant data.
    WSABUF wsabuf = {length, (CHAR *)data};
    WSAResetEvent(ov->block.hEvent);
    if (WSASend(s, &wsabuf, 1, count, 0, &ov->block, NULL) == 0) {
        return 0;
    }
    return WSAGetLastError();
}

/* Waits for an operation and returns its byte count (-1 on failure). */
long
finish(SOCKET s, Overlapped *ov, unsigned ms = 10000)
{
    DWORD count = 0, flags = 0;
    // A timeout and a failed wait both give -1. After a timeout the operation may still be
    // running, so the caller must not drop the block or the buffer on that result alone.
    if (WSAWaitForMultipleEvents(1, &ov->block.hEvent, FALSE, txtest::scaled_ms(ms), FALSE) !=
        WSA_WAIT_EVENT_0) {
        return -1;
    }
    // Asks without waiting, since the event has already been seen set. An event set by hand while
    // the operation is pending would make this call fail and give -1. A result of 0 is no failure:
    // it is the end of the stream on a receive.
    if (!WSAGetOverlappedResult(s, &ov->block, &count, FALSE, &flags)) {
        return -1;
    }
    return (long)count;
}

/* True once s has something to read, within 5 s. */
bool
readable_soon(SOCKET s)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait = {5, 0};
    // WinSock ignores the first argument. Comparing with 1 rules out both a timeout (0) and an
    // error (-1). The end of the stream counts as readable too, so true does not promise any
    // bytes.
    return select(0, &set, NULL, NULL, &wait) == 1;
}

} // namespace

/* ---- Start-up and errors ---- */

TEST(WinSockStartup, OffersVersionsUpToTwoTwoAndCountsStarts)
{
    // MAKEWORD takes the major version first. A request gets the highest supported version that is
    // not above it: 3.3 and 2.5 both give 2.2, and 1.5 gives 1.1. 0.2 lies below all of them and
    // is refused.
    struct Case {
        WORD requested;
        int result;
        WORD version;
    } cases[] = {
        {MAKEWORD(2, 2), 0, MAKEWORD(2, 2)},     {MAKEWORD(3, 3), 0, MAKEWORD(2, 2)},
        {MAKEWORD(2, 5), 0, MAKEWORD(2, 2)},     {MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
        {MAKEWORD(1, 5), 0, MAKEWORD(1, 1)},     {MAKEWORD(2, 0), 0, MAKEWORD(2, 0)},
        {MAKEWORD(0, 2), WSAVERNOTSUPPORTED, 0},
    };
    WSADATA outer;
    // This start is kept apart from those that are counted below, so that WinSock is still running
    // after the last cleanup in the loop.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &outer), 0);
    int started = 0;
    for (const Case &c : cases) {
        WSADATA data;
        memset(&data, 0, sizeof(data));
        int result = WSAStartup(c.requested, &data);
        EXPECT_WIN_CODE(result, c.result) << "version 0x" << std::hex << c.requested;
        // A refused start takes no reference and must not be cleaned up. Six of the seven cases
        // succeed, so started ends at 6.
        if (result == 0) {
            started++;
            EXPECT_EQ(data.wVersion, c.version) << "version 0x" << std::hex << c.requested;
            // The high version tells what the library could offer, so it stays 2.2 even where the
            // negotiated version is 1.1.
            EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
        }
    }
    // A failed start again, so it is not added to started.
    EXPECT_WIN_CODE(WSAStartup(MAKEWORD(2, 2), NULL), WSAEFAULT);
    /* Each start needs its own cleanup; sockets work until the last. */
    for (int i = 0; i < started; i++) {
        // With the outer start there are seven references when the loop begins and one when it
        // ends, so a socket must still open after each of these cleanups.
        EXPECT_EQ(WSACleanup(), 0);
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        closesocket(s);
    }
    // Gives back the outer start, the last reference.
    EXPECT_EQ(WSACleanup(), 0);
}

// Checks both directions, because two separate stores behind the two pairs of functions would pass
// in neither.
TEST_F(WinSock, LastErrorIsTheThreadsLastError)
{
    WSASetLastError(WSAECONNRESET);
    EXPECT_EQ(GetLastError(), (DWORD)WSAECONNRESET);
    SetLastError(WSAENOTSOCK);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

#ifndef _WIN32
TEST(WinSockErrors, MapsErrnoToWinSockCodes)
{
    // Several errno values share one code. EBADF joins ENOTSOCK because a closed descriptor is
    // simply no socket to WinSock, and EPIPE becomes a reset because WinSock has no broken-pipe
    // error. EWOULDBLOCK and EAGAIN are both listed since POSIX allows them to differ.
    const struct {
        int err;
        int code;
    } cases[] = {
        {ECONNRESET, WSAECONNRESET},
        {EBADF, WSAENOTSOCK},
        {ENOTSOCK, WSAENOTSOCK},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EAGAIN, WSAEWOULDBLOCK},
        {ECONNREFUSED, WSAECONNREFUSED},
        {EADDRINUSE, WSAEADDRINUSE},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {ENETDOWN, WSAENETDOWN},
        {ENETUNREACH, WSAENETUNREACH},
        {ECONNABORTED, WSAECONNABORTED},
        {ENOTCONN, WSAENOTCONN},
        {ETIMEDOUT, WSAETIMEDOUT},
        {EINVAL, WSAEINVAL},
        {EACCES, WSAEACCES},
        {EPERM, WSAEACCES},
        {EPIPE, WSAECONNRESET},
        {EISCONN, WSAEISCONN},
        {EALREADY, WSAEALREADY},
        {EINPROGRESS, WSAEINPROGRESS},
        {EMFILE, WSAEMFILE},
        {ENOBUFS, WSAENOBUFS},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {EAFNOSUPPORT, WSAEAFNOSUPPORT},
        {ENOPROTOOPT, WSAENOPROTOOPT},
        {EMSGSIZE, WSAEMSGSIZE},
        {EINTR, WSAEINTR},
        {EFAULT, WSAEFAULT},
    };
    for (const auto &c : cases) {
        EXPECT_WIN_CODE(w32posix_wsa_error_from_errno(c.err), c.code) << "errno " << c.err;
    }
}
#endif

TEST_F(WinSock, ReportsWinSockErrorsOfMisuse)
{
    // This socket is bound and listening throughout, while s below is never successfully bound.
    // The order of the checks relies on that: each failing call must leave its socket in the state
    // that the next one expects.
    SOCKET listener = make_listener();
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in taken = loopback(port_of(listener));
    BOOL on = TRUE;
    u_long mode = 1;
    fd_set set;
    // One millisecond, so that the select() without sockets would return soon even if it waited
    // instead of failing.
    timeval instant = {0, 1000};

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    // WinSock wants a bind first. Linux would pick a port by itself here and succeed, so the
    // difference has to be handled for the call to fail.
    EXPECT_EQ(listen(s, 1), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAEINVAL) << "listen before bind";
    EXPECT_EQ(shutdown(s, SD_SEND), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAENOTCONN) << "shutdown unconnected";
    EXPECT_EQ(bind(s, (sockaddr *)&taken, sizeof(taken)), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAEADDRINUSE) << "bind to a listener's port";
    // The option is set between two otherwise equal binds. It must not let s share the listener's
    // port, but it does change the error from WSAEADDRINUSE to WSAEACCES.
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, (const char *)&on, sizeof(on)), 0);
    EXPECT_EQ(bind(s, (sockaddr *)&taken, sizeof(taken)), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAEACCES) << "bind with SO_REUSEADDR to a listener's port";
    closesocket(s);

    // The address is the listener's own and in use as well, yet the expected error is the one for
    // a socket that is already bound.
    EXPECT_EQ(bind(listener, (sockaddr *)&taken, sizeof(taken)), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAEINVAL) << "bind twice";
    EXPECT_EQ(shutdown(listener, SD_SEND), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAENOTCONN) << "shutdown of a listener";
    // Without this the accept() below would block for good, since no client ever connects.
    EXPECT_EQ(ioctlsocket(listener, FIONBIO, &mode), 0);
    EXPECT_EQ(accept(listener, NULL, NULL), INVALID_SOCKET);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAEWOULDBLOCK) << "non-blocking accept";
    EXPECT_EQ(ioctlsocket(listener, 0x12345, &mode), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAEOPNOTSUPP) << "unknown ioctl";
    EXPECT_EQ(setsockopt(listener, SOL_SOCKET, 0x7777, (const char *)&on, sizeof(on)),
              SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAENOPROTOOPT) << "unknown option";
    EXPECT_EQ(setsockopt(listener, 0x4444, 1, (const char *)&on, sizeof(on)), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAEINVAL) << "unknown level";
    // Level, option and pointer are all valid, so the length of 0 is the one thing that can cause
    // the error.
    EXPECT_EQ(setsockopt(listener, SOL_SOCKET, SO_KEEPALIVE, (const char *)&on, 0), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAEFAULT) << "option of no bytes";
    FD_ZERO(&set);
    // POSIX takes a select() without descriptors as a plain sleep; WinSock refuses it.
    EXPECT_EQ(select(0, &set, &set, &set, &instant), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAEINVAL) << "select without sockets";
    EXPECT_EQ(WSAWaitForMultipleEvents(0, NULL, FALSE, 0, FALSE), WSA_WAIT_FAILED);
    EXPECT_WIN_CODE(WSAGetLastError(), WSA_INVALID_PARAMETER);

    // Each row has a single bad value beside valid ones, so the code shows which argument was
    // rejected.
    const struct {
        int af, type, protocol, code;
    } creations[] = {
        {99, SOCK_STREAM, 0, WSAEAFNOSUPPORT},
        {AF_INET, 99, 0, WSAESOCKTNOSUPPORT},
        {AF_INET, SOCK_STREAM, 99, WSAEPROTONOSUPPORT},
    };
    for (const auto &c : creations) {
        EXPECT_EQ(socket(c.af, c.type, c.protocol), INVALID_SOCKET);
        EXPECT_WIN_CODE(WSAGetLastError(), c.code) << c.af << " " << c.type << " " << c.protocol;
    }
    closesocket(listener);
}

TEST_F(WinSock, ConnectToAClosedPortIsRefused)
{
    SOCKET listener = make_listener();
    ASSERT_NE(listener, INVALID_SOCKET);
    // The port is read while the listener is open, as getsockname() fails after the close. Taking
    // the port of a listener that has just gone gives one on which nothing is listening.
    sockaddr_in address = loopback(port_of(listener));
    closesocket(listener);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(connect(s, (sockaddr *)&address, sizeof(address)), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(s);
}

TEST_F(WinSock, EveryCallOnAClosedSocketFailsWithNotSocket)
{
    Pair pair;
    ASSERT_TRUE(pair.ok());
    // Copied because pair.close() sets the member to INVALID_SOCKET, and the test needs the old
    // number. No new socket is created between the close and the calls, which could otherwise be
    // given the same number.
    SOCKET s = pair.client;
    ASSERT_EQ(pair.close(&pair.client), 0);
    char buffer[4] = {};
    WSABUF wsabuf = {sizeof(buffer), buffer};
    DWORD count = 0, flags = 0;
    Overlapped ov;
    sockaddr_in address = loopback(0);
    int length = sizeof(address);
    BOOL on = TRUE;
    u_long mode = 1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval instant = {0, 0};

    // Brings calls with different return types to one form: SOCKET_ERROR for a failure. accept()
    // returns a socket and WSAGetOverlappedResult() a BOOL, so their lambdas translate the result.
    struct Call {
        const char *name;
        std::function<int()> run;
    };
    const Call calls[] = {
        {"closesocket", [&] { return closesocket(s); }},
        {"send", [&] { return send(s, buffer, 1, 0); }},
        {"recv", [&] { return recv(s, buffer, 1, 0); }},
        {"WSASend", [&] { return WSASend(s, &wsabuf, 1, &count, 0, &ov.block, NULL); }},
        {"WSARecv", [&] { return WSARecv(s, &wsabuf, 1, &count, &flags, &ov.block, NULL); }},
        {"setsockopt",
         [&] { return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&on, sizeof(on)); }},
        {"ioctlsocket", [&] { return ioctlsocket(s, FIONBIO, &mode); }},
        {"bind", [&] { return bind(s, (sockaddr *)&address, sizeof(address)); }},
        {"listen", [&] { return listen(s, 1); }},
        {"accept", [&] { return accept(s, NULL, NULL) == INVALID_SOCKET ? SOCKET_ERROR : 0; }},
        {"connect", [&] { return connect(s, (sockaddr *)&address, sizeof(address)); }},
        {"shutdown", [&] { return shutdown(s, SD_SEND); }},
        {"getsockname", [&] { return getsockname(s, (sockaddr *)&address, &length); }},
        {"select", [&] { return select(0, &set, NULL, NULL, &instant); }},
        {"WSAGetOverlappedResult",
         [&] {
             return WSAGetOverlappedResult(s, &ov.block, &count, FALSE, &flags) ? 0 : SOCKET_ERROR;
         }},
    };
    for (const Call &call : calls) {
        // Cleared before each call; otherwise WSAENOTSOCK left by the previous entry would hide a
        // call that fails without setting an error.
        WSASetLastError(0);
        EXPECT_EQ(call.run(), SOCKET_ERROR) << call.name;
        EXPECT_WIN_CODE(WSAGetLastError(), WSAENOTSOCK) << call.name;
    }
}

/* ---- Names ---- */

TEST(WinSockNames, InetAddrTakesEveryWinSockForm)
{
    // The last part fills all the bytes that are left: "1.65536" is 1 followed by 0x010000, so
    // 1.1.0.0. A prefix of 0x means hexadecimal and a leading 0 octal, so "0400" is 256 and too
    // large for one byte. The limits follow the same way: 16777215 fits in three bytes, 16777216
    // does not.
    const struct {
        const char *text;
        uint32_t address; /* in host order: 0x7f000001 is 127.0.0.1 */
    } cases[] = {
        {"127.0.0.1", 0x7f000001},
        {"1.2.3.4", 0x01020304},
        {"127.1", 0x7f000001},
        {"127.0.1", 0x7f000001},
        {"1", 0x00000001},
        {"0x7f000001", 0x7f000001},
        {"017700000001", 0x7f000001},
        {"0X7F.1", 0x7f000001},
        {"0x7f.0x0.0x0.0x1", 0x7f000001},
        {"1.2.3.04", 0x01020304},
        {"1.0xffffff", 0x01ffffff},
        {"1.16777215", 0x01ffffff},
        {"1.65536", 0x01010000},
        {"1.2.0xffff", 0x0102ffff},
        {"0xFF.0xFF.0xFF.0xFE", 0xfffffffe},
        {"0x0000000000001", 0x00000001},
        {"000000000000000001", 0x00000001},
        {"0", 0},
        {"00", 0},
        {"0.0.0.0", 0},
        {"0 ", 0},
        {"0.0.0.0 ", 0},
        /* The address ends at white space; what follows does not count. */
        {"1.2.3.4 ", 0x01020304},
        {"1.2.3.4\t", 0x01020304},
        {"1.2.3.4\n", 0x01020304},
        {"1.2.3.4\r", 0x01020304},
        {"1.2.3.4 x", 0x01020304},
        {"1.2.3.4 5.6", 0x01020304},
        {"1 2", 0x00000001},
        {"1.2 .3", 0x01000002},
        {"1.2.3 ", 0x01020003},
        /* A single space is WinSock's one odd case: INADDR_ANY. */
        {" ", 0},
        /* Everything else is INADDR_NONE, the broadcast address included. */
        {"255.255.255.255", INADDR_NONE},
        {"255.255.255.255 ", INADDR_NONE},
        {"", INADDR_NONE},
        {"  ", INADDR_NONE},
        {"\t", INADDR_NONE},
        {"\n", INADDR_NONE},
        {" 1.2.3.4", INADDR_NONE},
        {" 1", INADDR_NONE},
        {"1.2.3.4x", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},
        {"1.2.3.4.", INADDR_NONE},
        {"1..2", INADDR_NONE},
        {"1.2.", INADDR_NONE},
        {".1.2", INADDR_NONE},
        {"1. 2", INADDR_NONE},
        {"256.0.0.1", INADDR_NONE},
        {"1.2.3.256", INADDR_NONE},
        {"0400.1.1.1", INADDR_NONE},
        {"1.16777216", INADDR_NONE},
        {"1.0x1000000", INADDR_NONE},
        {"1.2.65536", INADDR_NONE},
        {"1.2.0x10000", INADDR_NONE},
        {"4294967296", INADDR_NONE},
        {"0x100000000", INADDR_NONE},
        {"12345678901", INADDR_NONE},
        {"0xFFFFFFFFF", INADDR_NONE},
        {"0x", INADDR_NONE},
        {"0x.1", INADDR_NONE},
        {"1.0x", INADDR_NONE},
        {"0x1g", INADDR_NONE},
        {"00x1", INADDR_NONE},
        {"08", INADDR_NONE},
        {"09.1.1.1", INADDR_NONE},
        {"-1", INADDR_NONE},
        {"+1", INADDR_NONE},
        {"1.-2.3.4", INADDR_NONE},
        {"1e3", INADDR_NONE},
        {"abc", INADDR_NONE},
        {"x", INADDR_NONE},
        {"1.2.3.4\x01", INADDR_NONE},
        {"1.2.3.4\x80", INADDR_NONE},
        {"1.2.3.4\xa0", INADDR_NONE},
    };
    for (const auto &c : cases) {
        // INADDR_NONE has all bits set, so htonl() leaves it as it is and one comparison serves
        // both addresses and failures. The casts keep it to 32 bits whatever the width of u_long.
        EXPECT_EQ((uint32_t)inet_addr(c.text), (uint32_t)htonl(c.address))
            << "\"" << c.text << "\"";
    }
    EXPECT_EQ((uint32_t)inet_addr(NULL), (uint32_t)INADDR_NONE);
}

TEST_F(WinSock, GetHostByNameResolvesIpv4NamesPerThread)
{
    hostent *host = gethostbyname("localhost");
    ASSERT_NE(host, (hostent *)NULL);
    EXPECT_EQ(host->h_addrtype, AF_INET);
    EXPECT_EQ(host->h_length, 4);
    ASSERT_NE(host->h_addr_list[0], (char *)NULL);
    // Starts at zero and gets exactly the 4 bytes that h_length announces. memcpy() is used
    // because the list holds plain char pointers with no promise of alignment for u_long. The
    // bytes are in network order, hence the htonl() on the other side.
    u_long first = 0;
    memcpy(&first, host->h_addr_list[0], 4);
    EXPECT_EQ((uint32_t)first, (uint32_t)htonl(loopback_address));

    host = gethostbyname("");
    ASSERT_NE(host, (hostent *)NULL) << "this computer";
    EXPECT_NE(host->h_addr_list[0], (char *)NULL);

    // The top-level name "invalid" is reserved and does not exist, so the lookup has to fail.
    EXPECT_EQ(gethostbyname("no.such.host.invalid"), (hostent *)NULL);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAHOST_NOT_FOUND);

    /* Each thread's result stays its own while another resolves. */
    std::atomic<int> mismatches{0};
    // Each thread expects an address of its own, so a result buffer shared between the threads
    // would show up as the other's address. Failures are counted and checked after the joins. The
    // start and cleanup inside are balanced and leave the fixture's reference alone.
    auto resolver = [&](const char *name, uint32_t expected) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        for (int i = 0; i < 200; i++) {
            hostent *h = gethostbyname(name);
            uint32_t got = 0;
            // A failed lookup counts as a mismatch too and must be caught before the pointers are
            // followed.
            if (h == NULL || h->h_addr_list[0] == NULL) {
                mismatches++;
                continue;
            }
            memcpy(&got, h->h_addr_list[0], 4);
            if (got != htonl(expected)) {
                mismatches++;
            }
        }
        WSACleanup();
    };
    std::thread a(resolver, "127.0.0.2", 0x7f000002u);
    std::thread b(resolver, "127.0.0.3", 0x7f000003u);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

/* ---- select and accept ---- */

TEST(WinSockFdSet, HoldsEachSocketOnce)
{
    // WinSock's set is an array of handles with a count, not a bit mask. The macros do not look at
    // the sockets, so made-up numbers will do. Adding 8 twice and 12 once gives a count of 2, and
    // removing 8 leaves 1.
    fd_set set;
    FD_ZERO(&set);
    FD_SET((SOCKET)8, &set);
    FD_SET((SOCKET)8, &set);
    FD_SET((SOCKET)12, &set);
    EXPECT_EQ(set.fd_count, 2u);
    EXPECT_TRUE(FD_ISSET((SOCKET)12, &set));
    FD_CLR((SOCKET)8, &set);
    EXPECT_EQ(set.fd_count, 1u);
    EXPECT_FALSE(FD_ISSET((SOCKET)8, &set));
}

TEST_F(WinSock, SelectTimesOutOnAnIdleListenerAndEmptiesTheSet)
{
    SOCKET listener = make_listener();
    ASSERT_NE(listener, INVALID_SOCKET);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener, &set);
    timeval wait = {0, 200 * 1000};
    uint64_t start = txtest::now_ms();
    // One set stands in all three places, so after a timeout it must be empty whichever of them is
    // written back last.
    EXPECT_EQ(select(0, &set, &set, &set, &wait), 0);
    uint64_t elapsed = txtest::now_ms() - start;
    // The wait is 200 ms; 10 ms are allowed for the coarseness of the clocks. The upper bound is
    // wide so that a busy machine does not fail the test.
    EXPECT_GE(elapsed, 190u);
    EXPECT_LT(elapsed, txtest::scaled_ms(5000));
    EXPECT_EQ(set.fd_count, 0u);
    closesocket(listener);
}

TEST_F(WinSock, SelectReportsAConnectedSocketsReadinessPerSet)
{
    Pair pair;
    ASSERT_TRUE(pair.ok());
    fd_set r, w, e;
    timeval wait = {5, 0};
    FD_ZERO(&r);
    FD_SET(pair.server, &r);
    FD_ZERO(&w);
    FD_SET(pair.server, &w);
    FD_ZERO(&e);
    FD_SET(pair.server, &e);
    // The return value is the total over the three sets. An idle connection has room to send but
    // nothing to read and no exception, so the total is 0 + 1 + 0.
    EXPECT_EQ(select(0, &r, &w, &e, &wait), 1) << "idle: writable only";
    EXPECT_EQ(r.fd_count, 0u);
    EXPECT_EQ(w.fd_count, 1u);
    EXPECT_EQ(e.fd_count, 0u);
    ASSERT_EQ(send(pair.client, "x", 1, 0), 1);
    // The previous select() took the socket out of r, so it has to be put back before r is used
    // again.
    FD_ZERO(&r);
    FD_SET(pair.server, &r);
    EXPECT_EQ(select(0, &r, NULL, NULL, &wait), 1) << "data: readable";
    EXPECT_TRUE(FD_ISSET(pair.server, &r));
}

// The client side of the accept test, run in a process of its own. Its exit code tells how far it
// got: 2 for the set-up, 3 for the connect, 4 for the send, 5 for the receive, 6 for a wrong reply
// and 0 when all went well.
TXTEST_ROLE(winsock_client)
{
    WSADATA data;
    char reply[5];
    int got = 0;
    if (args.size() != 1 || WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 2;
    }
    sockaddr_in address = loopback((u_short)atoi(args[0].c_str()));
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(s, (sockaddr *)&address, sizeof(address)) != 0) {
        return 3;
    }
    if (send(s, "hello", 5, 0) != 5) {
        return 4;
    }
    // TCP may deliver the five bytes in pieces, so the loop collects them. 0 means that the peer
    // closed too early and is treated like an error. reply has no terminator, hence memcmp()
    // below.
    while (got < 5) {
        int n = recv(s, reply + got, 5 - got, 0);
        if (n <= 0) {
            return 5;
        }
        got += n;
    }
    closesocket(s);
    WSACleanup();
    return memcmp(reply, "world", 5) == 0 ? 0 : 6;
}

TEST_F(WinSock, SelectThenAcceptTakesAClientOfAnotherProcess)
{
    SOCKET listener = make_listener(1);
    ASSERT_NE(listener, INVALID_SOCKET);
    // The listener is already bound and listening, so the port in the argument is valid before the
    // peer starts.
    txtest::Peer peer("winsock_client", {std::to_string(port_of(listener))});
    ASSERT_TRUE(peer.started());
    /* The library's way: one set for reading, writing and exceptions. */
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener, &set);
    timeval wait = {(long)(txtest::scaled_ms(20000) / 1000), 0};
    // A connection waiting to be accepted makes a listener readable and nothing else, so the total
    // is 1 although the set is passed three times.
    ASSERT_EQ(select(0, &set, &set, &set, &wait), 1);
    EXPECT_TRUE(FD_ISSET(listener, &set));
    SOCKET server = accept(listener, NULL, NULL);
    ASSERT_NE(server, INVALID_SOCKET);
    char hello[6] = {};
    // MSG_WAITALL holds the call until all five bytes are there, so no loop is needed. The sixth
    // byte of the buffer stays 0 and ends the string for the comparison.
    EXPECT_EQ(recv(server, hello, 5, MSG_WAITALL), 5);
    EXPECT_STREQ(hello, "hello");
    EXPECT_EQ(send(server, "world", 5, 0), 5);
    // 0 means that the client also got "world" back. Both sockets stay open until it has finished.
    EXPECT_EQ(peer.wait_exit(), 0);
    closesocket(server);
    closesocket(listener);
}

TEST_F(WinSock, CloseOfAListenerEndsSelectAndAcceptOnOtherThreads)
{
    for (int round = 0; round < 10; round++) {
        for (bool use_select : {true, false}) {
            // Each run closes its listener, so each needs a new one.
            SOCKET listener = make_listener();
            ASSERT_NE(listener, INVALID_SOCKET);
            std::atomic<bool> waiting{false};
            int result = 0, error = 0;
            std::thread waiter([&] {
                fd_set set;
                FD_ZERO(&set);
                FD_SET(listener, &set);
                timeval wait = {(long)(txtest::scaled_ms(20000) / 1000), 0};
                // Set just before the blocking call, not within it. The close may therefore come
                // before the call or during it, and the checks below accept both; the rounds give
                // both a chance to happen.
                waiting = true;
                if (use_select) {
                    result = select(0, &set, &set, &set, &wait);
                } else {
                    result = accept(listener, NULL, NULL) == INVALID_SOCKET ? SOCKET_ERROR : 1;
                }
                // The last error belongs to the thread, so it has to be read here and handed over.
                // result and error need no lock, as the main thread reads them only after the
                // join.
                error = WSAGetLastError();
            });
            while (!waiting.load()) {
                std::this_thread::yield();
            }
            uint64_t start = txtest::now_ms();
            EXPECT_EQ(closesocket(listener), 0);
            waiter.join();
            // The limit lies below the 20 s that select() is given, so a select() that merely
            // timed out would fail here too.
            EXPECT_LT(txtest::now_ms() - start, txtest::scaled_ms(10000));
            if (use_select) {
                /* Blocked: the closed socket reads as ready. Not yet in
                 * select: the socket is already gone. */
                EXPECT_TRUE(result == 1 || (result == SOCKET_ERROR && error == WSAENOTSOCK))
                    << result << " " << txtest::win_error_name(error);
            } else {
                // Unlike select(), accept() has no successful outcome here: it is aborted when it
                // was already blocked, or finds no socket when it came too late.
                EXPECT_EQ(result, SOCKET_ERROR);
                EXPECT_TRUE(error == WSA_OPERATION_ABORTED || error == WSAENOTSOCK)
                    << txtest::win_error_name(error);
            }
        }
    }
}

/* ---- Overlapped I/O ---- */

TEST_F(WinSock, CreateEventGivesAManualResetEventNotSignalled)
{
    WSAEVENT event = WSACreateEvent();
    ASSERT_NE(event, WSA_INVALID_EVENT);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &event, FALSE, 0, FALSE), WSA_WAIT_TIMEOUT);
    EXPECT_WIN_OK(WSASetEvent(event));
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &event, FALSE, 0, FALSE), WSA_WAIT_EVENT_0);
    // The second wait is what shows the manual reset: an auto-reset event would have been cleared
    // by the first.
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &event, FALSE, 0, FALSE), WSA_WAIT_EVENT_0);
    EXPECT_WIN_OK(WSAResetEvent(event));
    // A WinSock event is an ordinary event handle, so the general wait function must take it as
    // well.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_WIN_OK(WSACloseEvent(event));
}

TEST_F(WinSock, OverlappedReceiveCompletesAtOnceOrWhenWaitedFor)
{
    Pair pair;
    ASSERT_TRUE(pair.ok());
    Overlapped ov;
    char buffer[64];
    DWORD count = 0, flags = 0;

    /* Nothing there yet: pending, incomplete, and a wait runs out. */
    EXPECT_WIN_CODE(start_recv(pair.server, &ov, buffer, sizeof(buffer), &count), WSA_IO_PENDING);
    // Asked not to wait, the call reports the operation as incomplete instead of blocking.
    EXPECT_FALSE(WSAGetOverlappedResult(pair.server, &ov.block, &count, FALSE, &flags));
    EXPECT_WIN_CODE(WSAGetLastError(), WSA_IO_INCOMPLETE);
    uint64_t start = txtest::now_ms();
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.block.hEvent, FALSE, 200, FALSE), WSA_WAIT_TIMEOUT);
    uint64_t elapsed = txtest::now_ms() - start;
    EXPECT_GE(elapsed, 190u);
    EXPECT_LT(elapsed, txtest::scaled_ms(5000));

    /* Data from the peer completes it. */
    ASSERT_EQ(send(pair.client, "abc", 3, 0), 3);
    EXPECT_EQ(finish(pair.server, &ov), 3);
    EXPECT_EQ(memcmp(buffer, "abc", 3), 0);

    /* Data already there: done at once, with the count and the event set. */
    ASSERT_EQ(send(pair.client, "defg", 4, 0), 4);
    // send() returning means just that the sender's stack has taken the bytes. Without this wait
    // they might not have arrived yet, and the receive would go pending instead of completing at
    // once.
    ASSERT_TRUE(readable_soon(pair.server));
    // Cleared so that the 4 below can come only from this receive.
    count = 0;
    EXPECT_EQ(start_recv(pair.server, &ov, buffer, sizeof(buffer), &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(memcmp(buffer, "defg", 4), 0);
    // The event is set even though the call itself has already given the result, so a caller may
    // use one path for both cases.
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.block.hEvent, FALSE, 0, FALSE), WSA_WAIT_EVENT_0);
    EXPECT_TRUE(WSAGetOverlappedResult(pair.server, &ov.block, &count, FALSE, &flags));
    EXPECT_EQ(count, 4u);
}

/* What a caller that resets its event only once an operation has gone
 * pending relies on: a completion at once sets the event, a pending start
 * leaves the block pending, a set while pending ends a wait without
 * completing anything, and the data
 * completes the operation after a reset. */
TEST_F(WinSock, EventOfAnOperationIsSetAtCompletionAndWaitsAfterAResetWhilePending)
{
    Pair pair;
    ASSERT_TRUE(pair.ok());
    Overlapped ov;
    char buffer[16];
    WSABUF wsabuf = {sizeof(buffer), buffer};
    DWORD count = 0, flags = 0;

    ASSERT_EQ(send(pair.client, "a", 1, 0), 1);
    ASSERT_TRUE(readable_soon(pair.server));
    // Calls WSARecv() directly because start_recv() resets the event first, and this test is about
    // a caller that does not.
    ASSERT_EQ(WSARecv(pair.server, &wsabuf, 1, &count, &flags, &ov.block, NULL), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.block.hEvent, FALSE, 0, FALSE), WSA_WAIT_EVENT_0);
    EXPECT_WIN_OK(WSASetEvent(ov.block.hEvent)); /* set again: still set, once reset unset */
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.block.hEvent, FALSE, 0, FALSE), WSA_WAIT_EVENT_0);

    /* Started on the set event, with nothing to read: pending. */
    flags = 0;
    ASSERT_EQ(WSARecv(pair.server, &wsabuf, 1, &count, &flags, &ov.block, NULL), SOCKET_ERROR);
    ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
    // Internal holds the status of the operation and reads STATUS_PENDING while it runs. A caller
    // can poll it without a system call.
    EXPECT_EQ(ov.block.Internal, (ULONG_PTR)STATUS_PENDING);
    EXPECT_WIN_OK(WSAResetEvent(ov.block.hEvent));
    EXPECT_WIN_OK(WSAResetEvent(ov.block.hEvent)); /* reset again: still unset */
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.block.hEvent, FALSE, 50, FALSE), WSA_WAIT_TIMEOUT);

    /* A set while pending ends a wait; the receive is still on. */
    EXPECT_WIN_OK(WSASetEvent(ov.block.hEvent));
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.block.hEvent, FALSE, 0, FALSE), WSA_WAIT_EVENT_0);
    // The event alone proves nothing about the operation; this call still finds the receive
    // running.
    EXPECT_FALSE(WSAGetOverlappedResult(pair.server, &ov.block, &count, FALSE, &flags));
    EXPECT_WIN_CODE(WSAGetLastError(), WSA_IO_INCOMPLETE);

    /* Reset, the data completes it and sets the event. */
    EXPECT_WIN_OK(WSAResetEvent(ov.block.hEvent));
    ASSERT_EQ(send(pair.client, "b", 1, 0), 1);
    EXPECT_EQ(finish(pair.server, &ov), 1);
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_NE(ov.block.Internal, (ULONG_PTR)STATUS_PENDING);
}

TEST_F(WinSock, OverlappedSendPendsWhileThePeerDoesNotRead)
{
    Pair pair;
    ASSERT_TRUE(pair.ok());
    const ULONG chunk = 1 << 20;
    std::vector<char> data(chunk);
    for (ULONG i = 0; i < chunk; i++) {
        // 251 is prime and does not divide the buffer sizes, so misplaced data is noticed: bytes
        // shifted by one read of 65536 would be off by 25 in the pattern.
        data[i] = (char)(i % 251);
    }
    Overlapped ov;
    DWORD count = 0;
    uint64_t sent = 0;
    int code = 0;
    /* Fill the socket buffers until a send cannot finish at once. */
    for (int i = 0; i < 512; i++) {
        // With nobody reading, the buffers of both ends fill up until a send goes pending. The
        // bound of 512 rounds, or 512 MiB, keeps the loop finite if that never happens.
        code = start_send(pair.client, &ov, data.data(), chunk, &count);
        if (code != 0) {
            break;
        }
        // A send that completes at once has to take the whole chunk, not a part of it.
        EXPECT_EQ(count, chunk);
        sent += chunk;
    }
    ASSERT_EQ(code, WSA_IO_PENDING);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.block.hEvent, FALSE, 100, FALSE), WSA_WAIT_TIMEOUT);
    // The pending chunk will reach the reader too: if the third send pends, the total is 3 MiB.
    // This has to be final before the reader starts, because the thread reads sent without a lock.
    sent += chunk;

    /* A reader drains everything while this thread's wait moves the rest. */
    std::atomic<bool> intact{true};
    std::thread reader([&] {
        std::vector<char> buffer(65536);
        uint64_t got = 0;
        while (got < sent) {
            int n = recv(pair.server, buffer.data(), (int)buffer.size(), 0);
            if (n <= 0) {
                intact = false;
                return;
            }
            for (int i = 0; i < n; i++) {
                // Every chunk starts the pattern anew, so the position is first reduced to one
                // within its chunk. At byte 1048576 the expected value is 0, whereas the position
                // modulo 251 alone would give 149.
                if (buffer[i] != (char)(((got + i) % chunk) % 251)) {
                    intact = false;
                }
            }
            got += n;
        }
    });
    // Counts the bytes of the pending send, not the total, so a single chunk is expected.
    EXPECT_EQ(finish(pair.client, &ov, 20000), (long)chunk);
    reader.join();
    EXPECT_TRUE(intact.load());
}

TEST_F(WinSock, CloseEndsAPendingSend)
{
    Pair pair;
    ASSERT_TRUE(pair.ok());
    const ULONG chunk = 1 << 20;
    std::vector<char> data(chunk, 'x');
    Overlapped ov;
    DWORD count = 0;
    int code = 0;
    // Stops at the first send that does not complete at once. data and ov must not be touched from
    // then on until that send has ended.
    for (int i = 0; i < 512 && code == 0; i++) {
        code = start_send(pair.client, &ov, data.data(), chunk, &count);
    }
    ASSERT_EQ(code, WSA_IO_PENDING);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.block.hEvent, FALSE, 50, FALSE), WSA_WAIT_TIMEOUT);
    EXPECT_EQ(pair.close(&pair.client), 0);
#ifdef _WIN32
    /* Wine leaves such a send pending after the close, where Windows ends it
     * with WSA_OPERATION_ABORTED. It still refers to the block and the data,
     * so both must outlive it: the peer's close ends it, and the wait sees
     * it end before they go. */
    EXPECT_EQ(pair.close(&pair.server), 0);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.block.hEvent, FALSE, txtest::scaled_ms(5000), FALSE),
              WSA_WAIT_EVENT_0);
#else
    // The server end is still open and reads nothing, so it is the close of the client that must
    // end the send and set the event.
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.block.hEvent, FALSE, txtest::scaled_ms(5000), FALSE),
              WSA_WAIT_EVENT_0);
    EXPECT_EQ(ov.block.Internal, (ULONG_PTR)WSA_OPERATION_ABORTED);
#endif
}

TEST_F(WinSock, CloseWhileAnotherThreadWaitsInAPendingReceive)
{
    // The close may fall before or during the other thread's wait. The event stays set until it is
    // reset, so the wait must end either way; the repetition is there to meet both orders.
    for (int round = 0; round < 50; round++) {
        Pair pair;
        ASSERT_TRUE(pair.ok());
        Overlapped ov;
        char buffer[16];
        DWORD count = 0, flags = 0;
        // The server end sends nothing in this test, so the receive is certain to go pending.
        ASSERT_EQ(start_recv(pair.client, &ov, buffer, sizeof(buffer), &count), WSA_IO_PENDING);
        std::atomic<bool> waiting{false};
        DWORD waited = WSA_WAIT_FAILED;
        std::thread waiter([&] {
            waiting = true;
            waited = WSAWaitForMultipleEvents(1, &ov.block.hEvent, FALSE, txtest::scaled_ms(10000),
                                              FALSE);
        });
        while (!waiting.load()) {
            std::this_thread::yield();
        }
        // Kept because pair.close() clears the member, and the calls after the join need the old
        // number.
        SOCKET closed = pair.client;
        EXPECT_EQ(pair.close(&pair.client), 0);
        waiter.join();
        EXPECT_EQ(waited, WSA_WAIT_EVENT_0);
        // The operation has ended, but its result can no longer be fetched through a closed
        // socket.
        EXPECT_FALSE(WSAGetOverlappedResult(closed, &ov.block, &count, FALSE, &flags));
        EXPECT_WIN_CODE(WSAGetLastError(), WSAENOTSOCK);
        // The start fails on the closed socket, so nothing is pending on ov or buffer when they go
        // out of scope at the end of the round.
        EXPECT_NE(start_recv(closed, &ov, buffer, sizeof(buffer), &count), 0);
        EXPECT_WIN_CODE(WSAGetLastError(), WSAENOTSOCK);
    }
}

/* ---- Ends of a connection ---- */

TEST_F(WinSock, PeerShutdownDeliversTheDataThenZero)
{
    Pair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_EQ(send(pair.server, "last", 4, 0), 4);
    ASSERT_EQ(shutdown(pair.server, SD_SEND), 0);
    Overlapped ov;
    char buffer[16];
    DWORD count = 0;
    long got = 0;
    /* The bytes first, in one or more receives, then the end: 0 bytes. */
    for (int pass = 0; pass < 5 && got < 4; pass++) {
        // Each receive continues after the bytes already taken and offers only the room that is
        // left.
        int code =
            start_recv(pair.client, &ov, buffer + got, (ULONG)(sizeof(buffer) - got), &count);
        // Brings the three outcomes to one number: the count of a receive that completed at once,
        // the count of one that had to be waited for, or -1. Here 0 would mean that the end
        // overtook the data.
        long n = code == 0 ? (long)count : code == WSA_IO_PENDING ? finish(pair.client, &ov) : -1;
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(got, 4);
    EXPECT_EQ(memcmp(buffer, "last", 4), 0);
    int code = start_recv(pair.client, &ov, buffer, sizeof(buffer), &count);
    long n = code == 0 ? (long)count : code == WSA_IO_PENDING ? finish(pair.client, &ov) : -1;
    EXPECT_EQ(n, 0);
    // The end of the stream is lasting: a second receive, this time a plain one, reports 0 again.
    EXPECT_EQ(recv(pair.client, buffer, sizeof(buffer), 0), 0);
    /* Our own side after shutdown: the send is refused as shut down. */
    EXPECT_EQ(send(pair.server, "x", 1, 0), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAESHUTDOWN);
    // The valid values are 0 to 2. The socket is still connected, so the argument is the reason
    // for the error.
    EXPECT_EQ(shutdown(pair.server, 7), SOCKET_ERROR);
    EXPECT_WIN_CODE(WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinSock, SendToAClosedPeerFailsWithResetAndNoSignal)
{
    Pair pair;
    ASSERT_TRUE(pair.ok());
    // The server has no unread data, so its close is an orderly one. The reset comes only in
    // answer to bytes the client sends afterwards, which is why the first sends may succeed.
    ASSERT_EQ(pair.close(&pair.server), 0);
    Overlapped ov;
    DWORD count = 0;
    int code = 0;
    /* The first bytes may still be taken; the peer's reset then fails every
     * send, and the process lives on (no SIGPIPE). */
    EXPECT_TRUE(txtest::wait_until(
        [&] {
            code = start_send(pair.client, &ov, "ping", 4, &count);
            return code != 0;
        },
        10000));
    EXPECT_TRUE(code == WSAECONNRESET || code == WSAECONNABORTED) << txtest::win_error_name(code);
    // The plain send() has to fail in the same way as the overlapped one.
    EXPECT_EQ(send(pair.client, "ping", 4, 0), SOCKET_ERROR);
    code = WSAGetLastError();
    EXPECT_TRUE(code == WSAECONNRESET || code == WSAECONNABORTED) << txtest::win_error_name(code);
}

/* ---- Small receives of bytes that are already there ---- */

namespace {

// The three parts lie one after another in the sender's array: the burst at 0, the tail at 3000
// and the unread bytes at 3040, 3140 bytes in all.
const int burst_size = 3000;
const int burst_tail = 40;
const int burst_unread = 100;

// The pattern repeats after 256 bytes, as 7 is odd: it runs 3, 10, 17 and so on. Lost, repeated or
// swapped bytes therefore show, unless the shift is a multiple of 256.
char
burst_byte(int i)
{
    return (char)((i * 7 + 3) & 0xff);
}

// Collects exactly length bytes from a stream that may deliver them in pieces. Returns false on an
// error or an early end; a length of 0 is true without any receive.
bool
recv_exactly(SOCKET s, char *buffer, int length)
{
    int got = 0;
    while (got < length) {
        int n = recv(s, buffer + got, length - got, 0);
        if (n <= 0) {
            return false;
        }
        got += n;
    }
    return true;
}

} // namespace

/* Sends a burst in one send, then on "k" a tail, then bytes that the reader
 * leaves unread when it closes: that close resets the connection. */
TXTEST_ROLE(winsock_burst)
{
    WSADATA data;
    char all[burst_size + burst_tail + burst_unread];
    char ack = 0;
    if (args.size() != 1 || WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 2;
    }
    for (int i = 0; i < (int)sizeof(all); i++) {
        all[i] = burst_byte(i);
    }
    sockaddr_in address = loopback((u_short)atoi(args[0].c_str()));
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(s, (sockaddr *)&address, sizeof(address)) != 0) {
        return 3;
    }
    // The conditions run in order and stop at the first failure. "k" holds back the tail until the
    // test has a receive pending for it, and "u" holds back the last bytes until the rest has been
    // checked.
    if (send(s, all, burst_size, 0) != burst_size || !recv_exactly(s, &ack, 1) || ack != 'k' ||
        send(s, all + burst_size, burst_tail, 0) != burst_tail || !recv_exactly(s, &ack, 1) ||
        ack != 'u' || send(s, all + burst_size + burst_tail, burst_unread, 0) != burst_unread) {
        return 4;
    }
    // The test sends nothing more, so this blocks until it closes its end. An orderly end would
    // give 0 and exit code 5; only a reset counts as success.
    int n = recv(s, &ack, 1, 0);
    // Saved at once, since closesocket() and WSACleanup() may change the last error.
    int code = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    closesocket(s);
    WSACleanup();
    return n == SOCKET_ERROR && (code == WSAECONNRESET || code == WSAECONNABORTED) ? 0 : 5;
}

/* A receive of a few bytes (a message header) from bytes that are already
 * there completes at once with those bytes only; the rest stay readable:
 * counted by FIONREAD and select, seen by a peek, and taken in order by
 * receives of any size and kind. Bytes that have come but were never taken
 * make the close reset the connection. */
TEST_F(WinSock, SmallReceivesOfABurstTakeItsBytesInOrderAndCountTheRest)
{
    SOCKET listener = make_listener(1);
    ASSERT_NE(listener, INVALID_SOCKET);
    txtest::Peer peer("winsock_burst", {std::to_string(port_of(listener))});
    ASSERT_TRUE(peer.started());
    SOCKET server = accept(listener, NULL, NULL);
    ASSERT_NE(server, INVALID_SOCKET);
    u_long available = 0;
    // Waits until all 3000 bytes have arrived; otherwise the first small receive might go pending
    // and the counts below would not be fixed.
    ASSERT_TRUE(txtest::wait_until(
        [&] { return ioctlsocket(server, FIONREAD, &available) == 0 && available == burst_size; },
        10000))
        << available;

    std::vector<char> got(burst_size + burst_tail);
    Overlapped ov;
    DWORD count = 0;
    ASSERT_EQ(start_recv(server, &ov, got.data(), 12, &count), 0);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(ioctlsocket(server, FIONREAD, &available), 0);
    // 12 of the 3000 bytes are taken, so 2988 must still be counted.
    EXPECT_EQ(available, (u_long)(burst_size - 12));
    ASSERT_TRUE(readable_soon(server));
    char peeked[4];
    EXPECT_EQ(recv(server, peeked, sizeof(peeked), MSG_PEEK), (int)sizeof(peeked));
    EXPECT_EQ(ioctlsocket(server, FIONREAD, &available), 0);
    // The peek has shown four bytes without taking them, so the count is still 2988.
    EXPECT_EQ(available, (u_long)(burst_size - 12));

    /* The rest in small blocking receives, small overlapped ones and large
     * ones, in turn. */
    int taken = 12;
    for (int turn = 0; taken < burst_size; turn++) {
        // If each receive gets what it asks for, taken goes 12, 17, 117, 1617, 1622, 1722 and
        // 3000. The minimum cuts the last request from 1500 to 1278, so none goes beyond the
        // burst.
        int want = std::min(burst_size - taken, turn % 3 == 0 ? 5 : turn % 3 == 1 ? 100 : 1500);
        long n;
        if (turn % 3 == 1) {
            int code = start_recv(server, &ov, got.data() + taken, (ULONG)want, &count);
            n = code == 0 ? (long)count : code == WSA_IO_PENDING ? finish(server, &ov) : -1;
        } else {
            n = recv(server, got.data() + taken, want, 0);
        }
        // Also keeps the loop from running on without progress when a receive fails or finds the
        // end.
        ASSERT_GT(n, 0) << "at " << taken;
        taken += (int)n;
    }
    // The peek came after the first 12 bytes, so it must match what was later taken from offset
    // 12.
    EXPECT_EQ(memcmp(peeked, got.data() + 12, sizeof(peeked)), 0);
    EXPECT_EQ(ioctlsocket(server, FIONREAD, &available), 0);
    EXPECT_EQ(available, 0u);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(server, &set);
    timeval none = {0, 0};
    // A timeout of zero makes this a poll. It has to agree with FIONREAD that nothing is left.
    EXPECT_EQ(select(0, &set, NULL, NULL, &none), 0);

    /* Nothing there: a small receive waits, then takes the tail as it
     * comes. */
    ASSERT_EQ(start_recv(server, &ov, got.data() + taken, 12, &count), WSA_IO_PENDING);
    // Sent only now that the receive is pending, so the tail meets a receive that is already
    // waiting.
    ASSERT_EQ(send(server, "k", 1, 0), 1);
    long n = finish(server, &ov);
    ASSERT_GT(n, 0);
    // The pending receive may have got from 1 to 12 bytes. With 12, there are 28 of the tail's 40
    // left to take here.
    ASSERT_TRUE(recv_exactly(server, got.data() + taken + n, burst_tail - (int)n));
    // Checks burst and tail in one run, so an error at the seam between the kinds of receive would
    // show as well.
    for (int i = 0; i < burst_size + burst_tail; i++) {
        ASSERT_EQ(got[i], burst_byte(i)) << "byte " << i;
    }

    /* A close with bytes come but not taken resets the connection. */
    ASSERT_EQ(send(server, "u", 1, 0), 1);
    // All 100 bytes must have come before the close, or it might find nothing unread.
    ASSERT_TRUE(txtest::wait_until(
        [&] { return ioctlsocket(server, FIONREAD, &available) == 0 && available == burst_unread; },
        10000));
    // Takes 12 and leaves 88 unread, so the close has to reset the connection although a receive
    // was just served. The contents of got have been checked already and may be overwritten.
    ASSERT_EQ(start_recv(server, &ov, got.data(), 12, &count), 0);
    EXPECT_EQ(closesocket(server), 0);
    // Exit code 0 means that the peer saw the reset.
    EXPECT_EQ(peer.wait_exit(), 0);
    closesocket(listener);
}
