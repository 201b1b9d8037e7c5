/*
 * Named-pipe transport against a raw AF_UNIX SOCK_SEQPACKET pair, both
 * between two processes, measured in the same run: the 64-byte round trip
 * through IPCWrite/IPCRead, and the throughput of a stream of 4 KiB
 * messages. Prints the figures and their ratios to the raw baseline.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "IPCInternal.h"
#include "txtest.h"

/* The raw baseline uses the system's sockets, not the WinSock names of the
 * POSIX layer. */
#undef socket
#undef listen
#undef accept
#undef connect
#undef send
#undef recv

namespace {

const int rtt_rounds = 20000;
const int rtt_warmup = 1000;
// Both ends rely on this count: measure() sends this many stream messages and serve() answers on
// reaching it. If the two differed, measure() would wait for an answer that does not come.
const int stream_messages = 100000;
// serve() tells the two measurements apart by length alone, so this must differ from stream_size.
const unsigned rtt_size = 64;
const unsigned stream_size = 4096;
const unsigned client_timeout_ms = 10000;

double
seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* The peer's side of both measurements, over any transport: echo every
 * 64-byte message; count 4 KiB ones and answer the last with one byte. */
template <typename Read, typename Write>
int
serve(Read read_message, Write write_message)
{
    std::vector<char> buffer(65536);
    int streamed = 0;
    for (;;) {
        // Each transport reports a closed connection and a failed read alike, as a negative
        // length. That is how the peer learns the measurements are over, so it ends with success.
        long got = read_message(buffer.data(), (unsigned)buffer.size());
        if (got < 0) {
            return 0;
        }
        if (got == (long)stream_size) {
            // The first 99999 stream messages get no reply; the 100000th gets the single byte that
            // measure() waits for. Resetting the count lets another stream follow on the same
            // connection.
            if (++streamed == stream_messages) {
                streamed = 0;
                if (!write_message(buffer.data(), 1)) {
                    return 1;
                }
            }
        } else if (!write_message(buffer.data(), (unsigned)got)) {
            return 1;
        }
    }
}

struct Figures {
    double rtt_us;
    double mb_per_s;
};

// Drives the client side against a peer running serve(): untimed warm-up, timed round trips, then
// the timed stream. The order matters little to the peer, which reacts to each message's size.
template <typename Read, typename Write>
Figures
measure(Read read_message, Write write_message)
{
    std::vector<char> out(stream_size, 's'), in(65536);
    Figures figures = {0, 0};
    // Warm-up results are ignored; a broken transport shows up in the checked loop below.
    for (int i = 0; i < rtt_warmup; i++) {
        write_message(out.data(), rtt_size);
        read_message(in.data(), (unsigned)in.size());
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rtt_rounds; i++) {
        // Only the echo's length is checked, not its bytes, which keeps the comparison out of the
        // timed loop.
        if (!write_message(out.data(), rtt_size) ||
            read_message(in.data(), (unsigned)in.size()) != (long)rtt_size) {
            fprintf(stderr, "round trip failed\n");
            return figures;
        }
    }
    // For example, 20000 trips in 0.2 s give 0.2 * 1e6 / 20000 = 10 us each.
    figures.rtt_us = seconds_since(start) * 1e6 / rtt_rounds;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < stream_messages; i++) {
        if (!write_message(out.data(), stream_size)) {
            fprintf(stderr, "stream write failed\n");
            return figures;
        }
    }
    // The clock runs until this answer arrives, so messages still queued when the last write
    // returned are paid for too.
    if (read_message(in.data(), (unsigned)in.size()) != 1) {
        fprintf(stderr, "stream answer missing\n");
        return figures;
    }
    // Megabytes are decimal: 100000 * 4096 bytes are 409.6 MB, so 0.5 s gives 819.2 MB/s.
    figures.mb_per_s = (double)stream_messages * stream_size / seconds_since(start) / 1e6;
    return figures;
}

/* The baseline's rendezvous: an abstract name, so that no path length
 * limits it and nothing stays behind. */
bool
raw_address(const std::string &name, struct sockaddr_un *address)
{
    // The zero left in sun_path[0] is what makes the name abstract. Both ends pass the whole
    // structure's size to bind and connect, so the trailing bytes belong to the name as well and
    // must be zero on both sides.
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // With Linux's 108-byte sun_path, names of up to 106 characters pass.
    if (name.size() + 1 >= sizeof(address->sun_path)) {
        return false;
    }
    memcpy(address->sun_path + 1, name.c_str(), name.size());
    return true;
}

auto
raw_reader(int fd)
{
    return [fd](char *buffer, unsigned size) -> long {
        // SEQPACKET keeps message boundaries, so one recv yields one whole message. Zero means the
        // other end closed and is folded into -1.
        ssize_t got = recv(fd, buffer, size, 0);
        return got <= 0 ? -1 : (long)got;
    };
}

auto
raw_writer(int fd)
{
    return [fd](const char *data, unsigned size) {
        // MSG_NOSIGNAL turns a write to a departed peer into an error return instead of a SIGPIPE
        // that would end the process.
        return send(fd, data, size, MSG_NOSIGNAL) == (ssize_t)size;
    };
}

auto
pipe_reader(IPCHandle handle)
{
    return [handle](char *buffer, unsigned size) -> long {
        unsigned int count = 0;
        return IPCRead(handle, buffer, size, &count, 0) ? (long)count : -1;
    };
}

