/*
 * The named-pipe transport through the exported functions: exchange across
 * processes, message boundaries and partial reads, joining rules, peer
 * close, close under a blocked read, several server processes, a killed
 * peer, and names too long for the path buffer.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IPCInternal.h"
#include "txhook.h"
#include "txtest.h"

namespace {

// Passed as the open timeout where the server is in another process or may be opened after the
// client starts trying; open_client scales it.
const unsigned client_timeout_ms = 5000;
// Upper bound, scaled before use, for something that should end promptly. It is there to turn a
// hang into a failure, not to measure speed.
const unsigned hang_ms = 10000;
const uint32_t big_size = 1u << 20;

// Every call with the same name adds another server instance of that pipe, which is how the echo
// role and the close test get several. Returns 0 on failure, with the reason in the last error.
IPCHandle
open_server(const std::string &name)
{
    return IPCOpen(NULL, name.c_str(), IPC_SERVER | IPC_PIPE, 0, 0);
}

// With the timeout left at 0 a missing or busy pipe is reported at once, which the tests of the
// error codes depend on. A test whose server may come later has to pass a timeout.
IPCHandle
open_client(const std::string &name, const char *server = NULL, unsigned timeout = 0)
{
    return IPCOpen(server, name.c_str(), IPC_CLIENT | IPC_PIPE, txtest::scaled_ms(timeout), 0);
}

bool
send_text(IPCHandle handle, const std::string &text)
{
    // Starts at a value no test message has as its length, so a write that reports success without
    // setting the count still makes this return false, for an empty text too.
    unsigned int count = 0xdeadbeef;
    return IPCWrite(handle, text.data(), (unsigned)text.size(), &count, 0) && count == text.size();
}

// Turns one read into a string that can be compared directly: the message, or the error name in
// angle brackets, so a failed comparison prints the cause. A message longer than size counts as a
// failure and gives "<ERROR_MORE_DATA>", not its first bytes, so callers expecting more than 256
// bytes must pass a larger size.
std::string
receive_text(IPCHandle handle, unsigned size = 256)
{
    // The extra byte keeps the vector non-empty, and so its data pointer usable, even for a size
    // of 0.
    std::vector<char> buffer(size + 1);
    unsigned int count = 0;
    if (!IPCRead(handle, buffer.data(), size, &count, 0)) {
        return "<" + txtest::win_error_name(GetLastError()) + ">";
    }
    return std::string(buffer.data(), count);
}

// Builds the same form receive_text returns on failure; the two must stay alike, since tests
// compare one with the other.
std::string
error_text(DWORD code)
{
    return "<" + txtest::win_error_name(code) + ">";
}

// Fills a buffer so that misplaced blocks show up. The factor 151 is odd, so the first term runs
// through all 256 byte values before repeating, and i >> 13 shifts the sequence by one every 8192
// bytes. With seed 7, byte 0 is 7, byte 1 is 158 and byte 8192 is 8, so no two 8192-byte blocks of
// a megabyte are equal.
std::vector<unsigned char>
pattern(uint32_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    for (uint32_t i = 0; i < size; i++) {
        bytes[i] = (unsigned char)(i * 151u + seed + (i >> 13));
    }
    return bytes;
}

/* A server and a client of one name in this process, joined. */
struct Joined {
    // The members are initialised in the order they are declared, and each one uses those before
    // it: name, server, client, then the wait. Reordering them would read uninitialised values.
    std::string name = txtest::unique_name("ipcpipe");
    IPCHandle server = open_server(name);
    IPCHandle client = server != 0 ? open_client(name) : 0;
    // The client is already connected when the wait starts, so one thread can do both steps. A
    // failed open skips the wait and leaves ok() false, which each test asserts before using the
    // handles.
    bool waited = server != 0 && client != 0 && IPCWaitForClientConnection(server);
    // A test that closes one end itself sets that member to 0, so that the old handle is not
    // closed a second time here.
    ~Joined()
    {
        IPCClose(client);
        IPCClose(server);
    }
    bool ok() const
    {
        return waited;
    }
};

} // namespace

