/*
 * Shared-memory connections: the disconnect and closes that end waits,
 * reads and writes on other threads, and the registration of a name
 * through the open (second servers, a name served again, names too long,
 * many first opens at once).
 */
#include "memory_test.h"

/* ---- Disconnect and close ---- */

TEST(MemoryExchange, DisconnectIsAnsweredOnceAndTheEndStaysDown)
{
    Pair pair("mem-bye");
    ASSERT_TRUE(pair.ok());
    /* Keeps the server's ring alive past the server's close. */
    Ring toServer(pair.instance(), "Server");
    ASSERT_EQ(toServer.code, ERROR_SUCCESS);
    IPCClose(pair.server);
    pair.server = 0;

    std::vector<uint8_t> bytes;
    EXPECT_WIN_ERR(read_bytes(pair.client, &bytes), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_WIN_ERR(read_bytes(pair.client, &bytes), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_WIN_ERR(write_text(pair.client, "late"), ERROR_PIPE_NOT_CONNECTED);

    /* Exactly one answer went back. */
    IPCQueue *queue = toServer.queue();
    ASSERT_EQ(queue->capacity - queue->free, 12u);
    IPCMessageHeader header;
    IPCQueueGet(queue, &header, sizeof(header));
    EXPECT_EQ(header.magic, IPC_MAGIC);
    EXPECT_EQ(header.type, IPC_MSG_DISCONNECT);
    EXPECT_EQ(header.length, 0u);
}

TEST(MemoryConnection, CloseWakesAWaitingServerAtOnce)
{
    std::string name = txtest::unique_name("mem-abort");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    Pinned pin(server);
    ASSERT_NE(pin.record, nullptr);
    std::atomic<DWORD> code{0};
    std::atomic<uint64_t> took{0};
    std::thread waiter([&] {
        uint64_t start = txtest::now_ms();
        SetLastError(0);
        if (!IPCWaitForClientConnection(server)) {
            code = GetLastError();
        }
        took = txtest::now_ms() - start;
    });
    ASSERT_TRUE(txtest::wait_until(
        [&] { return __atomic_load_n(&pin.record->blockedWaits, __ATOMIC_SEQ_CST) > 0; }, 5000));
    IPCClose(server);
    waiter.join();
    EXPECT_WIN_CODE(code.load(), ERROR_OPERATION_ABORTED);
    EXPECT_LT(took.load(), 5000u);
}

TEST(MemoryConnection, WaitStartedAfterTheCloseAbortsWithoutWaiting)
{
    std::string name = txtest::unique_name("mem-late-wait");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    /* The transport's own close leaves the handle pinning. */
    EXPECT_EQ(IPCMemClose(server), ERROR_SUCCESS);
    EXPECT_EQ(IPCMemClose(server), ERROR_SUCCESS);
    uint64_t start = txtest::now_ms();
    EXPECT_WIN_CODE(IPCMemWaitForClient(server), ERROR_OPERATION_ABORTED);
    EXPECT_LT(txtest::now_ms() - start, 1000u);
    IPCClose(server);
}

TEST(MemoryConnection, CloseEndsAReadBlockedOnAnotherThread)
{
    Pair pair("mem-close-read");
    ASSERT_TRUE(pair.ok());
    Pinned pin(pair.client);
    std::atomic<DWORD> code{0};
    std::thread reader([&] {
        std::vector<uint8_t> bytes;
        if (!read_bytes(pair.client, &bytes)) {
            code = GetLastError();
        }
    });
    ASSERT_TRUE(txtest::wait_until(
        [&] { return __atomic_load_n(&pin.record->blockedWaits, __ATOMIC_SEQ_CST) > 0; }, 5000));
    uint64_t start = txtest::now_ms();
    IPCClose(pair.client);
    pair.client = 0;
    reader.join();
    EXPECT_LT(txtest::now_ms() - start, 5000u);
    EXPECT_WIN_CODE(code.load(), ERROR_PIPE_NOT_CONNECTED);
    /* The server hears the goodbye. */
    std::vector<uint8_t> bytes;
    EXPECT_WIN_ERR(read_bytes(pair.server, &bytes), ERROR_PIPE_NOT_CONNECTED);
}

TEST(MemoryConnection, CloseWaitsForAWriterWaitingForRoom)
{
    Pair pair("mem-close-write");
    ASSERT_TRUE(pair.ok());
    std::vector<uint8_t> block = pattern(8000, 9);
    ASSERT_TRUE(write_bytes(pair.server, block));
    ASSERT_TRUE(write_bytes(pair.server, block));
    Pinned pin(pair.server);
    std::atomic<DWORD> code{0};
    std::thread writer([&] {
        if (!write_bytes(pair.server, block)) {
            code = GetLastError();
        }
    });
    ASSERT_TRUE(txtest::wait_until(
        [&] { return __atomic_load_n(&pin.record->activeOperations, __ATOMIC_SEQ_CST) > 0; },
        5000));
    /* The queues go only once the writer has left them. */
    IPCClose(pair.server);
    pair.server = 0;
    writer.join();
    EXPECT_WIN_CODE(code.load(), ERROR_PIPE_NOT_CONNECTED);
}

/* ---- Registration through the open ---- */

TEST(MemoryConnection, SecondServerBeforeAndAfterAClaimAndNumberingBackToZero)
{
    std::string name = txtest::unique_name("mem-second");
    IPCHandle first = open_server(name);
    ASSERT_NE(first, 0u);
    EXPECT_WIN_ERR(open_server(name), ERROR_ALREADY_EXISTS);
    IPCHandle client = open_client(name);
    ASSERT_NE(client, 0u);
    IPCHandle second = open_server(name);
    ASSERT_NE(second, 0u) << txtest::win_error_name(GetLastError());
    {
        Ring one(name + ".1", "Server");
        EXPECT_EQ(one.code, ERROR_SUCCESS);
    }
    IPCClose(second);
    IPCClose(client);
    IPCClose(first);

    IPCHandle again = open_server(name);
    ASSERT_NE(again, 0u);
    {
        Ring zero(name + ".0", "Server");
        Ring one(name + ".1", "Server");
        EXPECT_EQ(zero.code, ERROR_SUCCESS);
        EXPECT_WIN_CODE(one.code, ERROR_FILE_NOT_FOUND);
    }
    IPCClose(again);
}

/* The slot is freed by S1's close while C1 still holds instance 0: S2 of
 * the same name must not take C1's objects over, so S2's messages reach
 * only its own client C2 (another process), and C1 still finds S1's goodbye. */
TEST(MemoryConnection, NameServedAgainWhileTheOldClientIsOpenReachesOnlyTheNewClient)
{
    std::string name = txtest::unique_name("mem-reuse");
    IPCHandle first = open_server(name);
    ASSERT_NE(first, 0u);
    IPCHandle oldClient = open_client(name);
    ASSERT_NE(oldClient, 0u);
    ASSERT_TRUE(IPCWaitForClientConnection(first));
    IPCClose(first);

    IPCHandle second = open_server(name);
    ASSERT_NE(second, 0u) << txtest::win_error_name(GetLastError());
    {
        Ring next(name + ".1", "Server");
        EXPECT_EQ(next.code, ERROR_SUCCESS) << "the new server moved on to instance 1";
    }
    txtest::Peer newClient("mem_client", {name, "text:hello"});
    ASSERT_TRUE(newClient.wait_ready());
    EXPECT_WIN_OK(IPCWaitForClientConnection(second));
    EXPECT_EQ(read_text(second), "hello");
    ASSERT_TRUE(write_text(second, "for-the-new-client"));
    EXPECT_EQ(read_text(second), "for-the-new-client");

    std::vector<uint8_t> bytes;
    EXPECT_WIN_ERR(read_bytes(oldClient, &bytes), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_WIN_ERR(read_bytes(oldClient, &bytes), ERROR_PIPE_NOT_CONNECTED);
    IPCClose(second);
    EXPECT_EQ(newClient.wait_exit(), 0);
    IPCClose(oldClient);

    /* With every end gone the name starts at instance 0 again. */
    IPCHandle again = open_server(name);
    ASSERT_NE(again, 0u);
    {
        Ring zero(name + ".0", "Server");
        EXPECT_EQ(zero.code, ERROR_SUCCESS);
    }
    IPCClose(again);
}

TEST(MemoryConnection, ClientWithNoServerIsNotFound)
{
    std::string name = txtest::unique_name("mem-nobody");
    SetLastError(0);
    EXPECT_EQ(open_client(name), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILE_NOT_FOUND);
}

/* A server that closes before its client came gives its registration back,
 * also while another server connection keeps the slot alive. */
TEST(MemoryConnection, UnclaimedRegistrationIsGivenBackAtClose)
{
    std::string name = txtest::unique_name("mem-stale");
    IPCHandle first = open_server(name);
    ASSERT_NE(first, 0u);
    IPCHandle client = open_client(name);
    ASSERT_NE(client, 0u);
    IPCHandle unclaimed = open_server(name);
    ASSERT_NE(unclaimed, 0u);
    IPCClose(unclaimed);

    EXPECT_EQ(open_client(name), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILE_NOT_FOUND);
    IPCHandle next = open_server(name);
    ASSERT_NE(next, 0u) << txtest::win_error_name(GetLastError());
    IPCHandle nextClient = open_client(name);
    ASSERT_NE(nextClient, 0u);
    ASSERT_TRUE(IPCWaitForClientConnection(next));
    EXPECT_TRUE(write_text(nextClient, "reached"));
    EXPECT_EQ(read_text(next), "reached");
    IPCClose(nextClient);
    IPCClose(next);
    IPCClose(client);
    IPCClose(first);
}

TEST(MemoryConnection, ServiceNamesTooLongForTheObjectNamesAreRefused)
{
    /* 260 - 1 - (1 + 11 + 7 + 14): every name built from it fits. */
    const size_t longest = 226;
    std::string base = txtest::unique_name("mem-long");
    std::string fits = base + std::string(longest - base.size(), 'x');
    std::string tooLong = fits + "x";
    EXPECT_EQ(open_server(tooLong), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(open_client(tooLong), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

    IPCHandle server = open_server(fits);
    ASSERT_NE(server, 0u) << txtest::win_error_name(GetLastError());
    IPCHandle client = open_client(fits);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    EXPECT_TRUE(IPCWaitForClientConnection(server));
    EXPECT_TRUE(write_text(client, "long"));
    EXPECT_EQ(read_text(server), "long");
    IPCClose(client);
    IPCClose(server);
}

/* The first server opens of a process, on many threads at once. */
TEST(MemoryConnection, FirstServerOpensOnManyThreadsAtOnce)
{
    const int threads = 8;
    std::vector<std::string> names;
    for (int i = 0; i < threads; i++) {
        names.push_back(txtest::unique_name("mem-many"));
    }
    std::vector<IPCHandle> handles(threads, 0);
    std::atomic<int> arrived{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; i++) {
        pool.emplace_back([&, i] {
            arrived++;
            while (arrived.load() < threads) {
                std::this_thread::yield();
            }
            handles[i] = open_server(names[i]);
        });
    }
    for (auto &thread : pool) {
        thread.join();
    }
    for (int i = 0; i < threads; i++) {
        EXPECT_NE(handles[i], 0u) << i;
        IPCClose(handles[i]);
    }
}
