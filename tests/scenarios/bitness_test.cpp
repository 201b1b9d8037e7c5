/*
 * A 32-bit and a 64-bit build of the library talking to each other: the same
 * test executable is built for both bitnesses, and each starts the other
 * one's as its peer. Exchanges of every message size on the three
 * transports with the peer as server and as client, the names registry and
 * the rings used by both bitnesses at once, and a killed peer of the other
 * bitness seen as one of the same bitness is. Natively there is one
 * bitness, and the peers are this executable.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "txtest.h"
#include "txtransport.h"
#include "TX_IPC.h"

namespace {

#ifdef _WIN32
const char kExecutable[] = "test_bitness.exe";
#endif

using txtest::find_transport;
using txtest::server_name;
using txtest::service_for;
using txtest::Transport;
using txtest::transports;

/* Each pairing (a server of one bitness, a client of the other, on one
 * transport) runs in both builds' runs, with the roles of driver and echo
 * turned round; the 32-bit run sends the even sizes and the 64-bit run the
 * odd ones, so that between them every size goes through every pairing. */
const unsigned kExchangeFirst = sizeof(void *) == 4 ? 0 : 1;
const unsigned kExchangeStride = 2;

/* From first, every stride-th size up to 16400 (to the largest, if smaller),
 * with 0 and that limit always, then a few larger ones up to the largest:
 * every size around the socket's one-send limit (16384) is among them. */
