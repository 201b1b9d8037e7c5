/*
 * How long a client's open of a named pipe takes while many instances of
 * the name wait for clients: for each count, that many server instances
 * (plus the ones the timed opens take) listen with an overlapped connect,
 * and each timed CreateFileA joins one of them. Prints the median open per
 * count and its ratio to the open with one instance waiting.
 *
 *   pipe_open_bench [COUNT...]          (default 1 50 200 1000)
 */
#ifdef _WIN32
#include <windows.h>
#else
#include <w32posix.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Also the number of spare instances, so each timed open still finds more than the requested count
// listening: with 50 requested, the first open sees 75 and the last sees 51.
const int kTimedOpens = 25;

// Returns the median in microseconds, or -1 when there is no sample. The round number and the
// process id keep the pipe names of different counts and runs apart.
double
median_open_us(unsigned waiting, unsigned round)
{
    std::string name = "\\\\.\\pipe\\pipe-open-bench-" + std::to_string(GetCurrentProcessId()) +
                       "-" + std::to_string(round);
    std::vector<HANDLE> servers;
    // Sized once up front because each pending connect keeps a pointer to its element; growing the
    // vector later would move them.
    std::vector<OVERLAPPED> connects(waiting + kTimedOpens);
    std::vector<double> samples;
    for (unsigned i = 0; i < waiting + kTimedOpens; i++) {
        // Overlapped mode lets one thread start every connect before any client exists; a blocking
        // connect would stall on the first instance.
        HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                         PIPE_UNLIMITED_INSTANCES, 0, 0, 1000, NULL);
        if (server == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "pipe_open_bench: instance %u: error %lu\n", i,
                    (unsigned long)GetLastError());
            break;
        }
        OVERLAPPED *connect = &connects[i];
        memset(connect, 0, sizeof(*connect));
        connect->hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
        ConnectNamedPipe(server, connect);
        servers.push_back(server);
    }
    std::vector<HANDLE> clients;
    // A short set of servers skips the timing altogether, which leaves no samples and so gives -1.
    for (int i = 0; i < kTimedOpens && servers.size() == waiting + kTimedOpens; i++) {
        auto start = std::chrono::steady_clock::now();
        HANDLE client = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
        auto took = std::chrono::steady_clock::now() - start;
        if (client == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "pipe_open_bench: open: error %lu\n", (unsigned long)GetLastError());
            break;
        }
        // Stored after the second clock reading, so the bookkeeping stays out of the measured
        // time.
        samples.push_back(std::chrono::duration<double, std::micro>(took).count());
        clients.push_back(client);
    }
    for (HANDLE client : clients) {
        CloseHandle(client);
    }
    // Index i pairs a server with its event, since creation stops at the first failure.
    for (size_t i = 0; i < servers.size(); i++) {
        CloseHandle(servers[i]);
        CloseHandle(connects[i].hEvent);
    }
    if (samples.empty()) {
        return -1;
    }
    std::sort(samples.begin(), samples.end());
    // With 25 samples this is index 12, the true middle; an even number gives the upper of the two
    // middle values.
    return samples[samples.size() / 2];
}

} // namespace

int
main(int argc, char **argv)
{
    std::vector<unsigned> counts;
    for (int i = 1; i < argc; i++) {
        char *end = nullptr;
        unsigned long count = strtoul(argv[i], &end, 10);
        // Rejects text without digits and trailing characters such as "50x"; "-5" wraps to a huge
        // value and fails the upper bound.
        if (end == argv[i] || *end != '\0' || count < 1 || count > 100000) {
            fprintf(stderr, "usage: pipe_open_bench [COUNT...]   (default 1 50 200 1000)\n"
                            "Each COUNT, 1 to 100000, is a number of instances waiting while a\n"
                            "client opens the name; the ratios are to the first count.\n");
            return strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 ? 0 : 2;
        }
        counts.push_back((unsigned)count);
    }
    if (counts.empty()) {
        counts = {1, 50, 200, 1000};
    }
    double first = 0;
    printf("%10s  %12s  %6s\n", "waiting", "open median", "ratio");
    for (size_t i = 0; i < counts.size(); i++) {
        double us = median_open_us(counts[i], (unsigned)i);
        if (us < 0) {
            return 1;
        }
        // The base is whichever count comes first, so its own ratio prints as 1.00.
        if (i == 0) {
            first = us;
        }
        printf("%10u  %9.1f us  %6.2f\n", counts[i], us, us / first);
    }
    return 0;
}
