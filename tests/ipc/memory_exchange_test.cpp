/*
 * The shared-memory exchange between real processes: pairing, echoes and
 * sizes, flow control through a full ring, and rings that cannot be
 * trusted (bad headers, unknown messages).
 */
#include "memory_test.h"

/* ---- Pairing, echo, sizes ---- */

TEST(MemoryExchange, EchoAcrossProcessesWithTheConnectAheadOfData)
{
    std::string name = txtest::unique_name("mem-echo");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u) << txtest::win_error_name(GetLastError());
    txtest::Peer peer("mem_client", {name, "text:first"});
    ASSERT_TRUE(peer.wait_ready());
    EXPECT_WIN_OK(IPCWaitForClientConnection(server));
    EXPECT_EQ(read_text(server), "first");

    for (size_t size : {(size_t)0, (size_t)1, (size_t)4096, (size_t)kLargest}) {
        std::vector<uint8_t> sent = pattern(size, 7), back;
        ASSERT_TRUE(write_bytes(server, sent)) << size;
        ASSERT_TRUE(read_bytes(server, &back)) << size << " " << GetLastError();
        EXPECT_EQ(back, sent) << size;
    }
    std::vector<uint8_t> tooLong = pattern(kLargest + 1, 1);
    unsigned int count = 77;
    EXPECT_WIN_ERR(IPCWrite(server, tooLong.data(), kLargest + 1, &count, 0),
                   ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(count, 77u);

    EXPECT_WIN_OK(IPCClose(server));
    EXPECT_EQ(peer.wait_exit(), 0);
}

TEST(MemoryExchange, ServiceNameDifferingInCaseConnects)
{
    std::string name = txtest::unique_name("Mem-Case");
    std::string other = name;
    for (char &c : other) {
        c = (char)tolower((unsigned char)c);
    }
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    txtest::Peer peer("mem_client", {other, "text:lower"});
    ASSERT_TRUE(peer.wait_ready());
    EXPECT_WIN_OK(IPCWaitForClientConnection(server));
    EXPECT_EQ(read_text(server), "lower");
    EXPECT_TRUE(write_text(server, "echo"));
    EXPECT_EQ(read_text(server), "echo");
    IPCClose(server);
    EXPECT_EQ(peer.wait_exit(), 0);
}

TEST(MemoryExchange, ShortBufferLeavesTheMessageWhole)
{
    std::string name = txtest::unique_name("mem-short");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    txtest::Peer peer("mem_client", {name, "1000", "text:tail"});
    ASSERT_TRUE(peer.wait_ready());
    ASSERT_TRUE(IPCWaitForClientConnection(server));

    std::vector<uint8_t> small(10);
    unsigned int count = 0;
    EXPECT_WIN_ERR(IPCRead(server, small.data(), 10, &count, 0), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(count, 1000u);
    EXPECT_WIN_ERR(IPCRead(server, small.data(), 999, &count, 0), ERROR_BUFFER_OVERFLOW);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_bytes(server, &bytes, 1000));
    EXPECT_EQ(bytes, pattern(1000, 1));
    EXPECT_EQ(read_text(server), "tail");
    IPCClose(server);
    EXPECT_EQ(peer.wait_exit(), 0);
}

/* ---- Flow control ---- */

TEST(MemoryExchange, FullPeerRingFailsAfterAboutOneSecondHavingWrittenNothing)
{
    Pair pair("mem-full");
    ASSERT_TRUE(pair.ok());
    std::vector<uint8_t> block = pattern(4096, 3);
    /* 16384 bytes hold three messages of 4096 + 12. */
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(write_bytes(pair.server, block)) << i;
    }
    Ring ring(pair.instance(), "Client");
    ASSERT_EQ(ring.code, ERROR_SUCCESS);
    uint32_t freeBefore = ring.queue()->free;

    uint64_t start = txtest::now_ms();
    unsigned int count = 5;
    EXPECT_WIN_ERR(IPCWrite(pair.server, block.data(), 4096, &count, 0), ERROR_DISK_FULL);
    uint64_t took = txtest::now_ms() - start;
    EXPECT_GE(took, 950u);
    EXPECT_LE(took, txtest::scaled_ms(3000));
    EXPECT_EQ(ring.queue()->free, freeBefore);
    EXPECT_EQ(count, 5u);

    /* The three are intact and the ring works on. */
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(read_bytes(pair.client, &bytes));
        EXPECT_EQ(bytes, block);
    }
    EXPECT_TRUE(write_text(pair.server, "after"));
    EXPECT_EQ(read_text(pair.client), "after");
}

