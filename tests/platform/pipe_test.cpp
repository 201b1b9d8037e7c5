/*
 * Named pipes of the Win32 subset: names and instances, joining, message
 * mode and partial reads, peer close and disconnect, overlapped connect,
 * read and write, cancellation and close under a blocked operation. The
 * same tests run against our POSIX layer natively and against Windows
 * under Wine.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "txhook.h"
#include "txtest.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

/* The layer's live-object count, for leak checks. */
extern "C" int32_t w32posix_object_count(void);
#endif

namespace {

const DWORD server_open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH;
const DWORD server_pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
const DWORD default_timeout_ms = 1000;
const unsigned hang_ms = 10000;
/* Room for a few messages, so that one thread may write and then read. With
 * no room at all Windows completes a write only once the peer reads it. */
const DWORD test_buffer_size = 65536;

std::string
pipe_path(const std::string &name, const char *server = ".")
{
    return std::string("\\\\") + server + "\\pipe\\" + name;
}

std::string
fresh_path()
{
    return pipe_path(txtest::unique_name("txpipe"));
}

HANDLE
create_server(const std::string &path, DWORD open_mode = server_open_mode,
              DWORD buffer_size = test_buffer_size)
{
    return CreateNamedPipeA(path.c_str(), open_mode, server_pipe_mode, PIPE_UNLIMITED_INSTANCES,
                            buffer_size, buffer_size, default_timeout_ms, NULL);
}

HANDLE
open_client(const std::string &path, DWORD flags = FILE_FLAG_OVERLAPPED)
{
    HANDLE client =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    NULL, OPEN_EXISTING, flags, NULL);
    if (client != INVALID_HANDLE_VALUE) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(client, &mode, NULL, NULL);
    }
    return client;
}

/* An OVERLAPPED with its own manual-reset event. */
struct Overlapped {
    OVERLAPPED ov;
    Overlapped()
    {
        memset(&ov, 0, sizeof(ov));
        ov.hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    }
    ~Overlapped()
    {
        CloseHandle(ov.hEvent);
    }
    Overlapped(const Overlapped &) = delete;
    Overlapped &operator=(const Overlapped &) = delete;
};

/* Blocking-style helpers over overlapped handles, as the library uses them. */
BOOL
write_message(HANDLE pipe, const void *data, DWORD size, DWORD *written)
{
    Overlapped o;
    BOOL ok = WriteFile(pipe, data, size, written, &o.ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(pipe, &o.ov, written, TRUE);
    }
    return ok;
}

BOOL
write_text(HANDLE pipe, const std::string &text)
{
    DWORD written = 0;
    return write_message(pipe, text.data(), (DWORD)text.size(), &written);
}

BOOL
read_message(HANDLE pipe, void *buffer, DWORD size, DWORD *count)
{
    Overlapped o;
    BOOL ok = ReadFile(pipe, buffer, size, count, &o.ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(pipe, &o.ov, count, TRUE);
    } else if (!ok && GetLastError() == ERROR_MORE_DATA) {
        GetOverlappedResult(pipe, &o.ov, count, FALSE);
        SetLastError(ERROR_MORE_DATA);
    }
    return ok;
}

std::string
read_text(HANDLE pipe, DWORD size = 256)
{
    std::vector<char> buffer(size + 1);
    DWORD count = 0;
    if (!read_message(pipe, buffer.data(), size, &count)) {
        return "<" + txtest::win_error_name(GetLastError()) + ">";
    }
    return std::string(buffer.data(), count);
}

/* A joined pair in this process: the server instance and a client. */
struct Pair {
    std::string path = fresh_path();
    HANDLE server = create_server(path);
    HANDLE client = INVALID_HANDLE_VALUE;
    Pair()
    {
        if (server != INVALID_HANDLE_VALUE) {
            client = open_client(path);
        }
        if (client != INVALID_HANDLE_VALUE) {
            Overlapped o;
            ConnectNamedPipe(server, &o.ov);
        }
    }
    ~Pair()
    {
        close_client();
        close_server();
    }
    bool ok() const
    {
        return server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE;
    }
    void close_client()
    {
        if (client != INVALID_HANDLE_VALUE) {
            CloseHandle(client);
            client = INVALID_HANDLE_VALUE;
        }
    }
    void close_server()
    {
        if (server != INVALID_HANDLE_VALUE) {
            CloseHandle(server);
            server = INVALID_HANDLE_VALUE;
        }
    }
};

} // namespace

/* ---- Names and joining ---- */

