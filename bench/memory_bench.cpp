/*
 * Shared memory against a raw AF_UNIX SOCK_SEQPACKET pair, measured in the
 * same run (plain read and write on the socket: the platform header maps
 * send and recv to its WinSock names): a 64-byte round trip between two processes, and a stream of
 * 4 KiB messages into a reader that keeps up. Prints both and the ratios.
 *
 *   memory_bench [round trips] [stream messages]
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "txtest.h"

#include "TX_IPC.h"

namespace {

const unsigned kSmall = 64;
const unsigned kBlock = 4096;
// Round trips made before the clock counts: both loops run kWarmUp + trips times and restart the
// clock at i == kWarmUp, so start-up costs stay out of the average.
const unsigned kWarmUp = 500;

// The steady clock never steps back, so a change of the system time cannot distort a figure.
double
seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One transport's results: microseconds per round trip (lower is better) and megabytes of
// 1,000,000 bytes per second (higher is better).
struct Figures {
    double roundTripMicros = 0;
    double streamMegabytes = 0;
};

/* ---- Shared memory, through the exported functions ---- */

/* Server: echoes until an empty message, then sinks 4 KiB messages until the
 * next empty one, which it answers. */
TXTEST_ROLE(bench_memory_server)
{
    std::vector<uint8_t> buffer(16372);
    unsigned int count = 0;
    IPCHandle server = IPCOpen("", args.at(0).c_str(), IPC_SERVER, 0, 0);
    if (server == 0) {
        return 1;
    }
    // Reported only after IPCOpen succeeded, because measure_memory opens the client side as soon
    // as wait_ready returns.
    txtest::role_ready();
    if (!IPCWaitForClientConnection(server)) {
        return 2;
    }
    for (;;) {
        if (!IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
            return 3;
        }
        if (count == 0) {
            break;
        }
        if (!IPCWrite(server, buffer.data(), count, &count, 0)) {
            return 4;
        }
    }
    do {
        if (!IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
            return 5;
        }
    } while (count != 0);
    // Sent once the whole stream has been read, so the client's clock also covers messages that
    // were still queued.
    IPCWrite(server, "", 0, &count, 0);
    // The client sends nothing more, so this read only keeps the server's end open while the
    // client takes the answer; its result does not matter.
    IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0);
    IPCClose(server);
    return 0;
}

bool
measure_memory(unsigned trips, unsigned messages, Figures *figures)
{
    std::string name = txtest::unique_name("bench-memory");
    std::vector<uint8_t> small(kSmall, 0x5A), block(kBlock, 0xA5), back(16372);
    unsigned int count = 0;
    txtest::Peer peer("bench_memory_server", {name});
    if (!peer.wait_ready()) {
        return false;
    }
    IPCHandle client = IPCOpen("", name.c_str(), IPC_CLIENT, 5000, 0);
    if (client == 0) {
        return false;
    }
    bool ok = true;
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; ok && i < kWarmUp + trips; i++) {
        if (i == kWarmUp) {
            start = std::chrono::steady_clock::now();
        }
        // IPCWrite sets count too, so the size check has to follow the read to test the echo.
        ok = IPCWrite(client, small.data(), kSmall, &count, 0) &&
             IPCRead(client, back.data(), (unsigned)back.size(), &count, 0) && count == kSmall;
    }
    figures->roundTripMicros = seconds_since(start) * 1e6 / trips;
    // The empty message moves the server from echoing to sinking.
    ok = ok && IPCWrite(client, "", 0, &count, 0);

    start = std::chrono::steady_clock::now();
    for (unsigned i = 0; ok && i < messages; i++) {
        ok = IPCWrite(client, block.data(), kBlock, &count, 0);
    }
    ok = ok && IPCWrite(client, "", 0, &count, 0) &&
         IPCRead(client, back.data(), (unsigned)back.size(), &count, 0);
    // The cast comes before the product, which would wrap in 32 bits from 1,048,576 messages on.
    // The default 100,000 messages are 409.6 MB; in 2 seconds that gives 204.8.
    figures->streamMegabytes = (double)messages * kBlock / seconds_since(start) / 1e6;
    // Closed before wait_exit, since the server may still be in its last read.
    IPCClose(client);
    return peer.wait_exit() == 0 && ok;
}

