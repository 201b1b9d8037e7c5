/*
 * Killed and stopped peers: every transport, with the server or the client
 * as the victim, in each moment of a connection's life. A victim is this
 * binary in a role; the survivor is the test process. Each cell of the table
 * says what the survivor gets (an error code within a bound, or a close that
 * does not hang), and every cell then checks that the same name is served
 * again at once by a new pair and that nothing is left behind.
 */
#include "reliability.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

using rel::kMemory;
using rel::kPipe;
using rel::kSocket;
using rel::Transport;

enum Side { kServer, kClient };
enum Moment {
    kIdle,          /* connected, nothing in flight */
    kBlockedRead,   /* connected, blocked in IPCRead */
    kStream,        /* connected, writing the largest messages one after another */
    kRingMutex,     /* connected, holding the mutex of the ring the survivor writes */
    kRegistryMutex, /* connected, holding the names registry's mutex */
    kAfterOpen,     /* its IPCOpen just returned, nothing else done */
    kBeforeWait     /* the server has not waited for its client yet */
};
enum Action { kKill, kStop };

const char *const kSideNames[] = {"server", "client"};
const char *const kMomentNames[] = {"idle",           "blocked_read", "stream",     "ring_mutex",
                                    "registry_mutex", "after_open",   "before_wait"};

/* The names registry's mutex, an object every shared-memory end opens. */
const char kRegistryMutexName[] = "IPC.Memory.Names.Mutex";

/* How long a surviving end may take to learn of its peer's death. */
unsigned
death_bound(Transport transport)
{
    return transport == kMemory ? 100 : 1000;
}

/* Whether this Windows build runs under Wine (its ntdll says so). */
bool
running_under_wine()
{
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
#else
    return false;
#endif
}

/* Under load, Wine's server now and then keeps the TCP socket of a process
 * that was killed while it streamed: the dead victim's end stays
 * ESTABLISHED, held by wineserver alone (ss shows no other owner), so no
 * FIN or reset ever reaches the survivor, whose read goes on waiting.
 * Windows closes a killed process's sockets. Such a cell is reported as
 * skipped, after its survivor has been closed. */
bool
wine_kept_the_dead_socket(Transport transport, Moment moment, Action action, bool in_bound)
{
    return !in_bound && transport == kSocket && moment == kStream && action == kKill &&
           running_under_wine();
}

/* A host mutex wait gives up after 2000 ms; the bound allows the wait and
 * the steps around it. */
const unsigned kMutexBound = 3000;
/* A close, or a client open with a time-out of 1000 ms, must not hang on a
 * stopped peer. */
const unsigned kCloseBound = 3000;
const unsigned kOpenTimeout = 1000;

/* What a victim does to wait for its end: a bounded wait on an event that
 * nothing sets. The test kills it long before. */
void
park()
{
    HANDLE never = CreateEventA(NULL, TRUE, FALSE, NULL);
    WaitForSingleObject(never, 120000);
    CloseHandle(never);
}

/* The ring that the survivor writes into: the victim's own receive ring. */
std::string
ring_mutex_name(const std::string &service, Side victim)
{
    return service + ".0." + (victim == kServer ? "Server" : "Client") + ".Mutex";
}

HANDLE
hold_mutex(const std::string &name)
{
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex == NULL) {
        return NULL;
    }
    DWORD got = WaitForSingleObject(mutex, 10000);
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return NULL;
    }
    return mutex;
}

} // namespace

