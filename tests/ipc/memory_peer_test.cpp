/*
 * Shared-memory peers that die, stop or leave: killed with a queue mutex
 * held, a client that wrote and left before the server waited, stopped with a mutex held (the
 * registry's included), a crowd at a busy server, a death seen at once by the survivor, and a peer
 * that leaves right after it read a message.
 */
#include "memory_test.h"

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

namespace {

/* Waits for the named semaphore args[1], then makes one attempt, as the
 * front end's first, to open args[0] as client with a time-out of args[2]
 * ms, says one word and closes. Exit 0 when the attempt succeeded; else 60
 * and the code of the failed attempt on the error output. */
TXTEST_ROLE(mem_one_attempt_client)
{
    unsigned timeout = (unsigned)std::stoul(args.at(2));
    HANDLE go = OpenSemaphoreA(SYNCHRONIZE, FALSE, args.at(1).c_str());
    if (go == NULL) {
        return 61;
    }
    txtest::role_ready();
    if (WaitForSingleObject(go, txtest::scaled_ms(60000)) != WAIT_OBJECT_0) {
        return 62;
    }
    IPCHandle handle = HandleCreate(sizeof(IPCMemConnection), 1, 0);
    if (handle == 0) {
        return 63;
    }
    IPCMemConnection *record = (IPCMemConnection *)HandlePin(handle);
    record->flags = IPC_CLIENT | IPC_MEMORY;
    HandleUnpin(handle);
    IPCMemSetOpenTimeout(handle, GetTickCount(), timeout);
    DWORD code = IPCMemOpen(args.at(0).c_str(), handle, FALSE);
    if (code == ERROR_SUCCESS) {
        IPCMemSend(handle, "w", 1, IPC_MSG_DATA, NULL);
    } else {
        fprintf(stderr, "mem_one_attempt_client: %s\n", txtest::win_error_name(code).c_str());
    }
    IPCMemClose(handle);
    HandleUnpin(handle);
    return code == ERROR_SUCCESS ? 0 : 60;
}

} // namespace

/*
 * A crowd that comes at the same moment while one registration is pending,
 * at a server that registers again as soon as a client has taken the last
 * one: the first comer claims, and the others wait in line for the next
 * registrations, so that every client's first attempt succeeds. (They had
 * all gone for the pending one, and every one that found it claimed failed
 * its attempt with ERROR_FILE_NOT_FOUND and paused before the next.)
 */