auto
pipe_writer(IPCHandle handle)
{
    return [handle](const char *data, unsigned size) {
        unsigned int count = 0;
        return IPCWrite(handle, data, size, &count, 0) && count == size;
    };
}

} // namespace

TXTEST_ROLE(bench_raw_peer)
{
    struct sockaddr_un address;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || !raw_address(args.at(0), &address) ||
        connect(fd, (struct sockaddr *)&address, sizeof(address)) != 0) {
        return 2;
    }
    txtest::role_ready();
    int rc = serve(raw_reader(fd), raw_writer(fd));
    close(fd);
    return rc;
}

TXTEST_ROLE(bench_pipe_peer)
{
    // The pipe must exist before role_ready(), because measure_pipe() opens it as soon as the peer
    // reports ready.
    IPCHandle handle = IPCOpen(NULL, args.at(0).c_str(), IPC_SERVER | IPC_PIPE, 0, 0);
    if (handle == 0) {
        return 2;
    }
    txtest::role_ready();
    if (!IPCWaitForClientConnection(handle)) {
        return 3;
    }
    int rc = serve(pipe_reader(handle), pipe_writer(handle));
    IPCClose(handle);
    return rc;
}

/* One measurement over a raw SEQPACKET pair between two processes. */
static bool
measure_raw(Figures *out)
{
    std::string path = txtest::unique_name("txipc-pipe-bench-raw");
    struct sockaddr_un address;
    int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener < 0 || !raw_address(path, &address) ||
        bind(listener, (struct sockaddr *)&address, sizeof(address)) != 0 ||
        listen(listener, 1) != 0) {
        fprintf(stderr, "raw listener failed\n");
        return false;
    }
    // Started only once the listener is bound and listening, since the peer tries to connect just
    // once.
    txtest::Peer peer("bench_raw_peer", {path});
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0 || !peer.wait_ready()) {
        fprintf(stderr, "raw peer failed\n");
        return false;
    }
    *out = measure(raw_reader(fd), raw_writer(fd));
    // Closing must come before wait_exit(): the peer's serve() leaves its loop only when its read
    // fails.
    close(fd);
    close(listener);
    peer.wait_exit();
    return true;
}

/* One measurement through IPCWrite/IPCRead over a named pipe. */
static bool
measure_pipe(Figures *out)
{
    std::string name = txtest::unique_name("pipebench");
    // Here the peer is the server, the reverse of measure_raw(), so its readiness has to be
    // awaited before the open below.
    txtest::Peer peer("bench_pipe_peer", {name});
    if (!peer.wait_ready()) {
        fprintf(stderr, "pipe peer failed\n");
        return false;
    }
    IPCHandle handle = IPCOpen(NULL, name.c_str(), IPC_CLIENT | IPC_PIPE, client_timeout_ms, 0);
    if (handle == 0) {
        fprintf(stderr, "pipe open failed: %s\n", txtest::win_error_name(GetLastError()).c_str());
        return false;
    }
    *out = measure(pipe_reader(handle), pipe_writer(handle));
    // As in measure_raw(), the close is what lets the peer finish, so it precedes the wait.
    IPCClose(handle);
    peer.wait_exit();
    return true;
}

/* pipe_bench [runs]: alternating runs of the raw pair and the pipe, the
 * best of each side, so that a noisy machine hurts both alike. */
int
main(int argc, char **argv)
{
    int code = 0;
    // The peer process enters through this main as well and must branch off before the arguments
    // are read as a run count.
    if (txtest::run_role_if_requested(argc, argv, &code)) {
        return code;
    }
    int runs = argc > 1 ? atoi(argv[1]) : 3;
    if (runs < 1) {
        runs = 1;
    }
    txtest::Settings settings;
    Figures raw = {0, 0}, pipe = {0, 0};
    for (int run = 0; run < runs; run++) {
        Figures r, p;
        if (!measure_raw(&r) || !measure_pipe(&p)) {
            return 1;
        }
        // The first run is taken unconditionally, since the initial zero would otherwise beat
        // every real time. Each figure keeps its own best, so the printed values may stem from
        // different runs.
        if (run == 0 || r.rtt_us < raw.rtt_us) {
            raw.rtt_us = r.rtt_us;
        }
        if (run == 0 || r.mb_per_s > raw.mb_per_s) {
            raw.mb_per_s = r.mb_per_s;
        }
        if (run == 0 || p.rtt_us < pipe.rtt_us) {
            pipe.rtt_us = p.rtt_us;
        }
        if (run == 0 || p.mb_per_s > pipe.mb_per_s) {
            pipe.mb_per_s = p.mb_per_s;
        }
    }
    printf("best of %d alternating runs\n", runs);
    printf("64-byte round trip: raw SEQPACKET %.2f us, pipe %.2f us, ratio %.2f (goal <= 1.30)\n",
           raw.rtt_us, pipe.rtt_us, raw.rtt_us > 0 ? pipe.rtt_us / raw.rtt_us : 0.0);
    printf("4 KiB stream: raw SEQPACKET %.0f MB/s, pipe %.0f MB/s, ratio %.2f (goal >= 0.80)\n",
           raw.mb_per_s, pipe.mb_per_s, raw.mb_per_s > 0 ? pipe.mb_per_s / raw.mb_per_s : 0.0);
    return 0;
}