std::vector<unsigned>
sizes_for(const Transport &t, unsigned first, unsigned stride)
{
    std::vector<unsigned> sizes = {0};
    const unsigned dense = t.largest < 16400u ? t.largest : 16400u;
    for (unsigned size = first; size <= dense; size += stride) {
        if (size != 0) {
            sizes.push_back(size);
        }
    }
    if (sizes.back() != dense) {
        sizes.push_back(dense);
    }
    for (unsigned size : {65535u, 65536u, 65537u, t.largest}) {
        if (size > sizes.back() && size <= t.largest) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

void
fill_pattern(std::vector<char> *bytes, unsigned size)
{
    for (unsigned i = 0; i < size; i++) {
        (*bytes)[i] = (char)((i * 31u + size * 7u + 1u) & 0xff);
    }
}

/* Opens one end; a client retries for up to ten seconds (scaled), as a
 * peer of either bitness may still be starting. */
IPCHandle
open_end(const Transport &t, const std::string &service, bool server)
{
    if (server) {
        return IPCOpen(server_name(t), service.c_str(), IPC_SERVER | t.flag, 0, 0);
    }
    return IPCOpen(server_name(t), service.c_str(), IPC_CLIENT | t.flag, txtest::scaled_ms(10000),
                   0);
}

void
close_end(IPCHandle handle, bool server)
{
    if (server) {
        IPCServerClose(handle);
    } else {
        IPCClose(handle);
    }
}

/* Sends each size and checks that the same bytes come back; "" when all
 * did, else what went wrong first. */
std::string
drive(IPCHandle handle, const std::vector<unsigned> &sizes, unsigned largest)
{
    std::vector<char> message(largest), reply(largest);
    for (unsigned size : sizes) {
        unsigned written = 0, read = 0;
        fill_pattern(&message, size);
        if (!IPCWrite(handle, message.data(), size, &written, 0)) {
            return "write of " + std::to_string(size) +
                   " bytes: " + txtest::win_error_name(GetLastError());
        }
        if (!IPCRead(handle, reply.data(), largest, &read, 0)) {
            return "read of " + std::to_string(size) +
                   " bytes: " + txtest::win_error_name(GetLastError());
        }
        if (written != size || read != size ||
            (size != 0 && memcmp(message.data(), reply.data(), size) != 0)) {
            return "size " + std::to_string(size) + " came back as " + std::to_string(read) +
                   " bytes (" + std::to_string(written) + " written), or changed";
        }
    }
    return "";
}

/* Echoes every message back until a read fails (the driver's close); exits
 * with 0 when at least one message came back, else a code that says where
 * it stopped. Arguments: transport, "server" or "client", service. */
TXTEST_ROLE(bitness_echo)
{
    const Transport *t = find_transport(args.at(0));
    bool server = args.at(1) == "server";
    IPCHandle handle = open_end(*t, args.at(2), server);
    if (handle == 0) {
        fprintf(stderr, "bitness echo: open failed: %s\n",
                txtest::win_error_name(GetLastError()).c_str());
        return 10;
    }
    txtest::role_ready();
    if (server && !IPCWaitForClientConnection(handle)) {
        close_end(handle, server);
        return 11;
    }
    std::vector<char> buffer(t->largest);
    unsigned messages = 0;
    int code = 0;
    for (;;) {
        unsigned count = 0;
        if (!IPCRead(handle, buffer.data(), t->largest, &count, 0)) {
            break;
        }
        if (!IPCWrite(handle, buffer.data(), count, &count, 0)) {
            code = 12;
            break;
        }
        messages++;
    }
    close_end(handle, server);
    return code != 0 ? code : (messages > 0 ? 0 : 13);
}

/* The name of the mutex of the ring that an end of a shared-memory
 * connection (the first of its service name) writes into. */
std::string
ring_mutex_name(const std::string &service, bool writer_is_server)
{
    return service + ".0." + (writer_is_server ? "Client" : "Server") + ".Mutex";
}

/* The semaphore that a server peer releases once its answer's write has
 * returned, so that it is killed while it reads, not inside the send call
 * (under Wine a process killed inside a send may leave its socket open). */
std::string
answered_semaphore_name(const std::string &service)
{
    return "bitness-answered-" + service;
}

/* Answers one message, then reads on until it is killed; with "mutex" as a
 * fourth argument (shared memory), it holds the mutex of the ring it
 * writes into instead of reading. Arguments as for bitness_echo. */
TXTEST_ROLE(bitness_hold)
{
    const Transport *t = find_transport(args.at(0));
    bool server = args.at(1) == "server";
    bool hold_mutex = args.size() > 3 && args[3] == "mutex";
    IPCHandle handle = open_end(*t, args.at(2), server);
    HANDLE mutex = NULL;
    char buffer[64];
    unsigned count = 0;
    if (handle == 0) {
        return 20;
    }
    /* A server that is to hold the mutex is ready only once it holds it;
     * its client's open retries until the server is there. */
    if (server && !hold_mutex) {
        txtest::role_ready();
    }
    if (server && !IPCWaitForClientConnection(handle)) {
        return 21;
    }
    if (!IPCRead(handle, buffer, sizeof(buffer), &count, 0) ||
        !IPCWrite(handle, buffer, count, &count, 0)) {
        return 22;
    }
    if (server && !hold_mutex) {
        HANDLE answered =
            OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, answered_semaphore_name(args[2]).c_str());
        if (answered == NULL || !ReleaseSemaphore(answered, 1, NULL)) {
            return 27;
        }
        CloseHandle(answered);
    }
    /* The mutex is taken only once the driver has read the answer (it says
     * so with a second message), so that the answer does not stay locked. */
    if (hold_mutex) {
        if (!IPCRead(handle, buffer, sizeof(buffer), &count, 0)) {
            return 26;
        }
        mutex = OpenMutexA(SYNCHRONIZE, FALSE, ring_mutex_name(args.at(2), server).c_str());
        if (mutex == NULL ||
            WaitForSingleObject(mutex, txtest::scaled_ms(60000)) != WAIT_OBJECT_0) {
            return 24;
        }
    }
    if (!server || hold_mutex) {
        txtest::role_ready();
    }
    if (hold_mutex) {
        /* Held until the kill: nothing sets this event, and the bound only
         * ends a peer that was forgotten. */
        HANDLE never = CreateEventA(NULL, TRUE, FALSE, NULL);
        WaitForSingleObject(never, txtest::scaled_ms(120000));
        return 25;
    }
    IPCRead(handle, buffer, sizeof(buffer), &count, 0);
    return 23;
}

/* The size of a pointer in the peer's build, as its exit code. */
TXTEST_ROLE(bitness_pointer_size)
{
    (void)args;
    return (int)sizeof(void *);
}

/* The other bitness's build of this executable: the folder named by
 * TXIPC_OTHER_BITNESS_BIN, else the sibling build of this tree
 * (build/win32/bin beside build/win64/bin). "" when there is none, and
 * natively, where this executable is its own peer. */
std::string
other_bitness_executable()
{
#ifdef _WIN32
    char self[MAX_PATH];
    std::string path;
    const char *folder = getenv("TXIPC_OTHER_BITNESS_BIN");
    if (folder != nullptr && folder[0] != '\0') {
        path = std::string(folder) + "\\" + kExecutable;
    } else {
        DWORD length = GetModuleFileNameA(NULL, self, sizeof(self));
        if (length == 0 || length >= sizeof(self)) {
            return "";
        }
        path = self;
        path = path.substr(0, path.rfind('\\')) +
               (sizeof(void *) == 8 ? "\\..\\..\\win32\\bin\\" : "\\..\\..\\win64\\bin\\") +
               kExecutable;
    }
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return "";
    }
    return path;
#else
    return "";
#endif
}