TEST(PipeNames, ClientOfMissingNameGetsFileNotFound)
{
    EXPECT_WIN_ERR(open_client(fresh_path()) != INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
}

TEST(PipeNames, NamesAndPipeWordIgnoreCase)
{
    std::string name = txtest::unique_name("CaseName");
    HANDLE server = create_server(pipe_path(name));
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::string other = name;
    for (char &c : other) {
        c = (char)(isupper((unsigned char)c) ? tolower((unsigned char)c)
                                             : toupper((unsigned char)c));
    }
    std::string path = std::string("\\\\.\\PiPe\\") + other;
    HANDLE client = open_client(path);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
    CloseHandle(client);
    CloseHandle(server);
}

#ifndef _WIN32
/* Wine has no network redirector and reports ERROR_PATH_NOT_FOUND for every
 * server name but "."; Windows reports ERROR_BAD_NETPATH for a machine it
 * cannot reach and opens its own name as the local machine. */
TEST(PipeNames, OtherMachineFailsAsUnreachable)
{
    /* ".invalid" never resolves: no traffic can leave the machine. */
    std::string path = pipe_path(txtest::unique_name("remote"), "txipc-no-such-host.invalid");
    EXPECT_WIN_ERR(open_client(path) != INVALID_HANDLE_VALUE, ERROR_BAD_NETPATH);
}

TEST(PipeNames, ComputerNameInAnyCaseIsThisMachine)
{
    char computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof(computer);
    ASSERT_TRUE(GetComputerNameA(computer, &size));
    for (char *c = computer; *c != '\0'; c++) {
        *c = (char)tolower((unsigned char)*c);
    }
    std::string name = txtest::unique_name("byname");
    HANDLE server = create_server(pipe_path(name));
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = open_client(pipe_path(name, computer));
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
    CloseHandle(client);
    CloseHandle(server);
}
#endif

TEST(PipeNames, ClientGetsBusyWhenEveryInstanceTaken)
{
    std::string path = fresh_path();
    HANDLE first = create_server(path);
    HANDLE second = create_server(path);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    HANDLE a = open_client(path);
    HANDLE b = open_client(path);
    EXPECT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_WIN_ERR(open_client(path) != INVALID_HANDLE_VALUE, ERROR_PIPE_BUSY);
    /* Each client has an instance of its own. */
    EXPECT_TRUE(write_text(a, "to-a-server"));
    EXPECT_TRUE(write_text(b, "to-b-server"));
    std::string got_first = read_text(first), got_second = read_text(second);
    EXPECT_NE(got_first, got_second);
    EXPECT_TRUE((got_first == "to-a-server" && got_second == "to-b-server") ||
                (got_first == "to-b-server" && got_second == "to-a-server"))
        << got_first << " / " << got_second;
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(first);
    CloseHandle(second);
}

TEST(PipeNames, InstanceIsGoneWithItsHandle)
{
    std::string path = fresh_path();
    HANDLE server = create_server(path);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    CloseHandle(server);
    EXPECT_WIN_ERR(open_client(path) != INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
}

TEST(PipeNames, ManyClientsRacingForInstancesEachGetOneOfTheirOwn)
{
    const int instances = 8, clients = 16;
    std::string path = fresh_path();
    std::vector<HANDLE> servers;
    for (int i = 0; i < instances; i++) {
        servers.push_back(create_server(path));
        ASSERT_NE(servers.back(), INVALID_HANDLE_VALUE);
    }
    std::vector<HANDLE> joined(clients, INVALID_HANDLE_VALUE);
    std::vector<DWORD> errors(clients, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; i++) {
        threads.emplace_back([&, i] {
            joined[i] = open_client(path);
            errors[i] = GetLastError();
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    int got = 0;
    for (int i = 0; i < clients; i++) {
        if (joined[i] != INVALID_HANDLE_VALUE) {
            got++;
            std::string text = "client-" + std::to_string(i);
            EXPECT_TRUE(write_text(joined[i], text));
        } else {
            EXPECT_WIN_CODE(errors[i], ERROR_PIPE_BUSY);
        }
    }
    EXPECT_EQ(got, instances);
    /* Every instance holds exactly one client's message. */
    std::vector<std::string> seen;
    for (HANDLE server : servers) {
        seen.push_back(read_text(server));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    for (HANDLE h : joined) {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    for (HANDLE h : servers) {
        CloseHandle(h);
    }
}

/* Clients join the free instances in the order they began to listen; an
 * instance that listens again after a disconnect comes last. */
TEST(PipeNames, ClientsJoinTheInstanceThatHasListenedLongest)
{
    std::string path = fresh_path();
    HANDLE servers[3];
    for (HANDLE &server : servers) {
        server = create_server(path);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
    }
    auto joined_instance = [&](HANDLE client, const char *text) {
        EXPECT_TRUE(write_text(client, text));
        for (int i = 0; i < 3; i++) {
            char buffer[16];
            DWORD count = 0;
            Overlapped o;
            if (ReadFile(servers[i], buffer, sizeof(buffer), &count, &o.ov)) {
                return i;
            }
            CancelIoEx(servers[i], &o.ov);
            GetOverlappedResult(servers[i], &o.ov, &count, TRUE);
        }
        return -1;
    };
    HANDLE first = open_client(path);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(joined_instance(first, "first"), 0);
    EXPECT_WIN_OK(DisconnectNamedPipe(servers[0]));
    Overlapped again;
    EXPECT_WIN_ERR(ConnectNamedPipe(servers[0], &again.ov), ERROR_IO_PENDING);
    HANDLE second = open_client(path);
    HANDLE third = open_client(path);
    HANDLE fourth = open_client(path);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_NE(third, INVALID_HANDLE_VALUE);
    ASSERT_NE(fourth, INVALID_HANDLE_VALUE);
    EXPECT_EQ(joined_instance(second, "second"), 1);
    EXPECT_EQ(joined_instance(third, "third"), 2);
    EXPECT_EQ(joined_instance(fourth, "fourth"), 0);
    for (HANDLE h : {first, second, third, fourth, servers[0], servers[1], servers[2]}) {
        CloseHandle(h);
    }
}

/* ---- Connecting ---- */

TEST(PipeConnect, ClientBeforeConnectMakesItReportPipeConnected)
{
    std::string path = fresh_path();
    HANDLE server = create_server(path);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = open_client(path);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    Overlapped o;
    EXPECT_WIN_ERR(ConnectNamedPipe(server, &o.ov), ERROR_PIPE_CONNECTED);
    EXPECT_TRUE(write_text(client, "first"));
    EXPECT_EQ(read_text(server), "first");
    CloseHandle(client);
    CloseHandle(server);
}

TEST(PipeConnect, OverlappedConnectPendsUntilAClientArrives)
{
    std::string path = fresh_path();
    HANDLE server = create_server(path);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    Overlapped o;
    EXPECT_WIN_ERR(ConnectNamedPipe(server, &o.ov), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, 0), WAIT_TIMEOUT);
    HANDLE client = INVALID_HANDLE_VALUE;
    std::thread joiner([&] { client = open_client(path); });
    EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
    joiner.join();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    DWORD count = 1234;
    EXPECT_WIN_OK(GetOverlappedResult(server, &o.ov, &count, FALSE));
    EXPECT_TRUE(write_text(server, "welcome"));
    EXPECT_EQ(read_text(client), "welcome");
    CloseHandle(client);
    CloseHandle(server);
}

TEST(PipeConnect, BlockingConnectReturnsWhenAClientArrives)
{
    std::string path = fresh_path();
    HANDLE server = create_server(path, PIPE_ACCESS_DUPLEX);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::atomic<bool> connected{false};
    /* The client may come before the call: then it reports ERROR_PIPE_CONNECTED. */
    std::thread waiter([&] {
        connected =
            ConnectNamedPipe(server, NULL) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
    });
    HANDLE client = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(txtest::wait_until(
        [&] {
            client = open_client(path);
            return client != INVALID_HANDLE_VALUE;
        },
        hang_ms));
    waiter.join();
    EXPECT_TRUE(connected.load());
    CloseHandle(client);
    CloseHandle(server);
}

TEST(PipeConnect, ServerReadBeforeAnyClientReportsListening)
{
    std::string path = fresh_path();
    HANDLE server = create_server(path);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    char buffer[16];
    DWORD count = 0;
    Overlapped o;
    EXPECT_WIN_ERR(ReadFile(server, buffer, sizeof(buffer), &count, &o.ov), ERROR_PIPE_LISTENING);
    CloseHandle(server);
}

/* A client's open and the server's connect complete together, as on
 * Windows: a connect that has reported its client never leaves that client
 * without its pipe, whether the server closes at once (a server of one
 * client) or stays. Natively the client is held between its connect to the
 * instance and its handshake, where a connect that counted the client too
 * soon completes: a server that then closes made the client's open fail.
 * Under Windows the open cannot be held, and the same checks apply to it
 * once done. */
TEST(PipeConnect, AConnectReportsOnlyAClientWhoseOpenSucceeds)
{
    const int tag = 1;
    for (bool server_leaves : {true, false}) {
        SCOPED_TRACE(server_leaves ? "the server closes at once" : "the server stays");
        std::string path = fresh_path();
        HANDLE server = create_server(path, server_open_mode, 0);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        Overlapped o;
        EXPECT_WIN_ERR(ConnectNamedPipe(server, &o.ov), ERROR_IO_PENDING);
        std::atomic<HANDLE> client{INVALID_HANDLE_VALUE};
        std::atomic<DWORD> open_error{0};
        auto join = txtest::hook_inside_pipes()
                        ? std::make_unique<txtest::HookPause>("pipe:join", tag)
                        : nullptr;
        auto opener = std::make_unique<txtest::Call>(
            [&] {
                HANDLE handle = open_client(path);
                open_error = GetLastError();
                client = handle;
            },
            tag);
        bool held = join ? join->wait_reached() : opener->wait(hang_ms);
        EXPECT_TRUE(held) << "the client's open neither joined nor ended";
        /* Not waiting: whether the connect has seen its client by now. */
        bool reported = WaitForSingleObject(o.ov.hEvent, 0) == WAIT_OBJECT_0;
        if (server_leaves) {
            /* As the library closes a server: disconnect, then close. */
            DisconnectNamedPipe(server);
            CloseHandle(server);
            server = INVALID_HANDLE_VALUE;
        }
        join.reset();
        EXPECT_TRUE(opener->wait(hang_ms)) << "the client's open did not end";
        opener.reset();
        if (server_leaves) {
            /* The two ends agree: the client has its pipe exactly when the
             * connect reported it, else the server was gone before it
             * came. */
            EXPECT_EQ(client.load() != INVALID_HANDLE_VALUE, reported)
                << "open: " << txtest::win_error_name(open_error.load());
            if (client.load() == INVALID_HANDLE_VALUE) {
                EXPECT_WIN_CODE(open_error.load(), ERROR_FILE_NOT_FOUND);
            } else {
                /* The server's end, not "no server". */
                std::string first = read_text(client.load());
                EXPECT_TRUE(first == "<" + txtest::win_error_name(ERROR_PIPE_NOT_CONNECTED) + ">" ||
                            first == "<" + txtest::win_error_name(ERROR_BROKEN_PIPE) + ">")
                    << first;
            }
        } else {
            ASSERT_NE(client.load(), INVALID_HANDLE_VALUE)
                << txtest::win_error_name(open_error.load());
            EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
            DWORD count = 1234;
            EXPECT_WIN_OK(GetOverlappedResult(server, &o.ov, &count, FALSE));
            std::thread writer([&] { EXPECT_TRUE(write_text(client.load(), "joined")); });
            EXPECT_EQ(read_text(server), "joined");
            writer.join();
            CloseHandle(server);
        }
        if (client.load() != INVALID_HANDLE_VALUE) {
            CloseHandle(client.load());
        }
    }
}

/* ---- Messages ---- */

TEST(PipeMessages, EachWriteIsOneMessageEmptyOnesIncluded)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    const std::vector<std::string> messages = {"one", "", "three three", "", "x"};
    for (const auto &m : messages) {
        EXPECT_TRUE(write_text(p.client, m));
    }
    for (const auto &m : messages) {
        EXPECT_EQ(read_text(p.server), m);
    }
    /* And the other way. */
    for (const auto &m : messages) {
        EXPECT_TRUE(write_text(p.server, m));
    }
    for (const auto &m : messages) {
        EXPECT_EQ(read_text(p.client), m);
    }
}

TEST(PipeMessages, ShortBufferGetsFirstPartWithMoreDataThenTheRest)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(write_text(p.client, "0123456789"));
    EXPECT_TRUE(write_text(p.client, "next"));
    char buffer[16];
    DWORD count = 99;
    EXPECT_WIN_ERR(read_message(p.server, buffer, 4, &count), ERROR_MORE_DATA);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_WIN_ERR(read_message(p.server, buffer, 3, &count), ERROR_MORE_DATA);
    EXPECT_EQ(std::string(buffer, count), "456");
    EXPECT_EQ(read_text(p.server), "789");
    EXPECT_EQ(read_text(p.server), "next");
}

TEST(PipeMessages, ZeroSizedReadOfAMessageLeavesItWhole)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(write_text(p.client, "kept"));
    char buffer[8];
    DWORD count = 99;
    EXPECT_WIN_ERR(read_message(p.server, buffer, 0, &count), ERROR_MORE_DATA);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(read_text(p.server), "kept");
}

TEST(PipeMessages, OverlappedReadEndingAtOnceWithMoreDataLeavesTheCountAtZero)
{
    /* Windows leaves the caller's count at 0 here; the count is in the
     * OVERLAPPED, where GetOverlappedResult finds it. */
    Pair p;
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(write_text(p.client, "abcdefgh"));
    EXPECT_TRUE(write_text(p.client, "whole"));
    char buffer[16];
    DWORD count = 0xdeadbeef;
    Overlapped o;
    EXPECT_WIN_ERR(ReadFile(p.server, buffer, 3, &count, &o.ov), ERROR_MORE_DATA);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_WIN_ERR(GetOverlappedResult(p.server, &o.ov, &count, FALSE), ERROR_MORE_DATA);
    EXPECT_EQ(count, 3u);
    /* A read that ends at once with the whole message sets the count. */
    count = 0xdeadbeef;
    EXPECT_WIN_OK(ReadFile(p.server, buffer, sizeof(buffer), &count, &o.ov));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(buffer, count), "defgh");
    count = 0xdeadbeef;
    EXPECT_WIN_OK(ReadFile(p.server, buffer, sizeof(buffer), &count, &o.ov));
    EXPECT_EQ(std::string(buffer, count), "whole");
}

TEST(PipeMessages, PendingReadCompletesInGetOverlappedResult)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    char buffer[32];
    DWORD count = 0xdeadbeef;
    Overlapped o;
    EXPECT_WIN_ERR(ReadFile(p.server, buffer, sizeof(buffer), &count, &o.ov), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, 0), WAIT_TIMEOUT);
    DWORD not_yet = 0;
    EXPECT_WIN_ERR(GetOverlappedResult(p.server, &o.ov, &not_yet, FALSE), ERROR_IO_INCOMPLETE);
    std::thread writer([&] { write_text(p.client, "late"); });
    EXPECT_WIN_OK(GetOverlappedResult(p.server, &o.ov, &count, TRUE));
    writer.join();
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, count), "late");
}

