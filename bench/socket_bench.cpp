/*
 * Socket transport benchmark: a 64-byte round trip and a stream of 4 KiB
 * messages through IPCWrite/IPCRead, beside the same exchanges over a raw
 * TCP pair on 127.0.0.1 (TCP_NODELAY, the same 12-byte header, plain
 * blocking send/recv of the system) measured in the same run. Prints the
 * figures and the ratios. The echo and sink ends run in a peer process.
 *
 *   socket_bench [round-trips] [stream-messages] [runs]
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace raw {

/* The raw baseline uses the system's sockets directly, before the POSIX
 * layer's header maps these names to its own. */
const unsigned header_size = 12;

// Returns a socket listening on the loopback address only, or -1 when the port cannot be bound or
// listened on.
int
listen_on(unsigned short port)
{
    int one = 1;
    struct sockaddr_in at;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    memset(&at, 0, sizeof at);
    at.sin_family = AF_INET;
    // Address and port go in network byte order: port 8080 (0x1F90) is stored as the bytes 1F 90
    // whatever the host's order.
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    if (::bind(s, (struct sockaddr *)&at, sizeof at) != 0 || ::listen(s, 1) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Turns off Nagle's algorithm, which could hold back a small message while earlier data is
// unacknowledged and so distort the round-trip time. Both ends call it, through accept_on() and
// connect_to().
void
no_delay(int s)
{
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int
accept_on(int listener)
{
    int s = ::accept(listener, NULL, NULL);
    if (s >= 0) {
        no_delay(s);
    }
    return s;
}

// Makes a single attempt with no retry, so the listener must already be up; measure_raw() waits
// for the peer's ready signal first.
int
connect_to(unsigned short port)
{
    struct sockaddr_in to;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::connect(s, (struct sockaddr *)&to, sizeof to) != 0) {
        ::close(s);
        return -1;
    }
    no_delay(s);
    return s;
}

// A stream socket may take only part of the data, so this loops until all of it is handed over. If
// the first send of a 4108-byte frame takes 3000 bytes, the next pass offers the remaining 1108.
bool
send_all(int s, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = ::send(s, data, length, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= (size_t)n;
    }
    return true;
}

// TCP keeps no message boundaries, so the exact length has to be gathered piece by piece. A close
// or error partway returns false and leaves the buffer partly filled.
bool
recv_all(int s, char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = ::recv(s, data, length, 0);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= (size_t)n;
    }
    return true;
}

/* One framed message: header and payload leave in one send, as the
 * transport sends them. */
bool
send_frame(int s, std::vector<char> &frame, const char *payload, unsigned length)
{
    // The words stay in host byte order, which suffices because both ends run on one machine. The
    // receiver uses only the first, the payload length.
    unsigned header[3] = {length, 0x00585654u, 3};
    memcpy(frame.data(), header, header_size);
    // The frame buffer is not resized here: it must hold length + 12 bytes, which callers ensure
    // by allocating capacity + header_size.
    memcpy(frame.data() + header_size, payload, length);
    return send_all(s, frame.data(), header_size + length);
}

// Reads the fixed header first to learn how much payload follows. A length above capacity is
// refused before any payload is read, so the stream is then no longer at a frame start and the
// connection cannot carry on. *length is set before the payload arrives and counts only when the
// result is true.
bool
recv_frame(int s, char *payload, unsigned capacity, unsigned *length)
{
    unsigned header[3];
    if (!recv_all(s, (char *)header, header_size) || header[0] > capacity) {
        return false;
    }
    *length = header[0];
    return recv_all(s, payload, header[0]);
}

} // namespace raw

#include "txtest.h"
#include "TX_IPC.h"