TEST(MemoryConnection, ACrowdThatComesAtOnceWaitsInLineAndNoFirstAttemptFails)
{
    const unsigned clients = 8;
    std::string name = txtest::unique_name("mem-at-once");
    std::string goName = name + ".Go";
    HANDLE go = CreateSemaphoreA(NULL, 0, (LONG)clients, goName.c_str());
    ASSERT_NE(go, (HANDLE)NULL);
    IPCHandle first = open_server(name);
    ASSERT_NE(first, 0u);
    std::atomic<IPCHandle> waiting{first};
    std::atomic<bool> stop{false};
    /* Each wait ends with its client's connect message (or its end, for a
     * client already gone); the next registration follows at once. The
     * connections stay open, so the name's slot stays in use. A wait for a
     * client that never comes ends with the test's close. */
    std::vector<IPCHandle> served;
    std::thread server([&] {
        IPCHandle handle = first;
        for (unsigned c = 0; c < clients && !stop; c++) {
            IPCWaitForClientConnection(handle);
            if (waiting.exchange(0) == 0) {
                return; /* closed by the test */
            }
            served.push_back(handle);
            if (c + 1 == clients || stop) {
                break;
            }
            handle = open_server(name);
            if (handle == 0) {
                break;
            }
            waiting = handle;
        }
    });
    std::vector<std::unique_ptr<txtest::Peer>> crowd;
    for (unsigned c = 0; c < clients; c++) {
        crowd.emplace_back(new txtest::Peer(
            "mem_one_attempt_client", {name, goName, std::to_string(txtest::scaled_ms(60000))}));
    }
    bool ready = true;
    for (unsigned c = 0; c < clients; c++) {
        ready = crowd[c]->wait_ready() && ready;
    }
    EXPECT_TRUE(ready);
    EXPECT_TRUE(ReleaseSemaphore(go, (LONG)clients, NULL));
    for (unsigned c = 0; c < clients; c++) {
        EXPECT_EQ(crowd[c]->wait_exit(txtest::scaled_ms(60000)), 0) << "client " << c;
    }
    stop = true;
    IPCHandle last = waiting.exchange(0);
    if (last != 0) {
        IPCClose(last);
    }
    server.join();
    for (IPCHandle h : served) {
        IPCClose(h);
    }
    CloseHandle(go);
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

/* A server that knows nothing of the process object: registers, creates
 * the rings and offers the registration by hand, then answers its client's
 * first data with "reply". With args[1] "silent", it offers as a server
 * that wakes no waiting client: the slot's pending word alone. */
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
    if (ok && args.size() > 1 && args[1] == "silent") {
        slot->pending = 1;
    } else if (ok) {
        IPCNamesOffer(slot);
    }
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

/* A server built from the bare format alone, each put and each get whole
 * under the ring's mutex, the semaphore released after it: registers and
 * offers as mem_plain_server does, then sends back every data message it
 * takes until "end". */
TXTEST_ROLE(mem_plain_echo_server)
{
    char instance[MAX_PATH];
    IPCNameSlot *slot = nullptr;
    IPCQueueObjects toClient = {}, toServer = {};
    std::string got;
    HANDLE registry = IPCNamesLock(TRUE);
    if (registry == NULL) {
        return 96;
    }
    bool ok = IPCNamesRegister(args.at(0).c_str(), instance, &slot) == ERROR_SUCCESS &&
              IPCQueueOpen(&toClient, (std::string(instance) + ".Client").c_str(), TRUE) == 0 &&
              IPCQueueOpen(&toServer, (std::string(instance) + ".Server").c_str(), TRUE) == 0;
    if (ok) {
        IPCNamesOffer(slot);
    }
    IPCNamesUnlock(registry, TRUE);
    if (!ok) {
        return 97;
    }
    txtest::role_ready();
    int code = 0;
    while (code == 0) {
        if (!take_data(&toServer, &got)) {
            code = 98;
        } else if (got == "end") {
            break;
        } else if (!put_message(&toClient, IPC_MSG_DATA, got)) {
            code = 99;
        }
    }
    /* Stays until the client's goodbye. */
    WaitForSingleObject(toServer.readSemaphore, txtest::scaled_ms(10000));
    IPCQueueClose(&toServer);
    IPCQueueClose(&toClient);
    return code;
}

/* A spinning end of this library streams bursts of messages of many sizes,
 * wrapping the rings again and again, through a peer built strictly from
 * the format (whole put and get under the mutex): every echo comes back
 * whole and in order. Each burst fits the peer's ring, which the strict
 * peer does not wait for room in. */
TEST(MemoryConnection, StrictPeerEchoesBurstsOfAllSizes)
{
    txtest::Settings settings;
    settings.set("MemorySpin", IPC_DEFAULT_MEMORY_SPIN);
    std::string name = txtest::unique_name("mem-plain-echo");
    txtest::Peer plainServer("mem_plain_echo_server", {name});
    ASSERT_TRUE(plainServer.wait_ready());
    IPCHandle client = open_client(name, 5000);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    const size_t sizes[] = {0, 1, 11, 12, 13, 64, 1000, 4096, 5000, 8180, 16372};
    const size_t burstBytes = 16384;
    unsigned sent = 0;
    for (unsigned round = 0; round < 60; round++) {
        std::vector<std::string> burst;
        size_t used = 0;
        for (unsigned i = 0;; i++) {
            size_t size = sizes[(round * 7 + i * 3) % (sizeof(sizes) / sizeof(sizes[0]))];
            if (used + size + sizeof(IPCMessageHeader) > burstBytes) {
                break;
            }
            used += size + sizeof(IPCMessageHeader);
            burst.push_back(std::string(size, (char)('a' + (sent++ % 26))));
        }
        ASSERT_FALSE(burst.empty());
        for (const std::string &text : burst) {
            ASSERT_TRUE(write_text(client, text)) << txtest::win_error_name(GetLastError());
        }
        for (const std::string &text : burst) {
            ASSERT_EQ(read_text(client), text) << "round " << round;
        }
    }
    EXPECT_TRUE(write_text(client, "end"));
    /* The close's goodbye lets the peer go. */
    IPCClose(client);
    EXPECT_EQ(plainServer.wait_exit(), 0);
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

/* ---- An open killed half-way, with the registry lock held ---- */

namespace {

#define MEM_TAG_HELD_OPEN 43

/* Opens args[0] as client or server (args[1]) on a thread of its own, held
 * before the call args[2] once args[3] such calls have passed; says so
 * once held, and stays so until killed. */
TXTEST_ROLE(mem_held_open)
{
    bool server = args.at(1) == "server";
    txtest::HookPause held(args.at(2).c_str(), MEM_TAG_HELD_OPEN, (unsigned)std::stoul(args.at(3)));
    txtest::Call open(
        [&] {
            IPCHandle end = server ? open_server(args[0]) : open_client(args[0], 10000);
            (void)end;
        },
        MEM_TAG_HELD_OPEN);
    if (!held.wait_reached()) {
        return 150;
    }
    txtest::role_ready();
    txtest::stay_quiet(120000);
    return 151;
}

} // namespace

/* The slot is freed by S1's close while its client C1 still holds instance
 * 0; S2 of the same name is killed inside its open before it has made any
 * object of its instance 0 (held at the first ring's mutex, after the
 * registry's own), with the registry lock held. The next client must not
 * claim that registration and join C1's dead connection; the name then
 * serves a new pair. */
TEST(MemoryConnection, ServerKilledBeforeItsObjectsLeavesNoRegistrationToClaim)
{
    std::string name = txtest::unique_name("mem-early-pending");
    IPCHandle first = open_server(name);
    ASSERT_NE(first, 0u);
    IPCHandle oldClient = open_client(name);
    ASSERT_NE(oldClient, 0u);
    ASSERT_TRUE(IPCWaitForClientConnection(first));
    IPCClose(first);
    {
        txtest::Peer doomed("mem_held_open", {name, "server", "CreateMutexA", "1"});
        ASSERT_TRUE(doomed.wait_ready()) << "exit " << doomed.wait_exit();
        doomed.kill();
    }
    SetLastError(0);
    IPCHandle intruder = open_client(name, 500);
    DWORD code = GetLastError();
    EXPECT_EQ(intruder, 0u) << "a client joined the old connection's objects";
    EXPECT_WIN_CODE(code, ERROR_FILE_NOT_FOUND);
    if (intruder != 0) {
        IPCClose(intruder);
    }

    IPCHandle next = open_server(name);
    ASSERT_NE(next, 0u) << txtest::win_error_name(GetLastError());
    txtest::Peer client("mem_client", {name, "text:hello"});
    ASSERT_TRUE(client.wait_ready());
    EXPECT_WIN_OK(IPCWaitForClientConnection(next));
    EXPECT_EQ(read_text(next), "hello");
    std::vector<uint8_t> bytes;
    EXPECT_WIN_ERR(read_bytes(oldClient, &bytes), ERROR_PIPE_NOT_CONNECTED);
    IPCClose(next);
    EXPECT_EQ(client.wait_exit(), 0);
    IPCClose(oldClient);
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

/* Waits up to ms for the waiting room of a busy name to exist, mapped into
 * *room, and for a client to have drawn a ticket in it (the next ticket has
 * moved past the one being served). The room stays mapped for the caller,
 * who unmaps it and closes *mapping. */
static bool
wait_for_a_ticket(const std::string &name, HANDLE *mapping, volatile LONG **room, unsigned ms)
{
    return txtest::wait_until(
        [&] {
            if (*room == nullptr) {
                if (*mapping == NULL) {
                    *mapping =
                        OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, (name + ".Waiting").c_str());
                }
                if (*mapping != NULL) {
                    *room = (volatile LONG *)MapViewOfFile(*mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
                }
            }
            return *room != nullptr && InterlockedCompareExchange(&(*room)[0], 0, 0) !=
                                           InterlockedCompareExchange(&(*room)[1], 0, 0);
        },
        ms);
}

/* A client in line at a busy server is woken by the server's offer; one
 * whose server offers without waking it (built before the wake-up) sees the
 * registration at one of its own looks and connects all the same. */
TEST(MemoryConnection, AWaitingClientSeesARegistrationThatNobodyAnnounces)
{
    std::string name = txtest::unique_name("mem-silent");
    /* The first registration, claimed: the name's server is busy. */
    IPCHandle busy = open_server(name);
    ASSERT_NE(busy, 0u);
    IPCHandle first = open_client(name, 5000);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(IPCWaitForClientConnection(busy));
    std::atomic<IPCHandle> waiter{0};
    std::atomic<DWORD> waiterCode{ERROR_SUCCESS};
    std::thread client([&] {
        IPCHandle h = open_client(name, txtest::scaled_ms(30000));
        waiterCode = GetLastError();
        waiter = h;
    });
    /* Its ticket drawn, the client waits in line. */
    HANDLE roomMapping = NULL;
    volatile LONG *room = nullptr;
    EXPECT_TRUE(wait_for_a_ticket(name, &roomMapping, &room, 10000)) << "no ticket drawn";
    {
        txtest::Peer silent("mem_plain_server", {name, "silent"});
        EXPECT_TRUE(silent.wait_ready());
        client.join();
        IPCHandle h = waiter.load();
        ASSERT_NE(h, 0u) << txtest::win_error_name(waiterCode.load());
        EXPECT_TRUE(write_text(h, "new"));
        EXPECT_EQ(read_text(h), "reply");
        IPCClose(h);
        EXPECT_EQ(silent.wait_exit(), 0);
    }
    if (room != nullptr) {
        UnmapViewOfFile((LPCVOID)room);
        CloseHandle(roomMapping);
    }
    IPCClose(first);
    IPCClose(busy);
}

/* A ticket whose holder never comes (here drawn by nobody) is passed over
 * once the registration has waited a while for it, by the next waiter, who
 * claims out of turn. The line then moves on past that waiter's own ticket
 * too: left as the turn, it would hold up the waiter after it as one whose
 * holder did not come, and so on for every client that comes while the
 * room lives. */
TEST(MemoryConnection, AClaimOutOfTurnLeavesTheLineAfterItsOwnTicket)
{
    std::string name = txtest::unique_name("mem-absent");
    IPCHandle busy = open_server(name);
    ASSERT_NE(busy, 0u);
    IPCHandle first = open_client(name, 5000);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(IPCWaitForClientConnection(busy));
    /* The room, with ticket 0 drawn and its holder gone. */
    HANDLE roomMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                            3 * sizeof(LONG), (name + ".Waiting").c_str());
    ASSERT_NE(roomMapping, (HANDLE)NULL);
    volatile LONG *room = (volatile LONG *)MapViewOfFile(roomMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    ASSERT_NE(room, nullptr);
    room[2] = 1;
    room[1] = 0;
    room[0] = 1;
    std::atomic<IPCHandle> waiter{0};
    std::atomic<DWORD> waiterCode{ERROR_SUCCESS};
    std::thread client([&] {
        IPCHandle h = open_client(name, txtest::scaled_ms(30000));
        waiterCode = GetLastError();
        waiter = h;
    });
    /* Ticket 1 drawn: the next registration is ticket 0's turn. */
    uint64_t until = txtest::now_ms() + txtest::scaled_ms(10000);
    while (InterlockedCompareExchange(&room[0], 0, 0) == 1 && txtest::now_ms() < until) {
        Sleep(1);
    }
    EXPECT_EQ(InterlockedCompareExchange(&room[0], 0, 0), 2);
    IPCHandle second = open_server(name);
    EXPECT_NE(second, 0u);
    client.join();
    IPCHandle h = waiter.load();
    EXPECT_NE(h, 0u) << txtest::win_error_name(waiterCode.load());
    EXPECT_EQ(InterlockedCompareExchange(&room[1], 0, 0), 2) << "the turn after the claim";
    EXPECT_EQ(InterlockedCompareExchange(&room[0], 0, 0), 2);
    if (h != 0) {
        EXPECT_TRUE(IPCWaitForClientConnection(second));
        IPCClose(h);
    }
    UnmapViewOfFile((LPCVOID)room);
    CloseHandle(roomMapping);
    if (second != 0) {
        IPCClose(second);
    }
    IPCClose(first);
    IPCClose(busy);
}

#define MEM_TAG_IN_LINE 44

/* A server whose connections have all closed is counted in no slot until
 * its next registration: the name's slot is freed between the two. A client
 * in line at that moment keeps its place and takes that registration in its
 * one attempt, rather than go for a claim that cannot succeed (and pause a
 * tenth of a second before its next attempt, its ticket left as the turn
 * for the next registration to wait on). */
TEST(MemoryConnection, AClientInLineKeepsItsPlaceWhileTheNameHasNoSlot)
{
    std::string name = txtest::unique_name("mem-no-slot");
    IPCHandle busy = open_server(name);
    ASSERT_NE(busy, 0u);
    IPCHandle first = open_client(name, 5000);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(IPCWaitForClientConnection(busy));
    HANDLE roomMapping = NULL;
    volatile LONG *room = nullptr;
    std::atomic<DWORD> code{ERROR_INVALID_FUNCTION};
    IPCHandle handle = HandleCreate(sizeof(IPCMemConnection), 1, 0);
    ASSERT_NE(handle, 0u);
    {
        /* One attempt, as the front end's first. */
        txtest::Call attempt(
            [&] {
                IPCMemSetOpenTimeout(handle, GetTickCount(), txtest::scaled_ms(30000));
                code = IPCMemOpen(name.c_str(), handle, FALSE);
            },
            MEM_TAG_IN_LINE);
        /* Its ticket drawn, the client waits in line. */
        EXPECT_TRUE(wait_for_a_ticket(name, &roomMapping, &room, 10000)) << "no ticket drawn";
        uint64_t until = txtest::now_ms() + txtest::scaled_ms(10000);
        /* The server's only connection closes: the slot is free. */
        IPCClose(first);
        IPCClose(busy);
        /* Two wake-ups of the client, by its ticket's semaphore, each seen
         * taken (a release finds the count back at 0): after the first it
         * has looked at the registry with no slot of the name, and it is
         * still in line when it takes the second. */
        HANDLE wake = NULL;
        LONG ticket = room != nullptr ? InterlockedCompareExchange(&room[0], 0, 0) - 1 : 0;
        std::string wakeName = name + ".Waiting." + std::to_string(ticket % 64);
        while (wake == NULL && !attempt.done() && txtest::now_ms() < until) {
            wake = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, wakeName.c_str());
            if (wake == NULL) {
                Sleep(1);
            }
        }
        EXPECT_NE(wake, (HANDLE)NULL);
        unsigned taken = 0;
        if (wake != NULL && ReleaseSemaphore(wake, 1, NULL)) {
            while (taken < 2 && !attempt.done() && txtest::now_ms() < until) {
                if (ReleaseSemaphore(wake, 1, NULL)) {
                    taken++;
                } else {
                    Sleep(1);
                }
            }
        }
        EXPECT_EQ(taken, 2u);
        EXPECT_FALSE(attempt.done()) << txtest::win_error_name(code.load());
        if (wake != NULL) {
            CloseHandle(wake);
        }
        busy = open_server(name);
        EXPECT_NE(busy, 0u);
        EXPECT_TRUE(attempt.wait(txtest::scaled_ms(30000)));
    }
    EXPECT_WIN_CODE(code.load(), ERROR_SUCCESS);
    if (code.load() == ERROR_SUCCESS) {
        EXPECT_TRUE(IPCWaitForClientConnection(busy));
    }
    IPCMemClose(handle);
    HandleUnpin(handle);
    if (room != nullptr) {
        UnmapViewOfFile((LPCVOID)room);
        CloseHandle(roomMapping);
    }
    if (busy != 0) {
        IPCClose(busy);
    }
}

/* ---- A server killed during its client's open ---- */

namespace {

#define MEM_TAG_OPEN 43
/* Hooked calls of one client open are far fewer; a sweep that reaches
 * this many has lost its end. */
const unsigned kOpenCallsBound = 200;

} // namespace

/* The server's process is killed before each hooked call of the client's
 * open in turn (its claim, the rings, the process object, the connect
 * message). Whatever the point, the client never holds an open that
 * nobody serves and nobody watches: the open fails, or its first read
 * fails with ERROR_PIPE_NOT_CONNECTED at once (no heartbeats, so nothing
 * else would end it). */
TEST(MemoryConnection, ServerKilledAtEachStepOfTheClientOpenNeverLeavesItUnwatched)
{
    txtest::Settings settings;
    settings.set("HeartBeat", 0);
    unsigned k = 0;
    for (; k < kOpenCallsBound; k++) {
        std::string name = txtest::unique_name("mem-open-death");
        txtest::Peer server("mem_idle_server", {name});
        ASSERT_TRUE(server.wait_ready());
        std::atomic<IPCHandle> client{0};
        std::atomic<DWORD> openCode{ERROR_SUCCESS};
        std::string heldAt;
        {
            txtest::HookPause held("*", MEM_TAG_OPEN, k);
            txtest::Call open(
                [&] {
                    client = open_client(name);
                    openCode = GetLastError();
                },
                MEM_TAG_OPEN);
            ASSERT_TRUE(txtest::wait_until([&] { return held.reached() || open.done(); }, 10000));
            if (!held.reached()) {
                /* Past the open's last call: the open was whole. */
                ASSERT_NE(client.load(), 0u) << k;
                IPCClose(client);
                break;
            }
            heldAt = held.function();
            server.kill();
            held.release();
            ASSERT_TRUE(open.wait(10000)) << k << " " << heldAt;
        }
        if (client.load() == 0) {
            /* The last attempt of the retry loop found no server. */
            EXPECT_WIN_CODE(openCode.load(), ERROR_FILE_NOT_FOUND) << k << " " << heldAt;
            continue;
        }
        std::atomic<DWORD> code{ERROR_SUCCESS};
        {
            uint64_t start = txtest::now_ms();
            txtest::Call read([&] {
                std::vector<uint8_t> bytes;
                code = read_bytes(client, &bytes) ? ERROR_SUCCESS : GetLastError();
            });
            bool ended = read.wait(kDeathNoticedMs);
            if (!ended) {
                /* Ends the read that nothing else would end. */
                IPCClose(client);
                ASSERT_TRUE(read.wait(20000));
            }
            EXPECT_TRUE(ended) << "an open that succeeded while its server died before call " << k
                               << " (" << heldAt << ") is not watched";
            EXPECT_WIN_CODE(code.load(), ERROR_PIPE_NOT_CONNECTED) << k << " " << heldAt;
            EXPECT_LT(txtest::now_ms() - start,
                      (uint64_t)txtest::scaled_ms(kDeathNoticedMs + 1000));
        }
        IPCClose(client);
    }
    EXPECT_LT(k, kOpenCallsBound);
    EXPECT_GT(k, 10u) << "the sweep paused too few calls";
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

/* ---- A peer that leaves at the worst moment ---- */

namespace {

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