TEST(PipeMessages, PendingReadCompletesByWaitingOnItsEvent)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    char buffer[32];
    DWORD count = 0;
    Overlapped o;
    EXPECT_WIN_ERR(ReadFile(p.client, buffer, sizeof(buffer), &count, &o.ov), ERROR_IO_PENDING);
    std::thread writer([&] { write_text(p.server, "event"); });
    EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
    writer.join();
    EXPECT_WIN_OK(GetOverlappedResult(p.client, &o.ov, &count, FALSE));
    EXPECT_EQ(std::string(buffer, count), "event");
}

TEST(PipeMessages, PendingReadIntoShortBufferEndsWithMoreData)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    char buffer[32];
    DWORD count = 0;
    Overlapped o;
    EXPECT_WIN_ERR(ReadFile(p.server, buffer, 4, &count, &o.ov), ERROR_IO_PENDING);
    std::thread writer([&] { write_text(p.client, "longer message"); });
    EXPECT_WIN_ERR(GetOverlappedResult(p.server, &o.ov, &count, TRUE), ERROR_MORE_DATA);
    writer.join();
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "long");
    EXPECT_EQ(read_text(p.server), "er message");
}

TEST(PipeMessages, MegabyteMessageArrivesIntact)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    const DWORD size = 1u << 20;
    std::vector<unsigned char> out(size), in(size + 16);
    for (DWORD i = 0; i < size; i++) {
        out[i] = (unsigned char)(i * 131u + (i >> 11));
    }
    DWORD written = 0, count = 0;
    BOOL write_ok = FALSE;
    std::thread writer([&] { write_ok = write_message(p.client, out.data(), size, &written); });
    EXPECT_WIN_OK(read_message(p.server, in.data(), (DWORD)in.size(), &count));
    writer.join();
    EXPECT_TRUE(write_ok);
    EXPECT_EQ(written, size);
    ASSERT_EQ(count, size);
    EXPECT_EQ(memcmp(out.data(), in.data(), size), 0);
}

TEST(PipeMessages, WriteWaitsWhileThePeerIsNotReadingThenGoesOn)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    const DWORD size = 64 * 1024;
    const int most = 256; /* 16 MiB: far beyond any pipe buffer */
    std::vector<char> data(size, 'w');
    std::vector<Overlapped> blocks(most);
    int sent = 0;
    bool pending = false;
    for (; sent < most && !pending; sent++) {
        DWORD written = 0;
        if (!WriteFile(p.client, data.data(), size, &written, &blocks[sent].ov)) {
            EXPECT_WIN_CODE(GetLastError(), ERROR_IO_PENDING);
            pending = true;
        }
    }
    ASSERT_TRUE(pending) << "no write waited";
    EXPECT_EQ(WaitForSingleObject(blocks[sent - 1].ov.hEvent, 0), WAIT_TIMEOUT);
    std::vector<char> buffer(size);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        for (int i = 0; i < sent; i++) {
            DWORD count = 0;
            if (!read_message(p.server, buffer.data(), size, &count) || count != size) {
                break;
            }
        }
        stop = true;
    });
    DWORD written = 0;
    EXPECT_WIN_OK(GetOverlappedResult(p.client, &blocks[sent - 1].ov, &written, TRUE));
    EXPECT_EQ(written, size);
    reader.join();
    EXPECT_TRUE(stop.load());
}

/* ---- Peer close and disconnect ---- */

TEST(PipeClose, AfterClientClosesServerReadsWhatIsBufferedThenBrokenPipe)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(write_text(p.client, "last words"));
    EXPECT_TRUE(write_text(p.client, ""));
    p.close_client();
    EXPECT_EQ(read_text(p.server), "last words");
    EXPECT_EQ(read_text(p.server), "");
    EXPECT_EQ(read_text(p.server), "<" + txtest::win_error_name(ERROR_BROKEN_PIPE) + ">");
    DWORD written = 0;
    EXPECT_WIN_ERR(write_message(p.server, "x", 1, &written), ERROR_NO_DATA);
}

TEST(PipeClose, AfterServerClosesClientReadsWhatIsBufferedThenBrokenPipe)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(write_text(p.server, "bye"));
    p.close_server();
    EXPECT_EQ(read_text(p.client), "bye");
    EXPECT_EQ(read_text(p.client), "<" + txtest::win_error_name(ERROR_BROKEN_PIPE) + ">");
    DWORD written = 0;
    EXPECT_WIN_ERR(write_message(p.client, "x", 1, &written), ERROR_NO_DATA);
}

TEST(PipeClose, PendingReadOfAnUnbufferedPipeEndsWhenThePeerCloses)
{
    std::string path = fresh_path();
    HANDLE server = create_server(path, server_open_mode, 0);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = open_client(path);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    char buffer[16];
    DWORD count = 0;
    Overlapped o;
    EXPECT_WIN_ERR(ReadFile(server, buffer, sizeof(buffer), &count, &o.ov), ERROR_IO_PENDING);
    CloseHandle(client);
    EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
    EXPECT_WIN_ERR(GetOverlappedResult(server, &o.ov, &count, FALSE), ERROR_BROKEN_PIPE);
    Overlapped again;
    EXPECT_WIN_ERR(ReadFile(server, buffer, sizeof(buffer), &count, &again.ov), ERROR_BROKEN_PIPE);
    CloseHandle(server);
}

TEST(PipeClose, AfterDisconnectClientOperationsReportNotConnected)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(write_text(p.server, "dropped"));
    EXPECT_WIN_OK(DisconnectNamedPipe(p.server));
    char buffer[16];
    DWORD count = 0;
    EXPECT_WIN_ERR(read_message(p.client, buffer, sizeof(buffer), &count),
                   ERROR_PIPE_NOT_CONNECTED);
    EXPECT_WIN_ERR(write_message(p.client, "x", 1, &count), ERROR_PIPE_NOT_CONNECTED);
    /* The instance is not free for a new client until it listens again. */
    EXPECT_WIN_ERR(open_client(p.path) != INVALID_HANDLE_VALUE, ERROR_PIPE_BUSY);
    Overlapped o;
    EXPECT_WIN_ERR(ConnectNamedPipe(p.server, &o.ov), ERROR_IO_PENDING);
    HANDLE again = open_client(p.path);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
    EXPECT_TRUE(write_text(again, "second client"));
    EXPECT_EQ(read_text(p.server), "second client");
    CloseHandle(again);
}

TEST(PipeClose, ConnectAfterTheClientLeftReportsNoData)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    p.close_client();
    Overlapped o;
    EXPECT_WIN_ERR(ConnectNamedPipe(p.server, &o.ov), ERROR_NO_DATA);
}

/* ---- Cancellation and close under a blocked operation ---- */

TEST(PipeCancel, CancelIoExEndsAPendingReadWithOperationAborted)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    char buffer[16];
    DWORD count = 0;
    Overlapped o;
    EXPECT_WIN_ERR(ReadFile(p.server, buffer, sizeof(buffer), &count, &o.ov), ERROR_IO_PENDING);
    EXPECT_WIN_OK(CancelIoEx(p.server, &o.ov));
    EXPECT_WIN_ERR(GetOverlappedResult(p.server, &o.ov, &count, TRUE), ERROR_OPERATION_ABORTED);
    EXPECT_WIN_ERR(CancelIoEx(p.server, &o.ov), ERROR_NOT_FOUND);
    /* The pipe works on. */
    EXPECT_TRUE(write_text(p.client, "still here"));
    EXPECT_EQ(read_text(p.server), "still here");
}

