/*
 * The shared-memory exchange and connections, between real processes and
 * threads, through the exported functions and, where a test needs to reach
 * inside a record or a ring, through the transport's own routines.
 */

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "txhook.h"
#include "txtest.h"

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

namespace {

const unsigned kLargest = 16372;

std::vector<uint8_t>
pattern(size_t size, unsigned seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = (uint8_t)(i * 31u + seed);
    }
    return bytes;
}

IPCHandle
open_server(const std::string &name)
{
    return IPCOpen("", name.c_str(), IPC_SERVER, 0, 0);
}

IPCHandle
open_client(const std::string &name, unsigned timeout = 0)
{
    return IPCOpen("", name.c_str(), IPC_CLIENT, timeout, 0);
}

bool
write_bytes(IPCHandle handle, const std::vector<uint8_t> &bytes)
{
    unsigned int count = 0xFFFFFFFFu;
    int ok = IPCWrite(handle, bytes.data(), (unsigned)bytes.size(), &count, 0);
    return ok && count == bytes.size();
}

bool
write_text(IPCHandle handle, const std::string &text)
{
    return write_bytes(handle, std::vector<uint8_t>(text.begin(), text.end()));
}

/* Reads one message; false with the last error kept on failure. */
bool
read_bytes(IPCHandle handle, std::vector<uint8_t> *bytes, unsigned size = kLargest)
{
    unsigned int count = 0;
    bytes->assign(size, 0);
    if (!IPCRead(handle, bytes->data(), size, &count, 0)) {
        return false;
    }
    bytes->resize(count);
    return true;
}

std::string
read_text(IPCHandle handle)
{
    std::vector<uint8_t> bytes;
    if (!read_bytes(handle, &bytes)) {
        return "<error " + std::to_string(GetLastError()) + ">";
    }
    return std::string(bytes.begin(), bytes.end());
}

/* The library's record behind a handle, pinned while this lives. */
struct Pinned {
    explicit Pinned(IPCHandle handle)
        : handle_(handle), record((IPCMemConnection *)HandlePin(handle))
    {
    }
    ~Pinned()
    {
        if (record != nullptr) {
            HandleUnpin(handle_);
        }
    }
    IPCHandle handle_;
    IPCMemConnection *record;
};

/* One of a connection's rings, opened by name beside its ends. */
struct Ring {
    Ring(const std::string &instance, const char *side)
    {
        std::string name = instance + "." + side;
        code = IPCQueueOpen(&objects, name.c_str(), FALSE);
    }
    ~Ring()
    {
        IPCQueueClose(&objects);
    }
    IPCQueue *queue()
    {
        return objects.view;
    }
    IPCQueueObjects objects = {};
    DWORD code;
};

/* Both ends of one connection in this process, the server's wait done. */
struct Pair {
    explicit Pair(const char *prefix) : name(txtest::unique_name(prefix))
    {
        server = open_server(name);
        if (server == 0) {
            return;
        }
        client = open_client(name);
        if (client == 0) {
            return;
        }
        waited = IPCWaitForClientConnection(server) != 0;
    }
    ~Pair()
    {
        if (client != 0) {
            IPCClose(client);
        }
        if (server != 0) {
            IPCClose(server);
        }
    }
    bool ok() const
    {
        return server != 0 && client != 0 && waited;
    }
    std::string instance() const
    {
        return name + ".0";
    }
    std::string name;
    IPCHandle server = 0;
    IPCHandle client = 0;
    bool waited = false;
};

} // namespace

/* ---- Roles ---- */

/* Opens args[0] as client, writes args[1..] (sizes of patterned messages;
 * "text:..." for text), then echoes until the server goes. */
TXTEST_ROLE(mem_client)
{
    IPCHandle client = open_client(args.at(0), 10000);
    if (client == 0) {
        fprintf(stderr, "mem_client: open: %s\n", txtest::win_error_name(GetLastError()).c_str());
        return 10;
    }
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &arg = args[i];
        bool ok = arg.rfind("text:", 0) == 0
                      ? write_text(client, arg.substr(5))
                      : write_bytes(client, pattern((size_t)std::stoul(arg), (unsigned)i));
        if (!ok) {
            fprintf(stderr, "mem_client: write %zu: %s\n", i,
                    txtest::win_error_name(GetLastError()).c_str());
            return 11;
        }
    }
    txtest::role_ready();
    std::vector<uint8_t> bytes;
    /* The server's going ends it: a read, or an echo that finds the
     * server's process gone already, fails with ERROR_PIPE_NOT_CONNECTED. */
    while (read_bytes(client, &bytes) && write_bytes(client, bytes)) {
    }
    int code = GetLastError() == ERROR_PIPE_NOT_CONNECTED ? 0 : 13;
    IPCClose(client);
    return code;
}

/* Opens args[0] as server, sends back one message, closes. */
TXTEST_ROLE(mem_echo_server)
{
    IPCHandle server = open_server(args.at(0));
    if (server == 0) {
        return 20;
    }
    txtest::role_ready();
    if (!IPCWaitForClientConnection(server)) {
        return 21;
    }
    std::vector<uint8_t> bytes;
    if (!read_bytes(server, &bytes) || !write_bytes(server, bytes)) {
        return 22;
    }
    IPCClose(server);
    return 0;
}

