/*
 * The socket transport against a hostile raw peer: every bad frame a
 * clear error with the server serving on, connect-and-close storms, and
 * connections queued before the real client whose peer has gone.
 */
#include "socket_test.h"

namespace {

/* ---- A hostile raw peer against a server ---- */

struct HostileFrames {
    const char *name;
    std::vector<std::string> sends; /* each a separate send */
    int close_after;                /* the attacker closes its side: 0 never, 1 before the reads,
                                       2 after the first read */
    /* The server's reads (buffer of 1024 bytes), as "code count" each; a
     * row ends when the connection is down. An expected code of 111 may
     * repeat while the attacker's close is on its way. */
    std::vector<std::string> expected;
};

std::string
header_only(unsigned length, unsigned header_magic = magic)
{
    unsigned header[3] = {length, header_magic, 3};
    return std::string((const char *)header, header_size);
}

std::vector<std::string>
one_byte_each(const std::string &bytes)
{
    std::vector<std::string> sends;
    for (char c : bytes) {
        sends.push_back(std::string(1, c));
    }
    return sends;
}

std::vector<HostileFrames>
hostile_frames()
{
    std::vector<char> hello = {'h', 'e', 'l', 'l', 'o'};
    return {
        {"BadMagic", {frame(hello, 0xdeadbeefu)}, 0, {"13 0", "233 0"}},
        {"ZeroMagic", {std::string(header_size, '\0')}, 0, {"13 0", "233 0"}},
        {"HugeLength", {header_only(0xffffffffu)}, 2, {"111 4294967295", "233 0"}},
        {"NegativeLength", {header_only(0x80000000u)}, 2, {"111 2147483648", "233 0"}},
        {"HugeLengthThenClose", {header_only(0xffffffffu)}, 1, {"233 0", "233 0"}},
        {"HeaderCutShort", {header_only(5).substr(0, 7)}, 1, {"233 0"}},
        {"HeaderWithoutPayload", {header_only(10)}, 1, {"233 0"}},
        {"PayloadCutShort", {header_only(10) + "abc"}, 1, {"233 0"}},
        {"ByteAtATime", one_byte_each(frame(hello) + frame({})), 1, {"0 5", "0 0", "233 0"}},
        {"EmptyThenBad", {frame({}) + header_only(0, 1)}, 0, {"0 0", "13 0", "233 0"}},
    };
}

class SocketHostileTest : public ::testing::TestWithParam<HostileFrames> {
  protected:
    txtest::Settings settings;
};

/* After an attack the server serves a real client as usual. */
void
expect_serves_a_client(IPCHandle server, const std::string &service)
{
    IPCHandle client = open_client(service);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    unsigned count = 0;
    ASSERT_TRUE(IPCWrite(client, "fine", 4, &count, 0));
    char buffer[64];
    bool served = false;
    /* Clients of a storm may be queued before it: each is met and lost. */
    for (int attempt = 0; attempt < 1000 && !served; attempt++) {
        ASSERT_TRUE(IPCWaitForClientConnection(server)) << txtest::win_error_name(GetLastError());
        if (IPCRead(server, buffer, sizeof buffer, &count, 0)) {
            served = count == 4 && memcmp(buffer, "fine", 4) == 0;
            ASSERT_TRUE(served);
            ASSERT_TRUE(IPCWrite(server, "ok", 2, &count, 0));
        } else {
            DWORD error = GetLastError();
            ASSERT_TRUE(error == ERROR_PIPE_NOT_CONNECTED || error == WSAECONNRESET)
                << txtest::win_error_name(error);
        }
    }
    ASSERT_TRUE(served);
    ASSERT_TRUE(IPCRead(client, buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(std::string(buffer, count), "ok");
    EXPECT_TRUE(IPCClose(client));
    EXPECT_WIN_ERR(IPCRead(server, buffer, sizeof buffer, &count, 0), ERROR_PIPE_NOT_CONNECTED);
}

/* A socket server on a free loopback port and one raw client connected to
 * it, for raw clients that may never answer a shutdown: the server waits
 * 100 ms for one. */
struct RawClientOfServer {
    std::string service; /* the port */
    IPCHandle server = 0;
    SOCKET raw = INVALID_SOCKET;
};

void
connect_raw_client(txtest::Settings *settings, RawClientOfServer *r)
{
    settings->set("SocketShutdownTimeout", 100);
    unsigned short port = txtest::free_tcp_port();
    r->service = std::to_string(port);
    r->server = open_server(r->service);
    ASSERT_NE(r->server, 0u);
    r->raw = raw_connect(loopback, port);
    ASSERT_NE(r->raw, INVALID_SOCKET);
}

TEST_P(SocketHostileTest, EveryBadFrameIsAClearErrorAndTheServerGoesOn)
{
    const HostileFrames &c = GetParam();
    RawClientOfServer r;
    ASSERT_NO_FATAL_FAILURE(connect_raw_client(&settings, &r));
    const std::string &service = r.service;
    IPCHandle server = r.server;
    SOCKET attacker = r.raw;
    int one = 1;
    setsockopt(attacker, IPPROTO_TCP, TCP_NODELAY, (const char *)&one, sizeof one);
    ASSERT_TRUE(IPCWaitForClientConnection(server));
    for (const std::string &bytes : c.sends) {
        ASSERT_TRUE(raw_send(attacker, bytes));
    }
    if (c.close_after == 1) {
        /* Seen at the first read whose frame waits for it. */
        ASSERT_TRUE(shutdown(attacker, SD_SEND) == 0);
    }
    std::vector<char> buffer(1024);
    std::vector<std::string> got;
    uint64_t deadline = txtest::now_ms() + txtest::scaled_ms(10000);
    while (got.size() < c.expected.size() && txtest::now_ms() < deadline) {
        unsigned count = 0;
        DWORD error =
            IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0) ? 0 : GetLastError();
        std::string line = std::to_string(error) + " " +
                           std::to_string(error > 0 && error != ERROR_BUFFER_OVERFLOW ? 0 : count);
        /* The attacker's close may still be on its way. */
        if (error == ERROR_BUFFER_OVERFLOW && c.close_after != 0 &&
            ((!got.empty() && line == got.back()) ||
             c.expected[got.size()].compare(0, 4, "111 ") != 0)) {
            continue;
        }
        got.push_back(line);
        if (c.close_after == 2 && got.size() == 1) {
            shutdown(attacker, SD_SEND);
        }
    }
    EXPECT_EQ(got, c.expected);
    closesocket(attacker);
    expect_serves_a_client(server, service);
    EXPECT_TRUE(IPCServerClose(server));
}

INSTANTIATE_TEST_SUITE_P(Frames, SocketHostileTest, ::testing::ValuesIn(hostile_frames()),
                         [](const ::testing::TestParamInfo<HostileFrames> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(SocketTest, ConnectAndCloseStormsLeaveTheServerServing)
{
    settings.set("SocketShutdownTimeout", 100);
    unsigned short port = txtest::free_tcp_port();
    std::string service = std::to_string(port);
    IPCHandle server = open_server(service);
    ASSERT_NE(server, 0u);
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        for (int i = 0; i < 200; i++) {
            SOCKET s = raw_connect(loopback, port);
            ASSERT_NE(s, INVALID_SOCKET) << i;
            if (reset) {
                struct linger abortive = {1, 0};
                setsockopt(s, SOL_SOCKET, SO_LINGER, (const char *)&abortive, sizeof abortive);
            }
            closesocket(s);
        }
        expect_serves_a_client(server, service);
    }
    EXPECT_TRUE(IPCServerClose(server));
}

/* A connection queued before the real client whose peer is gone by the
 * time the server waits: reset (as a client's open attempt that failed
 * after its connect, before it retries), closed without a word, or closed
 * after a frame. A reset one is passed over; one closed gracefully is a
 * client that came and went, which the server meets and loses. */
struct QueuedLeaver {
    const char *name;
    bool reset;
    bool speaks;     /* sends a frame before it closes */
    int connections; /* what the server accepts, the real client included */
};

class SocketQueuedLeaverTest : public SocketTest,
                               public ::testing::WithParamInterface<QueuedLeaver> {};

void
PrintTo(const QueuedLeaver &c, std::ostream *out)
{
    *out << c.name;
}

const QueuedLeaver queued_leavers[] = {
    {"ClosedSilently", false, false, 2},
    {"Reset", true, false, 1},
    {"SpokeThenClosed", false, true, 2},
};

TEST_P(SocketQueuedLeaverTest, WaitTakesTheClientThatIsStillThere)
{
    const QueuedLeaver &c = GetParam();
    RawClientOfServer r;
    ASSERT_NO_FATAL_FAILURE(connect_raw_client(&settings, &r));
    const std::string &service = r.service;
    IPCHandle server = r.server;
    SOCKET leaver = r.raw;
    if (c.speaks) {
        ASSERT_TRUE(raw_send(leaver, frame(std::vector<char>{'e', 'a', 'r', 'l', 'y'})));
    }
    if (c.reset) {
        struct linger abortive = {1, 0};
        setsockopt(leaver, SOL_SOCKET, SO_LINGER, (const char *)&abortive, sizeof abortive);
    } else {
        shutdown(leaver, SD_SEND);
    }
    closesocket(leaver);
    txtest::Peer client("socket_echo_client", {loopback, service});

    /* Serves connections as they come until the client has been echoed;
     * on a thread, so that a server close can end a wait that never
     * returns. */
    std::atomic<bool> served{false};
    int connections = 0, early = 0, echoed = 0;
    std::thread serving([&] {
        std::vector<char> buffer(largest);
        while (connections < 3 && echoed == 0) {
            if (!IPCWaitForClientConnection(server)) {
                break;
            }
            connections++;
            unsigned count = 0;
            while (IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
                if (std::string(buffer.data(), count) == "early") {
                    early++;
                    continue;
                }
                echoed++;
                if (!IPCWrite(server, buffer.data(), count, &count, 0)) {
                    break;
                }
            }
        }
        served = true;
    });
    bool ended = txtest::wait_until([&] { return served.load(); }, 60000);
    if (!ended) {
        IPCServerClose(server); /* ends the wait */
    }
    serving.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(client.wait_exit(), 0);
    /* Nothing that was sent is lost. */
    EXPECT_EQ(early, c.speaks ? 1 : 0);
    EXPECT_EQ(connections, c.connections);
    EXPECT_EQ(echoed, 7);
    if (ended) {
        EXPECT_TRUE(IPCServerClose(server));
    }
}

INSTANTIATE_TEST_SUITE_P(Leavers, SocketQueuedLeaverTest, ::testing::ValuesIn(queued_leavers),
                         [](const ::testing::TestParamInfo<QueuedLeaver> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