/* Every test has its own settings and log folder, which the peers inherit,
 * and a peer of the other bitness; without one the Windows run is skipped,
 * or fails when TXIPC_REQUIRE_OTHER_BITNESS is set (as the suite's run
 * does, so that a missing build is not passed over). */
class Bitness : public ::testing::Test {
  protected:
    void SetUp() override
    {
        other = other_bitness_executable();
#ifdef _WIN32
        if (other.empty()) {
            const char *required = getenv("TXIPC_REQUIRE_OTHER_BITNESS");
            if (required != nullptr && required[0] != '\0' && strcmp(required, "0") != 0) {
                FAIL() << "no build of the other bitness (" << kExecutable << ")";
            }
            GTEST_SKIP() << "no build of the other bitness (" << kExecutable << ")";
        }
#endif
    }
    txtest::Settings settings;
    std::string other; /* the peer executable; "" natively: this one */
};

class BitnessExchange : public Bitness,
                        public ::testing::WithParamInterface<std::tuple<Transport, bool>> {};

TEST_F(Bitness, PeerIsOfTheOtherBitness)
{
    txtest::Peer peer("bitness_pointer_size", {}, other);
    ASSERT_TRUE(peer.started());
#ifdef _WIN32
    EXPECT_EQ(peer.wait_exit(), (int)(sizeof(void *) == 8 ? 4 : 8));
#else
    EXPECT_EQ(peer.wait_exit(), (int)sizeof(void *));
#endif
}

/* Every size both ways, with this process as the server and the peer as
 * the client, or the reverse. */