/* Opens args[0] as client, then (once the semaphore args[1] is released,
 * when given) takes the mutex of the server's ring and leaves half a
 * message in it (a header without its payload) before being killed with the
 * mutex held. */
TXTEST_ROLE(mem_dies_mid_message)
{
    IPCHandle client = open_client(args.at(0), 10000);
    if (client == 0) {
        return 30;
    }
    if (args.size() > 1) {
        HANDLE go = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, args[1].c_str());
        if (go == NULL || WaitForSingleObject(go, txtest::scaled_ms(10000)) != WAIT_OBJECT_0) {
            return 33;
        }
        CloseHandle(go);
    }
    Ring ring(args.at(0) + ".0", "Server");
    if (ring.code != ERROR_SUCCESS || MutexAcquire(ring.objects.mutex) != 0) {
        return 31;
    }
    IPCMessageHeader header = {100, IPC_MAGIC, IPC_MSG_DATA};
    IPCQueuePut(ring.queue(), &header, sizeof(header));
    ReleaseSemaphore(ring.objects.readSemaphore, 1, NULL);
    txtest::role_ready();
    txtest::stay_quiet(120000);
    return 32;
}

/* Takes the named mutex args[0] (a ring's or the registry's), releases the
 * semaphore args[1] when given (so that a reader goes for the mutex), says
 * so, and stops with the mutex held: SIGSTOP natively, a suspended thread
 * under Windows. Killed by the test. */
TXTEST_ROLE(mem_stopped_holder)
{
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, args.at(0).c_str());
    if (mutex == NULL || MutexAcquire(mutex) != 0) {
        return 35;
    }
    if (args.size() > 1) {
        HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, args[1].c_str());
        if (semaphore == NULL || !ReleaseSemaphore(semaphore, 1, NULL)) {
            return 36;
        }
    }
    txtest::role_ready();
    txtest::stop_self();
    return 37;
}

/* Holds the registry mutex args[0] for args[1] ms as a slow but live holder
 * would, then lets it go and stays until killed. */
TXTEST_ROLE(mem_slow_holder)
{
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, args.at(0).c_str());
    if (mutex == NULL || MutexAcquire(mutex) != 0) {
        return 38;
    }
    txtest::role_ready();
    Sleep((DWORD)std::stoul(args.at(1)));
    if (!ReleaseMutex(mutex)) {
        return 39;
    }
    txtest::stay_quiet(120000);
    return 0;
}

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

/* ---- A peer killed with a queue mutex held ---- */

TEST(MemoryConnection, PeerKilledMidMessageGivesAClearResultAndTheNameLivesOn)
{
    std::string name = txtest::unique_name("mem-killed");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    {
        txtest::Peer peer("mem_dies_mid_message", {name});
        ASSERT_TRUE(peer.wait_ready());
        peer.kill();
    }
    /* The mutex comes back abandoned and the connect message is read; the
     * client's process is gone by then, which the wait reports. */
    EXPECT_WIN_ERR(IPCWaitForClientConnection(server), ERROR_PIPE_NOT_CONNECTED);
    std::vector<uint8_t> bytes;
    EXPECT_WIN_ERR(read_bytes(server, &bytes), ERROR_PIPE_NOT_CONNECTED);
    IPCClose(server);

    /* A new pair of processes on the same name. */
    txtest::Peer newServer("mem_echo_server", {name});
    ASSERT_TRUE(newServer.wait_ready());
    txtest::Peer newClient("mem_client", {name, "text:again"});
    ASSERT_TRUE(newClient.wait_ready())
        << "client exit " << newClient.wait_exit() << ", server exit " << newServer.wait_exit();
    EXPECT_EQ(newServer.wait_exit(), 0);
    EXPECT_EQ(newClient.wait_exit(), 0);
}

/* ---- A client that wrote and left before the server waited ---- */

/* Opens args[0] as client, writes the texts args[2..], then closes its end
 * (args[1] "close") or only exits ("exit"). */
TXTEST_ROLE(mem_writes_and_leaves)
{
    IPCHandle client = open_client(args.at(0), 10000);
    if (client == 0) {
        fprintf(stderr, "mem_writes_and_leaves: open: %s\n",
                txtest::win_error_name(GetLastError()).c_str());
        return 40;
    }
    for (size_t i = 2; i < args.size(); i++) {
        if (!write_text(client, args[i])) {
            fprintf(stderr, "mem_writes_and_leaves: write %zu: %s\n", i,
                    txtest::win_error_name(GetLastError()).c_str());
            return 41;
        }
    }
    if (args.at(1) == "close") {
        IPCClose(client);
    }
    return 0;
}

