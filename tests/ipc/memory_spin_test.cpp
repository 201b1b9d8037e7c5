/*
 * Shared memory's spinning before a sleep: an idle reader uses no CPU
 * after its spin, and spinning and non-spinning peers exchange messages.
 */
#include "memory_test.h"

/* ---- Spinning before a sleep ---- */

namespace {

/* Opens args[0] as client and reads until the server goes; exits with the
 * CPU milliseconds the read cost (at most 100). */
TXTEST_ROLE(mem_idle_reader)
{
    IPCHandle client = open_client(args.at(0), 10000);
    if (client == 0) {
        return 120;
    }
    txtest::role_ready();
    uint64_t start = txtest::process_cpu_us();
    std::vector<uint8_t> bytes;
    bool ended = !read_bytes(client, &bytes) && GetLastError() == ERROR_PIPE_NOT_CONNECTED;
    uint64_t used = (txtest::process_cpu_us() - start) / 1000;
    IPCClose(client);
    return !ended ? 121 : used > 100 ? 100 : (int)used;
}

} // namespace

/* A read that waits about a second for nothing costs next to no CPU: the
 * spin runs out and the reader sleeps, whatever the setting says. */
class MemorySpinIdle : public ::testing::TestWithParam<int> {};

TEST_P(MemorySpinIdle, IdleReaderUsesNoCpuAfterItsSpin)
{
    txtest::Settings settings;
    settings.set("MemorySpin", GetParam());
    std::string name = txtest::unique_name("mem-idle");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    txtest::Peer reader("mem_idle_reader", {name});
    ASSERT_TRUE(reader.wait_ready());
    ASSERT_TRUE(IPCWaitForClientConnection(server));
    txtest::stay_quiet(1000);
    IPCClose(server);
    int cpuMs = reader.wait_exit();
    EXPECT_GE(cpuMs, 0);
    EXPECT_LT(cpuMs, 50) << "ms of CPU in a read that waited about a second";
}

INSTANTIATE_TEST_SUITE_P(Settings, MemorySpinIdle,
                         ::testing::Values(IPC_DEFAULT_MEMORY_SPIN, 0, -1, 2000000000));

/* Spinning changes no format or protocol: an end that spins and one that
 * does not exchange a stream through full rings, both ways. */
TEST(MemorySpin, SpinningAndNonSpinningPeersExchangeMessages)
{
    txtest::Settings settings;
    settings.set("MemorySpin", 0);
    std::string name = txtest::unique_name("mem-spin-mix");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    txtest::Peer client("mem_client", {name, "text:hello"});
    ASSERT_TRUE(client.wait_ready());
    /* This process spins from its next open on. */
    settings.set("MemorySpin", 200);
    EXPECT_EQ(open_client(txtest::unique_name("mem-spin-none")), 0u);
    ASSERT_TRUE(IPCWaitForClientConnection(server));
    EXPECT_EQ(read_text(server), "hello");
    for (unsigned i = 0; i < 200; i++) {
        std::vector<uint8_t> sent = pattern(i % 3 == 0 ? kLargest : 64 + i, i), back;
        ASSERT_TRUE(write_bytes(server, sent)) << i;
        ASSERT_TRUE(read_bytes(server, &back)) << i << " " << GetLastError();
        ASSERT_EQ(back, sent) << i;
    }
    IPCClose(server);
    EXPECT_EQ(client.wait_exit(), 0);
}
