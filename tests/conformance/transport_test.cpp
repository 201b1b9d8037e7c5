/*
 * One suite for the three transports, through the exported functions and
 * between real processes: open and accept, exchange, empty and largest
 * messages, peer close, a close during a blocked read, a refused connect
 * and a second server of one name. What differs per transport is in the
 * table below; each transport's own file covers what is special to it.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "txtest.h"
#include "txtransport.h"
#include "TX_IPC.h"

namespace {

using txtest::server_name;
using txtest::service_for;
using txtest::Transport;

/* What differs per transport, beyond the transport itself. */
struct Conformance {
    const Transport *transport;
    DWORD refused;               /* a client open with no server */
    bool second_server_opens;    /* a second server open of the same name */
    DWORD second_server_error;   /* ... or its error */
    DWORD read_after_peer_close; /* a server's read once its client closed */
};

const Conformance cases[] = {
    {&txtest::transports[0], ERROR_FILE_NOT_FOUND, true, 0, ERROR_BROKEN_PIPE},
    {&txtest::transports[1], ERROR_FILE_NOT_FOUND, false, ERROR_ALREADY_EXISTS,
     ERROR_PIPE_NOT_CONNECTED},
    {&txtest::transports[2], 10061 /* WSAECONNREFUSED */, true, 0, ERROR_PIPE_NOT_CONNECTED},
};

void
PrintTo(const Conformance &c, std::ostream *out)
{
    *out << c.transport->name;
}

const Conformance *
find_case(const std::string &name)
{
    for (const auto &c : cases) {
        if (name == c.transport->name) {
            return &c;
        }
    }
    return nullptr;
}

std::vector<char>
pattern(unsigned size, unsigned seed)
{
    std::vector<char> bytes(size);
    for (unsigned i = 0; i < size; i++) {
        bytes[i] = (char)((i * 31u + seed) & 0xff);
    }
    return bytes;
}

/* Echoes every message back until a read fails; exits with 0 when the
 * read failed with the transport's error for a closed peer after at least
 * one message, else with a code that says what went wrong. */
TXTEST_ROLE(conformance_echo_server)
{
    const Conformance *c = find_case(args.at(0));
    const Transport *t = c->transport;
    IPCHandle server = IPCOpen(server_name(*t), args.at(1).c_str(), IPC_SERVER | t->flag, 0, 0);
    if (server == 0) {
        fprintf(stderr, "echo server: open failed: %s\n",
                txtest::win_error_name(GetLastError()).c_str());
        return 10;
    }
    txtest::role_ready();
    if (!IPCWaitForClientConnection(server)) {
        IPCServerClose(server);
        return 11;
    }
    std::vector<char> buffer(t->largest);
    unsigned messages = 0;
    int code = 0;
    for (;;) {
        unsigned count = 0;
        if (!IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
            DWORD error = GetLastError();
            if (error != c->read_after_peer_close) {
                fprintf(stderr, "echo server: read ended with %s\n",
                        txtest::win_error_name(error).c_str());
                code = 12;
            }
            break;
        }
        if (!IPCWrite(server, buffer.data(), count, &count, 0)) {
            code = 13;
            break;
        }
        messages++;
    }
    IPCServerClose(server);
    return code != 0 ? code : (messages > 0 ? 0 : 14);
}

class TransportTest : public ::testing::TestWithParam<Conformance> {
  protected:
    /* An echo server in a peer process, and this process's client of it. */
    void connect_to_echo_server(IPCHandle *client)
    {
        std::string service = service_for(t);
        echo_server = std::make_unique<txtest::Peer>("conformance_echo_server",
                                                     std::vector<std::string>{t.name, service});
        ASSERT_TRUE(echo_server->wait_ready());
        *client = IPCOpen(server_name(t), service.c_str(), IPC_CLIENT | t.flag, 5000, 0);
        ASSERT_NE(*client, 0u) << txtest::win_error_name(GetLastError());
    }

    txtest::Settings settings;
    const Conformance &c = GetParam();
    const Transport &t = *c.transport;
    std::unique_ptr<txtest::Peer> echo_server;
};