namespace {

/* A short-lived client on a busy machine: its process has written and
 * ended before the server's wait takes its connect message. The wait
 * reports the connection, the reads deliver every message whole and in
 * order and then end with ERROR_PIPE_NOT_CONNECTED at once; a write to the
 * gone client fails. A client that left nothing at all behind its connect
 * (not even a goodbye) is still no connection. */
struct LeftCase {
    const char *how;                /* "close" or "exit" */
    std::vector<std::string> texts; /* what it wrote before leaving */
};

class MemoryClientLeftBeforeTheWait : public ::testing::TestWithParam<LeftCase> {};

TEST_P(MemoryClientLeftBeforeTheWait, ServerReadsWhatItWroteThenTheEnd)
{
    const LeftCase &c = GetParam();
    std::string name = txtest::unique_name("mem-left");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    std::vector<std::string> args = {name, c.how};
    args.insert(args.end(), c.texts.begin(), c.texts.end());
    {
        txtest::Peer client("mem_writes_and_leaves", args);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    if (c.texts.empty() && std::string(c.how) == "exit") {
        EXPECT_WIN_ERR(IPCWaitForClientConnection(server), ERROR_PIPE_NOT_CONNECTED);
    } else {
        /* A goodbye is a message too: the first read takes it. */
        EXPECT_WIN_OK(IPCWaitForClientConnection(server));
        for (const std::string &text : c.texts) {
            EXPECT_EQ(read_text(server), text);
        }
    }
    std::vector<uint8_t> bytes;
    uint64_t start = txtest::now_ms();
    EXPECT_WIN_ERR(read_bytes(server, &bytes), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_LT(txtest::now_ms() - start, (uint64_t)txtest::scaled_ms(5000))
        << "the read waited for a client that had gone";
    EXPECT_WIN_ERR(write_text(server, "to nobody"), ERROR_PIPE_NOT_CONNECTED);
    IPCClose(server);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryClientLeftBeforeTheWait,
                         ::testing::Values(LeftCase{"close", {"hello"}},
                                           LeftCase{"exit", {"hello"}},
                                           LeftCase{"exit", {"one", "two", "three"}},
                                           LeftCase{"close", {}}, LeftCase{"exit", {}}),
                         [](const ::testing::TestParamInfo<LeftCase> &info) {
                             return std::string(info.param.how) + "_after_" +
                                    std::to_string(info.param.texts.size());
                         });

} // namespace

/* ---- A peer stopped with a mutex held ---- */

/* An operation that cannot get its ring's mutex fails after the mutex bound
 * with ERROR_TIMEOUT and takes the connection down: what follows fails at
 * once, and the close does not wait for the stopped holder. */
struct StoppedRingCase {
    const char *ring;  /* the server's ring that the holder takes */
    bool postMessage;  /* the holder also counts a message in it */
    bool serverWrites; /* the server's write meets the mutex, else its read */
};

class MemoryStoppedRing : public ::testing::TestWithParam<StoppedRingCase> {};

TEST_P(MemoryStoppedRing, OperationTimesOutAndTheConnectionGoesDown)
{
    const StoppedRingCase &c = GetParam();
    Pair pair("mem-stopped-ring");
    ASSERT_TRUE(pair.ok());
    std::string queue = pair.instance() + "." + c.ring;
    std::vector<std::string> args = {queue + ".Mutex"};
    if (c.postMessage) {
        args.push_back(queue + ".ReadSemaphore");
    }
    txtest::Peer holder("mem_stopped_holder", args);
    ASSERT_TRUE(holder.wait_ready());

    std::vector<uint8_t> bytes;
    uint64_t start = txtest::now_ms();
    if (c.serverWrites) {
        EXPECT_WIN_ERR(write_text(pair.server, "blocked"), ERROR_TIMEOUT);
    } else {
        EXPECT_WIN_ERR(read_bytes(pair.server, &bytes), ERROR_TIMEOUT);
    }
    uint64_t took = txtest::now_ms() - start;
    EXPECT_GE(took, TXUTIL32_MUTEX_ACQUIRE_BOUND_MS - 100);
    EXPECT_LT(took, txtest::scaled_ms(TXUTIL32_MUTEX_ACQUIRE_BOUND_MS + 3000));

    start = txtest::now_ms();
    EXPECT_WIN_ERR(write_text(pair.server, "later"), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_WIN_ERR(read_bytes(pair.server, &bytes), ERROR_PIPE_NOT_CONNECTED);
    IPCClose(pair.server);
    pair.server = 0;
    EXPECT_LT(txtest::now_ms() - start, (uint64_t)txtest::scaled_ms(1000));
    holder.kill();
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryStoppedRing,
                         ::testing::Values(StoppedRingCase{"Client", false, true},
                                           StoppedRingCase{"Server", true, false}));

/*
 * A stopped holder of the registry mutex: a client open gives up when its
 * time-out has passed, not after the mutex bound nor never. The registry of
 * this test is a private one (this binary's own copy of the routines under
 * another registry name), so that the stop holds up no other test.
 */
TEST(MemoryConnection, StoppedRegistryHolderLetsAClientOpenEndWithItsTimeOut)
{
    char saved[MAX_PATH];
    memcpy(saved, ipcNamesRegistryName, sizeof(saved));
    std::string registry = txtest::unique_name("IPC.Memory.Stopped");
    std::string mutexName = registry + ".Mutex";
    HANDLE mutex = CreateMutexA(NULL, FALSE, mutexName.c_str());
    ASSERT_NE(mutex, (HANDLE)NULL);
    memcpy(ipcNamesRegistryName, registry.c_str(), registry.size() + 1);
    {
        txtest::Peer holder("mem_stopped_holder", {mutexName});
        ASSERT_TRUE(holder.wait_ready());
        for (unsigned timeout : {0u, 600u}) {
            IPCHandle handle = HandleCreate(sizeof(IPCMemConnection), 1, 0);
            ASSERT_NE(handle, 0u);
            uint64_t start = txtest::now_ms();
            IPCMemSetOpenTimeout(handle, GetTickCount(), timeout);
            EXPECT_WIN_CODE(IPCMemOpen("anything", handle, FALSE), ERROR_TIMEOUT);
            uint64_t took = txtest::now_ms() - start;
            IPCMemClose(handle);
            HandleUnpin(handle);
            EXPECT_GE(took + 50, (uint64_t)timeout) << timeout;
            EXPECT_LT(took, (uint64_t)txtest::scaled_ms(timeout + 1000)) << timeout;
        }
        holder.kill();
    }
    /* Killed, the holder's lock comes back at once. */
    IPCHandle handle = HandleCreate(sizeof(IPCMemConnection), 1, 0);
    ASSERT_NE(handle, 0u);
    IPCMemSetOpenTimeout(handle, GetTickCount(), 0);
    EXPECT_WIN_CODE(IPCMemOpen("anything", handle, FALSE), ERROR_FILE_NOT_FOUND);
    IPCMemClose(handle);
    HandleUnpin(handle);
    memcpy(ipcNamesRegistryName, saved, sizeof(saved));
    CloseHandle(mutex);
}

/*
 * A live holder that keeps the registry mutex past the host's bound (a crowd
 * of holders adds up the same way): a client open that still has time waits
 * for it and gets the registry's own answer, here that no server waits,
 * rather than ERROR_TIMEOUT at the bound. Private registry, as above.
 */
TEST(MemoryConnection, SlowLiveRegistryHolderHoldsUpAClientOpenThatStillHasTime)
{
    char saved[MAX_PATH];
    memcpy(saved, ipcNamesRegistryName, sizeof(saved));
    std::string registry = txtest::unique_name("IPC.Memory.Slow");
    std::string mutexName = registry + ".Mutex";
    HANDLE mutex = CreateMutexA(NULL, FALSE, mutexName.c_str());
    ASSERT_NE(mutex, (HANDLE)NULL);
    memcpy(ipcNamesRegistryName, registry.c_str(), registry.size() + 1);
    const unsigned hold = TXUTIL32_MUTEX_ACQUIRE_BOUND_MS + 1000;
    {
        txtest::Peer holder("mem_slow_holder", {mutexName, std::to_string(hold)});
        ASSERT_TRUE(holder.wait_ready());
        IPCHandle handle = HandleCreate(sizeof(IPCMemConnection), 1, 0);
        ASSERT_NE(handle, 0u);
        uint64_t start = txtest::now_ms();
        IPCMemSetOpenTimeout(handle, GetTickCount(), txtest::scaled_ms(30000));
        EXPECT_WIN_CODE(IPCMemOpen("anything", handle, FALSE), ERROR_FILE_NOT_FOUND);
        uint64_t took = txtest::now_ms() - start;
        IPCMemClose(handle);
        HandleUnpin(handle);
        EXPECT_GE(took, (uint64_t)TXUTIL32_MUTEX_ACQUIRE_BOUND_MS);
        holder.kill();
    }
    memcpy(ipcNamesRegistryName, saved, sizeof(saved));
    CloseHandle(mutex);
}

namespace {

/* Opens args[0] args[1] times one after the other, each time with a time-out
 * of args[2] ms, says one word and closes. Exit 0 when every open succeeded;
 * else 50 and the code of the failed open on the standard output. */
TXTEST_ROLE(mem_crowd_client)
{
    unsigned opens = (unsigned)std::stoul(args.at(1));
    unsigned timeout = (unsigned)std::stoul(args.at(2));
    txtest::role_ready();
    for (unsigned i = 0; i < opens; i++) {
        IPCHandle client = open_client(args.at(0), timeout);
        if (client == 0) {
            fprintf(stderr, "open %u failed with %lu\n", i, (unsigned long)GetLastError());
            fflush(stdout);
            return 50;
        }
        unsigned int count = 0;
        IPCWrite(client, "w", 1, &count, 0);
        IPCClose(client);
    }
    return 0;
}

} // namespace

/*
 * A crowd of clients of one busy server: the server takes one client at a
 * time and registers again a while after each (a loaded server's turn),
 * and every client keeps coming back. As long as the server keeps taking
 * clients, each waits its turn: every open succeeds within a time-out far
 * longer than the crowd's turns.
 */
TEST(MemoryConnection, ACrowdOfClientsOfABusyServerAllGetTheirTurn)
{
    const unsigned clients = 8, opens = 6;
    const unsigned turn = 120; /* ms the server takes between two clients */
    std::string name = txtest::unique_name("mem-crowd");
    std::atomic<bool> stop{false};
    std::atomic<IPCHandle> waiting{0};
    std::atomic<unsigned> served{0};
    /* Each connection stays until the next registration, as a server's
     * connections do while it serves them, so the name's slot stays in use. */
    std::thread server([&] {
        IPCHandle previous = 0;
        while (!stop) {
            IPCHandle handle = open_server(name);
            if (previous != 0) {
                IPCClose(previous);
                previous = 0;
            }
            if (handle == 0) {
                continue;
            }
            waiting = handle;
            if (stop) {
                if (waiting.exchange(0) != 0) {
                    IPCClose(handle);
                }
                break;
            }
            if (IPCWaitForClientConnection(handle)) {
                served++;
            }
            if (waiting.exchange(0) == 0) {
                break; /* closed by the test's end */
            }
            previous = handle;
            Sleep(turn);
        }
        if (previous != 0) {
            IPCClose(previous);
        }
    });
    std::vector<std::unique_ptr<txtest::Peer>> crowd;
    for (unsigned c = 0; c < clients; c++) {
        crowd.emplace_back(new txtest::Peer(
            "mem_crowd_client",
            {name, std::to_string(opens), std::to_string(txtest::scaled_ms(clients * turn * 4))}));
    }
    for (unsigned c = 0; c < clients; c++) {
        EXPECT_EQ(crowd[c]->wait_exit(txtest::scaled_ms(120000)), 0) << "client " << c;
    }
    stop = true;
    IPCHandle last = waiting.exchange(0);
    if (last != 0) {
        IPCClose(last);
    }
    server.join();
    /* A client whose process had ended by the server's wait is not counted. */
    EXPECT_GE(served.load(), clients * (opens - 1));
}

/* ---- A peer's death seen at once ---- */

namespace {

/* Opens args[0] as client and stays until killed. */
TXTEST_ROLE(mem_idle_client)
{
    IPCHandle client = open_client(args.at(0), 10000);
    if (client == 0) {
        return 80;
    }
    txtest::role_ready();
    txtest::stay_quiet(120000);
    return 81;
}

/* Opens args[0] as server, waits for its client and stays until killed. */
TXTEST_ROLE(mem_idle_server)
{
    IPCHandle server = open_server(args.at(0));
    if (server == 0) {
        return 82;
    }
    txtest::role_ready();
    if (!IPCWaitForClientConnection(server)) {
        return 83;
    }
    txtest::stay_quiet(120000);
    return 84;
}

/* One message into a ring by hand, as a peer of the bare format writes it. */
bool
put_message(IPCQueueObjects *ring, uint32_t type, const std::string &payload)
{
    IPCMessageHeader header = {(uint32_t)payload.size(), IPC_MAGIC, type};
    if (MutexAcquire(ring->mutex) != 0) {
        return false;
    }
    IPCQueuePut(ring->view, &header, sizeof(header));
    IPCQueuePut(ring->view, payload.data(), (uint32_t)payload.size());
    ReleaseMutex(ring->mutex);
    return ReleaseSemaphore(ring->readSemaphore, 1, NULL) != 0;
}

/* The next data message of a ring, by hand; the control messages skipped. */
bool
take_data(IPCQueueObjects *ring, std::string *payload)
{
    IPCMessageHeader header = {};
    do {
        if (WaitForSingleObject(ring->readSemaphore, txtest::scaled_ms(10000)) != WAIT_OBJECT_0 ||
            MutexAcquire(ring->mutex) != 0) {
            return false;
        }
        IPCQueueGet(ring->view, &header, sizeof(header));
        payload->assign(header.length, '\0');
        IPCQueueGet(ring->view, &(*payload)[0], header.length);
        ReleaseMutex(ring->mutex);
    } while (header.type != IPC_MSG_DATA);
    return true;
}

/* A client that knows nothing of the process object: claims, opens the
 * rings, connects and says "old" by hand, then expects "reply". */
TXTEST_ROLE(mem_plain_client)
{
    char instance[MAX_PATH];
    IPCQueueObjects toClient = {}, toServer = {};
    std::string got;
    HANDLE registry = IPCNamesLock(FALSE);
    if (registry == NULL) {
        return 90;
    }
    bool ok = IPCNamesClaim(args.at(0).c_str(), instance) == ERROR_SUCCESS &&
              IPCQueueOpen(&toClient, (std::string(instance) + ".Client").c_str(), FALSE) == 0 &&
              IPCQueueOpen(&toServer, (std::string(instance) + ".Server").c_str(), FALSE) == 0 &&
              put_message(&toServer, IPC_MSG_CONNECT, "") &&
              put_message(&toServer, IPC_MSG_DATA, "old");
    IPCNamesUnlock(registry, FALSE);
    int code = !ok ? 91 : take_data(&toClient, &got) && got == "reply" ? 0 : 92;
    IPCQueueClose(&toServer);
    IPCQueueClose(&toClient);
    return code;
}

/* A server that knows nothing of the process object: registers and creates
 * the rings by hand, then answers its client's first data with "reply". */
TXTEST_ROLE(mem_plain_server)
{
    char instance[MAX_PATH];
    IPCNameSlot *slot = nullptr;
    IPCQueueObjects toClient = {}, toServer = {};
    std::string got;
    HANDLE registry = IPCNamesLock(TRUE);
    if (registry == NULL) {
        return 93;
    }
    bool ok = IPCNamesRegister(args.at(0).c_str(), instance, &slot) == ERROR_SUCCESS &&
              IPCQueueOpen(&toClient, (std::string(instance) + ".Client").c_str(), TRUE) == 0 &&
              IPCQueueOpen(&toServer, (std::string(instance) + ".Server").c_str(), TRUE) == 0;
    IPCNamesUnlock(registry, TRUE);
    if (!ok) {
        return 94;
    }
    txtest::role_ready();
    int code =
        take_data(&toServer, &got) && got == "new" && put_message(&toClient, IPC_MSG_DATA, "reply")
            ? 0
            : 95;
    /* Stays until the client has had the reply. */
    WaitForSingleObject(toServer.readSemaphore, txtest::scaled_ms(10000));
    IPCQueueClose(&toServer);
    IPCQueueClose(&toClient);
    return code;
}

enum DeathOperation { DEATH_BLOCKED_READ, DEATH_NEXT_READ, DEATH_WRITE, DEATH_WRITE_FOR_ROOM };

struct DeathCase {
    bool serverDies; /* else the client */
    DeathOperation operation;
};

/* A bound on noticing a killed peer that only catches a hang: the survivor
 * learns of the death from the peer's process, at once. */
const unsigned kDeathNoticedMs = 2000;

/* The survivor's next read fails as the connection's end, within the bound
 * from since (the peer's death, or a moment after it). */
void
expect_read_ends_after_death(IPCHandle survivor, uint64_t since)
{
    std::vector<uint8_t> bytes;
    EXPECT_WIN_ERR(read_bytes(survivor, &bytes), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_LT(txtest::now_ms() - since, (uint64_t)txtest::scaled_ms(kDeathNoticedMs));
}

} // namespace

/* The survivor learns of a killed peer from its process, not from the
 * silence limit: its blocked or next read, and its next write, fail with
 * ERROR_PIPE_NOT_CONNECTED at once. */
class MemoryPeerKilled : public ::testing::TestWithParam<DeathCase> {};

TEST_P(MemoryPeerKilled, SurvivorFailsAtOnce)
{
    const DeathCase &c = GetParam();
    std::string name = txtest::unique_name("mem-death");
    IPCHandle survivor = 0;
    std::unique_ptr<txtest::Peer> victim;
    if (c.serverDies) {
        victim.reset(new txtest::Peer("mem_idle_server", {name}));
        ASSERT_TRUE(victim->wait_ready());
        survivor = open_client(name, 5000);
    } else {
        survivor = open_server(name);
        ASSERT_NE(survivor, 0u);
        victim.reset(new txtest::Peer("mem_idle_client", {name}));
        ASSERT_TRUE(victim->wait_ready());
        ASSERT_TRUE(IPCWaitForClientConnection(survivor));
    }
    ASSERT_NE(survivor, 0u);

    std::atomic<DWORD> code{ERROR_SUCCESS};
    std::atomic<uint64_t> endedAt{0};
    std::thread reader;
    if (c.operation == DEATH_BLOCKED_READ) {
        reader = std::thread([&] {
            std::vector<uint8_t> bytes;
            code = read_bytes(survivor, &bytes) ? ERROR_SUCCESS : GetLastError();
            endedAt = txtest::now_ms();
        });
        Pinned pinned(survivor);
        ASSERT_TRUE(txtest::wait_until(
            [&] { return InterlockedExchangeAdd(&pinned.record->blockedWaits, 0) == 1; }, 5000));
    } else if (c.operation == DEATH_WRITE_FOR_ROOM) {
        /* The idle peer reads nothing: its ring fills, and the next write
         * waits for room, which a dead peer never gives. */
        std::vector<uint8_t> big = pattern(8000, 1);
        ASSERT_TRUE(write_bytes(survivor, big));
        ASSERT_TRUE(write_bytes(survivor, big));
        reader = std::thread([&] {
            code = write_bytes(survivor, big) ? ERROR_SUCCESS : GetLastError();
            endedAt = txtest::now_ms();
        });
        Pinned pinned(survivor);
        ASSERT_TRUE(txtest::wait_until(
            [&] {
                return InterlockedExchangeAdd(&pinned.record->activeOperations, 0) == 1 ||
                       endedAt.load() != 0;
            },
            5000));
    }
    uint64_t killedAt = txtest::now_ms();
    victim->kill();
    std::vector<uint8_t> bytes;
    switch (c.operation) {
    case DEATH_BLOCKED_READ:
        reader.join();
        EXPECT_WIN_CODE(code.load(), ERROR_PIPE_NOT_CONNECTED);
        EXPECT_LT(endedAt.load() - killedAt, (uint64_t)txtest::scaled_ms(kDeathNoticedMs));
        break;
    case DEATH_NEXT_READ:
        expect_read_ends_after_death(survivor, killedAt);
        break;
    case DEATH_WRITE:
        EXPECT_WIN_ERR(write_text(survivor, "to nobody"), ERROR_PIPE_NOT_CONNECTED);
        break;
    case DEATH_WRITE_FOR_ROOM:
        /* Not ERROR_DISK_FULL after the second of polling. */
        reader.join();
        EXPECT_WIN_CODE(code.load(), ERROR_PIPE_NOT_CONNECTED);
        EXPECT_LT(endedAt.load() - killedAt, (uint64_t)txtest::scaled_ms(kDeathNoticedMs));
        break;
    }
    EXPECT_WIN_ERR(write_text(survivor, "to nobody"), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_WIN_ERR(read_bytes(survivor, &bytes), ERROR_PIPE_NOT_CONNECTED);
    IPCClose(survivor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryPeerKilled,
    ::testing::Values(DeathCase{true, DEATH_BLOCKED_READ}, DeathCase{true, DEATH_NEXT_READ},
                      DeathCase{true, DEATH_WRITE}, DeathCase{false, DEATH_BLOCKED_READ},
                      DeathCase{false, DEATH_NEXT_READ}, DeathCase{false, DEATH_WRITE},
                      DeathCase{true, DEATH_WRITE_FOR_ROOM},
                      DeathCase{false, DEATH_WRITE_FOR_ROOM}));

/* ---- A peer that leaves at the worst moment ---- */

namespace {

#define MEM_TAG_WRITER 41
#define MEM_TAG_WAIT 42
/* Bytes of the message that a leaving peer reads. */
const unsigned kLeavingMessage = 10000;

/* Opens args[0] as client, or as server when args[1] is "server" (and
 * waits for its client), reads one message, closes and leaves: 0 when the
 * message was the kLeavingMessage bytes of pattern seed 5. */
TXTEST_ROLE(mem_read_one_and_leave)
{
    bool server = args.size() > 1 && args[1] == "server";
    IPCHandle end = server ? open_server(args.at(0)) : open_client(args.at(0), 10000);
    if (end == 0) {
        return 130;
    }
    txtest::role_ready();
    if (server && !IPCWaitForClientConnection(end)) {
        return 133;
    }
    std::vector<uint8_t> bytes;
    int code = !read_bytes(end, &bytes) ? 131 : bytes != pattern(kLeavingMessage, 5) ? 132 : 0;
    IPCClose(end);
    return code;
}

struct LeavingCase {
    int spin;          /* MemorySpin of both ends */
    bool serverWrites; /* the server's reply, else the client's request */
};

/* The hooked waits of a write before its message is in the ring: its wait
 * for the ring's mutex. With spinning on the library tries the mutex
 * itself; with it off MutexAcquire waits, and under Windows the hook does
 * not see that wait (txhook.h). */
unsigned
waits_before_the_message(int spin)
{
#ifdef _WIN32
    return spin != 0 ? 1 : 0;
#else
    (void)spin;
    return 1;
#endif
}

} // namespace

/* The peer reads the message whole, closes and exits while the write is
 * still inside its call, held at its first wait after the message went in
 * (where it asks after the peer's process, when it asks): the write reports
 * the message written, since the peer had it; only the next one fails. */
class MemoryPeerLeaves : public ::testing::TestWithParam<LeavingCase> {};

TEST_P(MemoryPeerLeaves, MessageThePeerReadBeforeItLeftIsReportedWritten)
{
    const LeavingCase &c = GetParam();
    txtest::Settings settings;
    settings.set("MemorySpin", c.spin);
    std::string name = txtest::unique_name("mem-leaves");
    IPCHandle writer = 0;
    std::unique_ptr<txtest::Peer> reader;
    if (c.serverWrites) {
        writer = open_server(name);
        ASSERT_NE(writer, 0u);
        reader.reset(new txtest::Peer("mem_read_one_and_leave", {name}));
        ASSERT_TRUE(reader->wait_ready());
        ASSERT_TRUE(IPCWaitForClientConnection(writer));
    } else {
        reader.reset(new txtest::Peer("mem_read_one_and_leave", {name, "server"}));
        ASSERT_TRUE(reader->wait_ready());
        writer = open_client(name, 5000);
        ASSERT_NE(writer, 0u) << txtest::win_error_name(GetLastError());
    }

    std::vector<uint8_t> reply = pattern(kLeavingMessage, 5);
    std::atomic<int> ok{-1};
    std::atomic<unsigned> written{0};
    std::atomic<DWORD> code{0};
    {
        txtest::HookPause held("WaitForSingleObject", MEM_TAG_WRITER,
                               waits_before_the_message(c.spin));
        txtest::Call write(
            [&] {
                unsigned count = 0xFFFFFFFFu;
                SetLastError(0);
                ok = IPCWrite(writer, reply.data(), (unsigned)reply.size(), &count, 0);
                code = GetLastError();
                written = count;
            },
            MEM_TAG_WRITER);
        /* Held there, or done without waiting: the peer took it at once. */
        ASSERT_TRUE(txtest::wait_until([&] { return held.reached() || write.done(); }, 10000));
        EXPECT_EQ(reader->wait_exit(), 0) << "the peer did not read the message whole";
        held.release();
        ASSERT_TRUE(write.wait(10000));
    }
    EXPECT_EQ(ok.load(), 1) << txtest::win_error_name(code.load());
    EXPECT_EQ(written.load(), kLeavingMessage);
    EXPECT_WIN_ERR(write_bytes(writer, reply), ERROR_PIPE_NOT_CONNECTED);
    IPCClose(writer);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryPeerLeaves,
                         ::testing::Values(LeavingCase{IPC_DEFAULT_MEMORY_SPIN, true},
                                           LeavingCase{0, true},
                                           LeavingCase{IPC_DEFAULT_MEMORY_SPIN, false},
                                           LeavingCase{0, false}));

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

/* What a dead peer sent before it died is still read; then its end. */
TEST(MemoryConnection, MessagesOfAKilledPeerAreReadBeforeItsEnd)
{
    std::string name = txtest::unique_name("mem-death-data");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    txtest::Peer client("mem_client", {name, "text:one", "text:two"});
    ASSERT_TRUE(client.wait_ready());
    ASSERT_TRUE(IPCWaitForClientConnection(server));
    client.kill();
    EXPECT_EQ(read_text(server), "one");
    EXPECT_EQ(read_text(server), "two");
    expect_read_ends_after_death(server, txtest::now_ms());
    IPCClose(server);
}

/* A client killed right after its connect message: the server's wait does
 * not report a connection that would only fail at the silence limit. */
TEST(MemoryConnection, ServerWaitForAClientKilledAfterItsConnectFails)
{
    std::string name = txtest::unique_name("mem-death-wait");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    {
        txtest::Peer client("mem_idle_client", {name});
        ASSERT_TRUE(client.wait_ready());
        client.kill();
    }
    uint64_t start = txtest::now_ms();
    EXPECT_WIN_ERR(IPCWaitForClientConnection(server), ERROR_PIPE_NOT_CONNECTED);
    expect_read_ends_after_death(server, start);
    IPCClose(server);
}

/* Ends that do not know of the process object still talk to ours, either
 * way round; such a connection is simply not watched. */
TEST(MemoryConnection, PeerWithoutTheProcessObjectStillWorks)
{
    std::string name = txtest::unique_name("mem-plain-client");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    txtest::Peer plainClient("mem_plain_client", {name});
    ASSERT_TRUE(plainClient.started());
    EXPECT_WIN_OK(IPCWaitForClientConnection(server));
    EXPECT_EQ(read_text(server), "old");
    EXPECT_EQ(Pinned(server).record->peerProcess, (HANDLE)NULL);
    EXPECT_TRUE(write_text(server, "reply"));
    EXPECT_EQ(plainClient.wait_exit(), 0);
    IPCClose(server);

    name = txtest::unique_name("mem-plain-server");
    txtest::Peer plainServer("mem_plain_server", {name});
    ASSERT_TRUE(plainServer.wait_ready());
    IPCHandle client = open_client(name, 5000);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    EXPECT_EQ(Pinned(client).record->peerProcess, (HANDLE)NULL);
    EXPECT_TRUE(write_text(client, "new"));
    EXPECT_EQ(read_text(client), "reply");
    IPCClose(client);
    EXPECT_EQ(plainServer.wait_exit(), 0);
}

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

/* Killed while connected, with the ring's mutex held and half a message in
 * the ring: the mutex comes back abandoned, the half message takes the end
 * down, and nothing waits for the silence limit. */
TEST(MemoryConnection, PeerKilledMidMessageWhileConnectedGivesBadDataThenTheEnd)
{
    std::string name = txtest::unique_name("mem-killed-connected");
    std::string goName = name + ".go";
    HANDLE go = CreateSemaphoreA(NULL, 0, 1, goName.c_str());
    ASSERT_NE(go, (HANDLE)NULL);
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    {
        txtest::Peer peer("mem_dies_mid_message", {name, goName});
        ASSERT_TRUE(peer.started());
        EXPECT_WIN_OK(IPCWaitForClientConnection(server));
        ASSERT_TRUE(ReleaseSemaphore(go, 1, NULL));
        ASSERT_TRUE(peer.wait_ready());
        peer.kill();
    }
    std::vector<uint8_t> bytes;
    EXPECT_WIN_ERR(read_bytes(server, &bytes), ERROR_INVALID_DATA);
    EXPECT_WIN_ERR(read_bytes(server, &bytes), ERROR_PIPE_NOT_CONNECTED);
    IPCClose(server);
    CloseHandle(go);
}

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