TEST(MemoryExchange, RingThatDrainsDuringTheWaitTakesTheMessageWhole)
{
    Pair pair("mem-drain");
    ASSERT_TRUE(pair.ok());
    std::vector<uint8_t> block = pattern(4096, 4), last = pattern(4096, 5);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(write_bytes(pair.server, block));
    }
    std::atomic<int> started{0};
    std::atomic<int> result{-1};
    std::thread writer([&] {
        started = 1;
        result = write_bytes(pair.server, last) ? 1 : 0;
    });
    ASSERT_TRUE(txtest::wait_until([&] { return started.load() == 1; }, 5000));
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(read_bytes(pair.client, &bytes));
        EXPECT_EQ(bytes, block);
    }
    writer.join();
    EXPECT_EQ(result.load(), 1);
    ASSERT_TRUE(read_bytes(pair.client, &bytes));
    EXPECT_EQ(bytes, last);
}

/* A peer that knows nothing of our room signal: it takes a message straight
 * from the ring, as any reader of the format does, and never opens or gives
 * the signal. The writer finds the room by its poll. */
TEST(MemoryExchange, PeerThatGivesNoRoomSignalIsFoundByThePoll)
{
    Pair pair("mem-foreign");
    ASSERT_TRUE(pair.ok());
    std::vector<uint8_t> block = pattern(4096, 6), last = pattern(4096, 8);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(write_bytes(pair.server, block));
    }
    Ring ring(pair.instance(), "Client");
    ASSERT_EQ(ring.code, ERROR_SUCCESS);
    Pinned pin(pair.server);
    std::atomic<int> result{-1};
    std::thread writer([&] { result = write_bytes(pair.server, last) ? 1 : 0; });
    ASSERT_TRUE(txtest::wait_until(
        [&] { return __atomic_load_n(&pin.record->activeOperations, __ATOMIC_SEQ_CST) > 0; },
        5000));

    ASSERT_EQ(WaitForSingleObject(ring.objects.readSemaphore, 0), WAIT_OBJECT_0);
    ASSERT_EQ(MutexAcquire(ring.objects.mutex), 0u);
    IPCMessageHeader header;
    std::vector<uint8_t> taken(4096);
    IPCQueueGet(ring.queue(), &header, sizeof(header));
    IPCQueueGet(ring.queue(), taken.data(), header.length);
    ReleaseMutex(ring.objects.mutex);
    EXPECT_EQ(header.length, 4096u);
    EXPECT_EQ(taken, block);

    writer.join();
    EXPECT_EQ(result.load(), 1);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(read_bytes(pair.client, &bytes));
        EXPECT_EQ(bytes, block);
    }
    ASSERT_TRUE(read_bytes(pair.client, &bytes));
    EXPECT_EQ(bytes, last);
}

/* A writer streams into a reader that keeps up: every message arrives, in
 * order, whatever the waits for room. */
