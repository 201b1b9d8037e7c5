/*
 * The socket transport between real processes on 127.0.0.1: whole
 * messages, the bytes on the wire against a raw socket peer, frames that a
 * raw peer breaks, service names and numbers, shared listeners, a peer that
 * stops reading, the close's drain, closes racing blocked operations, and
 * the trace lines at each level. The peer roles at the top also serve the
 * interoperability test between the Windows build and this one.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IPCInternal.h"
#include "txhook.h"
#include "txtest.h"
#include "TX_IPC.h"

namespace {

const char loopback[] = "127.0.0.1";
const unsigned header_size = 12;
const unsigned magic = 0x00585654u;
const unsigned frame_room = 16384;
const unsigned largest = 1u << 20;
const unsigned open_timeout = 10000; /* client opens retry this long for a server to come up */
const unsigned wsa_econnrefused = 10061;
const unsigned wsa_enotsock = 10038;

std::vector<char>
pattern(unsigned size, unsigned seed)
{
    std::vector<char> bytes(size);
    for (unsigned i = 0; i < size; i++) {
        bytes[i] = (char)((i * 131u + seed) & 0xff);
    }
    return bytes;
}

std::string
frame(const std::vector<char> &payload, unsigned frame_magic = magic, unsigned type = 3)
{
    unsigned header[3] = {(unsigned)payload.size(), frame_magic, type};
    std::string bytes((const char *)header, header_size); /* little-endian, as the machine */
    bytes.append(payload.data(), payload.size());
    return bytes;
}

std::string
port_service()
{
    return std::to_string(txtest::free_tcp_port());
}