/* args: transport, side, moment, service. */
TXTEST_ROLE(victim)
{
    Transport transport;
    if (args.size() != 4 || !rel::parse_transport(args[0], &transport)) {
        return 2;
    }
#ifndef _WIN32
    /* A stopped victim must not outlive a test that was killed: it may hold
     * the machine's registry mutex. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    bool server = args[1] == "server";
    const std::string &moment = args[2];
    const std::string &service = args[3];
    IPCHandle handle = server ? rel::open_server(transport, service)
                              : rel::open_client(transport, service, txtest::scaled_ms(10000));
    if (handle == 0) {
        return 10;
    }
    if (moment == "after_open" || moment == "before_wait") {
        txtest::role_ready();
        park();
        return 0;
    }
    if (!IPCWaitForClientConnection(handle)) {
        return 11;
    }
    if (moment == "idle") {
        txtest::role_ready();
        park();
    } else if (moment == "blocked_read") {
        std::vector<unsigned char> buffer(rel::largest_message(transport));
        unsigned int count = 0;
        txtest::role_ready();
        IPCRead(handle, buffer.data(), (unsigned)buffer.size(), &count, 0);
        park();
    } else if (moment == "stream") {
        std::vector<unsigned char> buffer(rel::largest_message(transport));
        txtest::role_ready();
        for (unsigned i = 0;; i++) {
            unsigned int count = 0;
            rel::fill_pattern(buffer.data(), (unsigned)buffer.size(), i);
            if (!IPCWrite(handle, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
                break;
            }
        }
        park();
    } else if (moment == "ring_mutex" || moment == "registry_mutex") {
        std::string name = moment == "ring_mutex"
                               ? ring_mutex_name(service, server ? kServer : kClient)
                               : std::string(kRegistryMutexName);
        if (hold_mutex(name) == NULL) {
            return 12;
        }
        txtest::role_ready();
        park();
    }
    return 0;
}

/* Opens one named object and ends: a process's first named open clears the
 * files that dead holders left in the layer's folder. */
TXTEST_ROLE(sweeper)
{
    (void)args;
    HANDLE mutex = CreateMutexA(NULL, FALSE, txtest::unique_name("sweep").c_str());
    if (mutex != NULL) {
        CloseHandle(mutex);
    }
    return mutex != NULL ? 0 : 1;
}

namespace {

struct Cell {
    Transport transport;
    Side victim;
    Moment moment;
    Action action;
    DWORD expected;  /* the survivor's code; 0 where only "does not hang" is asked */
    DWORD alternate; /* another code allowed where the systems differ; else 0 */
    unsigned bound;  /* ms from the kill or stop to that code */
};

std::string
cell_name(const Cell &cell)
{
    return std::string(rel::transport_name(cell.transport)) + "_" + kSideNames[cell.victim] + "_" +
           kMomentNames[cell.moment] + "_" + (cell.action == kKill ? "killed" : "stopped");
}

/* The survivor's code for a dead peer, by transport. A pipe whose other end
 * died reads as broken; a socket whose peer process died reads as closed
 * (the system sends a FIN); a shared-memory end is told within 100 ms. */
DWORD
dead_peer_code(Transport transport)
{
    return transport == kPipe ? ERROR_BROKEN_PIPE : ERROR_PIPE_NOT_CONNECTED;
}

std::vector<Cell>
table()
{
    std::vector<Cell> cells;
    for (Transport t : {kPipe, kMemory, kSocket}) {
        DWORD dead = dead_peer_code(t);
        unsigned bound = death_bound(t);
        for (Side side : {kServer, kClient}) {
            for (Moment m : {kIdle, kBlockedRead, kStream, kAfterOpen, kBeforeWait}) {
                DWORD code = dead, other = 0;
                unsigned in = bound;
                if (side == kServer && m == kAfterOpen) {
                    /* A server that died before any client came: the
                     * client's open finds nobody, after its three attempts
                     * 100 ms apart. */
                    code = t == kSocket ? (DWORD)WSAECONNREFUSED : ERROR_FILE_NOT_FOUND;
                    in = 1000;
                } else if (side == kServer && m == kBeforeWait && t == kSocket) {
                    /* The client waited in the dead listener's backlog: the
                     * system resets it (Wine, whose server holds the
                     * connection it had queued, closes it instead). */
                    code = WSAECONNRESET;
                    other = ERROR_PIPE_NOT_CONNECTED;
                }
                cells.push_back(Cell{t, side, m, kKill, code, other, in});
                cells.push_back(Cell{t, side, m, kStop, 0, 0, kCloseBound});
            }
            if (t == kMemory) {
                cells.push_back(Cell{t, side, kRingMutex, kKill, dead, 0, bound});
                /* A stopped holder of the ring mutex: the survivor's write
                 * gives up after the host mutex wait and the end goes down. */
                cells.push_back(Cell{t, side, kRingMutex, kStop, ERROR_TIMEOUT, 0, kMutexBound});
                cells.push_back(Cell{t, side, kRegistryMutex, kKill, dead, 0, bound});
                /* A stopped holder of the registry mutex: another client's
                 * open gives up within its own time-out and the mutex wait. */
                cells.push_back(Cell{t, side, kRegistryMutex, kStop, ERROR_TIMEOUT, 0,
                                     kOpenTimeout + kMutexBound});
            }
        }
    }
    return cells;
}

class PeerTable : public ::testing::TestWithParam<Cell> {};

/* The survivor's end of the connection with a victim. */
struct Survivor {
    Transport transport;
    std::string service;
    IPCHandle handle = 0;
    bool waited = false;
    unsigned streamed = 0;  /* whole messages read from a streaming victim */
    unsigned corrupted = 0; /* messages that were not what the victim wrote */

    /* The survivor's first failure in wait-then-read order (0 when all
     * succeed); a stream is read message by message until it ends. */
    DWORD wait_and_read()
    {
        std::vector<unsigned char> buffer(rel::largest_message(transport));
        if (!waited) {
            if (!IPCWaitForClientConnection(handle)) {
                return GetLastError();
            }
            waited = true;
        }
        for (;;) {
            unsigned int count = 0;
            if (!IPCRead(handle, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
                return GetLastError();
            }
            if (count != buffer.size() || !rel::check_pattern(buffer.data(), count, streamed)) {
                corrupted++;
            }
            streamed++;
        }
    }
};

/* Waits until the peer's main thread sleeps in the kernel, so that a victim
 * that announced a blocking call is in it; Windows gives no such view. */
void
wait_until_asleep(unsigned long pid)
{
#ifdef _WIN32
    (void)pid;
#else
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    txtest::wait_until(
        [&] {
            FILE *stat = fopen(path.c_str(), "r");
            char state = '?';
            if (stat != nullptr) {
                if (fscanf(stat, "%*d (%*[^)]) %c", &state) != 1) {
                    state = '?';
                }
                fclose(stat);
            }
            return state == 'S';
        },
        2000);
#endif
}

/* A new pair on the same name exchanges one message each way at once. */
void
expect_served_again(Transport transport, const std::string &service)
{
    IPCHandle server = rel::open_server(transport, service);
    ASSERT_NE(server, 0u) << "server open: " << txtest::win_error_name(GetLastError());
    IPCHandle client = rel::open_client(transport, service, txtest::scaled_ms(2000));
    EXPECT_NE(client, 0u) << "client open: " << txtest::win_error_name(GetLastError());
    if (client != 0) {
        EXPECT_WIN_OK(IPCWaitForClientConnection(server));
        EXPECT_TRUE(rel::ping_pong(client, server));
        IPCClose(client);
    }
    IPCServerClose(server);
}

/* The layer's files of the service: its pipe instances, or the named
 * objects of its shared-memory instances ("<service>.<n>..."). A socket's
 * service is a port number, which names no file: its digits would only
 * match files of other tests that run meanwhile (a pipe instance's file
 * name is mostly hex digits). */
unsigned
leftovers(Transport transport, const std::string &service)
{
#ifdef _WIN32
    (void)transport;
    (void)service;
    return 0;
#else
    return transport == kPipe     ? (unsigned)txtest::pipe_entries(service).size()
           : transport == kMemory ? rel::object_files(service + ".")
                                  : 0;
#endif
}

TEST_P(PeerTable, SurvivorGetsAClearResultInBoundAndTheNameIsServedAgain)
{
    const Cell cell = GetParam();
    txtest::Settings settings;
    Survivor survivor;
    survivor.transport = cell.transport;
    survivor.service = rel::service_for(cell.transport, "victim");
    if (cell.transport == kMemory) {
        /* The test process keeps the names registry open, as a long-lived
         * host does, so that what a dead end left in it stays visible. */
        IPCHandle holder = rel::open_server(kMemory, txtest::unique_name("holder"));
        ASSERT_NE(holder, 0u) << txtest::win_error_name(GetLastError());
        IPCClose(holder);
    }
    unsigned handles_before = rel::handle_count();

    bool survivor_is_server = cell.victim == kClient;
    if (survivor_is_server) {
        survivor.handle = rel::open_server(cell.transport, survivor.service);
        ASSERT_NE(survivor.handle, 0u) << txtest::win_error_name(GetLastError());
    }
    {
        txtest::Peer victim("victim", {rel::transport_name(cell.transport), kSideNames[cell.victim],
                                       kMomentNames[cell.moment], survivor.service});
        ASSERT_TRUE(victim.started());
        std::thread waiter;
        if (survivor_is_server && cell.moment != kBeforeWait) {
            /* The victim's readiness comes after its own wait, which needs
             * this end's: wait on a thread while the victim starts. */
            waiter =
                std::thread([&] { survivor.waited = IPCWaitForClientConnection(survivor.handle); });
        }
        if (!survivor_is_server && cell.moment != kAfterOpen) {
            /* The victim's own wait needs this client: open it while the
             * victim comes up (the open retries until the name exists). */
            survivor.handle =
                rel::open_client(cell.transport, survivor.service, txtest::scaled_ms(10000));
            ASSERT_NE(survivor.handle, 0u) << txtest::win_error_name(GetLastError());
            survivor.waited = true;
        }
        bool ready = victim.wait_ready();
        if (waiter.joinable()) {
            if (!ready) {
                IPCClose(survivor.handle); /* ends the wait */
            }
            waiter.join();
        }
        ASSERT_TRUE(ready) << "victim exit " << victim.wait_exit(0);
        if (cell.moment == kStream) {
            /* A few whole messages before the victim is hit. */
            std::vector<unsigned char> buffer(rel::largest_message(cell.transport));
            for (unsigned i = 0; i < 3; i++) {
                unsigned int count = 0;
                ASSERT_TRUE(
                    IPCRead(survivor.handle, buffer.data(), (unsigned)buffer.size(), &count, 0))
                    << txtest::win_error_name(GetLastError());
                EXPECT_TRUE(rel::check_pattern(buffer.data(), count, survivor.streamed));
                survivor.streamed++;
            }
        }
        if (cell.moment == kBlockedRead || cell.moment == kIdle) {
            wait_until_asleep(victim.pid());
        }

        /* The survivor's probe runs on a thread, bounded: a probe that hangs
         * is reported and ended by killing the victim, which must never stay
         * stopped. */
        uint64_t hit = 0, took = 0;
        DWORD code = 0;
        std::atomic<bool> done{false};
        std::thread probe;
        if (cell.action == kKill) {
            victim.kill();
            hit = txtest::now_ms();
            probe = std::thread([&] {
                if (survivor.handle == 0) {
                    /* The server died before this client came. */
                    survivor.handle = rel::open_client(cell.transport, survivor.service, 0);
                    code = survivor.handle == 0 ? GetLastError() : 0;
                } else {
                    code = survivor.wait_and_read();
                }
                took = txtest::now_ms() - hit;
                done = true;
            });
        } else {
            ASSERT_TRUE(rel::stop_process(victim.pid()));
            hit = txtest::now_ms();
            probe = std::thread([&] {
                if (cell.moment == kRingMutex) {
                    unsigned int count = 0;
                    code = IPCWrite(survivor.handle, "x", 1, &count, 0) ? 0 : GetLastError();
                    took = txtest::now_ms() - hit;
                    /* The end is down now: a read fails at once. */
                    EXPECT_WIN_ERR(IPCRead(survivor.handle, &count, sizeof(count), &count, 0),
                                   ERROR_PIPE_NOT_CONNECTED);
                } else if (cell.moment == kRegistryMutex) {
                    IPCHandle other =
                        rel::open_client(kMemory, txtest::unique_name("other"), kOpenTimeout);
                    code = other == 0 ? GetLastError() : 0;
                    took = txtest::now_ms() - hit;
                    if (other != 0) {
                        IPCClose(other);
                    }
                }
                /* Whatever the stopped peer holds, this end closes in bound. */
                uint64_t closing = txtest::now_ms();
                IPCServerClose(survivor.handle);
                uint64_t closed = txtest::now_ms() - closing;
                EXPECT_LE(closed, txtest::scaled_ms(kCloseBound)) << "close hung on a stopped peer";
                if (cell.moment != kRingMutex && cell.moment != kRegistryMutex) {
                    took = closed;
                }
                done = true;
            });
        }
        bool in_bound =
            txtest::wait_until([&] { return done.load(); }, cell.bound + kCloseBound + 2000);
        bool wine_kept =
            wine_kept_the_dead_socket(cell.transport, cell.moment, cell.action, in_bound);
        EXPECT_TRUE(in_bound || wine_kept) << cell_name(cell) << ": the survivor hung";
        victim.kill();
        bool closed_early = false;
        if (!in_bound && !txtest::wait_until([&] { return done.load(); }, 2000)) {
            /* Still blocked with the victim surely dead: a close ends the
             * survivor's operation, so that the test ends by itself. */
            IPCServerClose(survivor.handle);
            closed_early = true;
        }
        probe.join();
        if (wine_kept) {
            if (!closed_early) {
                IPCServerClose(survivor.handle);
            }
            GTEST_SKIP() << cell_name(cell)
                         << ": Wine kept the killed victim's socket open; the survivor saw no end";
        }
        EXPECT_EQ(survivor.corrupted, 0u);
        if (cell.expected != 0 && !(cell.alternate != 0 && code == cell.alternate)) {
            EXPECT_WIN_CODE(code, cell.expected) << cell_name(cell);
        }
        EXPECT_LE(took, (uint64_t)txtest::scaled_ms(cell.bound)) << cell_name(cell);
        printf("[ cell ] %-40s code %-28s %4llu ms\n", cell_name(cell).c_str(),
               txtest::win_error_name(code).c_str(), (unsigned long long)took);
        if (survivor.handle != 0 && !closed_early) {
            IPCServerClose(survivor.handle);
        }
    }

#ifndef _WIN32
    {
        txtest::Peer sweeper("sweeper", {});
        EXPECT_EQ(sweeper.wait_exit(), 0);
    }
#endif
    expect_served_again(cell.transport, survivor.service);
    EXPECT_TRUE(
        txtest::wait_until([&] { return leftovers(cell.transport, survivor.service) == 0; }, 2000))
        << leftovers(cell.transport, survivor.service) << " files left";
    EXPECT_TRUE(txtest::wait_until([&] { return rel::handle_count() <= handles_before; }, 2000))
        << rel::handle_count() << " handles, " << handles_before << " before";
}

INSTANTIATE_TEST_SUITE_P(Cells, PeerTable, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Cell> &info) {
                             return cell_name(info.param);
                         });

} // namespace

/* Holds the names registry's mutex for args[1] ms while it keeps working
 * under it, as a crowd of live opens does: every 100 ms a server open of
 * args[0] and a client open that claims it, which change the registry. Then
 * it lets the mutex go and closes them. */
TXTEST_ROLE(busy_registry_holder)
{
    const std::string &service = args.at(0);
    unsigned hold = (unsigned)std::stoul(args.at(1));
    HANDLE mutex = hold_mutex(kRegistryMutexName);
    std::vector<IPCHandle> handles;
    int code = 0;
    if (mutex == NULL) {
        return 60;
    }
    txtest::role_ready();
    uint64_t start = txtest::now_ms();
    while (code == 0 && txtest::now_ms() - start < hold) {
        /* The mutex is this thread's: the opens take it again. */
        IPCHandle server = rel::open_server(kMemory, service);
        IPCHandle client = server != 0 ? rel::open_client(kMemory, service, 0) : 0;
        if (server == 0 || client == 0) {
            code = 61;
        }
        handles.push_back(server);
        handles.push_back(client);
        Sleep(100);
    }
    ReleaseMutex(mutex);
    for (IPCHandle handle : handles) {
        if (handle != 0) {
            IPCClose(handle);
        }
    }
    txtest::stay_quiet(120000);
    return code;
}

/*
 * A registry that live opens keep busy for longer than the host's mutex
 * bound: a server open waits for it, for as long as the registry changes,
 * instead of failing with ERROR_TIMEOUT at the bound as for a stopped
 * holder (whose cells above still expect that).
 */
TEST(BusyRegistry, AServerOpenWaitsWhileTheHoldersMakeProgress)
{
    /* This process holds the registry from here on, so the holder finds it. */
    IPCHandle warm = rel::open_server(kMemory, txtest::unique_name("busy-warm"));
    ASSERT_NE(warm, 0u);
    const unsigned hold = 2000 + 1500;
    txtest::Peer holder("busy_registry_holder",
                        {txtest::unique_name("busy-holder"), std::to_string(hold)});
    ASSERT_TRUE(holder.wait_ready());
    uint64_t start = txtest::now_ms();
    IPCHandle server = rel::open_server(kMemory, txtest::unique_name("busy-server"));
    DWORD code = server == 0 ? GetLastError() : 0;
    uint64_t took = txtest::now_ms() - start;
    EXPECT_NE(server, 0u) << "failed with " << code << " after " << took << " ms";
    EXPECT_GE(took, 2000u) << "the holder let go before the bound";
    if (server != 0) {
        IPCClose(server);
    }
    holder.kill();
    IPCClose(warm);
}
