/*
 * The socket transport between real processes on 127.0.0.1: whole
 * messages of every size, the bytes on the wire against a raw socket peer,
 * and the frames that a raw peer breaks or leaves unfinished, which a
 * reader reports without losing a message or reading out of frame.
 */
#include "socket_test.h"

namespace {

/* ---- Whole messages ---- */

TEST_F(SocketTest, EchoKeepsEveryPayloadWholeAcrossProcesses)
{
    std::string service = port_service();
    txtest::Peer server("socket_echo_server", {loopback, service});
    ASSERT_TRUE(server.wait_ready());
    txtest::Peer client("socket_echo_client", {loopback, service});
    EXPECT_EQ(client.wait_exit(60000), 0);
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(SocketTest, LargestAndBoundaryPayloadsArriveIntact)
{
    std::string service = port_service();
    txtest::Peer server("socket_echo_server", {loopback, service});
    ASSERT_TRUE(server.wait_ready());
    IPCHandle client = open_client(service);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    std::vector<char> reply(largest);
    for (unsigned size : {0u, frame_room - 1, frame_room, largest}) {
        std::vector<char> message = pattern(size, 3);
        unsigned written = 12345, read = 12345;
        ASSERT_TRUE(IPCWrite(client, message.data(), size, &written, 0)) << size;
        EXPECT_EQ(written, size);
        ASSERT_TRUE(IPCRead(client, reply.data(), largest, &read, 0))
            << size << ": " << txtest::win_error_name(GetLastError());
        ASSERT_EQ(read, size);
        EXPECT_TRUE(size == 0 || memcmp(reply.data(), message.data(), size) == 0) << size;
    }
    EXPECT_TRUE(IPCClose(client));
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(SocketTest, FramesOnTheWireAreHeaderThenPayloadLittleEndian)
{
    unsigned short port = txtest::free_tcp_port();
    SOCKET listener = raw_listen(loopback, port);
    ASSERT_NE(listener, INVALID_SOCKET);
    const unsigned sizes[] = {0, 5, frame_room - 1, frame_room, 70000};
    std::vector<std::string> args = {loopback, std::to_string(port)};
    std::string expected;
    for (unsigned size : sizes) {
        args.push_back(std::to_string(size));
        expected += frame(pattern(size, size));
    }
    txtest::Peer writer("socket_writer", args);
    SOCKET peer = raw_accept(listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    std::string wire = raw_receive_all(peer);
    closesocket(peer);
    EXPECT_EQ(writer.wait_exit(), 0);
    ASSERT_EQ(wire.size(), expected.size());
    EXPECT_TRUE(wire == expected);
    /* The first frame, spelled out: an empty data message. */
    EXPECT_EQ(hex(wire.substr(0, header_size)), "000000005456580003000000");
    closesocket(listener);
}

/* ---- Frames that a raw peer breaks ---- */

struct BrokenStream {
    const char *name;
    std::string bytes;                 /* what the raw peer sends */
    bool close_after;                  /* the raw peer closes its side after sending */
    std::vector<unsigned> capacities;  /* one read each */
    std::vector<std::string> expected; /* "code count payload-hex" per read */
};

std::vector<BrokenStream>
broken_streams()
{
    std::vector<char> hello = {'h', 'e', 'l', 'l', 'o'};
    std::vector<char> hundred = pattern(100, 9);
    std::vector<char> next = {'n', 'e', 'x', 't'};
    std::string hundred_hex = hex(std::string(hundred.begin(), hundred.end()));
    std::string bad = frame(hello, 0x12345678u);
    std::string cut = frame(hundred).substr(0, header_size + 50);
    return {
        /* A bad magic ends the connection: nothing after it is read. */
        {"BadMagic",
         frame(hello) + bad + frame(next),
         false,
         {64, 64, 64},
         {"0 5 68656c6c6f", "13 0 ", std::to_string(wsa_enotsock) + " 0 "}},
        /* A frame longer than the buffer waits for a read with room. */
        {"LongerThanBuffer",
         frame(hundred) + frame(next),
         false,
         {10, 99, 100, 10},
         {"111 100 ", "111 100 ", "0 100 " + hundred_hex, "0 4 6e657874"}},
        /* The type is not looked at. */
        {"AnyTypeIsData",
         frame(hello, magic, 1) + frame(next, magic, 99),
         false,
         {64, 64},
         {"0 5 68656c6c6f", "0 4 6e657874"}},
        /* The peer closes in the middle of a frame. */
        {"ClosedMidFrame", cut, true, {200, 200}, {"233 0 ", std::to_string(wsa_enotsock) + " 0 "}},
        /* The peer closes in the middle of a header. */
        {"ClosedMidHeader", frame(hello).substr(0, 7), true, {64}, {"233 0 "}},
    };
}

class SocketBrokenStreamTest : public ::testing::TestWithParam<BrokenStream> {
  protected:
    txtest::Settings settings;
};

TEST_P(SocketBrokenStreamTest, ReaderLosesNothingAndNeverReadsOutOfFrame)
{
    const BrokenStream &c = GetParam();
    txtest::TempDir dir;
    std::string results = dir.file("reads.txt");
    unsigned short port = txtest::free_tcp_port();
    SOCKET listener = raw_listen(loopback, port);
    ASSERT_NE(listener, INVALID_SOCKET);
    std::vector<std::string> args = {loopback, std::to_string(port), results};
    for (unsigned capacity : c.capacities) {
        args.push_back(std::to_string(capacity));
    }
    txtest::Peer reader("socket_probe_reader", args);
    SOCKET peer = raw_accept(listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    ASSERT_TRUE(raw_send(peer, c.bytes));
    if (c.close_after) {
        shutdown(peer, SD_SEND);
    }
    /* The reader ends the connection, at a bad frame or when it is done. */
    EXPECT_TRUE(raw_sees_end(peer));
    closesocket(peer);
    EXPECT_EQ(reader.wait_exit(), 0);
    EXPECT_EQ(read_lines(results), c.expected);
    closesocket(listener);
}

INSTANTIATE_TEST_SUITE_P(Streams, SocketBrokenStreamTest, ::testing::ValuesIn(broken_streams()),
                         [](const ::testing::TestParamInfo<BrokenStream> &info) {
                             return std::string(info.param.name);
                         });

/* A frame kept for a larger buffer whose payload can no longer arrive: the
 * reader learns that its peer is gone, like at any other loss. */
struct LostPayload {
    const char *name;
    bool server_reads; /* the library's end is the server (else the client) */
    unsigned sent;     /* payload bytes the raw peer sends of the 100 announced */
    bool reset;        /* the raw peer resets instead of closing its side */
};

class SocketLostPayloadTest : public ::testing::TestWithParam<LostPayload> {
  protected:
    txtest::Settings settings;
};

TEST_P(SocketLostPayloadTest, ReaderLearnsThatThePeerIsGone)
{
    const LostPayload &c = GetParam();
    settings.set("SocketShutdownTimeout", 100);
    unsigned short port = txtest::free_tcp_port();
    std::string service = std::to_string(port);
    SOCKET listener = INVALID_SOCKET, peer = INVALID_SOCKET;
    IPCHandle end = 0;
    if (c.server_reads) {
        end = open_server(service);
        ASSERT_NE(end, 0u);
        peer = raw_connect(loopback, port);
        ASSERT_NE(peer, INVALID_SOCKET);
        ASSERT_TRUE(IPCWaitForClientConnection(end));
    } else {
        listener = raw_listen(loopback, port);
        ASSERT_NE(listener, INVALID_SOCKET);
        end = open_client(service);
        ASSERT_NE(end, 0u);
        peer = raw_accept(listener);
        ASSERT_NE(peer, INVALID_SOCKET);
    }
    std::string bytes = frame(pattern(100, 5)).substr(0, header_size + c.sent);
    ASSERT_TRUE(raw_send(peer, bytes));
    char small[10];
    std::vector<char> room(200);
    unsigned count = 0;
    /* The header is taken and the frame kept for a larger buffer. */
    ASSERT_FALSE(IPCRead(end, small, sizeof small, &count, 0));
    DWORD first = GetLastError();
    if (first == ERROR_BUFFER_OVERFLOW) {
        EXPECT_EQ(count, 100u);
    }
    if (c.reset) {
        struct linger abortive = {1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, (const char *)&abortive, sizeof abortive);
        closesocket(peer);
    } else {
        shutdown(peer, SD_SEND);
    }
    DWORD error = first;
    if (c.sent == 0) {
        /* Nothing of the payload is here: reads with the small buffer learn
         * of the loss as soon as it reaches this end. */
        EXPECT_TRUE(txtest::wait_until(
            [&] {
                if (error == ERROR_BUFFER_OVERFLOW &&
                    !IPCRead(end, small, sizeof small, &count, 0)) {
                    error = GetLastError();
                }
                return error != ERROR_BUFFER_OVERFLOW;
            },
            10000))
            << "the read kept failing with ERROR_BUFFER_OVERFLOW";
    } else if (error == ERROR_BUFFER_OVERFLOW) {
        /* Part of it is here: a read with room takes it and finds the end. */
        EXPECT_FALSE(IPCRead(end, room.data(), (unsigned)room.size(), &count, 0));
        error = GetLastError();
    }
    if (c.reset) {
        /* Wine reports the reset of a connection whose error the system
         * has handed out once already as the peer's close. */
        EXPECT_TRUE(error == WSAECONNRESET || error == ERROR_PIPE_NOT_CONNECTED)
            << txtest::win_error_name(error);
    } else {
        EXPECT_WIN_CODE(error, ERROR_PIPE_NOT_CONNECTED);
    }
    /* Down now, as after any loss. */
    EXPECT_WIN_ERR(IPCRead(end, room.data(), (unsigned)room.size(), &count, 0),
                   c.server_reads ? (DWORD)ERROR_PIPE_NOT_CONNECTED : (DWORD)wsa_enotsock);
    EXPECT_WIN_ERR(IPCWrite(end, "x", 1, &count, 0), ERROR_PIPE_NOT_CONNECTED);
    if (!c.reset) {
        closesocket(peer);
    }
    EXPECT_TRUE(c.server_reads ? IPCServerClose(end) : IPCClose(end));
    if (listener != INVALID_SOCKET) {
        closesocket(listener);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SocketLostPayloadTest,
    ::testing::Values(LostPayload{"ServerPeerClosed", true, 0, false},
                      LostPayload{"ServerPeerReset", true, 0, true},
                      LostPayload{"ServerPartPayloadPeerClosed", true, 40, false},
                      LostPayload{"ClientPeerClosed", false, 0, false},
                      LostPayload{"ClientPeerReset", false, 0, true},
                      LostPayload{"ClientPartPayloadPeerReset", false, 40, true}),
    [](const ::testing::TestParamInfo<LostPayload> &info) { return std::string(info.param.name); });

} // namespace