TEST_P(BitnessExchange, EverySizeComesBackWhole)
{
    const Transport &t = std::get<0>(GetParam());
    const bool local_server = std::get<1>(GetParam());
    std::string service = service_for(t);
    IPCHandle handle = 0;
    if (local_server) {
        handle = open_end(t, service, true);
        ASSERT_NE(handle, 0u) << txtest::win_error_name(GetLastError());
    }
    txtest::Peer peer("bitness_echo", {t.name, local_server ? "client" : "server", service}, other);
    ASSERT_TRUE(peer.wait_ready());
    if (local_server) {
        ASSERT_TRUE(IPCWaitForClientConnection(handle)) << txtest::win_error_name(GetLastError());
    } else {
        handle = open_end(t, service, false);
        ASSERT_NE(handle, 0u) << txtest::win_error_name(GetLastError());
    }
    EXPECT_EQ(drive(handle, sizes_for(t, kExchangeFirst, kExchangeStride), t.largest), "");
    close_end(handle, local_server);
    EXPECT_EQ(peer.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllTransports, BitnessExchange,
                         ::testing::Combine(::testing::ValuesIn(transports), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Transport, bool>> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_PeerIsClient" : "_PeerIsServer");
                         });

/* Two service names on shared memory at once: one served here and reached
 * by a client of the other bitness, one served by the other bitness and
 * reached from here, both exchanging at the same time through the one
 * registry. */
TEST_F(Bitness, RegistryAndRingsServeBothBitnessesAtOnce)
{
    const Transport &t = transports[1];
    const std::vector<unsigned> sizes = sizes_for(t, 0, 13);
    std::string local_name = txtest::unique_name("bitness-here");
    std::string peer_name = txtest::unique_name("bitness-there");
    IPCHandle server = open_end(t, local_name, true);
    ASSERT_NE(server, 0u) << txtest::win_error_name(GetLastError());
    txtest::Peer peer_server("bitness_echo", {t.name, "server", peer_name}, other);
    ASSERT_TRUE(peer_server.wait_ready());
    txtest::Peer peer_client("bitness_echo", {t.name, "client", local_name}, other);
    ASSERT_TRUE(peer_client.wait_ready());

    std::string served, reached;
    std::thread serving([&] {
        if (!IPCWaitForClientConnection(server)) {
            served = "wait: " + txtest::win_error_name(GetLastError());
            return;
        }
        served = drive(server, sizes, t.largest);
    });
    IPCHandle client = open_end(t, peer_name, false);
    if (client != 0) {
        reached = drive(client, sizes, t.largest);
        IPCClose(client);
    } else {
        reached = "open: " + txtest::win_error_name(GetLastError());
    }
    serving.join();
    IPCServerClose(server);
    EXPECT_EQ(served, "");
    EXPECT_EQ(reached, "");
    EXPECT_EQ(peer_server.wait_exit(), 0);
    EXPECT_EQ(peer_client.wait_exit(), 0);

    /* Both slots were freed by their last server: the names serve again. */
    server = open_end(t, peer_name, true);
    EXPECT_NE(server, 0u) << txtest::win_error_name(GetLastError());
    IPCServerClose(server);
}

/* What the survivor of a killed peer sees: the results of a read and of a
 * write after the kill. */
struct Outcome {
    std::string read, write, setup;
    uint64_t read_ms = 0; /* how long the read took to fail */
};

std::string
result_of(BOOL ok)
{
    return ok ? std::string("success") : txtest::win_error_name(GetLastError());
}

/* One connection with a peer from executable (this one for ""), which is
 * killed once it has answered a message; returns what this end saw. */
Outcome
survive_killed_peer(const Transport &t, const std::string &service, bool peer_server,
                    bool hold_mutex, const std::string &executable)
{
    Outcome outcome;
    IPCHandle handle = 0;
    char buffer[64] = "ping";
    unsigned count = 0;
    if (!peer_server) {
        handle = open_end(t, service, true);
        if (handle == 0) {
            outcome.setup = "open: " + txtest::win_error_name(GetLastError());
            return outcome;
        }
    }
    HANDLE answered = NULL;
    if (peer_server && !hold_mutex) {
        answered = CreateSemaphoreA(NULL, 0, 1, answered_semaphore_name(service).c_str());
        if (answered == NULL) {
            outcome.setup = "semaphore: " + txtest::win_error_name(GetLastError());
            close_end(handle, !peer_server);
            return outcome;
        }
    }
    {
        txtest::Peer peer(
            "bitness_hold",
            {t.name, peer_server ? "server" : "client", service, hold_mutex ? "mutex" : "read"},
            executable);
        if (peer_server) {
            if (!hold_mutex && !peer.wait_ready()) {
                outcome.setup = "peer not ready, exit " + std::to_string(peer.wait_exit(0));
                return outcome;
            }
            if ((handle = open_end(t, service, false)) == 0) {
                outcome.setup = "client open: " + txtest::win_error_name(GetLastError());
                return outcome;
            }
        } else if (!IPCWaitForClientConnection(handle)) {
            outcome.setup = "wait: " + txtest::win_error_name(GetLastError());
            close_end(handle, true);
            return outcome;
        }
        if (!IPCWrite(handle, buffer, 5, &count, 0) ||
            !IPCRead(handle, buffer, sizeof(buffer), &count, 0) ||
            (hold_mutex && !IPCWrite(handle, "hold", 4, &count, 0))) {
            outcome.setup = "exchange: " + txtest::win_error_name(GetLastError());
        } else if ((!peer_server || hold_mutex) && !peer.wait_ready()) {
            outcome.setup = "the peer did not get ready";
        } else if (answered != NULL &&
                   WaitForSingleObject(answered, txtest::scaled_ms(10000)) != WAIT_OBJECT_0) {
            outcome.setup = "the peer's answer did not return";
        }
        peer.kill();
    }
    if (answered != NULL) {
        CloseHandle(answered);
    }
    if (outcome.setup.empty()) {
        uint64_t start = txtest::now_ms();
        outcome.read = result_of(IPCRead(handle, buffer, sizeof(buffer), &count, 0));
        outcome.read_ms = txtest::now_ms() - start;
        outcome.write = result_of(IPCWrite(handle, buffer, 5, &count, 0));
    }
    close_end(handle, !peer_server);
    return outcome;
}

class BitnessKilledPeer : public Bitness, public ::testing::WithParamInterface<Transport> {};

/* A killed peer of the other bitness and one of this bitness, as server and
 * as client, all at once (shared memory notices the silence only after its
 * limit of 30 seconds); on shared memory also killed while it holds the
 * mutex of a ring, which the survivor then finds abandoned. The survivor
 * sees the same in each pair. */
TEST_P(BitnessKilledPeer, SurvivorSeesTheSameAsWithAPeerOfItsOwnBitness)
{
    const Transport &t = GetParam();
    const int moments = t.flag == IPC_MEMORY ? 2 : 1; /* reading; holding a ring mutex */
    Outcome outcomes[2][2][2]; /* [holds mutex][peer is server][peer is of the other bitness] */
    std::string services[2][2][2];
    std::vector<std::thread> cases;
    /* Chosen here, one after the other, so that no two cases share a port. */
    for (auto &by_moment : services) {
        for (auto &by_side : by_moment) {
            for (auto &service : by_side) {
                do {
                    service = service_for(t);
                } while (std::count(&services[0][0][0], &services[0][0][0] + 8, service) > 1);
            }
        }
    }
    for (int hold_mutex = 0; hold_mutex < moments; hold_mutex++) {
        for (int peer_server = 0; peer_server < 2; peer_server++) {
            for (int other_bitness = 0; other_bitness < 2; other_bitness++) {
                cases.emplace_back([&, hold_mutex, peer_server, other_bitness] {
                    outcomes[hold_mutex][peer_server][other_bitness] = survive_killed_peer(
                        t, services[hold_mutex][peer_server][other_bitness], peer_server != 0,
                        hold_mutex != 0, other_bitness ? other : std::string());
                });
            }
        }
    }
    for (auto &c : cases) {
        c.join();
    }
    for (int hold_mutex = 0; hold_mutex < moments; hold_mutex++) {
        for (int peer_server = 0; peer_server < 2; peer_server++) {
            const Outcome &same = outcomes[hold_mutex][peer_server][0];
            const Outcome &mixed = outcomes[hold_mutex][peer_server][1];
            std::string side = std::string(peer_server ? "killed server" : "killed client") +
                               (hold_mutex ? " holding a ring mutex" : " reading");
            EXPECT_EQ(same.setup, "") << side;
            EXPECT_EQ(mixed.setup, "") << side;
            EXPECT_NE(mixed.read, "success") << side;
            EXPECT_EQ(mixed.read, same.read) << side;
            EXPECT_EQ(mixed.write, same.write) << side;
            printf("%s %s: read %s after %u ms (same bitness: %u ms), write %s\n", t.name,
                   side.c_str(), mixed.read.c_str(), (unsigned)mixed.read_ms,
                   (unsigned)same.read_ms, mixed.write.c_str());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllTransports, BitnessKilledPeer, ::testing::ValuesIn(transports),
                         [](const ::testing::TestParamInfo<Transport> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