namespace {

const unsigned round_trip_size = 64;
const unsigned stream_size = 4096;
const unsigned capacity = 65536;
const char loopback[] = "127.0.0.1";

double
seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* args: port, round trips, stream messages. Echoes the round trips, then
 * takes the stream and answers it with one message. */
TXTEST_ROLE(bench_raw_peer)
{
    // The arguments come by position, in the order measure_raw() lists them; both sides must
    // change together.
    unsigned short port = (unsigned short)atoi(args.at(0).c_str());
    unsigned trips = (unsigned)atoi(args.at(1).c_str());
    unsigned messages = (unsigned)atoi(args.at(2).c_str());
    std::vector<char> payload(capacity), frame(capacity + raw::header_size);
    unsigned length = 0;
    int listener = raw::listen_on(port);
    if (listener < 0) {
        return 1;
    }
    // Reported after listen and before accept: the client connects only once ready is seen, and
    // the backlog holds its connection until the accept below.
    txtest::role_ready();
    int s = raw::accept_on(listener);
    for (unsigned i = 0; i < trips; i++) {
        if (!raw::recv_frame(s, payload.data(), capacity, &length) ||
            !raw::send_frame(s, frame, payload.data(), length)) {
            return 2;
        }
    }
    for (unsigned i = 0; i < messages; i++) {
        if (!raw::recv_frame(s, payload.data(), capacity, &length)) {
            return 3;
        }
    }
    // One byte after the last stream message tells the sender that everything was received, which
    // is the moment its clock stops.
    raw::send_frame(s, frame, payload.data(), 1);
    ::close(s);
    ::close(listener);
    return 0;
}

// The same exchange as bench_raw_peer through the IPC calls, so that the two figures differ only
// by transport. Each failing step has its own exit code, and any nonzero code makes measure_ipc()
// fail.
TXTEST_ROLE(bench_ipc_peer)
{
    unsigned trips = (unsigned)atoi(args.at(1).c_str());
    unsigned messages = (unsigned)atoi(args.at(2).c_str());
    std::vector<char> payload(capacity);
    unsigned length = 0;
    IPCHandle server = IPCOpen(loopback, args.at(0).c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
    if (server == 0) {
        return 1;
    }
    txtest::role_ready();
    if (!IPCWaitForClientConnection(server)) {
        return 2;
    }
    for (unsigned i = 0; i < trips; i++) {
        if (!IPCRead(server, payload.data(), capacity, &length, 0) ||
            !IPCWrite(server, payload.data(), length, &length, 0)) {
            return 3;
        }
    }
    for (unsigned i = 0; i < messages; i++) {
        if (!IPCRead(server, payload.data(), capacity, &length, 0)) {
            return 4;
        }
    }
    IPCWrite(server, payload.data(), 1, &length, 0);
    // This read is expected to fail, so its result does not affect the exit code.
    IPCRead(server, payload.data(), capacity, &length, 0); /* until the client closes */
    IPCServerClose(server);
    return 0;
}

struct Figures {
    double round_trip_us;
    double stream_mb_s;
};

// Fills *out and returns true only if each exchange succeeded and the peer exited with 0; on false
// the figures may be partly set.
bool
measure_raw(unsigned trips, unsigned messages, Figures *out)
{
    unsigned short port = txtest::free_tcp_port();
    txtest::Peer peer("bench_raw_peer",
                      {std::to_string(port), std::to_string(trips), std::to_string(messages)});
    if (!peer.wait_ready()) {
        return false;
    }
    int s = raw::connect_to(port);
    // Both buffers are allocated before the clock starts and reused for every message, which keeps
    // allocation out of the timing.
    std::vector<char> payload(capacity, 'r'), frame(capacity + raw::header_size);
    unsigned length = 0;
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < trips; i++) {
        if (!raw::send_frame(s, frame, payload.data(), round_trip_size) ||
            !raw::recv_frame(s, payload.data(), capacity, &length)) {
            return false;
        }
    }
    out->round_trip_us = seconds_since(start) * 1e6 / trips;
    start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < messages; i++) {
        if (!raw::send_frame(s, frame, payload.data(), stream_size)) {
            return false;
        }
    }
    // Waiting for the answer inside the timed span charges data still in socket buffers to the
    // stream.
    if (!raw::recv_frame(s, payload.data(), capacity, &length)) {
        return false;
    }
    // The cast comes before the multiplication because the count is user-supplied: 1048576
    // messages of 4096 bytes are already 2^32 and would wrap in unsigned arithmetic.
    out->stream_mb_s = (double)messages * stream_size / seconds_since(start) / 1e6;
    ::close(s);
    return peer.wait_exit() == 0;
}