/* ---- Raw SOCK_SEQPACKET, the same exchange ---- */

int
raw_server(int fd)
{
    std::vector<char> buffer(16384);
    ssize_t n;
    // A read of 0 is an empty packet or the end of the stream; either ends the echo phase.
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
        if (write(fd, buffer.data(), (size_t)n) != n) {
            return 1;
        }
    }
    if (n < 0) {
        return 2;
    }
    do {
        n = read(fd, buffer.data(), buffer.size());
    } while (n > 0);
    if (n < 0 || write(fd, "", 0) != 0) {
        return 3;
    }
    return 0;
}

bool
measure_raw(unsigned trips, unsigned messages, Figures *figures)
{
    int fds[2];
    std::vector<char> small(kSmall, 0x5A), block(kBlock, 0xA5), back(16384);
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        // With its own copy of the parent's end open, the child would never see the stream end.
        close(fds[0]);
        // _exit skips the exit handlers and stdio buffers inherited from the parent.
        _exit(raw_server(fds[1]));
    }
    // Without this close, a read here would wait for ever if the child died.
    close(fds[1]);
    int fd = fds[0];
    // After a failed fork, ok is false from the start, which skips every exchange and decides the
    // result.
    bool ok = child > 0;
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; ok && i < kWarmUp + trips; i++) {
        if (i == kWarmUp) {
            start = std::chrono::steady_clock::now();
        }
        ok = write(fd, small.data(), kSmall) == (ssize_t)kSmall &&
             read(fd, back.data(), back.size()) == (ssize_t)kSmall;
    }
    figures->roundTripMicros = seconds_since(start) * 1e6 / trips;
    ok = ok && write(fd, "", 0) == 0;

    start = std::chrono::steady_clock::now();
    for (unsigned i = 0; ok && i < messages; i++) {
        ok = write(fd, block.data(), kBlock) == (ssize_t)kBlock;
    }
    ok = ok && write(fd, "", 0) == 0 && read(fd, back.data(), back.size()) == 0;
    figures->streamMegabytes = (double)messages * kBlock / seconds_since(start) / 1e6;
    // Closing first ends the child's reads after a broken-off run, so that waitpid returns.
    close(fd);
    int status = 0;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int
main(int argc, char **argv)
{
    int code = 0;
    // Comes before the arguments are read as counts, because a process started for a role runs
    // only that role.
    if (txtest::run_role_if_requested(argc, argv, &code)) {
        return code;
    }
    unsigned trips = argc > 1 ? (unsigned)atoi(argv[1]) : 20000;
    unsigned messages = argc > 2 ? (unsigned)atoi(argv[2]) : 100000;
    Figures memory, raw;
    if (!measure_raw(trips, messages, &raw)) {
        fprintf(stderr, "raw seqpacket run failed\n");
        return 1;
    }
    if (!measure_memory(trips, messages, &memory)) {
        fprintf(stderr, "shared-memory run failed (last error %lu)\n",
                (unsigned long)GetLastError());
        return 1;
    }
    // Below 1 shared memory wins here (5 us against 10 us prints 0.50); in the stream line it wins
    // above 1.
    printf("round trip, 64 B:   memory %8.2f us   raw seqpacket %8.2f us   memory/raw %.2f\n",
           memory.roundTripMicros, raw.roundTripMicros,
           memory.roundTripMicros / raw.roundTripMicros);
    printf("stream, 4 KiB:      memory %8.1f MB/s raw seqpacket %8.1f MB/s memory/raw %.2f\n",
           memory.streamMegabytes, raw.streamMegabytes,
           memory.streamMegabytes / raw.streamMegabytes);
    return 0;
}