TEST_P(TransportTest, EchoesMessagesWholeAcrossProcesses)
{
    IPCHandle client = 0;
    ASSERT_NO_FATAL_FAILURE(connect_to_echo_server(&client));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    const unsigned sizes[] = {1, 0, 64, 4096, 16372, t.largest};
    std::vector<char> reply(t.largest);
    for (unsigned size : sizes) {
        std::vector<char> message = pattern(size, size);
        unsigned written = 12345, read = 12345;
        ASSERT_TRUE(IPCWrite(client, message.data(), size, &written, 0))
            << "size " << size << ": " << txtest::win_error_name(GetLastError());
        EXPECT_EQ(written, size);
        ASSERT_TRUE(IPCRead(client, reply.data(), (unsigned)reply.size(), &read, 0))
            << "size " << size << ": " << txtest::win_error_name(GetLastError());
        ASSERT_EQ(read, size);
        EXPECT_TRUE(size == 0 || memcmp(reply.data(), message.data(), size) == 0)
            << "size " << size;
    }
    EXPECT_TRUE(IPCClose(client));
    EXPECT_EQ(echo_server->wait_exit(), 0);
}

TEST_P(TransportTest, ClientOpenWithNoServerFailsAfterThreeAttempts)
{
    std::string service = service_for(t);
    uint64_t start = txtest::now_ms();
    SetLastError(0);
    IPCHandle client = IPCOpen(server_name(t), service.c_str(), IPC_CLIENT | t.flag, 0, 0);
    uint64_t elapsed = txtest::now_ms() - start;
    EXPECT_EQ(client, 0u);
    EXPECT_WIN_CODE(GetLastError(), c.refused);
    /* Three attempts with two pauses of 100 ms between them. */
    EXPECT_GE(elapsed, 190u);
    EXPECT_LT(elapsed, txtest::scaled_ms(5000));
}

TEST_P(TransportTest, SecondServerOfOneName)
{
    std::string service = service_for(t);
    IPCHandle first = IPCOpen(server_name(t), service.c_str(), IPC_SERVER | t.flag, 0, 0);
    ASSERT_NE(first, 0u) << txtest::win_error_name(GetLastError());
    SetLastError(0xdeadbeef);
    IPCHandle second = IPCOpen(server_name(t), service.c_str(), IPC_SERVER | t.flag, 0, 0);
    if (c.second_server_opens) {
        EXPECT_NE(second, 0u) << txtest::win_error_name(GetLastError());
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_TRUE(IPCServerClose(second));
    } else {
        EXPECT_EQ(second, 0u);
        EXPECT_WIN_CODE(GetLastError(), c.second_server_error);
    }
    EXPECT_TRUE(IPCServerClose(first));
}

TEST_P(TransportTest, CloseEndsAReadBlockedOnAnotherThreadConcurrently)
{
    IPCHandle client = 0;
    ASSERT_NO_FATAL_FAILURE(connect_to_echo_server(&client));
    /* One exchange first, so that the server counts a message. */
    char byte = 'x';
    unsigned count = 0;
    ASSERT_TRUE(IPCWrite(client, &byte, 1, &count, 0));
    ASSERT_TRUE(IPCRead(client, &byte, 1, &count, 0));

    std::atomic<bool> reader_done{false};
    std::atomic<int> reader_result{-1};
    std::thread reader([&] {
        char buffer[64];
        unsigned got = 0;
        reader_result = IPCRead(client, buffer, sizeof(buffer), &got, 0);
        reader_done = true;
    });
    /* The reader is blocked: nothing will come. The close must end it;
     * shared memory notices within one 10-second wait. */
    EXPECT_TRUE(IPCClose(client));
    EXPECT_TRUE(txtest::wait_until([&] { return reader_done.load(); }, 25000));
    reader.join();
    EXPECT_EQ(reader_result.load(), 0);
    EXPECT_EQ(echo_server->wait_exit(), 0);
}

