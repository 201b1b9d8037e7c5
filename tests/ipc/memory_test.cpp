/*
 * The shared-memory cases that reach inside the transport, and the copy of
 * the transport's routines that this test binary builds for them and for
 * the other cases of the binary (its queue, names and memory files): a
 * server that closes before it took its client, a server's wait for a
 * client killed inside its open, and a write racing its own end's close.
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

/* ---- A client killed inside its open ---- */

/* A client killed inside its open after its claim and before its connect
 * message (held at the open of its first ring): no client can ever come,
 * and the server's wait says so at the end of its 10-s wait instead of
 * waiting for ever. The killed client may have named its process already
 * (the test writes the dead client's id into the process object, as such
 * a client would have left it) or not. The name then serves a new pair. */
class MemoryClaimerKilled : public ::testing::TestWithParam<bool> {};

TEST_P(MemoryClaimerKilled, ServerWaitEndsAndTheNameServesAgain)
{
    bool named = GetParam();
    std::string name = txtest::unique_name("mem-orphan");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    /* Kept until the end: its id stays that of an ended process. */
    txtest::Peer claimer("mem_held_open", {name, "client", "OpenMutexA", "1"});
    ASSERT_TRUE(claimer.wait_ready()) << "exit " << claimer.wait_exit();
    claimer.kill();
    {
        Pinned pin(server);
        ASSERT_NE(pin.record, nullptr);
        ASSERT_EQ(IPCMemLoad(&pin.record->registrySlot->pending), 0) << "not claimed";
        if (named) {
            auto ids = (IPCMemProcessIds *)pin.record->processIds;
            ASSERT_NE(ids, nullptr);
            __atomic_store_n(&ids->client, (uint32_t)claimer.pid(), __ATOMIC_SEQ_CST);
        }
    }
    std::atomic<DWORD> code{0xFFFFFFFFu};
    bool ended;
    {
        txtest::Call waiter([&] {
            code = IPCWaitForClientConnection(server) ? (DWORD)ERROR_SUCCESS : GetLastError();
        });
        ended = waiter.wait(20000);
        if (!ended) {
            /* Only the close ends it now. */
            IPCClose(server);
            ASSERT_TRUE(waiter.wait(10000));
        }
    }
    EXPECT_TRUE(ended) << "the wait did not end";
    EXPECT_WIN_CODE(code.load(), ERROR_PIPE_NOT_CONNECTED);
    IPCClose(server);

    IPCHandle again = open_server(name);
    ASSERT_NE(again, 0u) << txtest::win_error_name(GetLastError());
    txtest::Peer client("mem_client", {name, "text:hello"});
    ASSERT_TRUE(client.wait_ready());
    EXPECT_WIN_OK(IPCWaitForClientConnection(again));
    EXPECT_EQ(read_text(again), "hello");
    IPCClose(again);
    EXPECT_EQ(client.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryClaimerKilled, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Named" : "Unnamed");
                         });

/* ---- A write racing its own end's close ---- */

namespace {

/* Opens args[0] as server, waits for its client and reads one message: 1
 * when it was the data "late", 0 when the read failed with
 * ERROR_PIPE_NOT_CONNECTED (the client's goodbye came first). Leaves only
 * once the semaphore args[1] is released, so that the client's write sees
 * a peer that lives on. */
TXTEST_ROLE(mem_server_reads_one)
{
    HANDLE go = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, args.at(1).c_str());
    IPCHandle server = open_server(args.at(0));
    if (go == NULL || server == 0) {
        return 150;
    }
    txtest::role_ready();
    if (!IPCWaitForClientConnection(server)) {
        return 151;
    }
    std::vector<uint8_t> bytes;
    int code = read_bytes(server, &bytes)
                   ? (std::string(bytes.begin(), bytes.end()) == "late" ? 1 : 152)
                   : (GetLastError() == ERROR_PIPE_NOT_CONNECTED ? 0 : 153);
    if (WaitForSingleObject(go, txtest::scaled_ms(10000)) != WAIT_OBJECT_0) {
        code = 154;
    }
    IPCClose(server);
    CloseHandle(go);
    return code;
}

} // namespace

/* A write held after its checks, before it takes the ring's mutex, while
 * IPCClose on another thread of the same end puts its goodbye: the write
 * must not put its data behind the goodbye, where the peer never reads it,
 * and report TRUE. It fails as a write on a closing end does. */