TEST(PipeCancel, CancelIoExFromAnotherThreadEndsAWaitInGetOverlappedResult)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    char buffer[16];
    DWORD count = 0;
    Overlapped o;
    std::atomic<DWORD> error{0};
    HANDLE started = CreateEventA(NULL, TRUE, FALSE, NULL);
    EXPECT_WIN_ERR(ReadFile(p.client, buffer, sizeof(buffer), &count, &o.ov), ERROR_IO_PENDING);
    std::thread waiter([&] {
        SetEvent(started);
        if (!GetOverlappedResult(p.client, &o.ov, &count, TRUE)) {
            error = GetLastError();
        }
    });
    EXPECT_EQ(WaitForSingleObject(started, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
    EXPECT_WIN_OK(CancelIoEx(p.client, NULL));
    waiter.join();
    EXPECT_WIN_CODE(error.load(), ERROR_OPERATION_ABORTED);
    CloseHandle(started);
}

TEST(PipeCancel, CloseWhileAnotherThreadWaitsOnAPendingReadEndsIt)
{
    for (int round = 0; round < 20; round++) {
        Pair p;
        ASSERT_TRUE(p.ok());
        char buffer[16];
        DWORD count = 0;
        Overlapped o;
        std::atomic<bool> ended{false};
        HANDLE done = CreateEventA(NULL, TRUE, FALSE, NULL);
        EXPECT_WIN_ERR(ReadFile(p.server, buffer, sizeof(buffer), &count, &o.ov), ERROR_IO_PENDING);
        HANDLE pipe = p.server;
        std::thread waiter([&] {
            GetOverlappedResult(pipe, &o.ov, &count, TRUE);
            ended = true;
            SetEvent(done);
        });
        EXPECT_WIN_OK(CancelIoEx(pipe, NULL));
        p.close_server();
        EXPECT_EQ(WaitForSingleObject(done, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
        if (!ended.load()) {
            waiter.detach();
            FAIL() << "the read did not end";
        }
        waiter.join();
        CloseHandle(done);
    }
}

/* A write that CancelIoEx ended has ended with ERROR_OPERATION_ABORTED,
 * whatever comes after the cancel (here a disconnect, as the library's
 * close does it), and never as a reader that left. The write waits for
 * its reader (no buffer); natively it is held inside its transfer, before
 * its packet, while the cancel and the disconnect come. */
TEST(PipeCancel, TheFirstRequestToEndAWriteDecidesItsCode)
{
    const int tag = 1;
    std::string path = fresh_path();
    HANDLE server = create_server(path, server_open_mode, 0);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = open_client(path);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    Overlapped connect;
    ConnectNamedPipe(server, &connect.ov);
    Overlapped o;
    std::atomic<bool> pending{false};
    std::atomic<DWORD> error{0};
    auto send = txtest::hook_inside_pipes() ? std::make_unique<txtest::HookPause>("pipe:send", tag)
                                            : nullptr;
    auto writer = std::make_unique<txtest::Call>(
        [&] {
            DWORD written = 0;
            BOOL ok = WriteFile(server, "unread", 6, &written, &o.ov);
            if (!ok && GetLastError() == ERROR_IO_PENDING) {
                pending = true;
                ok = GetOverlappedResult(server, &o.ov, &written, TRUE);
            }
            error = ok ? ERROR_SUCCESS : GetLastError();
        },
        tag);
    bool under_way =
        send ? send->wait_reached() : txtest::wait_until([&] { return pending.load(); }, hang_ms);
    EXPECT_TRUE(under_way) << "the write neither sent nor went pending";
    EXPECT_WIN_OK(CancelIoEx(server, &o.ov));
    EXPECT_WIN_OK(DisconnectNamedPipe(server));
    send.reset();
    EXPECT_TRUE(writer->wait(hang_ms)) << "the write did not end";
    writer.reset();
    EXPECT_WIN_CODE(error.load(), ERROR_OPERATION_ABORTED);
    CloseHandle(client);
    CloseHandle(server);
}

TEST(PipeCancel, CloseEndsAPendingReadOfItsHandle)
{
    Pair p;
    ASSERT_TRUE(p.ok());
    char buffer[16];
    DWORD count = 0;
    Overlapped o;
    EXPECT_WIN_ERR(ReadFile(p.client, buffer, sizeof(buffer), &count, &o.ov), ERROR_IO_PENDING);
    HANDLE pipe = p.client;
    p.close_client();
    EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
    EXPECT_WIN_ERR(GetOverlappedResult(pipe, &o.ov, &count, TRUE), ERROR_BROKEN_PIPE);
}

TEST(PipeConnect, ServerWriteBeforeAnyClientReportsListening)
{
    std::string path = fresh_path();
    HANDLE server = create_server(path);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    Overlapped o;
    EXPECT_WIN_ERR(WriteFile(server, "x", 1, &count, &o.ov), ERROR_PIPE_LISTENING);
    CloseHandle(server);
}

/* ---- Buffer quotas: when a write completes ---- */

/* A joined pair whose server was created with the given buffer sizes. */
struct QuotaPair {
    std::string path = fresh_path();
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;
    QuotaPair(DWORD out_size, DWORD in_size)
    {
        server =
            CreateNamedPipeA(path.c_str(), server_open_mode, server_pipe_mode,
                             PIPE_UNLIMITED_INSTANCES, out_size, in_size, default_timeout_ms, NULL);
        if (server != INVALID_HANDLE_VALUE) {
            client = open_client(path);
        }
        if (client != INVALID_HANDLE_VALUE) {
            Overlapped o;
            ConnectNamedPipe(server, &o.ov);
        }
    }
    ~QuotaPair()
    {
        for (HANDLE h : {client, server}) {
            if (h != INVALID_HANDLE_VALUE) {
                CancelIoEx(h, NULL);
                CloseHandle(h);
            }
        }
    }
    bool ok() const
    {
        return server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE;
    }
};

/* Starts an overlapped write: true when it completed at once. */
bool
write_completes_at_once(HANDLE pipe, const std::vector<char> &data, Overlapped &o)
{
    DWORD written = 0;
    if (WriteFile(pipe, data.data(), (DWORD)data.size(), &written, &o.ov)) {
        return true;
    }
    EXPECT_WIN_CODE(GetLastError(), ERROR_IO_PENDING);
    return false;
}

/* Unread bytes of one direction may fill the reader's quota (the server's
 * input size for what the client writes, its output size for what it
 * writes itself); a write that does not fit waits for the reader. */
TEST(PipeQuota, AWriteCompletesAtOnceOnlyWhenTheUnreadBytesFitTheQuota)
{
    struct Case {
        DWORD out_size, in_size;
        bool from_client;
        std::vector<DWORD> sizes; /* written in turn, nothing read */
        int first_pending;        /* index of the first write that waits; -1: none */
    } cases[] = {
        {0, 0, true, {10}, 0},
        {0, 0, false, {10}, 0},
        {0, 0, true, {0}, -1},
        {0, 0, true, {10, 0}, 0},
        {0, 4096, true, {4096}, -1},
        {0, 4096, false, {4096}, 0},
        {4096, 0, false, {4096}, -1},
        {4096, 0, true, {1}, 0},
        {4096, 4096, true, {4097}, 0},
        {4096, 4096, true, {1000, 1000, 1000, 1000, 1000}, 4},
        {65536, 65536, false, {1000, 1000, 60000, 4000}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("out " + std::to_string(c.out_size) + " in " + std::to_string(c.in_size) +
                     (c.from_client ? " client" : " server") + " writes " +
                     std::to_string(c.sizes.size()));
        QuotaPair p(c.out_size, c.in_size);
        ASSERT_TRUE(p.ok());
        HANDLE writer = c.from_client ? p.client : p.server;
        HANDLE reader = c.from_client ? p.server : p.client;
        std::vector<std::unique_ptr<Overlapped>> blocks;
        int pending = -1;
        for (size_t i = 0; i < c.sizes.size() && pending < 0; i++) {
            std::vector<char> data(c.sizes[i], (char)('a' + i));
            blocks.emplace_back(new Overlapped);
            if (!write_completes_at_once(writer, data, *blocks.back())) {
                pending = (int)i;
            }
        }
        EXPECT_EQ(pending, c.first_pending);
        if (pending < 0) {
            continue;
        }
        /* The reader takes everything; the waiting write then completes
         * with its whole count. */
        EXPECT_EQ(WaitForSingleObject(blocks.back()->ov.hEvent, 0), WAIT_TIMEOUT);
        std::vector<char> buffer(70000);
        for (int i = 0; i <= pending; i++) {
            DWORD count = 0;
            EXPECT_WIN_OK(read_message(reader, buffer.data(), (DWORD)buffer.size(), &count));
            EXPECT_EQ(count, c.sizes[i]);
        }
        DWORD written = 0;
        EXPECT_WIN_OK(GetOverlappedResult(writer, &blocks.back()->ov, &written, TRUE));
        EXPECT_EQ(written, c.sizes[pending]);
    }
}

TEST(PipeQuota, WithNoQuotaAWriteWaitsUntilTheReaderTookTheWholeMessage)
{
    QuotaPair p(0, 0);
    ASSERT_TRUE(p.ok());
    Overlapped w;
    std::vector<char> data = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_FALSE(write_completes_at_once(p.client, data, w));
    char buffer[16];
    DWORD count = 0;
    EXPECT_WIN_ERR(read_message(p.server, buffer, 4, &count), ERROR_MORE_DATA);
    /* The first part is not the message. */
    EXPECT_EQ(WaitForSingleObject(w.ov.hEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(read_text(p.server), "456789");
    DWORD written = 0;
    EXPECT_EQ(WaitForSingleObject(w.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
    EXPECT_WIN_OK(GetOverlappedResult(p.client, &w.ov, &written, FALSE));
    EXPECT_EQ(written, 10u);
}

TEST(PipeQuota, WithNoQuotaAWriteIntoAPostedReadCompletesAtOnce)
{
    QuotaPair p(0, 0);
    ASSERT_TRUE(p.ok());
    char buffer[16];
    DWORD count = 0;
    Overlapped r;
    EXPECT_WIN_ERR(ReadFile(p.client, buffer, sizeof(buffer), &count, &r.ov), ERROR_IO_PENDING);
    /* Natively the read is carried on by whoever waits for it: here a
     * thread, so that the write has a reader that takes it. */
    std::thread reader([&] { GetOverlappedResult(p.client, &r.ov, &count, TRUE); });
    EXPECT_TRUE(write_text(p.server, "posted"));
    reader.join();
    EXPECT_EQ(std::string(buffer, count), "posted");
}

/* How a write that waits for its reader ends, and what is left of it. */
TEST(PipeQuota, AWaitingWriteEndsWithTheFateOfItsPipe)
{
    enum Fate { cancel_it, close_writer, close_reader, disconnect };
    struct Case {
        Fate fate;
        bool server_writes;
        DWORD code;
    } cases[] = {
        {cancel_it, false, ERROR_OPERATION_ABORTED},  {close_writer, false, ERROR_BROKEN_PIPE},
        {close_reader, false, ERROR_BROKEN_PIPE},     {close_reader, true, ERROR_BROKEN_PIPE},
        {disconnect, true, ERROR_PIPE_NOT_CONNECTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("fate " + std::to_string((int)c.fate));
        QuotaPair p(0, 0);
        ASSERT_TRUE(p.ok());
        HANDLE &writer = c.server_writes ? p.server : p.client;
        HANDLE &reader = c.server_writes ? p.client : p.server;
        Overlapped w;
        std::vector<char> data(100, 'p');
        ASSERT_FALSE(write_completes_at_once(writer, data, w));
        HANDLE pipe = writer;
        switch (c.fate) {
        case cancel_it:
            EXPECT_WIN_OK(CancelIoEx(writer, &w.ov));
            break;
        case close_writer:
            CloseHandle(writer);
            writer = INVALID_HANDLE_VALUE;
            break;
        case close_reader:
            CloseHandle(reader);
            reader = INVALID_HANDLE_VALUE;
            break;
        case disconnect:
            EXPECT_WIN_OK(DisconnectNamedPipe(p.server));
            break;
        }
        EXPECT_EQ(WaitForSingleObject(w.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
        DWORD written = 1234;
        EXPECT_WIN_ERR(GetOverlappedResult(pipe, &w.ov, &written, FALSE), c.code);
        if (c.fate == close_writer) {
            /* The message went with its write: the reader finds the end. */
            EXPECT_EQ(read_text(reader), "<" + txtest::win_error_name(ERROR_BROKEN_PIPE) + ">");
        }
        if (c.fate == cancel_it) {
            /* The pipe works on. */
            Overlapped r;
            char buffer[128];
            DWORD count = 0;
            /* The cancelled message is out of the pipe. */
            EXPECT_WIN_ERR(ReadFile(reader, buffer, sizeof(buffer), &count, &r.ov),
                           ERROR_IO_PENDING);
            CancelIoEx(reader, &r.ov);
            GetOverlappedResult(reader, &r.ov, &count, TRUE);
            std::thread later([&] { write_text(writer, "after"); });
            EXPECT_EQ(read_text(reader), "after");
            later.join();
        }
    }
}

/* A client's write that the server read has completed, even when the
 * server disconnects before the writer looks again, and whether the client
 * waits on the write's event or asks GetOverlappedResult to wait. */
TEST(PipeQuota, AWriteReadBeforeADisconnectHasCompleted)
{
    for (bool wait_on_event : {true, false}) {
        SCOPED_TRACE(wait_on_event ? "event" : "GetOverlappedResult");
        QuotaPair p(0, 0);
        ASSERT_TRUE(p.ok());
        Overlapped w;
        std::vector<char> data(100, 'd');
        ASSERT_FALSE(write_completes_at_once(p.client, data, w));
        EXPECT_EQ(read_text(p.server), std::string(100, 'd'));
        EXPECT_WIN_OK(DisconnectNamedPipe(p.server));
        DWORD written = 0;
        if (wait_on_event) {
            EXPECT_EQ(WaitForSingleObject(w.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
            EXPECT_WIN_OK(GetOverlappedResult(p.client, &w.ov, &written, FALSE));
        } else {
            EXPECT_WIN_OK(GetOverlappedResult(p.client, &w.ov, &written, TRUE));
        }
        EXPECT_EQ(written, 100u);
    }
}

/* A write that the disconnect ended leaves nothing behind for the next
 * client: its messages arrive whole and in order. */
TEST(PipeQuota, TheNextClientGetsEveryMessageAfterADisconnectEndedAWrite)
{
    QuotaPair p(0, 0);
    ASSERT_TRUE(p.ok());
    Overlapped w;
    std::vector<char> data(50, 'd');
    ASSERT_FALSE(write_completes_at_once(p.server, data, w));
    EXPECT_WIN_OK(DisconnectNamedPipe(p.server));
    DWORD written = 0;
    EXPECT_WIN_ERR(GetOverlappedResult(p.server, &w.ov, &written, TRUE), ERROR_PIPE_NOT_CONNECTED);
    Overlapped connect;
    EXPECT_WIN_ERR(ConnectNamedPipe(p.server, &connect.ov), ERROR_IO_PENDING);
    HANDLE next = open_client(p.path);
    ASSERT_NE(next, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(connect.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
    for (const char *text : {"first", "second"}) {
        Overlapped next_write;
        std::vector<char> message(text, text + strlen(text));
        bool at_once = write_completes_at_once(p.server, message, next_write);
        char buffer[16];
        DWORD count = 0;
        Overlapped r;
        if (!ReadFile(next, buffer, sizeof(buffer), &count, &r.ov)) {
            EXPECT_WIN_CODE(GetLastError(), ERROR_IO_PENDING);
            if (WaitForSingleObject(r.ov.hEvent, txtest::scaled_ms(hang_ms)) != WAIT_OBJECT_0) {
                CancelIoEx(next, &r.ov);
            }
            EXPECT_WIN_OK(GetOverlappedResult(next, &r.ov, &count, TRUE));
        }
        EXPECT_EQ(std::string(buffer, count), text);
        if (!at_once) {
            EXPECT_WIN_OK(GetOverlappedResult(p.server, &next_write.ov, &written, TRUE));
        }
    }
    CloseHandle(next);
}

TEST(PipeQuota, CancellingAWriteAfterAPartialReadDropsTheRest)
{
    QuotaPair p(0, 0);
    ASSERT_TRUE(p.ok());
    Overlapped w;
    std::vector<char> data = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    ASSERT_FALSE(write_completes_at_once(p.client, data, w));
    char buffer[16];
    DWORD count = 0;
    EXPECT_WIN_ERR(read_message(p.server, buffer, 3, &count), ERROR_MORE_DATA);
    EXPECT_WIN_OK(CancelIoEx(p.client, &w.ov));
    DWORD written = 0;
    EXPECT_WIN_ERR(GetOverlappedResult(p.client, &w.ov, &written, TRUE), ERROR_OPERATION_ABORTED);
    /* The rest is gone; the next message is whole. */
    std::thread later([&] { write_text(p.client, "next"); });
    EXPECT_EQ(read_text(p.server), "next");
    later.join();
}

/* A cancel and a read racing for one message: the write reports success
 * exactly when the reader got the message. */
TEST(PipeQuota, AWriteCancelledWhileItIsReadSucceedsExactlyWhenItWasRead)
{
    QuotaPair p(0, 0);
    ASSERT_TRUE(p.ok());
    int taken = 0, dropped = 0;
    for (int round = 0; round < 200; round++) {
        std::string text = "m" + std::to_string(round);
        std::vector<char> data(text.begin(), text.end());
        Overlapped w, r;
        char buffer[32];
        DWORD count = 0;
        BOOL read_at_once = ReadFile(p.server, buffer, sizeof(buffer), &count, &r.ov);
        ASSERT_TRUE(read_at_once || GetLastError() == ERROR_IO_PENDING)
            << txtest::win_error_name(GetLastError());
        HANDLE go = CreateEventA(NULL, TRUE, FALSE, NULL);
        std::thread reader([&] {
            WaitForSingleObject(go, txtest::scaled_ms(hang_ms));
            /* Carries the posted read on (natively the waiter does); a
             * dropped message leaves it to the cancel below. */
            WaitForSingleObject(r.ov.hEvent, txtest::scaled_ms(hang_ms));
        });
        bool wrote_at_once = write_completes_at_once(p.client, data, w);
        SetEvent(go);
        if (!wrote_at_once) {
            CancelIoEx(p.client, &w.ov);
        }
        DWORD written = 0;
        BOOL write_ok = GetOverlappedResult(p.client, &w.ov, &written, TRUE);
        if (!write_ok) {
            CancelIoEx(p.server, &r.ov);
        }
        reader.join();
        CloseHandle(go);
        BOOL read_ok = GetOverlappedResult(p.server, &r.ov, &count, TRUE);
        EXPECT_EQ(write_ok != FALSE, read_ok != FALSE) << "round " << round;
        if (read_ok) {
            EXPECT_EQ(std::string(buffer, count), text);
            taken++;
        } else {
            dropped++;
        }
    }
    /* Both outcomes are legal; which ones happened is only reported. */
    RecordProperty("taken", taken);
    RecordProperty("dropped", dropped);
}

/* A write whose reader comes only after the writer has given up watching
 * for it and sleeps: the reader's take still completes it, in either
 * direction, and again on the same pipe. */
TEST(PipeQuota, AWriteWhoseReaderComesLateCompletesWhenItIsRead)
{
    for (bool server_writes : {false, true}) {
        SCOPED_TRACE(server_writes ? "server writes" : "client writes");
        QuotaPair p(0, 0);
        ASSERT_TRUE(p.ok());
        HANDLE writer = server_writes ? p.server : p.client;
        HANDLE reader = server_writes ? p.client : p.server;
        for (int round = 0; round < 3; round++) {
            std::string text = "late" + std::to_string(round);
            std::vector<char> data(text.begin(), text.end());
            Overlapped w;
            ASSERT_FALSE(write_completes_at_once(writer, data, w));
            /* Waiting on its event carries the write on: it sleeps for a
             * reader that is not there. */
            EXPECT_EQ(WaitForSingleObject(w.ov.hEvent, txtest::scaled_ms(50)), WAIT_TIMEOUT);
            DWORD written = 0;
            BOOL write_ok = FALSE;
            std::thread waiter(
                [&] { write_ok = GetOverlappedResult(writer, &w.ov, &written, TRUE); });
            EXPECT_EQ(read_text(reader), text);
            waiter.join();
            EXPECT_TRUE(write_ok);
            EXPECT_EQ(written, data.size());
        }
    }
}

/* A write whose message was read before its cancel came has succeeded
 * (natively, where nobody carried the write on, the cancel settles it that
 * way; on Windows it had completed already), and nothing of it completes
 * the next write, which has no reader. */
TEST(PipeQuota, AWriteReadBeforeItsCancelSucceedsAndLeavesNothingForTheNext)
{
    for (bool server_writes : {false, true}) {
        SCOPED_TRACE(server_writes ? "server writes" : "client writes");
        QuotaPair p(0, 0);
        ASSERT_TRUE(p.ok());
        HANDLE writer = server_writes ? p.server : p.client;
        HANDLE reader = server_writes ? p.client : p.server;
        std::vector<char> data = {'t', 'a', 'k', 'e', 'n'};
        Overlapped w;
        ASSERT_FALSE(write_completes_at_once(writer, data, w));
        EXPECT_EQ(read_text(reader), "taken");
        CancelIoEx(writer, &w.ov);
        DWORD written = 0;
        EXPECT_WIN_OK(GetOverlappedResult(writer, &w.ov, &written, TRUE));
        EXPECT_EQ(written, data.size());
        std::vector<char> next_data = {'n', 'e', 'x', 't'};
        Overlapped next;
        ASSERT_FALSE(write_completes_at_once(writer, next_data, next));
        EXPECT_EQ(WaitForSingleObject(next.ov.hEvent, txtest::scaled_ms(50)), WAIT_TIMEOUT);
        EXPECT_EQ(read_text(reader), "next");
        EXPECT_EQ(WaitForSingleObject(next.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
        EXPECT_WIN_OK(GetOverlappedResult(writer, &next.ov, &written, FALSE));
        EXPECT_EQ(written, next_data.size());
    }
}

/* However the write before it ended (its message taken while it was being
 * written, taken after it slept, or on the connection before a disconnect),
 * a write with no reader waits, and completes once it is read. */
TEST(PipeQuota, AWriteWithNoReaderWaitsWhateverTheWriteBeforeItLeftBehind)
{
    enum Before { read_meanwhile, read_late, read_then_reconnect };
    QuotaPair p(0, 0);
    ASSERT_TRUE(p.ok());
    int round = 0;
    for (Before before : {read_meanwhile, read_late, read_meanwhile, read_then_reconnect}) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string text = "before" + std::to_string(round++);
        std::vector<char> data(text.begin(), text.end());
        std::string got;
        if (before == read_late) {
            Overlapped w;
            ASSERT_FALSE(write_completes_at_once(p.server, data, w));
            EXPECT_EQ(WaitForSingleObject(w.ov.hEvent, txtest::scaled_ms(20)), WAIT_TIMEOUT);
            std::thread reader([&] { got = read_text(p.client); });
            DWORD written = 0;
            EXPECT_WIN_OK(GetOverlappedResult(p.server, &w.ov, &written, TRUE));
            reader.join();
        } else {
            std::thread reader([&] { got = read_text(p.client); });
            EXPECT_TRUE(write_text(p.server, text));
            reader.join();
        }
        EXPECT_EQ(got, text);
        if (before == read_then_reconnect) {
            EXPECT_WIN_OK(DisconnectNamedPipe(p.server));
            CloseHandle(p.client);
            Overlapped connect;
            EXPECT_WIN_ERR(ConnectNamedPipe(p.server, &connect.ov), ERROR_IO_PENDING);
            p.client = open_client(p.path);
            ASSERT_NE(p.client, INVALID_HANDLE_VALUE);
            EXPECT_EQ(WaitForSingleObject(connect.ov.hEvent, txtest::scaled_ms(hang_ms)),
                      WAIT_OBJECT_0);
        }
        std::vector<char> alone = {'a', 'l', 'o', 'n', 'e'};
        Overlapped w;
        ASSERT_FALSE(write_completes_at_once(p.server, alone, w));
        EXPECT_EQ(WaitForSingleObject(w.ov.hEvent, txtest::scaled_ms(50)), WAIT_TIMEOUT);
        EXPECT_EQ(read_text(p.client), "alone");
        DWORD written = 0;
        EXPECT_WIN_OK(GetOverlappedResult(p.server, &w.ov, &written, TRUE));
        EXPECT_EQ(written, alone.size());
    }
}

/* A cancel from another thread that races the write from its start, with
 * or without a reader taking the message meanwhile: the write succeeds
 * exactly when its message was read, the reader gets whole messages only,
 * never one whose write was cancelled, and after a write that succeeded
 * the next one with no reader still waits. */
TEST(PipeCancel, CancelRacingAWriteEndsItWithTheFateOfItsMessage)
{
    QuotaPair p(0, 0);
    ASSERT_TRUE(p.ok());
    int taken = 0, dropped = 0;
    for (int round = 0; round < 90; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        /* Two writes that no reader takes, then one that a reader may. */
        bool with_reader = round % 3 == 2;
        std::string text = "c" + std::to_string(round);
        std::vector<char> data(text.begin(), text.end());
        Overlapped w;
        std::atomic<bool> go{false}, ended{false};
        std::string got;
        std::thread reader;
        if (with_reader) {
            reader = std::thread([&] { got = read_text(p.server); });
        }
        std::thread canceller([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            /* Until it finds the write, or the write has ended. */
            while (!CancelIoEx(p.client, &w.ov) && !ended.load()) {
                std::this_thread::yield();
            }
        });
        go = true;
        DWORD written = 0;
        BOOL write_ok = WriteFile(p.client, data.data(), (DWORD)data.size(), &written, &w.ov);
        /* A cancel that comes while WriteFile still runs may end it there. */
        if (!write_ok && GetLastError() == ERROR_IO_PENDING) {
            write_ok = GetOverlappedResult(p.client, &w.ov, &written, TRUE);
        }
        DWORD code = write_ok ? ERROR_SUCCESS : GetLastError();
        ended = true;
        canceller.join();
        if (!with_reader) {
            EXPECT_WIN_CODE(code, ERROR_OPERATION_ABORTED);
            continue;
        }
        if (write_ok) {
            reader.join();
            /* A message of a cancelled write that came instead leaves the
             * rounds after it out of step: stop here. */
            ASSERT_EQ(got, text);
            EXPECT_EQ(written, data.size());
            taken++;
            /* Nothing of this write may complete the next one. */
            std::vector<char> probe = {'p'};
            Overlapped next;
            ASSERT_FALSE(write_completes_at_once(p.client, probe, next));
            EXPECT_EQ(WaitForSingleObject(next.ov.hEvent, txtest::scaled_ms(20)), WAIT_TIMEOUT);
            std::string probe_got = read_text(p.server);
            if (probe_got != "p") {
                CancelIoEx(p.client, &next.ov);
                GetOverlappedResult(p.client, &next.ov, &written, TRUE);
            }
            ASSERT_EQ(probe_got, "p");
            EXPECT_EQ(WaitForSingleObject(next.ov.hEvent, txtest::scaled_ms(hang_ms)),
                      WAIT_OBJECT_0);
            EXPECT_WIN_OK(GetOverlappedResult(p.client, &next.ov, &written, FALSE));
        } else {
            EXPECT_WIN_CODE(code, ERROR_OPERATION_ABORTED);
            /* The reader waits on for a message: the next one, whole. */
            std::string after = "after" + std::to_string(round);
            EXPECT_TRUE(write_text(p.client, after));
            reader.join();
            EXPECT_EQ(got, after);
            dropped++;
        }
    }
    RecordProperty("taken", taken);
    RecordProperty("dropped", dropped);
}

/* Inside a role: an unbuffered instance of pipe name, announced ready, with
 * its client joined. 0, or the role's exit code for what failed (10: the
 * instance, 11: no client came). */
static int
serve_one_client(const std::string &name, HANDLE *server)
{
    *server = CreateNamedPipeA(pipe_path(name).c_str(), server_open_mode, server_pipe_mode,
                               PIPE_UNLIMITED_INSTANCES, 0, 0, default_timeout_ms, NULL);
    if (*server == INVALID_HANDLE_VALUE) {
        return 10;
    }
    Overlapped connect;
    BOOL joined = ConnectNamedPipe(*server, &connect.ov);
    txtest::role_ready();
    if (!joined && GetLastError() == ERROR_IO_PENDING &&
        WaitForSingleObject(connect.ov.hEvent, txtest::scaled_ms(30000)) != WAIT_OBJECT_0) {
        return 11;
    }
    return 0;
}

/* A server that answers one request and then disconnects and closes, as
 * the library's server does: with no quota its write returns only once
 * the client has the answer, so the disconnect loses nothing. */
TXTEST_ROLE(pipe_answer_and_close)
{
    HANDLE server = INVALID_HANDLE_VALUE;
    if (int failed = serve_one_client(args.at(0), &server)) {
        return failed;
    }
    std::string request = read_text(server);
    if (!write_text(server, "answer:" + request)) {
        return 12;
    }
    DisconnectNamedPipe(server);
    CloseHandle(server);
    return 0;
}

TEST(PipeQuota, AnswerWrittenJustBeforeTheServerClosesArrives)
{
    for (int round = 0; round < 5; round++) {
        std::string name = txtest::unique_name("answer");
        txtest::Peer peer("pipe_answer_and_close", {name});
        ASSERT_TRUE(peer.wait_ready());
        HANDLE client = open_client(pipe_path(name));
        ASSERT_NE(client, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
        EXPECT_TRUE(write_text(client, "q" + std::to_string(round)));
        EXPECT_EQ(read_text(client), "answer:q" + std::to_string(round));
        CloseHandle(client);
        EXPECT_EQ(peer.wait_exit(), 0);
    }
}

/* ---- Across processes ---- */

/* Sizes that take one packet, none, and several. */
const DWORD echo_sizes[] = {64, 0, 1, 4096, 65537, 200000};

/* Echoes every message of pipe args[0] (no buffer) until the client
 * closes. */
TXTEST_ROLE(pipe_echo_server)
{
    HANDLE server = INVALID_HANDLE_VALUE;
    if (int failed = serve_one_client(args.at(0), &server)) {
        return failed;
    }
    std::vector<char> buffer(300000);
    int rc = 0;
    for (;;) {
        DWORD count = 0;
        if (!read_message(server, buffer.data(), (DWORD)buffer.size(), &count)) {
            rc = GetLastError() == ERROR_BROKEN_PIPE ? 0 : 12;
            break;
        }
        DWORD written = 0;
        if (!write_message(server, buffer.data(), count, &written) || written != count) {
            rc = 13;
            break;
        }
    }
    CloseHandle(server);
    return rc;
}

/* Round trips with another process, where each write completes only once
 * the other side took the message: every echo comes back whole and in
 * order, whichever way each write learnt that it was read. */
TEST(PipeProcesses, EchoesOfEverySizeComeBackWholeAndInOrder)
{
    std::string name = txtest::unique_name("echo");
    txtest::Peer peer("pipe_echo_server", {name});
    ASSERT_TRUE(peer.wait_ready());
    HANDLE client = open_client(pipe_path(name));
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
    std::vector<char> out(300000), in(300000);
    const int rounds = 600;
    int round = 0;
    for (; round < rounds; round++) {
        DWORD size = echo_sizes[round % (sizeof(echo_sizes) / sizeof(echo_sizes[0]))];
        for (DWORD i = 0; i < size; i++) {
            out[i] = (char)(round * 7 + i);
        }
        DWORD written = 0, count = 0;
        if (!write_message(client, out.data(), size, &written) || written != size ||
            !read_message(client, in.data(), (DWORD)in.size(), &count) || count != size ||
            memcmp(out.data(), in.data(), size) != 0) {
            break;
        }
    }
    EXPECT_EQ(round, rounds) << txtest::win_error_name(GetLastError());
    CloseHandle(client);
    EXPECT_EQ(peer.wait_exit(), 0);
}

/* Creates args[1] instances of pipe args[0], answers one message per
 * instance with "echo:" + the message, then waits for the client to close. */
TXTEST_ROLE(pipe_instances_server)
{
    int count = std::stoi(args.at(1));
    std::string path = pipe_path(args.at(0));
    std::vector<HANDLE> servers;
    std::vector<Overlapped> connects(count);
    for (int i = 0; i < count; i++) {
        servers.push_back(create_server(path));
        if (servers.back() == INVALID_HANDLE_VALUE) {
            return 10;
        }
        ConnectNamedPipe(servers.back(), &connects[i].ov);
    }
    txtest::role_ready();
    int rc = 0;
    for (int i = 0; i < count; i++) {
        if (WaitForSingleObject(connects[i].ov.hEvent, txtest::scaled_ms(30000)) != WAIT_OBJECT_0) {
            rc = 11;
            break;
        }
        std::string got = read_text(servers[i]);
        if (!write_text(servers[i], "echo:" + got)) {
            rc = 12;
            break;
        }
    }
    for (HANDLE h : servers) {
        std::string rest = read_text(h);
        (void)rest; /* the client's close */
        CloseHandle(h);
    }
    return rc;
}

TEST(PipeProcesses, InstancesOfOneNameFromSeveralServerProcessesAreAllJoined)
{
    const int servers = 3, per_server = 4;
    std::string name = txtest::unique_name("multi");
    std::vector<std::unique_ptr<txtest::Peer>> peers;
    for (int i = 0; i < servers; i++) {
        peers.emplace_back(
            new txtest::Peer("pipe_instances_server", {name, std::to_string(per_server)}));
    }
    for (auto &peer : peers) {
        ASSERT_TRUE(peer->wait_ready());
    }
    std::vector<HANDLE> clients;
    for (int i = 0; i < servers * per_server; i++) {
        HANDLE client = open_client(pipe_path(name));
        ASSERT_NE(client, INVALID_HANDLE_VALUE)
            << i << ": " << txtest::win_error_name(GetLastError());
        clients.push_back(client);
    }
    EXPECT_WIN_ERR(open_client(pipe_path(name)) != INVALID_HANDLE_VALUE, ERROR_PIPE_BUSY);
    std::vector<std::thread> talkers;
    std::vector<std::string> answers(clients.size());
    for (size_t i = 0; i < clients.size(); i++) {
        talkers.emplace_back([&, i] {
            write_text(clients[i], "c" + std::to_string(i));
            answers[i] = read_text(clients[i]);
        });
    }
    for (auto &t : talkers) {
        t.join();
    }
    for (size_t i = 0; i < clients.size(); i++) {
        EXPECT_EQ(answers[i], "echo:c" + std::to_string(i));
        CloseHandle(clients[i]);
    }
    for (auto &peer : peers) {
        EXPECT_EQ(peer->wait_exit(), 0);
    }
}

/* Opens pipe args[0] as a client held natively between its connect to the
 * instance and its handshake, says it is ready, and stays until killed. */
TXTEST_ROLE(pipe_client_held_in_its_open)
{
    txtest::HookPause join("pipe:join", 0);
    std::thread opener([&] { open_client(pipe_path(args.at(0))); });
    if (!join.wait_reached()) {
        opener.join();
        return 10;
    }
    txtest::role_ready();
    txtest::stop_self();
    opener.join();
    return 11;
}

/* A client killed inside its open, after its connect to the instance and
 * before its handshake, never opened: the server's connect does not report
 * it, and the instance takes the next client while the server waits, as the
 * library's server does. Natively only: under Windows the open is one call
 * of the system, which nothing can hold. */
TEST(PipeProcesses, AClientKilledInsideItsOpenLeavesTheInstanceListening)
{
    if (!txtest::hook_inside_pipes()) {
        GTEST_SKIP() << "a client's open cannot be held inside here";
    }
    std::string name = txtest::unique_name("heldopen");
    HANDLE server = create_server(pipe_path(name), server_open_mode, 0);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    Overlapped o;
    EXPECT_WIN_ERR(ConnectNamedPipe(server, &o.ov), ERROR_IO_PENDING);
    {
        txtest::Peer held("pipe_client_held_in_its_open", {name});
        ASSERT_TRUE(held.wait_ready());
        EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, 0), (DWORD)WAIT_TIMEOUT);
        held.kill();
    }
    std::atomic<DWORD> waited{WAIT_FAILED};
    std::thread waiter(
        [&] { waited = WaitForSingleObject(o.ov.hEvent, txtest::scaled_ms(hang_ms)); });
    HANDLE client = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(txtest::wait_until(
        [&] {
            client = open_client(pipe_path(name));
            return client != INVALID_HANDLE_VALUE;
        },
        hang_ms))
        << txtest::win_error_name(GetLastError());
    waiter.join();
    EXPECT_EQ(waited.load(), (DWORD)WAIT_OBJECT_0);
    if (client != INVALID_HANDLE_VALUE) {
        std::thread writer([&] { EXPECT_TRUE(write_text(client, "the next one")); });
        EXPECT_EQ(read_text(server), "the next one");
        writer.join();
        CloseHandle(client);
    }
    CloseHandle(server);
}

TEST(PipeProcesses, KilledServerLeavesNoInstanceBehind)
{
    std::string name = txtest::unique_name("killed");
    txtest::Peer peer("pipe_instances_server", {name, "2"});
    ASSERT_TRUE(peer.wait_ready());
    HANDLE client = open_client(pipe_path(name));
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    peer.kill();
    char buffer[8];
    DWORD count = 0;
    EXPECT_WIN_ERR(read_message(client, buffer, sizeof(buffer), &count), ERROR_BROKEN_PIPE);
    CloseHandle(client);
    /* The other instance died with its process: nothing is joined. */
    EXPECT_WIN_ERR(open_client(pipe_path(name)) != INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
#ifndef _WIN32
    EXPECT_TRUE(txtest::pipe_entries(name).empty());
#endif
}

/* An end of pipe args[1] that joins and then neither reads nor writes
 * until it is killed: the server's end when args[0] is "server", else a
 * client's. Ends by itself after a minute. */
TXTEST_ROLE(pipe_join_and_stay)
{
    HANDLE end = INVALID_HANDLE_VALUE;
    if (args.at(0) == "server") {
        if (int failed = serve_one_client(args.at(1), &end)) {
            return failed;
        }
    } else {
        end = open_client(pipe_path(args.at(1)));
        if (end == INVALID_HANDLE_VALUE) {
            return 10;
        }
        txtest::role_ready();
    }
    txtest::stay_quiet(txtest::scaled_ms(60000));
    CloseHandle(end);
    return 0;
}

/* A write waiting for its reader ends as a broken pipe once the reader's
 * process is killed, from either side, and does so soon: nothing else
 * would ever end it. Whether the writer waits for its event or polls it. */
TEST(PipeProcesses, WriteWaitingForAKilledReaderEndsAsABrokenPipe)
{
    for (int round = 0; round < 4; round++) {
        bool server_dies = round % 2 == 0;
        bool polled = round >= 2;
        const char *victim = server_dies ? "server" : "client";
        SCOPED_TRACE(std::string(victim) + (polled ? ", polled" : ", waited for"));
        std::string name = txtest::unique_name("deadreader");
        HANDLE server = INVALID_HANDLE_VALUE;
        if (!server_dies) {
            /* No buffer, as the library's: the write waits for the reader. */
            server = create_server(pipe_path(name), server_open_mode, 0);
            ASSERT_NE(server, INVALID_HANDLE_VALUE);
        }
        txtest::Peer peer("pipe_join_and_stay", {victim, name});
        ASSERT_TRUE(peer.wait_ready());
        HANDLE writer = server_dies ? open_client(pipe_path(name)) : server;
        ASSERT_NE(writer, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
        if (!server_dies) {
            Overlapped connect;
            if (!ConnectNamedPipe(server, &connect.ov) && GetLastError() == ERROR_IO_PENDING) {
                ASSERT_EQ(WaitForSingleObject(connect.ov.hEvent, txtest::scaled_ms(hang_ms)),
                          WAIT_OBJECT_0);
            }
        }
        Overlapped o;
        EXPECT_WIN_ERR(WriteFile(writer, "never read", 10, NULL, &o.ov), ERROR_IO_PENDING);
        EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, 0), WAIT_TIMEOUT);
        peer.kill();
        uint64_t killed = txtest::now_ms();
        if (polled) {
            EXPECT_TRUE(txtest::wait_until(
                [&] { return WaitForSingleObject(o.ov.hEvent, 0) == WAIT_OBJECT_0; }, hang_ms));
        } else {
            EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, txtest::scaled_ms(hang_ms)), WAIT_OBJECT_0);
        }
        EXPECT_LE(txtest::now_ms() - killed, (uint64_t)txtest::scaled_ms(1000));
        DWORD count = 0;
        EXPECT_WIN_ERR(GetOverlappedResult(writer, &o.ov, &count, FALSE), ERROR_BROKEN_PIPE);
        CloseHandle(writer);
    }
}

TEST(PipeProcesses, ClientJoinsALiveInstanceBehindTheInstancesOfAKilledServer)
{
    std::string name = txtest::unique_name("behind");
    txtest::Peer peer("pipe_instances_server", {name, "8"});
    ASSERT_TRUE(peer.wait_ready());
    peer.kill();
    HANDLE server = create_server(pipe_path(name));
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = open_client(pipe_path(name));
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
    EXPECT_TRUE(write_text(client, "to the live one"));
    EXPECT_EQ(read_text(server), "to the live one");
    /* Nothing else is free. */
    EXPECT_WIN_ERR(open_client(pipe_path(name)) != INVALID_HANDLE_VALUE, ERROR_PIPE_BUSY);
    CloseHandle(client);
    CloseHandle(server);
}

/* Clients that meet the instances of a killed server at the same time, each
 * clearing some while the others look at them, all see a missing name: a
 * dead instance never looks alive and busy to anyone. */
TEST(PipeProcesses, ClientsMeetingDeadInstancesTogetherAllFindNothing)
{
    const int instances = 48, clients = 8;
    std::string name = txtest::unique_name("dead");
    txtest::Peer peer("pipe_instances_server", {name, std::to_string(instances)});
    ASSERT_TRUE(peer.wait_ready());
    peer.kill();
    std::vector<DWORD> errors(clients, 0);
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; i++) {
        threads.emplace_back([&, i] {
            arrived++;
            while (arrived.load() < clients) {
                std::this_thread::yield();
            }
            HANDLE h = open_client(pipe_path(name));
            errors[i] = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (int i = 0; i < clients; i++) {
        EXPECT_WIN_CODE(errors[i], ERROR_FILE_NOT_FOUND) << "client " << i;
    }
}

/* Creates an instance of pipe args[0] and returns without closing it. */
TXTEST_ROLE(pipe_exit_listening)
{
    HANDLE server = create_server(pipe_path(args.at(0)));
    return server == INVALID_HANDLE_VALUE ? 2 : 0;
}

TEST(PipeProcesses, CleanExitWithAnInstanceOpenLeavesNothingBehind)
{
    std::string name = txtest::unique_name("exited");
    txtest::Peer peer("pipe_exit_listening", {name});
    ASSERT_TRUE(peer.started());
    ASSERT_EQ(peer.wait_exit(), 0);
#ifndef _WIN32
    /* Listed, not opened: nothing here sweeps them. */
    EXPECT_TRUE(txtest::pipe_entries(name).empty());
#endif
    EXPECT_WIN_ERR(open_client(pipe_path(name)) != INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
}

#ifndef _WIN32
/* ---- What the subset refuses, and what it leaves on disk ---- */

TEST(PipeSubset, UnsupportedModesFailLoudly)
{
    std::string path = fresh_path();
    struct Case {
        DWORD open_mode, pipe_mode, instances;
    } cases[] = {
        {PIPE_ACCESS_INBOUND, server_pipe_mode, PIPE_UNLIMITED_INSTANCES},
        {server_open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, PIPE_UNLIMITED_INSTANCES},
        {server_open_mode, server_pipe_mode | PIPE_NOWAIT, PIPE_UNLIMITED_INSTANCES},
        {server_open_mode, server_pipe_mode, 4},
        {server_open_mode | FILE_FLAG_FIRST_PIPE_INSTANCE, server_pipe_mode,
         PIPE_UNLIMITED_INSTANCES},
    };
    for (const Case &c : cases) {
        SetLastError(0);
        EXPECT_EQ(
            CreateNamedPipeA(path.c_str(), c.open_mode, c.pipe_mode, c.instances, 0, 0, 0, NULL),
            INVALID_HANDLE_VALUE);
        EXPECT_WIN_CODE(GetLastError(), ERROR_NOT_SUPPORTED);
    }
    EXPECT_WIN_ERR(CreateFileA("/etc/passwd", GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL) !=
                       INVALID_HANDLE_VALUE,
                   ERROR_NOT_SUPPORTED);
}

/* With 0, 1, ... up to args[1] descriptors left under its limit, tries a
 * client open of pipe args[0] and a server of another name: each either
 * works or fails with ERROR_TOO_MANY_OPEN_FILES, until both work. Exit
 * code 0, or 20 + the count left at a wrong answer, or 40 + args[1] when
 * even that many were not enough. */
TXTEST_ROLE(pipe_open_short_of_descriptors)
{
    const int most_left = std::stoi(args.at(1));
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 2;
    }
    limit.rlim_cur = 256;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 3;
    }
    std::vector<int> filler;
    for (;;) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            break;
        }
        filler.push_back(fd);
    }
    bool both_worked = false;
    for (int left = 0; left <= most_left; left++) {
        for (int i = 0; i < left && !filler.empty(); i++) {
            close(filler.back());
            filler.pop_back();
        }
        HANDLE client = open_client(pipe_path(args.at(0)));
        DWORD client_error = GetLastError();
        HANDLE server = create_server(pipe_path(args.at(0) + "-other"));
        DWORD server_error = GetLastError();
        bool ok = (client != INVALID_HANDLE_VALUE || client_error == ERROR_TOO_MANY_OPEN_FILES) &&
                  (server != INVALID_HANDLE_VALUE || server_error == ERROR_TOO_MANY_OPEN_FILES);
        both_worked = client != INVALID_HANDLE_VALUE && server != INVALID_HANDLE_VALUE;
        if (client != INVALID_HANDLE_VALUE) {
            CloseHandle(client);
        }
        if (server != INVALID_HANDLE_VALUE) {
            CloseHandle(server);
        }
        if (!ok) {
            fprintf(stderr, "%d left: client %s, server %s\n", left,
                    txtest::win_error_name(client_error).c_str(),
                    txtest::win_error_name(server_error).c_str());
            return 20 + left;
        }
        if (both_worked) {
            /* The instance joined is taken now. */
            return 0;
        }
        for (;;) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                break;
            }
            filler.push_back(fd);
        }
    }
    return both_worked ? 0 : 40 + most_left;
}

/* Windows has no per-process descriptor limit to run into. */
TEST(PipeSubset, OutOfDescriptorsIsReportedAsSuchNotAsAMissingName)
{
    std::string name = txtest::unique_name("nofd");
    std::vector<HANDLE> servers;
    /* One instance for each round whose client open works. */
    for (int i = 0; i < 24; i++) {
        servers.push_back(create_server(pipe_path(name)));
        ASSERT_NE(servers.back(), INVALID_HANDLE_VALUE);
    }
    txtest::Peer peer("pipe_open_short_of_descriptors", {name, "24"});
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(peer.wait_exit(), 0);
    for (HANDLE h : servers) {
        CloseHandle(h);
    }
}

/* Holds the lock of a name's queue of free instances, as a process
 * stopped at the wrong moment would, until it is killed. */
TXTEST_ROLE(pipe_queue_lock_holder)
{
    std::string dir = args.at(0), file = args.at(1);
    int fd = open((dir + "/" + file).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return 2;
    }
    struct flock lock;
    memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1; /* the ring's lock */
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        return 3;
    }
    txtest::role_ready();
    /* Killed by the test; never signalled. */
    HANDLE never = CreateEventA(NULL, TRUE, FALSE, NULL);
    WaitForSingleObject(never, txtest::scaled_ms(30000));
    CloseHandle(never);
    return 0;
}

/* Nobody waits for the queue's lock: opens and new instances go on while
 * another process holds it (stopped, say), and each finds its instance. */
TEST(PipeSubset, AHeldQueueLockBlocksNeitherClientsNorServers)
{
    std::string name = txtest::unique_name("heldqueue");
    HANDLE first = create_server(pipe_path(name));
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    std::string queue_file;
    for (const std::string &entry : txtest::pipe_entries(name)) {
        if (entry.size() > 5 && entry.compare(entry.size() - 5, 5, "queue") == 0) {
            queue_file = entry;
        }
    }
    ASSERT_FALSE(queue_file.empty());
    txtest::Peer holder("pipe_queue_lock_holder", {txtest::layer_dir(), queue_file});
    ASSERT_TRUE(holder.wait_ready());
    HANDLE second = create_server(pipe_path(name));
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    HANDLE a = open_client(pipe_path(name));
    HANDLE b = open_client(pipe_path(name));
    EXPECT_NE(a, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
    EXPECT_NE(b, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
    EXPECT_WIN_ERR(open_client(pipe_path(name)) != INVALID_HANDLE_VALUE, ERROR_PIPE_BUSY);
    holder.kill();
    for (HANDLE h : {a, b, first, second}) {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
}

TEST(PipeSubset, NothingStaysOnDiskAfterTheLastHandle)
{
    std::string path;
    {
        Pair p;
        ASSERT_TRUE(p.ok());
        path = p.path;
        EXPECT_FALSE(txtest::pipe_entries(path).empty());
    }
    EXPECT_TRUE(txtest::pipe_entries(path).empty());
    EXPECT_EQ(w32posix_object_count(), 0);
}
#endif