/* A server of the loopback address on the service's port. */
IPCHandle
open_server(const std::string &service)
{
    return IPCOpen(loopback, service.c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
}

/* A client of the loopback server on the service's port, waiting up to 5 s
 * for it. */
IPCHandle
open_client(const std::string &service)
{
    return IPCOpen(loopback, service.c_str(), IPC_CLIENT | IPC_SOCKET, 5000, 0);
}

/* ---- Raw sockets: the peer that speaks bytes, bounded by select ---- */

bool
raw_readable(SOCKET s, unsigned ms)
{
    fd_set set;
    struct timeval limit;
    FD_ZERO(&set);
    FD_SET(s, &set);
    limit.tv_sec = (long)(txtest::scaled_ms(ms) / 1000);
    limit.tv_usec = (long)(txtest::scaled_ms(ms) % 1000) * 1000;
    return select((int)s + 1, &set, NULL, NULL, &limit) == 1;
}

SOCKET
raw_listen(const char *address, unsigned short port)
{
    struct sockaddr_in at;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        return s;
    }
    memset(&at, 0, sizeof at);
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr(address);
    at.sin_port = htons(port);
    if (bind(s, (struct sockaddr *)&at, sizeof at) != 0 || listen(s, 4) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

SOCKET
raw_accept(SOCKET listener, unsigned ms = 10000)
{
    if (!raw_readable(listener, ms)) {
        return INVALID_SOCKET;
    }
    return accept(listener, NULL, NULL);
}

SOCKET
raw_connect(const char *address, unsigned short port, DWORD *error = nullptr)
{
    struct sockaddr_in to;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(address);
    to.sin_port = htons(port);
    if (connect(s, (struct sockaddr *)&to, sizeof to) != 0) {
        if (error != nullptr) {
            *error = (DWORD)WSAGetLastError();
        }
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool
raw_send(SOCKET s, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        int n = send(s, bytes.data() + done, (int)(bytes.size() - done), 0);
        if (n <= 0) {
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

/* Sends bytes without ever blocking for longer than ms in all: a peer
 * whose reader is gone may keep its side open without reading (Wine keeps
 * a closed socket's descriptor while a receive on it is pending). False when
 * a send failed or the time ran out. */
bool
raw_send_bounded(SOCKET s, const std::string &bytes, uint64_t deadline)
{
    u_long nonblocking = 1;
    size_t done = 0;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
        return false;
    }
    while (done < bytes.size()) {
        int n = send(s, bytes.data() + done, (int)(bytes.size() - done), 0);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
            return false;
        }
        uint64_t now = txtest::now_ms();
        if (now >= deadline) {
            return false;
        }
        fd_set set;
        struct timeval limit;
        uint64_t left = deadline - now < 100 ? deadline - now : 100;
        FD_ZERO(&set);
        FD_SET(s, &set);
        limit.tv_sec = 0;
        limit.tv_usec = (long)left * 1000;
        select((int)s + 1, NULL, &set, NULL, &limit);
    }
    return true;
}

/* Everything until the peer closes its side (or a receive fails). */
std::string
raw_receive_all(SOCKET s, unsigned ms = 20000)
{
    std::string bytes;
    char chunk[65536];
    while (raw_readable(s, ms)) {
        int n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        bytes.append(chunk, (size_t)n);
    }
    return bytes;
}

/* TRUE when the peer has closed or reset the connection. */
bool
raw_sees_end(SOCKET s, unsigned ms = 10000)
{
    char chunk[4096];
    while (raw_readable(s, ms)) {
        if (recv(s, chunk, sizeof chunk, 0) <= 0) {
            return true;
        }
    }
    return false;
}

/* ---- Peer roles ---- */

/* A role's client of the server named args[0], service args[1]; it waits
 * for the server, which may still be starting. */
IPCHandle
open_role_client(const std::vector<std::string> &args)
{
    return IPCOpen(args.at(0).c_str(), args.at(1).c_str(), IPC_CLIENT | IPC_SOCKET,
                   txtest::scaled_ms(open_timeout), 0);
}

/* Echoes every message until a read fails, for args[2] clients one after
 * another (default 1); exits 0 when every client was served. args: server
 * name, service[, clients]. */
TXTEST_ROLE(socket_echo_server)
{
    unsigned clients = args.size() > 2 ? (unsigned)atoi(args[2].c_str()) : 1;
    IPCHandle server =
        IPCOpen(args.at(0).c_str(), args.at(1).c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
    if (server == 0) {
        fprintf(stderr, "echo server: open: %s\n", txtest::win_error_name(GetLastError()).c_str());
        return 10;
    }
    txtest::role_ready();
    std::vector<char> buffer(largest);
    int code = 0;
    for (unsigned client = 0; client < clients && code == 0; client++) {
        if (!IPCWaitForClientConnection(server)) {
            code = 11;
            break;
        }
        for (;;) {
            unsigned count = 0;
            if (!IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
                DWORD error = GetLastError();
                if (error != ERROR_PIPE_NOT_CONNECTED && error != WSAECONNRESET) {
                    fprintf(stderr, "echo server: read: %s\n",
                            txtest::win_error_name(error).c_str());
                    code = 12;
                }
                break;
            }
            if (!IPCWrite(server, buffer.data(), count, &count, 0)) {
                code = 13;
                break;
            }
        }
    }
    IPCServerClose(server);
    return code;
}

/* Prints a port that is free on 127.0.0.1 now (for scripts). */
TXTEST_ROLE(socket_free_port)
{
    (void)args;
    printf("%u\n", (unsigned)txtest::free_tcp_port());
    return 0;
}

/* Opens a client, sends messages of several sizes and checks their echo.
 * args: server name, service. */
TXTEST_ROLE(socket_echo_client)
{
    IPCHandle client = open_role_client(args);
    if (client == 0) {
        fprintf(stderr, "echo client: open: %s\n", txtest::win_error_name(GetLastError()).c_str());
        return 20;
    }
    const unsigned sizes[] = {0, 1, 64, 4096, frame_room - 1, frame_room, 300000};
    std::vector<char> reply(largest);
    int code = 0;
    for (unsigned size : sizes) {
        std::vector<char> message = pattern(size, size + 7);
        unsigned count = 0;
        if (!IPCWrite(client, message.data(), size, &count, 0) || count != size) {
            code = 21;
            break;
        }
        if (!IPCRead(client, reply.data(), (unsigned)reply.size(), &count, 0) || count != size ||
            (size != 0 && memcmp(reply.data(), message.data(), size) != 0)) {
            fprintf(stderr, "echo client: size %u came back wrong (%s)\n", size,
                    txtest::win_error_name(GetLastError()).c_str());
            code = 22;
            break;
        }
    }
    IPCClose(client);
    if (code == 0) {
        printf("echo client: %u messages echoed whole\n",
               (unsigned)(sizeof sizes / sizeof sizes[0]));
    }
    return code;
}

/* Writes messages of the sizes args[2...] (pattern seeded by the size), then
 * closes. args: port, service, sizes. */
TXTEST_ROLE(socket_writer)
{
    IPCHandle client = open_role_client(args);
    if (client == 0) {
        return 30;
    }
    int code = 0;
    for (size_t i = 2; i < args.size(); i++) {
        unsigned size = (unsigned)atoi(args[i].c_str());
        std::vector<char> message = pattern(size, size);
        unsigned count = 0;
        if (!IPCWrite(client, message.data(), size, &count, 0) || count != size) {
            code = 31;
            break;
        }
    }
    IPCClose(client);
    return code;
}

/* Reads once per capacity in args[3...] and writes one line per read into
 * the file args[2]: the error code, the count and the payload's bytes in
 * hexadecimal. args: server name, service, file, capacities. */
TXTEST_ROLE(socket_probe_reader)
{
    IPCHandle client = open_role_client(args);
    if (client == 0) {
        return 40;
    }
    std::ofstream out(args.at(2), std::ios::binary);
    for (size_t i = 3; i < args.size(); i++) {
        unsigned capacity = (unsigned)atoi(args[i].c_str());
        std::vector<unsigned char> buffer(capacity + 1);
        unsigned count = 0;
        BOOL ok = IPCRead(client, buffer.data(), capacity, &count, 0);
        DWORD error = ok ? 0 : GetLastError();
        out << error << " " << count << " ";
        for (unsigned b = 0; ok && b < count; b++) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", buffer[b]);
            out << hex;
        }
        out << "\n";
        out.flush();
    }
    IPCClose(client);
    return 0;
}

/* A server that takes its client and then stops, as a debugger would stop
 * it: it reads nothing more until it is killed. args: server name,
 * service. */
TXTEST_ROLE(socket_stopped_server)
{
    IPCHandle server =
        IPCOpen(args.at(0).c_str(), args.at(1).c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
    if (server == 0) {
        return 50;
    }
    txtest::role_ready();
    if (!IPCWaitForClientConnection(server)) {
        return 51;
    }
    txtest::stop_self();
    return 52;
}

std::vector<std::string>
read_lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string
hex(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char two[3];
        snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

class SocketTest : public ::testing::Test {
  protected:
    txtest::Settings settings;
};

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

/* Something listens on the loopback port: a raw connect is accepted. */
void
expect_listening(unsigned short port)
{
    SOCKET raw = raw_connect(loopback, port);
    EXPECT_NE(raw, INVALID_SOCKET);
    closesocket(raw);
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

/* ---- Services and listeners ---- */

TEST_F(SocketTest, ServiceNamesAndNumbersGiveTheirPort)
{
    unsigned short port = txtest::free_tcp_port();
    std::string p = std::to_string(port);
    struct Row {
        std::string service;
        unsigned short port;
    };
    std::vector<Row> rows = {
        {p, port},
        {"  " + p, port},
        {"+" + p, port},
        {p + "abc", port},
        {std::to_string(port + 65536), port},       /* the low 16 bits count */
        {"-" + std::to_string(65536 - port), port}, /* so for a negative number too */
        {"Torvex.TXAPI", 2073},
        {"torvex.txapi", 2073},
        {"2073", 2073},
        {"TORVEX.DEBUG", 2074},
        {"Torvex.Debug", 2074},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.service);
        if (row.port != port) {
            /* The product's own ports, only when nobody uses them here. */
            SOCKET probe = raw_listen(loopback, row.port);
            if (probe == INVALID_SOCKET) {
                continue;
            }
            closesocket(probe);
        }
        IPCHandle server = open_server(row.service);
        ASSERT_NE(server, 0u) << txtest::win_error_name(GetLastError());
        SOCKET client = raw_connect(loopback, row.port);
        EXPECT_NE(client, INVALID_SOCKET);
        if (client != INVALID_SOCKET) {
            closesocket(client);
        }
        EXPECT_TRUE(IPCServerClose(server));
    }
}

TEST_F(SocketTest, ServiceThatIsNeitherNumberNorNameIsPortZero)
{
    /* Port 0: the listener gets some free port, and a client of the same
     * service finds nobody there. */
    IPCHandle server = IPCOpen(loopback, "no.such.service", IPC_SERVER | IPC_SOCKET, 0, 0);
    ASSERT_NE(server, 0u) << txtest::win_error_name(GetLastError());
    IPCHandle client = IPCOpen(loopback, "no.such.service", IPC_CLIENT | IPC_SOCKET, 0, 0);
    EXPECT_EQ(client, 0u);
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, ServerOnAnotherMachinesNameIsRefused)
{
    SetLastError(0);
    EXPECT_EQ(
        IPCOpen("no-such-host.invalid", port_service().c_str(), IPC_SERVER | IPC_SOCKET, 0, 0), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SocketTest, ServerOnThisComputersNameListensOnEveryAddress)
{
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    unsigned short port = txtest::free_tcp_port();
    IPCHandle server = IPCOpen(name, std::to_string(port).c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
    ASSERT_NE(server, 0u) << txtest::win_error_name(GetLastError());
    expect_listening(port);
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, CloseKeepsTheSharedListenerAndServerCloseReleasesIt)
{
    unsigned short port = txtest::free_tcp_port();
    std::string service = std::to_string(port);
    IPCHandle first = open_server(service);
    ASSERT_NE(first, 0u) << txtest::win_error_name(GetLastError());
    IPCHandle second = open_server(service);
    ASSERT_NE(second, 0u) << txtest::win_error_name(GetLastError());

    /* A plain close leaves the listener to the other connection. */
    EXPECT_TRUE(IPCClose(first));
    txtest::Peer client("socket_echo_client", {loopback, service});
    EXPECT_TRUE(IPCWaitForClientConnection(second));
    std::vector<char> buffer(largest);
    unsigned count = 0;
    while (IPCRead(second, buffer.data(), largest, &count, 0)) {
        ASSERT_TRUE(IPCWrite(second, buffer.data(), count, &count, 0));
    }
    EXPECT_EQ(client.wait_exit(60000), 0);

    /* The server close releases it: nobody listens any more. */
    EXPECT_TRUE(IPCServerClose(second));
    DWORD error = 0;
    EXPECT_EQ(raw_connect(loopback, port, &error), INVALID_SOCKET);
    EXPECT_WIN_CODE(error, wsa_econnrefused);

    /* And the next open creates a new one. */
    IPCHandle third = open_server(service);
    ASSERT_NE(third, 0u) << txtest::win_error_name(GetLastError());
    expect_listening(port);
    EXPECT_TRUE(IPCServerClose(third));
}

TEST_F(SocketTest, AnotherAddressOnThePortGetsItsOwnListener)
{
    unsigned short port = txtest::free_tcp_port();
    std::string service = std::to_string(port);
    IPCHandle specific = open_server(service);
    ASSERT_NE(specific, 0u) << txtest::win_error_name(GetLastError());
    /* Every address on the same port is another key: it does not share the
     * listener but makes its own, whose bind the system refuses while the
     * first one listens. */
    SetLastError(0);
    EXPECT_EQ(IPCOpen("", service.c_str(), IPC_SERVER | IPC_SOCKET, 0, 0), 0u);
    DWORD error = GetLastError();
    EXPECT_TRUE(error == WSAEADDRINUSE || error == WSAEACCES) << txtest::win_error_name(error);
    /* The entry that failed to listen was given back at once: once the
     * first listener is released, the same key gets a listening socket. */
    EXPECT_TRUE(IPCServerClose(specific));
    IPCHandle any = IPCOpen("", service.c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
    ASSERT_NE(any, 0u) << txtest::win_error_name(GetLastError());
    expect_listening(port);
    EXPECT_TRUE(IPCServerClose(any));
}

TEST_F(SocketTest, ServerAcceptsANewClientAfterLosingOne)
{
    std::string service = port_service();
    txtest::Peer server("socket_echo_server", {loopback, service, "2"});
    ASSERT_TRUE(server.wait_ready());
    /* One client after the other: the server's wait accepts the second on
     * the same listener once it has lost the first. */
    for (int client_number = 0; client_number < 2; client_number++) {
        txtest::Peer client("socket_echo_client", {loopback, service});
        EXPECT_EQ(client.wait_exit(60000), 0);
    }
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(SocketTest, ServerConnectionsSharingAListenerEachAcceptOneClient)
{
    settings.set("SocketShutdownTimeout", 100); /* nobody closes first at the end */
    std::string service = port_service();
    IPCHandle first = open_server(service);
    IPCHandle second = open_server(service);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    std::atomic<int> accepted{0};
    std::thread waiters[] = {
        std::thread([&] { accepted += IPCWaitForClientConnection(first) ? 1 : 0; }),
        std::thread([&] { accepted += IPCWaitForClientConnection(second) ? 1 : 0; })};
    /* One client at a time, so that the first is surely accepted first. */
    IPCHandle one = open_client(service);
    ASSERT_NE(one, 0u);
    EXPECT_TRUE(txtest::wait_until([&] { return accepted.load() == 1; }, 10000));
    IPCHandle two = open_client(service);
    ASSERT_NE(two, 0u);
    for (auto &waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(accepted.load(), 2);
    /* Each server connection talks to its own client. */
    char byte = 0;
    unsigned count = 0;
    ASSERT_TRUE(IPCWrite(first, "1", 1, &count, 0));
    ASSERT_TRUE(IPCWrite(second, "2", 1, &count, 0));
    std::string got;
    ASSERT_TRUE(IPCRead(one, &byte, 1, &count, 0));
    got += byte;
    ASSERT_TRUE(IPCRead(two, &byte, 1, &count, 0));
    got += byte;
    EXPECT_TRUE(got == "12" || got == "21") << got;
    for (IPCHandle h : {one, two}) {
        EXPECT_TRUE(IPCClose(h));
    }
    EXPECT_TRUE(IPCClose(first));
    EXPECT_TRUE(IPCServerClose(second));
}

TEST_F(SocketTest, ReleaseByAnotherConnectionEndsABlockedWaitWithAnError)
{
    std::string service = port_service();
    IPCHandle owner = open_server(service);
    IPCHandle sharer = open_server(service);
    ASSERT_NE(owner, 0u);
    ASSERT_NE(sharer, 0u);
    std::atomic<bool> done{false};
    std::atomic<DWORD> error{0};
    std::atomic<BOOL> result{TRUE};
    std::thread waiter([&] {
        result = IPCWaitForClientConnection(sharer);
        error = GetLastError();
        done = true;
    });
    /* Once the waiter is inside its wait, release the listener under it;
     * a release before it starts gives the same error. */
    EXPECT_TRUE(IPCServerClose(owner));
    EXPECT_TRUE(txtest::wait_until([&] { return done.load(); }, 15000));
    waiter.join();
    EXPECT_FALSE(result.load());
    EXPECT_WIN_CODE(error.load(), wsa_enotsock);
    /* The next wait says the same, at once. */
    EXPECT_WIN_ERR(IPCWaitForClientConnection(sharer), wsa_enotsock);
    EXPECT_TRUE(IPCServerClose(sharer));
    /* The port is free for a new listener. */
    IPCHandle fresh = open_server(service);
    EXPECT_NE(fresh, 0u) << txtest::win_error_name(GetLastError());
    EXPECT_TRUE(IPCServerClose(fresh));
}

/* A wait on another thread, and a way to know that it is inside its
 * accept: the record says so while the accept waits. */
struct BlockedWait {
    IPCHandle handle;
    std::atomic<bool> done{false};
    std::atomic<BOOL> result{TRUE};
    std::atomic<DWORD> error{0};
    std::thread thread;

    explicit BlockedWait(IPCHandle h) : handle(h)
    {
        thread = std::thread([this] {
            result = IPCWaitForClientConnection(handle);
            error = GetLastError();
            done = true;
        });
    }
    ~BlockedWait()
    {
        if (thread.joinable()) {
            thread.join();
        }
    }
    bool inside()
    {
        return txtest::wait_until(
            [this] {
                IPCSocketConnection *record = (IPCSocketConnection *)HandlePin(handle);
                bool waiting = false;
                if (record != nullptr) {
                    waiting = __atomic_load_n(&record->acceptWaiting, __ATOMIC_SEQ_CST) != 0;
                    HandleUnpin(handle);
                }
                return waiting;
            },
            10000);
    }
    bool ends(unsigned ms = 5000)
    {
        bool ended = txtest::wait_until([this] { return done.load(); }, ms);
        if (ended) {
            thread.join();
        }
        return ended;
    }
};

TEST_F(SocketTest, CloseEndsItsOwnBlockedWaitAndLeavesTheListenerToTheOthers)
{
    settings.set("SocketShutdownTimeout", 100);
    std::string service = port_service();
    IPCHandle closing = open_server(service);
    IPCHandle staying = open_server(service);
    ASSERT_NE(closing, 0u);
    ASSERT_NE(staying, 0u);
    {
        BlockedWait wait(closing);
        ASSERT_TRUE(wait.inside());
        EXPECT_TRUE(IPCClose(closing));
        ASSERT_TRUE(wait.ends()) << "the close left its wait blocked";
        EXPECT_FALSE(wait.result.load());
        EXPECT_WIN_CODE(wait.error.load(), ERROR_OPERATION_ABORTED);
    }
    /* The next client is the other connection's, not dropped by the closed
     * one: it is accepted and answered. */
    IPCHandle client = open_client(service);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    EXPECT_WIN_OK(IPCWaitForClientConnection(staying));
    unsigned count = 0;
    char byte = 0;
    EXPECT_WIN_OK(IPCWrite(client, "q", 1, &count, 0));
    EXPECT_WIN_OK(IPCRead(staying, &byte, 1, &count, 0));
    EXPECT_EQ(byte, 'q');
    EXPECT_TRUE(IPCClose(client));
    EXPECT_TRUE(IPCServerClose(staying));
}

TEST_F(SocketTest, ServerCloseEndsItsOwnBlockedWaitAndReleasesTheListener)
{
    unsigned short port = txtest::free_tcp_port();
    std::string service = std::to_string(port);
    IPCHandle server = open_server(service);
    ASSERT_NE(server, 0u);
    {
        BlockedWait wait(server);
        ASSERT_TRUE(wait.inside());
        EXPECT_TRUE(IPCServerClose(server));
        ASSERT_TRUE(wait.ends());
        EXPECT_FALSE(wait.result.load());
        DWORD error = wait.error.load();
        EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == wsa_enotsock)
            << txtest::win_error_name(error);
    }
    DWORD error = 0;
    EXPECT_EQ(raw_connect(loopback, port, &error), INVALID_SOCKET);
    EXPECT_WIN_CODE(error, wsa_econnrefused);
}

TEST_F(SocketTest, StrangerOnTheWaitsPrivatePortNeitherEndsNorBreaksIt)
{
    settings.set("SocketShutdownTimeout", 100);
    std::string service = port_service();
    IPCHandle server = open_server(service);
    ASSERT_NE(server, 0u);
    BlockedWait wait(server);
    ASSERT_TRUE(wait.inside());
    IPCSocketConnection *record = (IPCSocketConnection *)HandlePin(server);
    ASSERT_NE(record, nullptr);
    unsigned short wake_port = record->acceptWakePort;
    HandleUnpin(server);
    for (int i = 0; i < 3; i++) {
        SOCKET stranger = raw_connect(loopback, wake_port);
        ASSERT_NE(stranger, INVALID_SOCKET);
        EXPECT_TRUE(raw_sees_end(stranger)) << "the stranger is turned away";
        closesocket(stranger);
    }
    EXPECT_FALSE(wait.done.load());
    IPCHandle client = open_client(service);
    ASSERT_NE(client, 0u);
    ASSERT_TRUE(wait.ends());
    EXPECT_TRUE(wait.result.load()) << txtest::win_error_name(wait.error.load());
    EXPECT_TRUE(IPCClose(client));
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, CloseRacingAWaitAtAnyPointNeverHangsIt)
{
    /* The close lands before, during or after the wait's start. */
    std::string service = port_service();
    IPCHandle keeper = open_server(service);
    ASSERT_NE(keeper, 0u);
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(round);
        IPCHandle server = open_server(service);
        ASSERT_NE(server, 0u);
        BlockedWait wait(server);
        if (round % 3 == 0) {
            ASSERT_TRUE(wait.inside());
        }
        EXPECT_TRUE(IPCClose(server));
        ASSERT_TRUE(wait.ends());
        EXPECT_FALSE(wait.result.load());
        DWORD error = wait.error.load();
        /* A wait that starts after the close finds the handle gone. */
        EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_PARAMETER)
            << txtest::win_error_name(error);
    }
    EXPECT_TRUE(IPCServerClose(keeper));
}

/* ---- Bursts ---- */

/* args[2] threads open a client each at once, each writes its messages and,
 * once every thread has written, the peer says it is ready; then each reads
 * its echoes back. Exits 0 when every echo came back whole. args: server
 * name, service, threads, tag. */
TXTEST_ROLE(socket_burst_clients)
{
    unsigned threads = (unsigned)atoi(args.at(2).c_str());
    int tag = atoi(args.at(3).c_str());
    const unsigned sizes[] = {1, 1000, 20000};
    std::atomic<unsigned> written{0};
    std::atomic<unsigned> failed{0};
    std::vector<IPCHandle> clients(threads, 0);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            IPCHandle client = IPCOpen(args[0].c_str(), args[1].c_str(), IPC_CLIENT | IPC_SOCKET,
                                       txtest::scaled_ms(open_timeout), 0);
            clients[t] = client;
            for (unsigned size : sizes) {
                std::vector<char> message = pattern(size, (unsigned)tag * 64 + t);
                unsigned count = 0;
                if (client == 0 || !IPCWrite(client, message.data(), size, &count, 0)) {
                    failed++;
                    break;
                }
            }
            written++;
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    if (failed.load() != 0) {
        fprintf(stderr, "burst clients %d: %u opens or writes failed\n", tag, failed.load());
        return 50;
    }
    txtest::role_ready();
    workers.clear();
    for (unsigned t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            std::vector<char> reply(sizes[2]);
            for (unsigned size : sizes) {
                std::vector<char> message = pattern(size, (unsigned)tag * 64 + t);
                unsigned count = 0;
                if (!IPCRead(clients[t], reply.data(), (unsigned)reply.size(), &count, 0) ||
                    count != size || memcmp(reply.data(), message.data(), size) != 0) {
                    failed++;
                    break;
                }
            }
            IPCClose(clients[t]);
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    return failed.load() == 0 ? 0 : 51;
}

TEST_F(SocketTest, BurstOfClientsConnectingBeforeAnyAcceptIsServedCompletely)
{
    /* 64 clients in 8 processes connect at once and write while nobody
     * accepts: each must be queued, none told it is connected and then
     * dropped. Then one server connection serves them one after another. */
    const unsigned processes = 8, threads = 8;
    settings.set("SocketShutdownTimeout", 100);
    std::string service = port_service();
    IPCHandle server = open_server(service);
    ASSERT_NE(server, 0u);
    std::vector<std::unique_ptr<txtest::Peer>> peers;
    for (unsigned p = 0; p < processes; p++) {
        peers.emplace_back(
            new txtest::Peer("socket_burst_clients",
                             {loopback, service, std::to_string(threads), std::to_string(p)}));
    }
    for (auto &peer : peers) {
        ASSERT_TRUE(peer->wait_ready(60000)) << "a client's open or write failed";
    }
    std::vector<char> buffer(65536);
    unsigned served = 0;
    for (; served < processes * threads; served++) {
        ASSERT_TRUE(IPCWaitForClientConnection(server)) << txtest::win_error_name(GetLastError());
        for (int message = 0; message < 3; message++) {
            unsigned count = 0;
            ASSERT_TRUE(IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0))
                << "client " << served << ": " << txtest::win_error_name(GetLastError());
            ASSERT_TRUE(IPCWrite(server, buffer.data(), count, &count, 0));
        }
        /* The client closes once it has its echoes; then the next one. */
        unsigned count = 0;
        EXPECT_WIN_ERR(IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0),
                       ERROR_PIPE_NOT_CONNECTED);
    }
    EXPECT_EQ(served, processes * threads);
    for (auto &peer : peers) {
        EXPECT_EQ(peer->wait_exit(60000), 0);
    }
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, RecordThatNoOpenTouchedHasNothingToClose)
{
    /* As IPCOpen creates it, zeroed, before the transport's open. */
    IPCEventLogTracing(1);
    for (uint32_t role : {IPC_CLIENT, IPC_SERVER}) {
        SCOPED_TRACE(role);
        IPCHandle handle = HandleCreate(sizeof(IPCSocketConnection), 1, 0);
        ASSERT_NE(handle, 0u);
        uint32_t *record = (uint32_t *)HandlePin(handle);
        ASSERT_NE(record, nullptr);
        *record = role | IPC_SOCKET;
        HandleUnpin(handle);
        char buffer[16];
        unsigned count = 0;
        EXPECT_WIN_ERR(IPCRead(handle, buffer, sizeof buffer, &count, 0),
                       role == IPC_CLIENT ? wsa_enotsock : ERROR_PIPE_NOT_CONNECTED);
        EXPECT_WIN_ERR(IPCWrite(handle, "x", 1, &count, 0), ERROR_PIPE_NOT_CONNECTED);
        if (role == IPC_SERVER) {
            EXPECT_WIN_ERR(IPCWaitForClientConnection(handle), wsa_enotsock); /* no listener */
        }
        EXPECT_TRUE(IPCClose(handle));
    }
    IPCEventLogTracing(0);
    IPCCloseEventLog();
    /* No shutdown or socket close was tried, so none failed (the client
     * close traces such failures). */
    std::string log = settings.log_contents();
    EXPECT_EQ(log.find("IPCCloseClientSocket"), std::string::npos) << log;
}

/* ---- A peer that stops reading; the close's drain ---- */

TEST_F(SocketTest, WriteToAPeerThatStopsReadingTimesOutThenIsNotConnected)
{
    settings.set("SocketSendTimeout", 200);
    unsigned short port = txtest::free_tcp_port();
    SOCKET listener = raw_listen(loopback, port);
    ASSERT_NE(listener, INVALID_SOCKET);
    IPCHandle client =
        IPCOpen(loopback, std::to_string(port).c_str(), IPC_CLIENT | IPC_SOCKET, 5000, 0);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    SOCKET peer = raw_accept(listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    std::vector<char> message = pattern(largest, 1);
    unsigned count = 0;
    DWORD error = 0;
    uint64_t started = 0, elapsed = 0;
    for (int i = 0; i < 256 && error == 0; i++) {
        started = txtest::now_ms();
        if (!IPCWrite(client, message.data(), largest, &count, 0)) {
            error = GetLastError();
        }
        elapsed = txtest::now_ms() - started;
    }
    EXPECT_WIN_CODE(error, ERROR_IO_PENDING);
    EXPECT_GE(elapsed, 150u);
    EXPECT_LT(elapsed, txtest::scaled_ms(10000));
    EXPECT_WIN_ERR(IPCWrite(client, "x", 1, &count, 0), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_TRUE(raw_sees_end(peer)); /* our side has been closed */
    EXPECT_TRUE(IPCClose(client));
    closesocket(peer);
    closesocket(listener);
}

TEST_F(SocketTest, SendTimeOutBesideABlockedReadEndsBothInTime)
{
    /* The usual shape: one thread blocked in a read while another writes. */
    const unsigned send_timeout = 200;
    settings.set("SocketSendTimeout", (int)send_timeout);
    unsigned short port = txtest::free_tcp_port();
    SOCKET listener = raw_listen(loopback, port);
    ASSERT_NE(listener, INVALID_SOCKET);
    IPCHandle client =
        IPCOpen(loopback, std::to_string(port).c_str(), IPC_CLIENT | IPC_SOCKET, 5000, 0);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    SOCKET peer = raw_accept(listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    std::atomic<bool> read_done{false};
    std::thread reader([&] {
        char into[64];
        unsigned got = 0;
        IPCRead(client, into, sizeof into, &got, 0);
        read_done = true;
    });
    std::vector<char> message = pattern(largest, 1);
    unsigned count = 0;
    DWORD error = 0;
    uint64_t elapsed = 0;
    for (int i = 0; i < 256 && error == 0; i++) {
        uint64_t started = txtest::now_ms();
        if (!IPCWrite(client, message.data(), largest, &count, 0)) {
            error = GetLastError();
        }
        elapsed = txtest::now_ms() - started;
    }
    EXPECT_WIN_CODE(error, ERROR_IO_PENDING);
    /* The reader is ended, and the write returns about one send time-out
     * after the peer stopped taking bytes. */
    EXPECT_LT(elapsed, send_timeout + txtest::scaled_ms(3000));
    EXPECT_TRUE(txtest::wait_until([&] { return read_done.load(); }, 10000));
    reader.join();
    EXPECT_TRUE(IPCClose(client));
    closesocket(peer);
    closesocket(listener);
}

TEST_F(SocketTest, WriteToAStoppedPeerEndsAboutOneSendTimeOutAfterItBlocked)
{
    /* What the write may take beyond its send time-out: closing the
     * socket and ending its operations. Not scaled: it stays well under the
     * 5 s that a wait for a cancelled send that never completes would add. */
    const unsigned after_timeout = 2000;
    for (unsigned send_timeout : {500u, 2000u}) {
        for (bool beside_a_read : {false, true}) {
            SCOPED_TRACE("SocketSendTimeout " + std::to_string(send_timeout) +
                         (beside_a_read ? ", beside a blocked read" : ", alone"));
            settings.set("SocketSendTimeout", (int)send_timeout);
            std::string service = port_service();
            txtest::Peer server("socket_stopped_server", {loopback, service});
            ASSERT_TRUE(server.wait_ready());
            IPCHandle client = open_client(service);
            ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
            std::atomic<bool> read_done{false};
            std::thread reader;
            if (beside_a_read) {
                reader = std::thread([&] {
                    char into[64];
                    unsigned got = 0;
                    IPCRead(client, into, sizeof into, &got, 0);
                    read_done = true;
                });
            }
            std::vector<char> message = pattern(largest, 3);
            unsigned count = 0;
            DWORD error = 0;
            uint64_t elapsed = 0;
            for (int i = 0; i < 256 && error == 0; i++) {
                uint64_t started = txtest::now_ms();
                if (!IPCWrite(client, message.data(), largest, &count, 0)) {
                    error = GetLastError();
                }
                elapsed = txtest::now_ms() - started;
            }
            EXPECT_WIN_CODE(error, ERROR_IO_PENDING);
            EXPECT_GE(elapsed + 50, (uint64_t)send_timeout);
            EXPECT_LT(elapsed, (uint64_t)(send_timeout + after_timeout));
            EXPECT_WIN_ERR(IPCWrite(client, "x", 1, &count, 0), ERROR_PIPE_NOT_CONNECTED);
            if (beside_a_read) {
                EXPECT_TRUE(txtest::wait_until([&] { return read_done.load(); }, 10000));
                reader.join();
            }
            EXPECT_TRUE(IPCClose(client));
            server.kill();
        }
    }
}

TEST_F(SocketTest, CloseDrainWaitsOneShutdownTimeoutForAPeerThatNeverCloses)
{
    for (int timeout : {400, 0}) {
        SCOPED_TRACE(timeout);
        settings.set("SocketShutdownTimeout", timeout);
        unsigned short port = txtest::free_tcp_port();
        SOCKET listener = raw_listen(loopback, port);
        ASSERT_NE(listener, INVALID_SOCKET);
        IPCHandle client =
            IPCOpen(loopback, std::to_string(port).c_str(), IPC_CLIENT | IPC_SOCKET, 5000, 0);
        ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
        SOCKET peer = raw_accept(listener);
        ASSERT_NE(peer, INVALID_SOCKET);
        ASSERT_TRUE(raw_send(peer, "unread bytes are drained"));
        uint64_t started = txtest::now_ms();
        EXPECT_TRUE(IPCClose(client));
        uint64_t elapsed = txtest::now_ms() - started;
        if (timeout > 0) {
            EXPECT_GE(elapsed, (uint64_t)timeout - 50);
        }
        EXPECT_LT(elapsed, (uint64_t)timeout + txtest::scaled_ms(3000));
        /* The peer sees our half-close, then the end. */
        EXPECT_TRUE(raw_sees_end(peer));
        closesocket(peer);
        closesocket(listener);
    }
}

TEST_F(SocketTest, CloseWhileThePeerKeepsSendingEndsCleanly)
{
    /* The drain's last receive is left waiting when the peer's next bytes
     * are still on their way; they may land while the socket is closed. */
    settings.set("SocketShutdownTimeout", 0);
    const unsigned chunk = 1u << 20;
    const unsigned total = 16u << 20;
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        unsigned short port = txtest::free_tcp_port();
        SOCKET listener = raw_listen(loopback, port);
        ASSERT_NE(listener, INVALID_SOCKET);
        IPCHandle client =
            IPCOpen(loopback, std::to_string(port).c_str(), IPC_CLIENT | IPC_SOCKET, 5000, 0);
        ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
        SOCKET peer = raw_accept(listener);
        ASSERT_NE(peer, INVALID_SOCKET);
        std::atomic<bool> started{false};
        std::thread sender([&] {
            std::string bytes(chunk, 'd');
            uint64_t deadline = txtest::now_ms() + txtest::scaled_ms(10000);
            for (unsigned sent = 0; sent < total; sent += chunk) {
                if (!raw_send_bounded(peer, bytes, deadline)) {
                    break; /* our close reset the connection, or nobody reads */
                }
                started = true;
            }
            started = true;
        });
        EXPECT_TRUE(txtest::wait_until([&] { return started.load(); }, 10000));
        EXPECT_TRUE(IPCClose(client));
        sender.join();
        closesocket(peer);
        closesocket(listener);
    }
}

TEST_F(SocketTest, CloseReturnsAtOnceWhenThePeerClosesToo)
{
    settings.set("SocketShutdownTimeout", 20000);
    std::string service = port_service();
    txtest::Peer server("socket_echo_server", {loopback, service});
    ASSERT_TRUE(server.wait_ready());
    IPCHandle client = open_client(service);
    ASSERT_NE(client, 0u);
    uint64_t started = txtest::now_ms();
    EXPECT_TRUE(IPCClose(client));
    EXPECT_LT(txtest::now_ms() - started, (uint64_t)txtest::scaled_ms(10000));
    EXPECT_EQ(server.wait_exit(), 0);
}

/* ---- Closes racing blocked operations (also run under ThreadSanitizer) ---- */

TEST_F(SocketTest, CloseRacingABlockedReadEndsItRepeatedly)
{
    settings.set("SocketShutdownTimeout", 50);
    std::string service = port_service();
    IPCHandle server = open_server(service);
    ASSERT_NE(server, 0u);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        IPCHandle client = open_client(service);
        ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
        ASSERT_TRUE(IPCWaitForClientConnection(server));
        /* Alternate the end closed under its reader; on some rounds a
         * message goes through first. */
        IPCHandle victim = (round % 2) ? server : client;
        IPCHandle other = (round % 2) ? client : server;
        char buffer[256];
        unsigned count = 0;
        if (round % 4 < 2) {
            ASSERT_TRUE(IPCWrite(other, "ping", 4, &count, 0));
            ASSERT_TRUE(IPCRead(victim, buffer, sizeof buffer, &count, 0));
        }
        std::atomic<bool> done{false};
        std::atomic<DWORD> error{0};
        std::thread reader([&] {
            char into[256];
            unsigned got = 0;
            if (!IPCRead(victim, into, sizeof into, &got, 0)) {
                error = GetLastError();
            }
            done = true;
        });
        /* Whether the read has started or not, the close ends it. */
        EXPECT_TRUE(IPCClose(victim));
        EXPECT_TRUE(txtest::wait_until([&] { return done.load(); }, 10000));
        reader.join();
        EXPECT_NE(error.load(), 0u);
        /* The other end sees the connection gone. */
        EXPECT_FALSE(IPCRead(other, buffer, sizeof buffer, &count, 0));
        EXPECT_TRUE(IPCClose(other));
        server = open_server(service);
        ASSERT_NE(server, 0u);
    }
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, CloseRacingReadersAndWritersOnBothEndsConcurrently)
{
    settings.set("SocketShutdownTimeout", 100);
    std::string service = port_service();
    IPCHandle server = open_server(service);
    ASSERT_NE(server, 0u);
    for (int round = 0; round < 20; round++) {
        IPCHandle client = open_client(service);
        ASSERT_NE(client, 0u);
        ASSERT_TRUE(IPCWaitForClientConnection(server));
        std::atomic<bool> stop{false};
        std::atomic<int> ended{0};
        auto pump = [&](IPCHandle h, bool writes) {
            std::vector<char> buffer(frame_room * 2);
            unsigned count = 0;
            while (!stop.load()) {
                BOOL ok = writes
                              ? IPCWrite(h, buffer.data(), 100 + (unsigned)round * 997, &count, 0)
                              : IPCRead(h, buffer.data(), (unsigned)buffer.size(), &count, 0);
                if (!ok) {
                    break;
                }
            }
            ended++;
        };
        std::thread threads[] = {std::thread(pump, client, true), std::thread(pump, client, false),
                                 std::thread(pump, server, true), std::thread(pump, server, false)};
        /* Closing the one end makes every operation on both ends fail. */
        EXPECT_TRUE(IPCClose(round % 2 ? client : server));
        EXPECT_TRUE(IPCClose(round % 2 ? server : client));
        stop = true;
        for (auto &t : threads) {
            t.join();
        }
        EXPECT_EQ(ended.load(), 4);
        server = open_server(service);
        ASSERT_NE(server, 0u);
    }
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, TwoClosesOfOneConnectionAtOnceBothReturnPromptly)
{
    /* With a short drain and with the default one (1000 ms), whose drain
     * waits it out in full: the peer stays open and sends nothing. */
    for (unsigned shutdownTimeout : {100u, 1000u}) {
        SCOPED_TRACE(shutdownTimeout);
        settings.set("SocketShutdownTimeout", (int)shutdownTimeout);
        std::string service = port_service();
        for (int round = 0; round < 6; round++) {
            SCOPED_TRACE(round);
            IPCHandle server = open_server(service);
            ASSERT_NE(server, 0u);
            IPCHandle client = open_client(service);
            ASSERT_NE(client, 0u);
            ASSERT_TRUE(IPCWaitForClientConnection(server));
            IPCHandle victim = round % 2 ? server : client;
            std::atomic<int> ready{0};
            std::atomic<int> closed{0};
            auto closer = [&](bool serverClose) {
                ready++;
                while (ready.load() < 2) {
                }
                if (serverClose) {
                    IPCServerClose(victim);
                } else {
                    IPCClose(victim);
                }
                closed++;
            };
            uint64_t started = txtest::now_ms();
            std::thread one(closer, false), two(closer, true);
            /* The drain waits at most its time-out; the two closes must not
             * wait for each other beyond that. */
            EXPECT_TRUE(txtest::wait_until([&] { return closed.load() == 2; }, 20000));
            one.join();
            two.join();
            EXPECT_LT(txtest::now_ms() - started,
                      (uint64_t)txtest::scaled_ms(shutdownTimeout + 800) + 100);
            char buffer[16];
            unsigned count = 0;
            EXPECT_FALSE(
                IPCRead(victim == server ? client : server, buffer, sizeof buffer, &count, 0));
            EXPECT_TRUE(IPCServerClose(victim == server ? client : server));
        }
    }
}

/* The same two closes while an operation on the connection is held at its
 * first system call (a thread that does not run): neither close waits for
 * it beyond a short while, nor for the other close; the held operation,
 * once released, ends with an error. */
TEST_F(SocketTest, TwoClosesBesideAHeldOperationEndWithinAShutdownTimeout)
{
    const unsigned shutdownTimeout = 1000;
    const int heldTag = 5;
    ASSERT_TRUE(txtest::hook_available());
    settings.set("SocketShutdownTimeout", (int)shutdownTimeout);
    std::string service = port_service();
    for (bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "read held" : "write held");
        IPCHandle server = open_server(service);
        ASSERT_NE(server, 0u);
        IPCHandle client = open_client(service);
        ASSERT_NE(client, 0u);
        ASSERT_TRUE(IPCWaitForClientConnection(server));
        std::atomic<int> opResult{-1};
        std::unique_ptr<std::thread> op;
        {
            txtest::HookPause held("*", heldTag);
            op = std::make_unique<std::thread>([&] {
                char buffer[64];
                unsigned count = 0;
                txtest::hook_tag_thread(heldTag);
                opResult = reading ? IPCRead(server, buffer, sizeof buffer, &count, 0)
                                   : IPCWrite(server, "held", 4, &count, 0);
                txtest::hook_tag_thread(0);
            });
            ASSERT_TRUE(held.wait_reached());
            std::atomic<int> closed{0};
            uint64_t started = txtest::now_ms();
            std::thread one([&] {
                IPCClose(server);
                closed++;
            });
            std::thread two([&] {
                IPCServerClose(server);
                closed++;
            });
            EXPECT_TRUE(txtest::wait_until([&] { return closed.load() == 2; }, 20000));
            uint64_t took = txtest::now_ms() - started;
            one.join();
            two.join();
            EXPECT_LT(took, (uint64_t)txtest::scaled_ms(shutdownTimeout + 800) + 100);
            held.release();
        }
        op->join();
        /* A write counted in before the closes may still have reached the
         * peer; a read has nothing to get. */
        if (reading) {
            EXPECT_EQ(opResult.load(), 0);
        }
        EXPECT_TRUE(IPCClose(client));
    }
}

/* ---- Trace lines ---- */

std::string
traced_session(txtest::Settings &settings, int level)
{
    /* The server peer opens untraced; only this process traces. */
    std::string service = port_service();
    txtest::Peer server("socket_echo_server", {loopback, service});
    EXPECT_TRUE(server.wait_ready());
    settings.set("EventLogging", level);
    IPCHandle client = open_client(service);
    EXPECT_NE(client, 0u);
    char reply[16];
    unsigned count = 0;
    EXPECT_TRUE(IPCWrite(client, "hello", 5, &count, 0));
    EXPECT_TRUE(IPCRead(client, reply, sizeof reply, &count, 0));
    EXPECT_TRUE(IPCWrite(client, "", 0, &count, 0));
    EXPECT_TRUE(IPCRead(client, reply, sizeof reply, &count, 0));
    EXPECT_TRUE(IPCClose(client));
    EXPECT_EQ(server.wait_exit(), 0);
    /* A client open to a port where nobody listens fails, traced. */
    EXPECT_EQ(IPCOpen(loopback, port_service().c_str(), IPC_CLIENT | IPC_SOCKET, 0, 0), 0u);
    IPCCloseEventLog(); /* puts the stream out to the file */
    return settings.log_contents();
}

size_t
occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

TEST_F(SocketTest, TraceLevelZeroWritesNothing)
{
    EXPECT_EQ(occurrences(traced_session(settings, 0), "IPC: IPC"), 0u);
}

TEST_F(SocketTest, TraceLevelOneWritesErrorsAndEveryReceivePass)
{
    std::string log = traced_session(settings, 1);
    /* A message with a payload is read in two passes, an empty one in one. */
    EXPECT_EQ(
        occurrences(log, " IPC: IPCSocketReceive: recv call started, expected to read 12.\r\n"),
        2u);
    EXPECT_EQ(
        occurrences(log, " IPC: IPCSocketReceive: recv call started, expected to read 5.\r\n"), 1u);
    EXPECT_EQ(occurrences(log, " IPC: IPCOpenClientSocket: connect()  failed. error:0x274d"), 3u);
    EXPECT_EQ(occurrences(log, "sending data started"), 0u);
    EXPECT_EQ(occurrences(log, "closesocket succeeded"), 0u);
}

TEST_F(SocketTest, TraceLevelThreeAddsTheDetailsWithTheirBytes)
{
    std::string log = traced_session(settings, 3);
    std::string sent = frame({'h', 'e', 'l', 'l', 'o'});
    const std::string lines[] = {
        " IPC: IPCOpenClientSocket: connect()  succeeded\r\n",
        " IPC: IPCSocketSend: sending data started, length 17.\r\n" + sent + "\r\n",
        " IPC: IPCSocketSend: send complete, length: expected 17, actual 17), socket error: "
        "0x0.\r\n" +
            sent + "\r\n",
        " IPC: IPCSocketReceive: recv call started, expected to read 12.\r\n",
        " IPC: IPCSocketReceive: recv call completed, length: expected 12, actual 12), error: "
        "0x0\r\n" +
            sent.substr(0, header_size) + "\r\n",
        " IPC: IPCSocketReceive: recv call completed, length: expected 5, actual 5), error: "
        "0x0\r\nhello\r\n",
        " IPC: IPCCloseClientSocket: shutdown succeeded (last error: 0x0)\r\n",
        " IPC: IPCCloseClientSocket: closesocket succeeded.\r\n",
        " IPC: IPCOpenClientSocket: connect()  failed. error:0x274d",
    };
    for (const std::string &line : lines) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

} // namespace