TEST(MemoryConnection, WriteRacingItsOwnCloseIsNotLostBehindTheGoodbye)
{
    txtest::Settings settings;
    settings.set("HeartBeat", 0);
    /* Spinning: the write's first wait is its try of the ring's mutex, which
     * the library itself calls on both builds. */
    settings.set("MemorySpin", IPC_DEFAULT_MEMORY_SPIN);
    std::string name = txtest::unique_name("mem-write-close");
    std::string goName = name + ".go";
    HANDLE go = CreateSemaphoreA(NULL, 0, 1, goName.c_str());
    ASSERT_NE(go, (HANDLE)NULL);
    txtest::Peer server("mem_server_reads_one", {name, goName});
    ASSERT_TRUE(server.wait_ready());
    IPCHandle client = open_client(name, 5000);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    std::atomic<int> ok{-1};
    std::atomic<DWORD> code{0};
    {
        Pinned pin(client);
        ASSERT_NE(pin.record, nullptr);
        txtest::HookPause held("WaitForSingleObject", MEM_TAG_WRITER);
        txtest::Call write(
            [&] {
                SetLastError(0);
                ok = write_text(client, "late");
                code = GetLastError();
            },
            MEM_TAG_WRITER);
        ASSERT_TRUE(held.wait_reached());
        txtest::Call closer([&] { IPCClose(client); });
        /* The close has put its goodbye once it takes the end down. */
        ASSERT_TRUE(txtest::wait_until(
            [&] {
                return IPCMemLoad(&pin.record->closing) != 0 &&
                       IPCMemLoad(&pin.record->connected) == 0;
            },
            5000));
        held.release();
        ASSERT_TRUE(write.wait(10000));
        ASSERT_TRUE(closer.wait(10000));
    }
    ASSERT_TRUE(ReleaseSemaphore(go, 1, NULL));
    int peerRead = server.wait_exit();
    CloseHandle(go);
    if (ok.load() == 1) {
        EXPECT_EQ(peerRead, 1) << "a write that returned TRUE was never read";
    } else {
        EXPECT_WIN_CODE(code.load(), ERROR_PIPE_NOT_CONNECTED);
        EXPECT_EQ(peerRead, 0);
    }
}

/* ---- A write whose count cannot be given ---- */

/* The read semaphore's release fails for one write: that write fails with
 * the release's error and takes its message back out of the ring, so that
 * the peer's next read is the next write's message, not the failed one's
 * (natively the release comes after the ring's mutex, so the message is
 * taken back under the mutex taken once more; on Windows under the same
 * hold). */
TEST(MemoryConnection, WriteWhoseSignalFailsTakesItsMessageBack)
{
    if (!txtest::hook_available()) {
        GTEST_SKIP() << "calls cannot be failed in this process";
    }
    txtest::Settings settings;
    settings.set("HeartBeat", 0);
    std::string name = txtest::unique_name("mem-signal-fails");
    std::string goName = name + ".go";
    HANDLE go = CreateSemaphoreA(NULL, 0, 1, goName.c_str());
    ASSERT_NE(go, (HANDLE)NULL);
    txtest::Peer server("mem_server_reads_one", {name, goName});
    ASSERT_TRUE(server.wait_ready());
    IPCHandle client = open_client(name, 5000);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    std::atomic<int> failed{-1};
    std::atomic<DWORD> code{0};
    {
        txtest::HookFault fault("ReleaseSemaphore", 1, ERROR_NOT_ENOUGH_MEMORY, MEM_TAG_WRITER);
        txtest::Call write(
            [&] {
                SetLastError(0);
                failed = write_text(client, "early") ? 0 : 1;
                code = GetLastError();
            },
            MEM_TAG_WRITER);
        ASSERT_TRUE(write.wait(10000));
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(failed.load(), 1);
    EXPECT_WIN_CODE(code.load(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(write_text(client, "late")) << txtest::win_error_name(GetLastError());
    ASSERT_TRUE(ReleaseSemaphore(go, 1, NULL));
    EXPECT_EQ(server.wait_exit(), 1) << "the peer read something else than the second write";
    IPCClose(client);
    CloseHandle(go);
}