TEST_P(TransportTest, HandleNoLongerPinsAfterClose)
{
    std::string service = service_for(t);
    IPCHandle server = IPCOpen(server_name(t), service.c_str(), IPC_SERVER | t.flag, 0, 0);
    ASSERT_NE(server, 0u) << txtest::win_error_name(GetLastError());
    EXPECT_TRUE(IPCServerClose(server));
    char buffer[8];
    unsigned count = 0;
    EXPECT_WIN_ERR(IPCRead(server, buffer, sizeof(buffer), &count, 0), ERROR_INVALID_PARAMETER);
    EXPECT_WIN_ERR(IPCWrite(server, buffer, 1, &count, 0), ERROR_INVALID_PARAMETER);
    EXPECT_WIN_ERR(IPCWaitForClientConnection(server), ERROR_INVALID_PARAMETER);
    SetLastError(1234);
    EXPECT_TRUE(IPCClose(server));
    EXPECT_EQ(GetLastError(), 1234u);
}

#ifndef _WIN32
/* A client of the server args[1] over transport args[0] that sends every
 * message it reads back, until a read fails; exits with 0 when it echoed at
 * least two. */
TXTEST_ROLE(conformance_echo_client)
{
    const Transport *t = txtest::find_transport(args.at(0));
    IPCHandle client = IPCOpen(server_name(*t), args.at(1).c_str(), IPC_CLIENT | t->flag,
                               txtest::scaled_ms(10000), 0);
    if (client == 0) {
        return 20;
    }
    txtest::role_ready();
    std::vector<char> buffer(256);
    unsigned messages = 0;
    unsigned count = 0;
    while (IPCRead(client, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
        if (!IPCWrite(client, buffer.data(), count, &count, 0)) {
            break;
        }
        messages++;
    }
    IPCClose(client);
    return messages >= 2 ? 0 : 21;
}

/* One message there and back on a connection whose peer echoes. */
std::string
round_trip(IPCHandle handle, const std::string &text)
{
    char reply[256];
    unsigned count = 0;
    if (!IPCWrite(handle, text.data(), (unsigned)text.size(), &count, 0)) {
        return "<write: " + txtest::win_error_name(GetLastError()) + ">";
    }
    if (!IPCRead(handle, reply, sizeof reply, &count, 0)) {
        return "<read: " + txtest::win_error_name(GetLastError()) + ">";
    }
    return std::string(reply, count);
}

/* Whether thread tid of this process sleeps in the kernel (state S). A
 * thread inside the library's bookkeeping runs instead: it may hold a lock
 * there, which a child forked at that moment would find held for good. */
bool
thread_sleeps(pid_t tid)
{
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    FILE *in = fopen(path.c_str(), "r");
    char line[512] = {0};
    if (in == NULL) {
        return false;
    }
    size_t got = fread(line, 1, sizeof line - 1, in);
    fclose(in);
    const char *end = strrchr(line, ')');
    return got > 0 && end != NULL && end[1] == ' ' && end[2] == 'S';
}

/* A forked child holds a copy of every handle of its parent. Closing one
 * there releases the child's own copies of what the handle holds; the
 * connection stays with the process that opened it. */
TEST_P(TransportTest, ForkedChildThatClosesAnInheritedHandleLeavesTheConnectionToItsOwner)
{
    /* What a thread of the parent is doing in the connection meanwhile. */
    enum Beside { nothing, a_blocked_read, a_wait_for_the_client };
    struct ForkCase {
        bool this_is_server;
        int (*close)(IPCHandle);
        Beside beside;
        const char *what;
    };
    const ForkCase fork_cases[] = {
        {false, IPCClose, nothing, "client, IPCClose"},
        {true, IPCClose, nothing, "server, IPCClose"},
        {true, IPCServerClose, nothing, "server, IPCServerClose"},
        {false, IPCClose, a_blocked_read, "client, IPCClose, beside a blocked read"},
        {true, IPCServerClose, a_blocked_read, "server, IPCServerClose, beside a blocked read"},
        {true, IPCServerClose, a_wait_for_the_client,
         "server, IPCServerClose, beside a wait for the client"},
    };
    for (const ForkCase &f : fork_cases) {
        SCOPED_TRACE(f.what);
        std::string service = service_for(t);
        IPCHandle handle = 0;
        std::unique_ptr<txtest::Peer> peer;
        auto start_peer = [&] {
            peer = std::make_unique<txtest::Peer>(f.this_is_server ? "conformance_echo_client"
                                                                   : "conformance_echo_server",
                                                  std::vector<std::string>{t.name, service});
            return peer->wait_ready();
        };
        if (f.this_is_server) {
            handle = IPCOpen(server_name(t), service.c_str(), IPC_SERVER | t.flag, 0, 0);
            ASSERT_NE(handle, 0u) << txtest::win_error_name(GetLastError());
        } else {
            ASSERT_TRUE(start_peer());
            handle = IPCOpen(server_name(t), service.c_str(), IPC_CLIENT | t.flag, 5000, 0);
            ASSERT_NE(handle, 0u) << txtest::win_error_name(GetLastError());
        }
        /* 1: the thread is in its call; 2: the call returned. */
        std::atomic<int> blocked{0};
        std::atomic<pid_t> blocked_tid{0};
        std::string outcome;
        std::thread beside;
        if (f.beside == a_wait_for_the_client) {
            beside = std::thread([&] {
                blocked_tid = (pid_t)syscall(SYS_gettid);
                blocked = 1;
                outcome = IPCWaitForClientConnection(handle)
                              ? "joined"
                              : "<wait: " + txtest::win_error_name(GetLastError()) + ">";
                blocked = 2;
            });
        } else {
            if (f.this_is_server) {
                ASSERT_TRUE(start_peer());
                ASSERT_TRUE(IPCWaitForClientConnection(handle))
                    << txtest::win_error_name(GetLastError());
            }
            EXPECT_EQ(round_trip(handle, "before the fork"), "before the fork");
            if (f.beside == a_blocked_read) {
                beside = std::thread([&] {
                    char reply[256];
                    unsigned count = 0;
                    blocked_tid = (pid_t)syscall(SYS_gettid);
                    blocked = 1;
                    outcome = IPCRead(handle, reply, sizeof reply, &count, 0)
                                  ? std::string(reply, count)
                                  : "<read: " + txtest::win_error_name(GetLastError()) + ">";
                    blocked = 2;
                });
            }
        }
        /* The call cannot end before this process goes on (nothing is on its
         * way to it). The fork comes once it waits in the kernel, seen
         * sleeping three looks in a row: a child forked while the thread is
         * inside the library's bookkeeping may find a lock of it held, as
         * with any library after a fork in a program with threads. */
        int sleeping_looks = 0;
        auto waits_in_the_kernel = [&] {
            bool sleeps = blocked.load() == 1 && thread_sleeps(blocked_tid.load());
            sleeping_looks = sleeps ? sleeping_looks + 1 : 0;
            return sleeping_looks >= 3;
        };
        EXPECT_TRUE(f.beside == nothing || txtest::wait_until(waits_in_the_kernel, 10000));
        pid_t child = fork();
        if (child == 0) {
            f.close(handle);
            _exit(0);
        }
        EXPECT_GT(child, 0);
        int status = -1;
        bool ended = txtest::wait_until(
            [&] { return child <= 0 || waitpid(child, &status, WNOHANG) == child; }, 10000);
        EXPECT_TRUE(ended) << "the child's close did not return";
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (f.beside == a_wait_for_the_client) {
            EXPECT_TRUE(start_peer());
            EXPECT_TRUE(txtest::wait_until([&] { return blocked.load() == 2; }, 15000));
            beside.join();
            EXPECT_EQ(outcome, "joined");
        } else if (f.beside == a_blocked_read) {
            unsigned count = 0;
            EXPECT_TRUE(IPCWrite(handle, "to the blocked read", 19, &count, 0))
                << txtest::win_error_name(GetLastError());
            EXPECT_TRUE(txtest::wait_until([&] { return blocked.load() == 2; }, 15000));
            beside.join();
            EXPECT_EQ(outcome, "to the blocked read");
        }
        EXPECT_EQ(round_trip(handle, "after the child's close"), "after the child's close");
        EXPECT_EQ(round_trip(handle, "and once more"), "and once more");
        EXPECT_TRUE(f.close(handle));
        EXPECT_EQ(peer->wait_exit(), 0);
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(AllTransports, TransportTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Conformance> &info) {
                             return std::string(info.param.transport->name);
                         });

} // namespace