bool
measure_ipc(unsigned trips, unsigned messages, Figures *out)
{
    // The IPC calls take the port as text, so one string serves both the peer's arguments and the
    // client's open.
    std::string service = std::to_string(txtest::free_tcp_port());
    txtest::Peer peer("bench_ipc_peer", {service, std::to_string(trips), std::to_string(messages)});
    if (!peer.wait_ready()) {
        return false;
    }
    IPCHandle client = IPCOpen(loopback, service.c_str(), IPC_CLIENT | IPC_SOCKET, 5000, 0);
    if (client == 0) {
        return false;
    }
    std::vector<char> payload(capacity, 'i');
    unsigned length = 0;
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < trips; i++) {
        if (!IPCWrite(client, payload.data(), round_trip_size, &length, 0) ||
            !IPCRead(client, payload.data(), capacity, &length, 0)) {
            return false;
        }
    }
    out->round_trip_us = seconds_since(start) * 1e6 / trips;
    start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < messages; i++) {
        if (!IPCWrite(client, payload.data(), stream_size, &length, 0)) {
            return false;
        }
    }
    if (!IPCRead(client, payload.data(), capacity, &length, 0)) {
        return false;
    }
    out->stream_mb_s = (double)messages * stream_size / seconds_since(start) / 1e6;
    // Must precede wait_exit(): the peer's last read holds it until this side closes.
    IPCClose(client);
    return peer.wait_exit() == 0;
}

} // namespace

int
main(int argc, char **argv)
{
    int code = 0;
    // A peer process runs its role here and returns its exit code, before its arguments could be
    // taken for counts.
    if (txtest::run_role_if_requested(argc, argv, &code)) {
        return code;
    }
    unsigned trips = argc > 1 ? (unsigned)atoi(argv[1]) : 20000;
    unsigned messages = argc > 2 ? (unsigned)atoi(argv[2]) : 100000;
    int runs = argc > 3 ? atoi(argv[3]) : 3;
    // Starting values that any real run beats: a huge time for the minimum, zero for the maximum.
    Figures raw_figures = {1e30, 0}, ipc_figures = {1e30, 0};
    txtest::Settings settings; /* defaults, and no trace */
    /* Alternating runs, the best of each, so that a busy moment of the
     * machine does not count against one side only. */
    for (int run = 0; run < runs; run++) {
        Figures raw_run = {0, 0}, ipc_run = {0, 0};
        if (!measure_raw(trips, messages, &raw_run) || !measure_ipc(trips, messages, &ipc_run)) {
            fprintf(stderr, "socket_bench: a run failed\n");
            return 1;
        }
        // Times keep the smallest value and rates the largest, each on its own, so one side's two
        // figures may come from different runs.
        raw_figures.round_trip_us = std::min(raw_figures.round_trip_us, raw_run.round_trip_us);
        raw_figures.stream_mb_s = std::max(raw_figures.stream_mb_s, raw_run.stream_mb_s);
        ipc_figures.round_trip_us = std::min(ipc_figures.round_trip_us, ipc_run.round_trip_us);
        ipc_figures.stream_mb_s = std::max(ipc_figures.stream_mb_s, ipc_run.stream_mb_s);
    }
    // Both ratios are IPC over raw, but read in opposite directions: 11 us against 10 us gives
    // 1.10, within the goal of at most 1.15, while for the stream a larger ratio is better.
    double rtt_ratio = ipc_figures.round_trip_us / raw_figures.round_trip_us;
    double stream_ratio = ipc_figures.stream_mb_s / raw_figures.stream_mb_s;
    printf("socket round trip, %u bytes: raw %.1f us, IPC %.1f us, ratio %.2f (goal <= 1.15)\n",
           round_trip_size, raw_figures.round_trip_us, ipc_figures.round_trip_us, rtt_ratio);
    printf("socket stream, %u-byte messages: raw %.0f MB/s, IPC %.0f MB/s, ratio %.2f (goal >= "
           "0.85)\n",
           stream_size, raw_figures.stream_mb_s, ipc_figures.stream_mb_s, stream_ratio);
    return 0;
}
