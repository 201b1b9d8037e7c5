/*
 * Shared memory's heartbeats and the silence limit: long runs, started
 * early by a test environment so that they overlap the other cases.
 */
#include "memory_test.h"

/* ---- Heartbeats and the silence limit: long, so started early ---- */

namespace {

const unsigned kQuietMs = 40000;

/* Server: reads through kQuietMs of no data, kept alive by heartbeats. */
TXTEST_ROLE(mem_hb_server)
{
    IPCHandle server = open_server(args.at(0));
    if (server == 0) {
        return 40;
    }
    txtest::role_ready();
    if (!IPCWaitForClientConnection(server)) {
        return 41;
    }
    uint64_t start = txtest::now_ms();
    if (read_text(server) != "late") {
        return 42;
    }
    if (txtest::now_ms() - start < kQuietMs - 5000) {
        return 43;
    }
    if (!write_text(server, "ack")) {
        return 44;
    }
    std::vector<uint8_t> bytes;
    int code = !read_bytes(server, &bytes) && GetLastError() == ERROR_PIPE_NOT_CONNECTED ? 0 : 45;
    IPCClose(server);
    return code;
}

/* Client: reads from its open on, while the server has nothing to say, and
 * speaks after kQuietMs. */
TXTEST_ROLE(mem_hb_client)
{
    IPCHandle client = open_client(args.at(0), 10000);
    if (client == 0) {
        return 50;
    }
    std::string got;
    std::thread reader([&] { got = read_text(client); });
    txtest::role_ready();
    txtest::stay_quiet(kQuietMs);
    if (!write_text(client, "late")) {
        reader.join();
        return 51;
    }
    reader.join();
    IPCClose(client);
    return got == "ack" ? 0 : 52;
}

/* Server whose client neither writes nor reads: the read gives up. */
TXTEST_ROLE(mem_silence_server)
{
    IPCHandle server = open_server(args.at(0));
    if (server == 0) {
        return 60;
    }
    txtest::role_ready();
    if (!IPCWaitForClientConnection(server)) {
        return 61;
    }
    uint64_t start = txtest::now_ms();
    std::vector<uint8_t> bytes;
    if (read_bytes(server, &bytes) || GetLastError() != ERROR_PIPE_NOT_CONNECTED) {
        return 62;
    }
    uint64_t took = txtest::now_ms() - start;
    IPCClose(server);
    return took >= 29000 && took <= 45000 ? 0 : 63;
}

/* Client that says nothing and reads nothing until the parent releases the
 * semaphore named args[0] + ".quit". */
TXTEST_ROLE(mem_silent_client)
{
    std::string quitName = args.at(0) + ".quit";
    HANDLE quit = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, quitName.c_str());
    if (quit == NULL) {
        return 71;
    }
    IPCHandle client = open_client(args.at(0), 10000);
    if (client == 0) {
        return 70;
    }
    txtest::role_ready();
    DWORD wait = WaitForSingleObject(quit, 120000);
    IPCClose(client);
    CloseHandle(quit);
    return wait == WAIT_OBJECT_0 ? 0 : 72;
}

struct LongRun {
    std::unique_ptr<txtest::Peer> server, client;
    HANDLE quit = NULL; /* lets a quiet client go */
    bool ready = false;
};

LongRun heartbeatRun, silenceRun;

void
start_long_run(LongRun *run, const char *serverRole, const char *clientRole)
{
    if (run->server) {
        return;
    }
    std::string name = txtest::unique_name(serverRole);
    std::string quitName = name + ".quit";
    run->quit = CreateSemaphoreA(NULL, 0, 1, quitName.c_str());
    run->server.reset(new txtest::Peer(serverRole, {name}));
    if (!run->server->wait_ready()) {
        return;
    }
    run->client.reset(new txtest::Peer(clientRole, {name}));
    run->ready = run->client->wait_ready();
}

bool
selected(const char *suite, const char *test)
{
    const ::testing::UnitTest *unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); i++) {
        const ::testing::TestSuite *s = unit->GetTestSuite(i);
        for (int j = 0; j < s->total_test_count(); j++) {
            const ::testing::TestInfo *info = s->GetTestInfo(j);
            if (strcmp(info->test_suite_name(), suite) == 0 && strcmp(info->name(), test) == 0) {
                return info->should_run();
            }
        }
    }
    return false;
}

/* Starts the long runs before the first test, so that they overlap the rest. */
class LongRunsEarly : public ::testing::Environment {
  public:
    void SetUp() override
    {
        if (selected("MemoryLongWaits", "HeartbeatsKeepAQuietPairAlive")) {
            start_long_run(&heartbeatRun, "mem_hb_server", "mem_hb_client");
        }
        if (selected("MemoryLongWaits", "SilentPeerIsLostAfterThirtySeconds")) {
            start_long_run(&silenceRun, "mem_silence_server", "mem_silent_client");
        }
    }
    void TearDown() override
    {
        for (LongRun *run : {&heartbeatRun, &silenceRun}) {
            if (run->quit != NULL) {
                ReleaseSemaphore(run->quit, 1, NULL);
            }
            if (run->client) {
                run->client->wait_exit(10000);
            }
            run->server.reset();
            run->client.reset();
            if (run->quit != NULL) {
                CloseHandle(run->quit);
                run->quit = NULL;
            }
        }
    }
};

::testing::Environment *const longRunsEarly =
    ::testing::AddGlobalTestEnvironment(new LongRunsEarly);

} // namespace

/* Also the client's first read, which starts before the server has said
 * anything and must not fail when its first wait runs out. */
TEST(MemoryLongWaits, HeartbeatsKeepAQuietPairAlive)
{
    start_long_run(&heartbeatRun, "mem_hb_server", "mem_hb_client");
    ASSERT_TRUE(heartbeatRun.ready);
    EXPECT_EQ(heartbeatRun.server->wait_exit(kQuietMs + 30000), 0);
    EXPECT_EQ(heartbeatRun.client->wait_exit(30000), 0);
}

TEST(MemoryLongWaits, SilentPeerIsLostAfterThirtySeconds)
{
    start_long_run(&silenceRun, "mem_silence_server", "mem_silent_client");
    ASSERT_TRUE(silenceRun.ready);
    EXPECT_EQ(silenceRun.server->wait_exit(60000), 0);
    ReleaseSemaphore(silenceRun.quit, 1, NULL);
    EXPECT_EQ(silenceRun.client->wait_exit(10000), 0);
}
