/*
 * Failures injected at system calls: for each transport and each system
 * function it calls, the first, second, third ... call of that function made
 * by a server open, a client open, the server's wait and the two closes
 * fails with a plausible error, until a run passes without reaching the
 * failure. Each time: every step either works or fails with an error code
 * (never success with half a connection: a connection reported open carries
 * messages both ways), nothing hangs or crashes, and once both ends are
 * closed nothing of them is left (handles, descriptors, files).
 */
// System headers come first: the platform header maps some libc names.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

#include "txhook.h"
#include "txtest.h"
#include "txtransport.h"
#include "TX_IPC.h"

#ifndef _WIN32
extern "C" int32_t w32posix_object_count(void);
#endif

namespace {

#define FAULT_TAG 7
#define FAULT_STEP_MS 10000
/* A walk that gets this far has lost its way (a failure that is reached on
 * every run); it stops and says so. */
#define FAULT_MOST_CALLS 400

using txtest::server_name;
using txtest::service_for;
using txtest::Transport;

/* The functions made to fail and the error each fails with. The closing
 * and releasing calls themselves (CloseHandle, closesocket,
 * UnmapViewOfFile, ReleaseMutex) are not among them: such a call fails only
 * on a handle that is not the caller's, and a failed one leaves the object
 * held by definition. */
struct Fault {
    const char *function;
    DWORD error;
};

const Fault faults[] = {
    {"CreateEventA", ERROR_NOT_ENOUGH_MEMORY},
    {"CreateFileA", ERROR_NOT_ENOUGH_MEMORY},
    {"CreateNamedPipeA", ERROR_NOT_ENOUGH_MEMORY},
    {"ConnectNamedPipe", ERROR_NOT_ENOUGH_MEMORY},
    {"DisconnectNamedPipe", ERROR_NOT_ENOUGH_MEMORY},
    {"SetNamedPipeHandleState", ERROR_NOT_ENOUGH_MEMORY},
    {"CancelIoEx", ERROR_NOT_ENOUGH_MEMORY},
    {"ResetEvent", ERROR_NOT_ENOUGH_MEMORY},
    {"SetEvent", ERROR_NOT_ENOUGH_MEMORY},
    {"WaitForSingleObject", ERROR_NOT_ENOUGH_MEMORY},
    {"WaitForMultipleObjects", ERROR_NOT_ENOUGH_MEMORY},
    {"GetOverlappedResult", ERROR_NOT_ENOUGH_MEMORY},
    {"CreateFileMappingA", ERROR_NOT_ENOUGH_MEMORY},
    {"OpenFileMappingA", ERROR_NOT_ENOUGH_MEMORY},
    {"MapViewOfFile", ERROR_NOT_ENOUGH_MEMORY},
    {"CreateMutexA", ERROR_NOT_ENOUGH_MEMORY},
    {"OpenMutexA", ERROR_NOT_ENOUGH_MEMORY},
    {"CreateSemaphoreA", ERROR_NOT_ENOUGH_MEMORY},
    {"OpenSemaphoreA", ERROR_NOT_ENOUGH_MEMORY},
    {"ReleaseSemaphore", ERROR_NOT_ENOUGH_MEMORY},
    {"socket", WSAENOBUFS},
    {"setsockopt", WSAENOBUFS},
    {"ioctlsocket", WSAENOBUFS},
    {"bind", WSAENOBUFS},
    {"listen", WSAENOBUFS},
    {"connect", WSAENOBUFS},
    {"accept", WSAENOBUFS},
    {"select", WSAENOBUFS},
    {"WSACreateEvent", WSAENOBUFS},
    {"WSASend", WSAENOBUFS},
    {"WSARecv", WSAENOBUFS},
    {"WSAWaitForMultipleEvents", WSAENOBUFS},
    {"WSAGetOverlappedResult", WSAENOBUFS},
};

using txtest::Call;

/* One message each way over a connection reported open, on untagged
 * threads (their calls are not walked). Empty when it arrived whole. */
std::string
exchange(IPCHandle from, IPCHandle to, const std::string &text)
{
    char buffer[64] = {};
    unsigned written = 0, count = 0;
    std::atomic<int> wrote{0}, read{0};
    {
        Call writer(
            [&] { wrote = IPCWrite(from, text.data(), (unsigned)text.size(), &written, 0); });
        Call reader([&] { read = IPCRead(to, buffer, sizeof(buffer), &count, 0); });
        if (!writer.wait(FAULT_STEP_MS) || !reader.wait(FAULT_STEP_MS)) {
            IPCClose(from);
            IPCClose(to);
            return "the exchange hung";
        }
    }
    if (wrote != 1 || read != 1 || std::string(buffer, count) != text) {
        return "the exchange failed: " + txtest::win_error_name(GetLastError());
    }
    return "";
}

/* What the layer holds for this process: handles, descriptors, and the
 * files of one service name in its folder. A socket's service is a port
 * number, which names no file: its digits would only match other tests'
 * files, which come and go meanwhile. */
struct Holdings {
    int objects = 0;
    int descriptors = 0;
    int files = 0;
    bool operator==(const Holdings &o) const
    {
        return objects == o.objects && descriptors == o.descriptors && files == o.files;
    }
};

std::string
describe(const Holdings &h)
{
    return std::to_string(h.objects) + " handles, " + std::to_string(h.descriptors) +
           " descriptors, " + std::to_string(h.files) + " files";
}

#ifndef _WIN32
int
count_entries(const std::string &dir, const std::string &containing)
{
    int n = 0;
    DIR *folder = opendir(dir.c_str());
    if (folder == nullptr) {
        return 0;
    }
    while (struct dirent *entry = readdir(folder)) {
        if (entry->d_name[0] != '.' && strstr(entry->d_name, containing.c_str()) != nullptr) {
            n++;
        }
    }
    closedir(folder);
    return n;
}
#endif

Holdings
holdings(const Transport &t, const std::string &service)
{
    Holdings h;
#ifndef _WIN32
    h.objects = w32posix_object_count();
    h.descriptors = count_entries("/proc/self/fd", "");
    h.files = t.flag == IPC_SOCKET ? 0
                                   : count_entries(txtest::layer_dir(), service) +
                                         (int)txtest::pipe_entries(service).size();
#else
    (void)t;
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    h.objects = (int)count;
    (void)service;
#endif
    return h;
}

/* A step's failure must say why. */
std::string
check_failure(const char *step)
{
    DWORD error = GetLastError();
    if (error == ERROR_SUCCESS || error == 0xdeadbeef) {
        return std::string(step) + " failed with no error code";
    }
    return "";
}

/* Opens, joins and closes one pair on tagged threads; returns what went
 * wrong ("" when nothing did). *complete: all steps succeeded. */
std::string
run_pair(const Transport &t, const std::string &service, bool *complete)
{
    std::string problem;
    IPCHandle server, client = 0;
    std::atomic<int> waited{0};

    *complete = false;
    SetLastError(0xdeadbeef);
    server = IPCOpen(server_name(t), service.c_str(), IPC_SERVER | t.flag, 0, 0);
    if (server == 0) {
        return check_failure("the server open");
    }
    SetLastError(0xdeadbeef);
    client = IPCOpen(server_name(t), service.c_str(), IPC_CLIENT | t.flag, 0, 0);
    if (client == 0) {
        /* A client's failure is its own: the server still takes the next
         * client (the failure has been used up by now). */
        problem = check_failure("the client open");
        client = IPCOpen(server_name(t), service.c_str(), IPC_CLIENT | t.flag, 0, 0);
        if (problem.empty() && client == 0) {
            problem = "after a client open failed, the next one failed too: " +
                      txtest::win_error_name(GetLastError());
        }
    }
    if (client != 0) {
        std::string waitProblem;
        {
            Call wait(
                [&] {
                    SetLastError(0xdeadbeef);
                    waited = IPCWaitForClientConnection(server) ? 1 : -1;
                    if (waited != 1) {
                        waitProblem = check_failure("the wait");
                    }
                },
                FAULT_TAG);
            if (!wait.wait(FAULT_STEP_MS)) {
                problem = "the wait for a client that has opened hung";
                IPCServerClose(server);
                server = 0;
            }
        }
        if (problem.empty()) {
            problem = waitProblem;
        }
    }
    if (waited == 1) {
        *complete = true;
        problem = exchange(client, server, "to the server");
        if (problem.empty()) {
            problem = exchange(server, client, "to the client");
        }
    }
    if (client != 0) {
        IPCClose(client);
    }
    if (server != 0) {
        IPCServerClose(server);
    }
    return problem;
}

/* A walk's transport, shown by its title as in the case names. */
struct Walk {
    const Transport *transport;
};

const Walk walks[] = {{&txtest::transports[0]}, {&txtest::transports[1]}, {&txtest::transports[2]}};

void
PrintTo(const Walk &w, std::ostream *out)
{
    *out << w.transport->title;
}

class FaultWalk : public ::testing::TestWithParam<Walk> {
  protected:
    txtest::Settings settings;
};

TEST_P(FaultWalk, EveryFailedCallGivesAnErrorAndLeavesNothing)
{
    const Transport &t = *GetParam().transport;
    unsigned points = 0;
    bool complete = false;

    ASSERT_TRUE(txtest::hook_available());
    txtest::hook_tag_thread(FAULT_TAG);
    /* A first pair creates what stays for the process's life (the names
     * registry, WinSock's own objects). */
    ASSERT_EQ(run_pair(t, service_for(t), &complete), "");
    ASSERT_TRUE(complete);
    for (const Fault &fault : faults) {
        for (unsigned nth = 1; nth <= FAULT_MOST_CALLS; nth++) {
            std::string service = service_for(t);
            Holdings before = holdings(t, service);
            std::string problem;
            bool fired;
            {
                txtest::HookFault injected(fault.function, nth, fault.error, FAULT_TAG);
                problem = run_pair(t, service, &complete);
                fired = injected.fired();
            }
            Holdings after = holdings(t, service);
            EXPECT_EQ(problem, "") << fault.function << " call " << nth << " failing";
            EXPECT_TRUE(before == after) << fault.function << " call " << nth << " failing: before "
                                         << describe(before) << ", after " << describe(after);
            if (!fired) {
                EXPECT_TRUE(complete) << "no failure, yet the pair did not join";
                break;
            }
            points++;
            EXPECT_LT(nth, (unsigned)FAULT_MOST_CALLS) << fault.function << " fails on every run";
        }
    }
    txtest::hook_tag_thread(0);
    RecordProperty("fault_points", (int)points);
    printf("%s: %u fault points walked\n", t.title, points);
}

INSTANTIATE_TEST_SUITE_P(AllTransports, FaultWalk, ::testing::ValuesIn(walks),
                         [](const ::testing::TestParamInfo<Walk> &info) {
                             return std::string(info.param.transport->title);
                         });

} // namespace