TEST(MemoryExchange, StreamThroughAFullRingKeepsOrder)
{
    Pair pair("mem-stream");
    ASSERT_TRUE(pair.ok());
    const int messages = 2000;
    std::atomic<int> failures{0};
    std::thread writer([&] {
        for (int i = 0; i < messages; i++) {
            std::vector<uint8_t> block = pattern(4096 - (i % 7), (unsigned)i);
            if (!write_bytes(pair.server, block)) {
                failures++;
                return;
            }
        }
    });
    for (int i = 0; i < messages; i++) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(read_bytes(pair.client, &bytes)) << i;
        ASSERT_EQ(bytes, pattern(4096 - (i % 7), (unsigned)i)) << i;
    }
    writer.join();
    EXPECT_EQ(failures.load(), 0);
}

/* ---- Rings that cannot be trusted ---- */

struct BadRing {
    const char *what;
    void (*spoil)(IPCQueue *queue);
};

class MemoryBadRing : public ::testing::TestWithParam<BadRing> {};

TEST_P(MemoryBadRing, ReadFailsAndTheEndGoesDown)
{
    Pair pair("mem-bad");
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(write_text(pair.server, "good"));
    Ring ring(pair.instance(), "Client");
    ASSERT_EQ(ring.code, ERROR_SUCCESS);
    ASSERT_EQ(MutexAcquire(ring.objects.mutex), 0u);
    GetParam().spoil(ring.queue());
    ReleaseMutex(ring.objects.mutex);

    std::vector<uint8_t> bytes;
    EXPECT_WIN_ERR(read_bytes(pair.client, &bytes), ERROR_INVALID_DATA);
    EXPECT_WIN_ERR(read_bytes(pair.client, &bytes), ERROR_PIPE_NOT_CONNECTED);
    /* The server was told. */
    EXPECT_WIN_ERR(read_bytes(pair.server, &bytes), ERROR_PIPE_NOT_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryBadRing,
    ::testing::Values(
        BadRing{"capacity", [](IPCQueue *q) { q->capacity = 0x40000000u; }},
        BadRing{"free above capacity", [](IPCQueue *q) { q->free = 20000; }},
        BadRing{"read offset outside", [](IPCQueue *q) { q->readOffset = 16384; }},
        BadRing{"write offset outside", [](IPCQueue *q) { q->writeOffset = 0xFFFFFFF0u; }},
        BadRing{"offsets disagree with free", [](IPCQueue *q) { q->writeOffset += 1; }},
        BadRing{"magic", [](IPCQueue *q) { q->data[q->readOffset + 4] ^= 0xFF; }},
        BadRing{"payload not all there", [](IPCQueue *q) { q->data[q->readOffset] = 200; }}),
    [](const ::testing::TestParamInfo<BadRing> &info) {
        std::string name = info.param.what;
        for (char &c : name) {
            if (!isalnum((unsigned char)c)) {
                c = '_';
            }
        }
        return name;
    });

TEST(MemoryExchange, SendIntoARingWithABadHeaderWritesNothing)
{
    Pair pair("mem-bad-send");
    ASSERT_TRUE(pair.ok());
    Ring ring(pair.instance(), "Client");
    ASSERT_EQ(ring.code, ERROR_SUCCESS);
    ring.queue()->free = 40000;
    EXPECT_WIN_ERR(write_text(pair.server, "no"), ERROR_INVALID_DATA);
    EXPECT_EQ(ring.queue()->writeOffset, 0u);
    ring.queue()->free = IPC_QUEUE_CAPACITY;
    EXPECT_TRUE(write_text(pair.server, "yes"));
    EXPECT_EQ(read_text(pair.client), "yes");
}

TEST(MemoryExchange, UnknownMessageIsDroppedWholeAndTheRingStaysInStep)
{
    Pair pair("mem-unknown");
    ASSERT_TRUE(pair.ok());
    ASSERT_EQ(IPCMemSend(pair.server, "junk", 4, 9, NULL), ERROR_SUCCESS);
    ASSERT_TRUE(write_text(pair.server, "next"));
    std::vector<uint8_t> bytes;
    EXPECT_WIN_ERR(read_bytes(pair.client, &bytes), ERROR_INVALID_DATA);
    EXPECT_EQ(read_text(pair.client), "next");
}
