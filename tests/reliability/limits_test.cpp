/*
 * Limits: the 33rd shared-memory name, the 1,001st listener, a process out
 * of descriptors on each transport, and 1,000 pipe instances of one name.
 * Each limit gives a clear error, and a connection opened before it keeps
 * working.
 */
#include "reliability.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

/* A connected pair of one transport, opened in this process. */
struct LivePair {
    LivePair(rel::Transport transport, const std::string &service) : transport_(transport)
    {
        server = rel::open_server(transport, service);
        if (server != 0) {
            client = rel::open_client(transport, service, txtest::scaled_ms(2000));
        }
        up = client != 0 && IPCWaitForClientConnection(server);
    }
    ~LivePair()
    {
        if (client != 0) {
            IPCClose(client);
        }
        if (server != 0) {
            IPCServerClose(server);
        }
    }
    /* One message each way. */
    bool exchange()
    {
        return up && rel::ping_pong(client, server);
    }
    rel::Transport transport_;
    IPCHandle server = 0;
    IPCHandle client = 0;
    bool up = false;
};

#ifndef _WIN32
/* Raises this process's descriptor limit to its hard limit (listeners and
 * pipe instances each take descriptors natively). */
void
raise_descriptor_limit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
#endif

} // namespace

/* The names registry has 32 slots, one per service name with a server. */
TEST(Limits, ThirtyThirdSharedMemoryNameIsRefusedAndLiveOnesWork)
{
    txtest::Settings settings;
    LivePair live(rel::kMemory, txtest::unique_name("live"));
    ASSERT_TRUE(live.up);
    std::vector<IPCHandle> servers;
    DWORD refused = ERROR_SUCCESS;
    /* Other processes of this user may hold slots: fill what is left. */
    for (unsigned i = 0; i < 33; i++) {
        IPCHandle server = rel::open_server(rel::kMemory, txtest::unique_name("slot"));
        if (server == 0) {
            refused = GetLastError();
            break;
        }
        servers.push_back(server);
    }
    EXPECT_LE(servers.size() + 1, 32u);
    EXPECT_WIN_CODE(refused, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(live.exchange());
    /* A slot given back is a slot to have again. */
    ASSERT_FALSE(servers.empty());
    IPCClose(servers.back());
    servers.back() = rel::open_server(rel::kMemory, txtest::unique_name("again"));
    EXPECT_NE(servers.back(), 0u) << txtest::win_error_name(GetLastError());
    for (IPCHandle server : servers) {
        IPCClose(server);
    }
}

/* The listener table has 1000 entries, one per address and port. */
TEST(Limits, ThousandAndFirstListenerIsRefusedAndLiveOnesWork)
{
#ifndef _WIN32
    raise_descriptor_limit();
#endif
    txtest::Settings settings;
    LivePair live(rel::kSocket, std::to_string(txtest::free_tcp_port()));
    ASSERT_TRUE(live.up);
    std::vector<IPCHandle> servers;
    DWORD refused = ERROR_SUCCESS;
    unsigned short ports[4];
    for (auto &port : ports) {
        port = txtest::free_tcp_port();
    }
    /* Keys of their own: 250 loopback addresses times 4 ports. */
    for (unsigned i = 0; i < 1001 && refused == ERROR_SUCCESS; i++) {
        std::string address = "127.0.1." + std::to_string(1 + i % 250);
        std::string port = std::to_string(ports[(i / 250) % 4] + (i >= 1000 ? 1 : 0));
        IPCHandle server = IPCOpen(address.c_str(), port.c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
        if (server == 0) {
            refused = GetLastError();
            break;
        }
        servers.push_back(server);
    }
    EXPECT_LE(servers.size() + 1, 1000u);
    EXPECT_WIN_CODE(refused, ERROR_PIPE_NOT_CONNECTED);
    EXPECT_TRUE(live.exchange());
    for (IPCHandle server : servers) {
        IPCServerClose(server);
    }
    /* With the entries released a new key has one again. */
    IPCHandle again = IPCOpen("127.0.1.1", std::to_string(txtest::free_tcp_port()).c_str(),
                              IPC_SERVER | IPC_SOCKET, 0, 0);
    EXPECT_NE(again, 0u) << txtest::win_error_name(GetLastError());
    IPCServerClose(again);
}

/* PIPE_UNLIMITED_INSTANCES: the instances of one name are limited only by
 * what the system has, so all of a thousand open. */
TEST(Limits, ThousandPipeInstancesOfOneNameAllOpenAndLiveOnesWork)
{
#ifndef _WIN32
    raise_descriptor_limit();
#endif
    txtest::Settings settings;
    std::string name = txtest::unique_name("instances");
    LivePair live(rel::kPipe, name);
    ASSERT_TRUE(live.up);
    std::vector<IPCHandle> servers;
    for (unsigned i = 1; i < 1000; i++) {
        IPCHandle server = rel::open_server(rel::kPipe, name);
        if (server == 0) {
            ADD_FAILURE() << "instance " << i << ": " << txtest::win_error_name(GetLastError());
            break;
        }
        servers.push_back(server);
    }
    EXPECT_EQ(servers.size() + 1, 1000u);
    EXPECT_TRUE(live.exchange());
    /* A client still joins one of the waiting instances. */
    IPCHandle client = rel::open_client(rel::kPipe, name, txtest::scaled_ms(2000));
    EXPECT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    IPCClose(client);
    for (IPCHandle server : servers) {
        IPCClose(server);
    }
}

#ifndef _WIN32
/* args: transport. Opens pairs under a limit of 64 descriptors until an open fails,
 * then checks that the pairs it has still work and that closing one makes
 * room. Prints the refusal's code; the exit code says which check failed. */
TXTEST_ROLE(descriptor_starved)
{
    rel::Transport transport;
    if (args.size() != 1 || !rel::parse_transport(args[0], &transport)) {
        return 2;
    }
    struct rlimit limit = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 3;
    }
    std::vector<std::unique_ptr<LivePair>> pairs;
    DWORD code = ERROR_SUCCESS;
    std::string service = rel::service_for(transport, "starved");
    for (unsigned i = 0; i < 64; i++) {
        if (transport != rel::kSocket) {
            service = rel::service_for(transport, "starved");
        }
        std::unique_ptr<LivePair> pair(new LivePair(transport, service));
        if (!pair->up) {
            code = GetLastError();
            break;
        }
        pairs.push_back(std::move(pair));
    }
    printf("[ limit ] %s: %zu pairs, then %s\n", rel::transport_name(transport), pairs.size(),
           txtest::win_error_name(code).c_str());
    fflush(stdout);
    if (code == ERROR_SUCCESS || pairs.empty()) {
        return 4;
    }
    if (code != ERROR_TOO_MANY_OPEN_FILES && code != (DWORD)WSAEMFILE) {
        return 5;
    }
    for (auto &pair : pairs) {
        if (!pair->exchange()) {
            return 6;
        }
    }
    pairs.pop_back();
    pairs.pop_back();
    std::unique_ptr<LivePair> again(new LivePair(transport, rel::service_for(transport, "room")));
    return again->up && again->exchange() ? 0 : 7;
}

class DescriptorLimit : public ::testing::TestWithParam<rel::Transport> {};

/* Windows has no small per-process handle limit to run into. */
TEST_P(DescriptorLimit, RunningOutGivesTooManyOpenFilesAndLivePairsWork)
{
    txtest::Settings settings;
    txtest::Peer starved("descriptor_starved", {rel::transport_name(GetParam())});
    EXPECT_EQ(starved.wait_exit(60000), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, DescriptorLimit,
                         ::testing::Values(rel::kPipe, rel::kMemory, rel::kSocket),
                         [](const ::testing::TestParamInfo<rel::Transport> &info) {
                             return std::string(rel::transport_name(info.param));
                         });
#endif