/* Opens args[1] server connections of pipe args[0], serves each on a thread:
 * every message comes back as it was, until the client closes. Exit code 0
 * when every connection ended with the client's close. */
TXTEST_ROLE(ipc_pipe_echo_server)
{
    int count = args.size() > 1 ? std::stoi(args[1]) : 1;
    std::vector<IPCHandle> handles;
    // All instances exist before the role reports ready, so a parent that has waited for that
    // finds every connection it asked for.
    for (int i = 0; i < count; i++) {
        IPCHandle handle = open_server(args.at(0));
        if (handle == 0) {
            return 10;
        }
        handles.push_back(handle);
    }
    txtest::role_ready();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (IPCHandle handle : handles) {
        threads.emplace_back([&failures, handle] {
            // Room for the largest test message in one read. A longer message would end the loop
            // with ERROR_MORE_DATA and be counted as a failure.
            std::vector<char> buffer(big_size + 64);
            unsigned int count = 0, written = 0;
            if (!IPCWaitForClientConnection(handle)) {
                failures++;
                return;
            }
            // An empty message is a successful read with a count of 0 and is echoed like any
            // other; only a failed read ends the loop.
            while (IPCRead(handle, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
                if (!IPCWrite(handle, buffer.data(), count, &written, 0) || written != count) {
                    failures++;
                    return;
                }
            }
            // The last error belongs to the thread, so it is checked here, directly after the read
            // that failed. ERROR_BROKEN_PIPE is the client's ordinary close; any other code makes
            // the process exit with 11.
            if (GetLastError() != ERROR_BROKEN_PIPE) {
                failures++;
            }
        });
    }
    // The handles are closed only after every thread has ended, because closing one earlier would
    // cut off a read still in progress and look like a failure.
    for (auto &t : threads) {
        t.join();
    }
    for (IPCHandle handle : handles) {
        IPCClose(handle);
    }
    return failures.load() == 0 ? 0 : 11;
}

TEST(IPCPipe, ServerAndClientInTwoProcessesExchangeMessages)
{
    txtest::Settings settings;
    std::string name = txtest::unique_name("echo");
    txtest::Peer server("ipc_pipe_echo_server", {name});
    ASSERT_TRUE(server.wait_ready());
    IPCHandle client = open_client(name, NULL, client_timeout_ms);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    // The empty strings check that a message of no bytes makes the round trip without being taken
    // for the end of the connection. The 1000-byte text is why the read below asks for 2000
    // instead of the default 256.
    for (const std::string &text : {std::string("hello"), std::string(), std::string(1000, 'z'),
                                    std::string("a"), std::string()}) {
        EXPECT_TRUE(send_text(client, text));
        EXPECT_EQ(receive_text(client, 2000), text);
    }
    EXPECT_TRUE(IPCClose(client));
    // The exit code is 0 only if the server's last read ended with ERROR_BROKEN_PIPE, so this also
    // checks how the close above arrives in the other process.
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST(IPCPipe, MegabyteMessageCrossesProcessesIntact)
{
    txtest::Settings settings;
    std::string name = txtest::unique_name("big");
    txtest::Peer server("ipc_pipe_echo_server", {name});
    ASSERT_TRUE(server.wait_ready());
    IPCHandle client = open_client(name, NULL, client_timeout_ms);
    ASSERT_NE(client, 0u);
    // The input buffer is 16 bytes longer than the message, so an echo that is slightly too long
    // shows up as a wrong count.
    std::vector<unsigned char> out = pattern(big_size, 7), in(big_size + 16);
    unsigned int written = 0, count = 0;
    /* The echo needs a reader while it writes back. */
    std::thread writer([&] { IPCWrite(client, out.data(), big_size, &written, 0); });
    EXPECT_TRUE(IPCRead(client, in.data(), (unsigned)in.size(), &count, 0))
        << txtest::win_error_name(GetLastError());
    // Joined before written is read, since the writer thread sets it.
    writer.join();
    EXPECT_EQ(written, big_size);
    ASSERT_EQ(count, big_size);
    EXPECT_EQ(memcmp(out.data(), in.data(), big_size), 0);
    IPCClose(client);
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST(IPCPipe, NullEmptyAndOwnServerNamesOpenThisMachine)
{
    txtest::Settings settings;
    std::string name = txtest::unique_name("local");
    std::vector<const char *> servers = {NULL, "", "."};
    for (const char *server_name : servers) {
        IPCHandle server = open_server(name);
        ASSERT_NE(server, 0u);
        IPCHandle client = open_client(name, server_name);
        EXPECT_NE(client, 0u) << (server_name ? server_name : "(null)") << ": "
                              << txtest::win_error_name(GetLastError());
        // Both ends are closed before the next pass, so each client can only reach the server
        // opened in its own pass.
        IPCClose(client);
        IPCClose(server);
    }
}

TEST(IPCPipe, MessageBoundariesHoldAndEmptyMessagesArrive)
{
    txtest::Settings settings;
    Joined j;
    ASSERT_TRUE(j.ok());
    std::vector<std::string> messages = {"first", "", "third message", ""};
    // The sends run on their own thread because a send may block until its message is read; on a
    // single thread the first one would wait for a read that comes after it.
    std::thread writer([&] {
        for (const auto &m : messages) {
            send_text(j.client, m);
        }
    });
    for (const auto &m : messages) {
        EXPECT_EQ(receive_text(j.server), m);
    }
    writer.join();
}

TEST(IPCPipe, ShortBufferReadReportsMoreDataWithAFullCountThenTheRest)
{
    txtest::Settings settings;
    Joined j;
    ASSERT_TRUE(j.ok());
    std::thread writer([&] {
        send_text(j.server, "0123456789");
        send_text(j.server, "after");
    });
    char buffer[16];
    unsigned int count = 0xdeadbeef;
    /* The overlapped read ends at once or later; either way the count is
     * the buffer's size. */
    SetLastError(0);
    EXPECT_FALSE(IPCRead(j.client, buffer, 4, &count, 0));
    EXPECT_WIN_CODE(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // The short read took 4 of the 10 bytes, and the remaining 6 come as a read of their own, not
    // joined with the next message.
    EXPECT_EQ(receive_text(j.client), "456789");
    EXPECT_EQ(receive_text(j.client), "after");
    writer.join();
}

TEST(IPCPipe, PartialReadOfABufferedMessageAlsoCountsTheBuffer)
{
    /* The message is there before the read: ReadFile ends at once with
     * ERROR_MORE_DATA, and the count comes from the overlapped block. */
    txtest::Settings settings;
    Joined j;
    ASSERT_TRUE(j.ok());
    std::atomic<bool> sent{false};
    std::thread writer([&] { sent = send_text(j.client, "buffered message"); });
    /* A zero-byte read waits for the message and leaves it whole. */
    char first[4];
    unsigned int count = 0;
    EXPECT_FALSE(IPCRead(j.server, first, 0, &count, 0));
    EXPECT_WIN_CODE(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(count, 0u);
    // Reset to a value that is neither 0 nor 4, so the count checked next must have been set by
    // the second read.
    count = 0xdeadbeef;
    EXPECT_FALSE(IPCRead(j.server, first, 4, &count, 0));
    EXPECT_WIN_CODE(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(first, 4), "buff");
    // The zero-byte read consumed nothing and the next one took 4 of the 16 bytes, which leaves
    // these 12.
    EXPECT_EQ(receive_text(j.server), "ered message");
    /* With no pipe buffer the write ends only once the message is read. */
    writer.join();
    EXPECT_TRUE(sent.load());
}

TEST(IPCPipe, ClientThatComesBeforeTheWaitIsJoinedAtOnce)
{
    txtest::Settings settings;
    std::string name = txtest::unique_name("early");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    IPCHandle client = open_client(name);
    ASSERT_NE(client, 0u);
    uint64_t start = txtest::now_ms();
    EXPECT_TRUE(IPCWaitForClientConnection(server));
    EXPECT_LT(txtest::now_ms() - start, txtest::scaled_ms(hang_ms));
    std::thread writer([&] { send_text(client, "ping"); });
    EXPECT_EQ(receive_text(server), "ping");
    writer.join();
    IPCClose(client);
    IPCClose(server);
}

TEST(IPCPipe, ClosesLeaveTheLastErrorAlone)
{
    /* A caller that closes after a failed call still finds that call's code;
     * the I/O a close ends or finds ended is its own matter. */
    const DWORD sentinel = 0xdeadbeef;
    txtest::Settings settings;
    // Both close functions have the same signature and must keep the same promise, so the whole
    // scenario runs once with each.
    for (int (*close)(IPCHandle) : {IPCClose, IPCServerClose}) {
        std::string name = txtest::unique_name("closeerr");
        IPCHandle server = open_server(name);
        ASSERT_NE(server, 0u);
        IPCHandle client = open_client(name);
        ASSERT_NE(client, 0u);
        ASSERT_TRUE(IPCWaitForClientConnection(server));
        IPCHandle waiting = open_server(name); /* a second instance, never joined */
        ASSERT_NE(waiting, 0u);
        std::thread writer([&] { send_text(client, "ping"); });
        EXPECT_EQ(receive_text(server), "ping");
        writer.join();
        // The order gives three different closes: a client with its server still open, a server
        // whose client has gone, and a server that no client ever joined.
        for (IPCHandle handle : {client, server, waiting}) {
            SetLastError(sentinel);
            EXPECT_EQ(close(handle), TRUE);
            EXPECT_WIN_CODE(GetLastError(), sentinel);
        }
    }
}

TEST(IPCPipe, ServerOpenedWhileTheClientRetriesIsJoined)
{
    txtest::Settings settings;
    std::string name = txtest::unique_name("late");
    // Atomic because the opener thread stores it; it is read only after the join. The threads may
    // run in either order, so the client may find the server at once or only after retrying, and
    // both must end joined.
    std::atomic<IPCHandle> client{0};
    std::thread opener([&] { client = open_client(name, NULL, client_timeout_ms); });
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    EXPECT_TRUE(IPCWaitForClientConnection(server));
    opener.join();
    EXPECT_NE(client.load(), 0u);
    IPCClose(client.load());
    IPCClose(server);
}

TEST(IPCPipe, MissingAndBusyNamesFailWithTheSystemsCodes)
{
    txtest::Settings settings;
    std::string name = txtest::unique_name("busy");
    EXPECT_EQ(open_client(name), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILE_NOT_FOUND);
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    IPCHandle first = open_client(name);
    ASSERT_NE(first, 0u);
    // The only instance is taken by the first client, so the name exists but has no free end. This
    // is what separates ERROR_PIPE_BUSY from the ERROR_FILE_NOT_FOUND above, where no server had
    // been opened.
    EXPECT_EQ(open_client(name), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_PIPE_BUSY);
    IPCClose(first);
    IPCClose(server);
}

TEST(IPCPipe, ServerEndRefusesReadAndWriteBeforeItsClient)
{
    txtest::Settings settings;
    std::string name = txtest::unique_name("alone");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    char buffer[8];
    unsigned int count = 0;
    EXPECT_WIN_ERR(IPCRead(server, buffer, sizeof(buffer), &count, 0), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_WIN_ERR(IPCWrite(server, "x", 1, &count, 0), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_TRUE(IPCClose(server));
    // After the close the handle itself is refused, with a different code from that of an open
    // server still lacking a client.
    EXPECT_WIN_ERR(IPCRead(server, buffer, sizeof(buffer), &count, 0), ERROR_INVALID_PARAMETER);
}

TEST(IPCPipe, ClientCloseEndsTheServersReadsAfterWhatWasSent)
{
    txtest::Settings settings;
    Joined j;
    ASSERT_TRUE(j.ok());
    std::thread writer([&] { send_text(j.client, "parting"); });
    EXPECT_EQ(receive_text(j.server), "parting");
    writer.join();
    EXPECT_TRUE(IPCClose(j.client));
    j.client = 0;
    EXPECT_EQ(receive_text(j.server), error_text(ERROR_BROKEN_PIPE));
    unsigned int count = 0;
    // The same client close is reported by a read as ERROR_BROKEN_PIPE but by a write as
    // ERROR_NO_DATA.
    EXPECT_WIN_ERR(IPCWrite(j.server, "x", 1, &count, 0), ERROR_NO_DATA);
}

TEST(IPCPipe, ServerCloseDisconnectsTheClient)
{
    txtest::Settings settings;
    Joined j;
    ASSERT_TRUE(j.ok());
    EXPECT_TRUE(IPCClose(j.server));
    j.server = 0;
    /* The server's close disconnects its instance first. */
    EXPECT_EQ(receive_text(j.client), error_text(ERROR_PIPE_NOT_CONNECTED));
    unsigned int count = 0;
    EXPECT_WIN_ERR(IPCWrite(j.client, "x", 1, &count, 0), ERROR_PIPE_NOT_CONNECTED);
}

TEST(IPCPipe, CloseOnOneThreadEndsABlockedReadOnAnother)
{
    txtest::Settings settings;
    const int rounds = 100;
    // The round number picks the case: its parity chooses the end that reads, and its remainder by
    // 4 whether the closer yields first. Round 5 closes the client at once and round 6 closes the
    // server after a yield; each of the four combinations gets 25 of the 100 rounds.
    for (int round = 0; round < rounds; round++) {
        Joined j;
        ASSERT_TRUE(j.ok());
        IPCHandle reading = round % 2 == 0 ? j.server : j.client;
        HANDLE ended = CreateEventA(NULL, TRUE, FALSE, NULL);
        // Starts as TRUE, so the check after the join passes only if the read really returned
        // failure.
        std::atomic<BOOL> ok{TRUE};
        std::thread reader([&] {
            char buffer[32];
            unsigned int count = 0;
            ok = IPCRead(reading, buffer, sizeof(buffer), &count, 0);
            SetEvent(ended);
        });
        /* Half the rounds close at once, racing the read's start. */
        if (round % 4 >= 2) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(IPCClose(reading));
        if (reading == j.server) {
            j.server = 0;
        } else {
            j.client = 0;
        }
        // The event is waited for before the join because a thread join has no time limit and
        // would hang the whole test run.
        bool done = WaitForSingleObject(ended, txtest::scaled_ms(hang_ms)) == WAIT_OBJECT_0;
        if (!done) {
            reader.detach();
            FAIL() << "round " << round << ": the read did not end";
        }
        reader.join();
        EXPECT_FALSE(ok.load());
        CloseHandle(ended);
    }
}

/* Opens pipe args[0] as client and, for args[1] "read", reads until the
 * server goes, for "write", writes one message, which the server takes only
 * after about a second. Exits with the CPU milliseconds that the waiting
 * call cost (at most 100), or 120 and above when it did not end as it
 * should. */
TXTEST_ROLE(ipc_pipe_idle_end)
{
    IPCHandle client = open_client(args.at(0), NULL, 10000);
    if (client == 0) {
        return 120;
    }
    txtest::role_ready();
    uint64_t start = txtest::process_cpu_us();
    char buffer[16];
    unsigned int count = 0;
    /* A read ends with the server's close, as a failure. */
    bool ended = args.at(1) == "read" ? !IPCRead(client, buffer, sizeof(buffer), &count, 0)
                                      : send_text(client, "late");
    uint64_t used = (txtest::process_cpu_us() - start) / 1000;
    IPCClose(client);
    return !ended ? 121 : used > 100 ? 100 : (int)used;
}

/* A read that waits about a second for a message, and a write that waits as
 * long for its reader, cost next to no CPU: a short watch of the pipe, then
 * a sleep. */
TEST(IPCPipe, WaitingReadsAndWritesUseNoCpuAfterAShortWatch)
{
    for (const char *mode : {"read", "write"}) {
        SCOPED_TRACE(mode);
        std::string name = txtest::unique_name("pipe-idle");
        IPCHandle server = open_server(name);
        ASSERT_NE(server, 0u);
        txtest::Peer peer("ipc_pipe_idle_end", {name, mode});
        ASSERT_TRUE(peer.wait_ready());
        ASSERT_TRUE(IPCWaitForClientConnection(server));
        txtest::stay_quiet(1000);
        if (std::string(mode) == "write") {
            EXPECT_EQ(receive_text(server), "late");
        }
        IPCClose(server);
        int cpuMs = peer.wait_exit();
        EXPECT_GE(cpuMs, 0);
        EXPECT_LT(cpuMs, 50) << "ms of CPU in a call that waited about a second";
    }
}

TEST(IPCPipe, CloseOnOneThreadEndsAWaitForTheClient)
{
    txtest::Settings settings;
    std::string name = txtest::unique_name("waiting");
    IPCHandle server = open_server(name);
    ASSERT_NE(server, 0u);
    HANDLE ended = CreateEventA(NULL, TRUE, FALSE, NULL);
    std::atomic<BOOL> ok{TRUE};
    std::atomic<DWORD> error{0};
    std::thread waiter([&] {
        ok = IPCWaitForClientConnection(server);
        // Taken on the waiting thread, since the last error is kept per thread, and stored before
        // the event is set.
        error = GetLastError();
        SetEvent(ended);
    });
    EXPECT_TRUE(IPCClose(server));
    ASSERT_EQ(WaitForSingleObject(ended, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
    waiter.join();
    /* Either the wait saw the handle closed (it no longer pins) or it was
     * ended under way: never a client that is not there. */
    EXPECT_FALSE(ok.load());
    EXPECT_TRUE(error.load() == ERROR_OPERATION_ABORTED || error.load() == ERROR_INVALID_PARAMETER)
        << txtest::win_error_name(error.load());
    CloseHandle(ended);
}

/* Servers of one client each: opens the pipes args[0]-0 to args[0]-(n-1),
 * n = args[1], then in turn waits on each for its client and closes it at
 * once. Exit code 0 when every wait reported a client. */
TXTEST_ROLE(ipc_pipe_one_client_servers)
{
    int count = std::stoi(args.at(1));
    std::vector<IPCHandle> handles;
    for (int i = 0; i < count; i++) {
        IPCHandle handle = open_server(args.at(0) + "-" + std::to_string(i));
        if (handle == 0) {
            return 10;
        }
        handles.push_back(handle);
    }
    txtest::role_ready();
    int rc = 0;
    for (IPCHandle handle : handles) {
        if (!IPCWaitForClientConnection(handle)) {
            rc = 11;
        }
        IPCClose(handle);
    }
    return rc;
}

/* A server whose wait reported its client and that closed at once has
 * still joined that client: the client's open succeeds and its first read
 * gives the server's end, as on Windows, where the two complete together,
 * never "no server" after its time-out. Round after round, against a
 * server in another process. */
TEST(IPCPipe, AServerThatClosesRightAfterItsWaitLeavesItsClientThePipe)
{
    txtest::Settings settings;
    const int rounds = 100;
    std::string name = txtest::unique_name("oneclient");
    txtest::Peer server("ipc_pipe_one_client_servers", {name, std::to_string(rounds)});
    ASSERT_TRUE(server.wait_ready());
    for (int round = 0; round < rounds; round++) {
        IPCHandle client = open_client(name + "-" + std::to_string(round), NULL, client_timeout_ms);
        ASSERT_NE(client, 0u) << "round " << round << ": " << error_text(GetLastError());
        std::string first = receive_text(client);
        IPCClose(client);
        ASSERT_TRUE(first == error_text(ERROR_PIPE_NOT_CONNECTED) ||
                    first == error_text(ERROR_BROKEN_PIPE))
            << "round " << round << ": " << first;
    }
    EXPECT_EQ(server.wait_exit(), 0);
}

/* A server read racing its own close ends as a closed connection
 * (ERROR_OPERATION_ABORTED or ERROR_PIPE_NOT_CONNECTED), never as a client
 * that left (ERROR_BROKEN_PIPE): the client stays throughout. The read is
 * held at its ReadFile until the close has begun and found no I/O to end;
 * the close is held at its DisconnectNamedPipe until the read is under way.
 * Natively the read is then held inside its transfer, with the first part
 * of a long message taken and the client's write held before the next
 * part, while the disconnect shuts the connection down under it. A read
 * that wins the race has the whole message. */
TEST(IPCPipe, AServerReadRacingItsOwnCloseEndsAsClosedNotAsAClientThatLeft)
{
    const int read_tag = 1, write_tag = 2, close_tag = 3;
    /* More than one packet of the native transfer. */
    const uint32_t size = 100000;
    txtest::Settings settings;
    Joined j;
    ASSERT_TRUE(j.ok());
    std::thread hello([&] { EXPECT_TRUE(send_text(j.client, "hello")); });
    EXPECT_EQ(receive_text(j.server), "hello");
    hello.join();

    std::vector<unsigned char> message = pattern(size, 8);
    std::vector<unsigned char> got(size + 64);
    std::atomic<int> wrote{0}, read{0};
    std::atomic<DWORD> read_error{0};
    unsigned int count = 0;
    bool inside = txtest::hook_inside_pipes();
    auto next_part =
        inside ? std::make_unique<txtest::HookPause>("pipe:send", write_tag, 1) : nullptr;
    auto read_start = std::make_unique<txtest::HookPause>("ReadFile", read_tag);
    auto read_part =
        inside ? std::make_unique<txtest::HookPause>("pipe:receive", read_tag, 1) : nullptr;
    auto disconnect = std::make_unique<txtest::HookPause>("DisconnectNamedPipe", close_tag);
    auto close_waits = std::make_unique<txtest::HookPause>("WaitForSingleObject", close_tag);

    txtest::Call writer(
        [&] {
            unsigned int written = 0;
            wrote = IPCWrite(j.client, message.data(), size, &written, 0) ? 1 : -1;
        },
        write_tag);
    if (next_part) {
        EXPECT_TRUE(next_part->wait_reached()) << "the write sent no second part";
    }
    txtest::Call reader(
        [&] {
            read = IPCRead(j.server, got.data(), (unsigned)got.size(), &count, 0) ? 1 : -1;
            read_error = GetLastError();
        },
        read_tag);
    EXPECT_TRUE(read_start->wait_reached()) << "the read made no ReadFile";
    txtest::Call closer([&] { IPCClose(j.server); }, close_tag);
    EXPECT_TRUE(disconnect->wait_reached()) << "the close did not disconnect";
    read_start->release();
    if (read_part) {
        EXPECT_TRUE(read_part->wait_reached()) << "the read took no second part";
    }
    disconnect->release();
    /* The disconnect is done; the close waits for the read to leave. */
    EXPECT_TRUE(close_waits->wait_reached()) << "the close did not wait for the read";
    close_waits->release();
    if (read_part) {
        read_part->release();
    }
    EXPECT_TRUE(reader.wait(hang_ms)) << "the read did not end";
    if (next_part) {
        next_part->release();
    }
    EXPECT_TRUE(writer.wait(hang_ms)) << "the write did not end";
    EXPECT_TRUE(closer.wait(hang_ms)) << "the close did not end";
    j.server = 0;
    if (read.load() == 1) {
        EXPECT_EQ(count, size);
        EXPECT_TRUE(memcmp(got.data(), message.data(), size) == 0);
    } else {
        EXPECT_TRUE(read_error.load() == ERROR_OPERATION_ABORTED ||
                    read_error.load() == ERROR_PIPE_NOT_CONNECTED)
            << error_text(read_error.load());
    }
}

TEST(IPCPipe, SeveralServerProcessesServeManyClientsOfOneNameInParallel)
{
    txtest::Settings settings;
    const int processes = 3, per_process = 3;
    std::string name = txtest::unique_name("farm");
    std::vector<std::unique_ptr<txtest::Peer>> peers;
    for (int i = 0; i < processes; i++) {
        peers.emplace_back(
            new txtest::Peer("ipc_pipe_echo_server", {name, std::to_string(per_process)}));
    }
    for (auto &peer : peers) {
        ASSERT_TRUE(peer->wait_ready());
    }
    // One client for each server instance, 3 * 3 = 9. The counts must match: a server process
    // exits only when each of its connections has ended with a client's close.
    const int clients = processes * per_process;
    std::vector<std::string> answers(clients);
    std::vector<IPCHandle> handles(clients, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; i++) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own elements of handles and answers, so no lock is needed.
        threads.emplace_back([&, i] {
            handles[i] = open_client(name, NULL, client_timeout_ms);
            if (handles[i] == 0) {
                answers[i] = error_text(GetLastError());
                return;
            }
            for (int n = 0; n < 20; n++) {
                // The text names its client and its number, so an answer delivered to the wrong
                // connection or out of order does not match.
                std::string text = "client " + std::to_string(i) + " message " + std::to_string(n);
                send_text(handles[i], text);
                std::string back = receive_text(handles[i]);
                if (back != text) {
                    answers[i] = back;
                    return;
                }
            }
            answers[i] = "ok";
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    // All clients are closed before any exit is awaited, because one process may serve clients
    // from anywhere in this list.
    for (int i = 0; i < clients; i++) {
        EXPECT_EQ(answers[i], "ok") << "client " << i;
        IPCClose(handles[i]);
    }
    for (auto &peer : peers) {
        EXPECT_EQ(peer->wait_exit(), 0);
    }
}

TEST(IPCPipe, KilledServerProcessLeavesNothingBehind)
{
    txtest::Settings settings;
    std::string name = txtest::unique_name("victim");
    // Two instances: one is joined below, and the other is still waiting for a client when the
    // process is killed.
    txtest::Peer server("ipc_pipe_echo_server", {name, "2"});
    ASSERT_TRUE(server.wait_ready());
    IPCHandle client = open_client(name, NULL, client_timeout_ms);
    ASSERT_NE(client, 0u);
    EXPECT_TRUE(send_text(client, "are you there"));
    EXPECT_EQ(receive_text(client), "are you there");
    server.kill();
    // A killed server leaves a broken pipe, whereas an orderly IPCClose gives the client
    // ERROR_PIPE_NOT_CONNECTED.
    EXPECT_EQ(receive_text(client), error_text(ERROR_BROKEN_PIPE));
    IPCClose(client);
    /* Its other instance died with it: it is never joined. */
    EXPECT_EQ(open_client(name), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILE_NOT_FOUND);
#ifndef _WIN32
    EXPECT_TRUE(txtest::pipe_entries(name).empty());
#endif
}

TEST(IPCPipe, NamesTooLongForThePathAreRefused)
{
    txtest::Settings settings;
    /* "\\" + server + "\pipe\" + name + terminator must fit 260 bytes. */
    std::string longest = std::string(250, 'n');
    // With "." as the server the path is 2 + 1 + 6 + name + 1 bytes, so 250 characters give
    // exactly 260 and 251 are one too many.
    std::string too_long = std::string(251, 'n');
    std::string huge = std::string(5000, 'h');
    EXPECT_EQ(open_server(too_long), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(open_server(huge), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(open_client(huge), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // Here the name is short and the server part is too long, so a check of the name's length
    // alone would not be enough.
    EXPECT_EQ(IPCOpen(huge.c_str(), "x", IPC_CLIENT | IPC_PIPE, 0, 0), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    /* The longest name that fits is a pipe name the system refuses or
     * takes; either way nothing is overrun. */
    IPCHandle server = open_server(longest);
    IPCClose(server);
}
