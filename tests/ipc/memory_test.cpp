/*
 * The shared-memory cases that reach inside the transport, and the copy of
 * the transport's routines that this test binary builds for them and for
 * the other cases of the binary (its queue, names and memory files): a
 * server that closes before it took its client.
 */
#include "memory_test.h"

/*
 * The transport's routines are internal to the library, so this test binary
 * builds its own copy of them; the copy and the library share the named
 * objects, which is what the tests look at. (The queue and names tests of
 * this binary use the same copy.)
 */
#include "IPCMemory.cpp"
#include "IPCNames.cpp"
#include "IPCQueue.cpp"

/* The front end's setting, for the copy above. */
std::atomic<int32_t> ipcHeartBeat{1};
std::atomic<uint32_t> ipcMemorySpin{IPC_DEFAULT_MEMORY_SPIN};

/* ---- A server that closes before it took its client ---- */

namespace {

/* Opens args[0] as client and writes, says so, then reads: 0 when the read
 * fails with ERROR_PIPE_NOT_CONNECTED and a write after it fails the same
 * way. */
TXTEST_ROLE(mem_client_told_of_the_close)
{
    IPCHandle client = open_client(args.at(0), 10000);
    if (client == 0) {
        return 140;
    }
    if (!write_text(client, "hello")) {
        return 141;
    }
    txtest::role_ready();
    std::vector<uint8_t> bytes;
    bool readFailed = !read_bytes(client, &bytes) && GetLastError() == ERROR_PIPE_NOT_CONNECTED;
    bool writeFailed = !write_text(client, "late") && GetLastError() == ERROR_PIPE_NOT_CONNECTED;
    IPCClose(client);
    return !readFailed ? 142 : !writeFailed ? 143 : 0;
}

enum EarlyClose {
    CLOSE_WITHOUT_WAITING,   /* IPCClose with the connect message still in the ring */
    CLOSE_AS_THE_WAIT_WAKES, /* the wait held before its wait for the message */
    CLOSE_AS_THE_WAIT_TAKES, /* the wait held before it takes the message */
};

} // namespace

/* The client's open succeeded and its connect message is in the server's
 * ring, but the server closes before its wait has accepted the client:
 * without heartbeats only the server's goodbye ends the client's read, and
 * that read fails at once, and its writes after it. */
class MemoryServerClosesEarly : public ::testing::TestWithParam<EarlyClose> {};

TEST_P(MemoryServerClosesEarly, ClientIsToldAtOnce)
{
    txtest::Settings settings;
    settings.set("HeartBeat", 0);
    std::string name = txtest::unique_name("mem-early-close");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    txtest::Peer client("mem_client_told_of_the_close", {name});
    ASSERT_TRUE(client.wait_ready());
    if (GetParam() == CLOSE_WITHOUT_WAITING) {
        IPCClose(server);
    } else {
        Pinned pin(server);
        ASSERT_NE(pin.record, nullptr);
        std::atomic<DWORD> waitCode{0};
        txtest::HookPause held("*", MEM_TAG_WAIT, GetParam() == CLOSE_AS_THE_WAIT_WAKES ? 0 : 1);
        txtest::Call waiter(
            [&] {
                waitCode =
                    IPCWaitForClientConnection(server) ? (DWORD)ERROR_SUCCESS : GetLastError();
            },
            MEM_TAG_WAIT);
        ASSERT_TRUE(held.wait_reached());
        txtest::Call closer([&] { IPCClose(server); });
        ASSERT_TRUE(
            txtest::wait_until([&] { return IPCMemLoad(&pin.record->closing) != 0; }, 5000));
        held.release();
        ASSERT_TRUE(waiter.wait(10000));
        ASSERT_TRUE(closer.wait(10000));
        EXPECT_WIN_CODE(waitCode.load(), ERROR_OPERATION_ABORTED);
    }
    EXPECT_EQ(client.wait_exit(10000), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryServerClosesEarly,
                         ::testing::Values(CLOSE_WITHOUT_WAITING, CLOSE_AS_THE_WAIT_WAKES,
                                           CLOSE_AS_THE_WAIT_TAKES));
