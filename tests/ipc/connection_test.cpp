/*
 * The connection front end through the exported functions: argument checks
 * and the last-error rules, the client retry loop's pauses, transport
 * choice (read back from the flags stored in the record), the settings at
 * every open, dispatch and closes on planted records, handles after close.
 */
#include "IPCInternal.h"
#include "log_fixture.h"
#include "txtest.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

const DWORD kSentinel = 0xdeadbeef;

/* The completed flags that IPCOpen stored in the record's first field. */
uint32_t
stored_flags(IPCHandle handle)
{
    uint32_t *record = (uint32_t *)HandlePin(handle);
    uint32_t flags = record != nullptr ? *record : 0;
    if (record != nullptr) {
        HandleUnpin(handle);
    }
    return flags;
}

/* A zeroed record with the given flags, as IPCOpen leaves it before the
 * transport's open: the closes must accept it, and the checks made before
 * dispatch can be seen on it without a transport being reached. */
IPCHandle
planted_record(uint32_t flags)
{
    size_t size = sizeof(IPCPipeConnection);
    if (sizeof(IPCSocketConnection) > size) {
        size = sizeof(IPCSocketConnection);
    }
    if (sizeof(IPCMemConnection) > size) {
        size = sizeof(IPCMemConnection);
    }
    IPCHandle handle = HandleCreate((unsigned)size, 1, 0);
    uint32_t *record = (uint32_t *)HandlePin(handle);
    *record = flags;
    HandleUnpin(handle);
    return handle;
}

size_t
count_of(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        count++;
    }
    return count;
}

class Connection : public LogTest {};

/* ---- Arguments and last-error rules ---- */

TEST_F(Connection, BadOpenArgumentsCreateNothingButApplyTheSettings)
{
    struct Case {
        const char *server;
        const char *service;
        unsigned flags;
        int reserved;
    };
    const Case cases[] = {
        {"", "svc", IPC_CLIENT | IPC_SERVER, 0},
        {"", "svc", 0, 0},
        {nullptr, "svc", IPC_PIPE, 0},
        {"", "svc", IPC_CLIENT, 1},
        {nullptr, "svc", IPC_SERVER | IPC_PIPE, -1},
        {"", nullptr, IPC_SERVER, 0},
        {nullptr, nullptr, IPC_CLIENT, 0},
    };
    settings.set("EventLogging", 2);
    for (const Case &c : cases) {
        SetLastError(kSentinel);
        EXPECT_EQ(IPCOpen(c.server, c.service, c.flags, 0, c.reserved), 0u) << c.flags;
        EXPECT_WIN_CODE(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(count_of(closed_log(), "ipc.dll: IPC Tracing level = 2"),
              sizeof cases / sizeof cases[0]);
}

TEST_F(Connection, CallsOnHandleZeroOrUnknownHandlesFail)
{
    unsigned char buffer[8];
    unsigned count = 0;
    const IPCHandle never = 0x7fff1234u;
    EXPECT_WIN_ERR(IPCClose(0), ERROR_INVALID_PARAMETER);
    EXPECT_WIN_ERR(IPCServerClose(0), ERROR_INVALID_PARAMETER);
    EXPECT_WIN_ERR(IPCWaitForClientConnection(0), ERROR_INVALID_PARAMETER);
    EXPECT_WIN_ERR(IPCWaitForClientConnection(never), ERROR_INVALID_PARAMETER);
    for (IPCHandle handle : {0u, never}) {
        EXPECT_WIN_ERR(IPCRead(handle, buffer, sizeof buffer, &count, 0), ERROR_INVALID_PARAMETER);
        EXPECT_WIN_ERR(IPCWrite(handle, buffer, sizeof buffer, &count, 0), ERROR_INVALID_PARAMETER);
    }
    /* A handle that does not pin: TRUE, and the last error stays. */
    SetLastError(kSentinel);
    EXPECT_EQ(IPCClose(never), TRUE);
    EXPECT_EQ(IPCServerClose(never), TRUE);
    EXPECT_EQ(GetLastError(), kSentinel);
}

TEST_F(Connection, ReadAndWriteRefuseBadArgumentsBeforeTheTransport)
{
    struct Case {
        uint32_t flags;
        bool readNeedsCount;
        bool writeNeedsCount;
    };
    /* The pipe's read and write and the memory read write the count
     * unconditionally; the socket's and the memory write do not. */
    const Case cases[] = {{IPC_CLIENT | IPC_PIPE, true, true},
                          {IPC_SERVER | IPC_MEMORY, true, false},
                          {IPC_CLIENT | IPC_SOCKET, false, false},
                          {IPC_SERVER | IPC_PIPE | IPC_MEMORY, true, true},
                          {IPC_CLIENT | IPC_SOCKET | IPC_MEMORY, false, false}};
    unsigned char buffer[8] = {0};
    unsigned count = 0;
    for (const Case &c : cases) {
        IPCHandle handle = planted_record(c.flags);
        ASSERT_NE(handle, 0u);
        EXPECT_WIN_ERR(IPCRead(handle, buffer, sizeof buffer, &count, 1), ERROR_INVALID_PARAMETER);
        EXPECT_WIN_ERR(IPCWrite(handle, buffer, sizeof buffer, &count, 1), ERROR_INVALID_PARAMETER);
        EXPECT_WIN_ERR(IPCRead(handle, nullptr, 4, &count, 0), ERROR_INVALID_PARAMETER);
        EXPECT_WIN_ERR(IPCWrite(handle, nullptr, 4, &count, 0), ERROR_INVALID_PARAMETER);
        if (c.readNeedsCount) {
            EXPECT_WIN_ERR(IPCRead(handle, buffer, sizeof buffer, nullptr, 0),
                           ERROR_INVALID_PARAMETER);
        }
        if (c.writeNeedsCount) {
            EXPECT_WIN_ERR(IPCWrite(handle, buffer, sizeof buffer, nullptr, 0),
                           ERROR_INVALID_PARAMETER);
        }
        EXPECT_EQ(IPCClose(handle), TRUE);
    }
}

TEST_F(Connection, ClientWaitSucceedsAtOnceWithoutTheTransport)
{
    for (uint32_t transport : {IPC_PIPE, IPC_MEMORY, IPC_SOCKET}) {
        IPCHandle handle = planted_record(IPC_CLIENT | transport);
        SetLastError(kSentinel);
        EXPECT_EQ(IPCWaitForClientConnection(handle), TRUE) << transport;
        EXPECT_EQ(GetLastError(), kSentinel) << "success leaves the last error";
        EXPECT_EQ(IPCClose(handle), TRUE);
    }
}

TEST_F(Connection, ClosedHandlesNoLongerPin)
{
    for (uint32_t flags :
         {IPC_CLIENT | IPC_PIPE, IPC_SERVER | IPC_PIPE, IPC_CLIENT | IPC_MEMORY,
          IPC_SERVER | IPC_MEMORY, IPC_CLIENT | IPC_SOCKET, IPC_SERVER | IPC_SOCKET}) {
        for (int (*close)(IPCHandle) : {IPCClose, IPCServerClose}) {
            IPCHandle handle = planted_record(flags);
            unsigned char buffer[4];
            unsigned count = 0;
            EXPECT_EQ(close(handle), TRUE);
            SetLastError(kSentinel);
            EXPECT_EQ(close(handle), TRUE) << "a second close does nothing";
            EXPECT_EQ(GetLastError(), kSentinel);
            EXPECT_EQ(HandlePin(handle), nullptr);
            EXPECT_WIN_ERR(IPCRead(handle, buffer, sizeof buffer, &count, 0),
                           ERROR_INVALID_PARAMETER);
            EXPECT_WIN_ERR(IPCWrite(handle, buffer, sizeof buffer, &count, 0),
                           ERROR_INVALID_PARAMETER);
            EXPECT_WIN_ERR(IPCWaitForClientConnection(handle), ERROR_INVALID_PARAMETER);
        }
    }
}

/* ---- Client retry loop ---- */

TEST_F(Connection, ClientRetriesAtLeastThreeTimesAndUntilItsTimeOut)
{
    struct Case {
        const char *server;  /* null: a pipe; empty: shared memory */
        unsigned timeout;    /* ms */
        unsigned leastTaken; /* ms: the pauses this makes certain */
    };
    const Case cases[] = {{nullptr, 0, 200}, {"", 0, 200}, {nullptr, 250, 300}};
    for (const Case &c : cases) {
        std::string service = txtest::unique_name("missing");
        SetLastError(kSentinel);
        uint64_t start = txtest::now_ms();
        IPCHandle handle = IPCOpen(c.server, service.c_str(), IPC_CLIENT, c.timeout, 0);
        uint64_t taken = txtest::now_ms() - start;
        DWORD code = GetLastError();
        EXPECT_EQ(handle, 0u);
        EXPECT_NE(code, ERROR_SUCCESS);
        EXPECT_NE(code, kSentinel);
        /* Two clocks: allow a few ms of rounding between them. */
        EXPECT_GE(taken + 5, c.leastTaken) << "timeout " << c.timeout;
        EXPECT_LT(taken, txtest::scaled_ms(5000)) << "timeout " << c.timeout;
    }
}

/* A pipe server in another process, up once asked. */
TXTEST_ROLE(front_pipe_server)
{
    IPCHandle server = IPCOpen(nullptr, args.at(0).c_str(), IPC_SERVER, 0, 0);
    if (server == 0) {
        return 10;
    }
    txtest::role_ready();
    int ok = IPCWaitForClientConnection(server);
    IPCClose(server);
    return ok ? 0 : 11;
}

TEST_F(Connection, ClientFindsAServerThatComesUpWhileItRetries)
{
    std::string service = txtest::unique_name("late");
    IPCHandle probe = IPCOpen(nullptr, service.c_str(), IPC_SERVER, 0, 0);
    if (probe == 0 && GetLastError() == ERROR_NOT_SUPPORTED) {
        GTEST_SKIP() << "the named-pipe transport is not built";
    }
    ASSERT_NE(probe, 0u);
    IPCClose(probe);
    std::atomic<IPCHandle> client{0};
    std::atomic<DWORD> code{kSentinel};
    std::thread opener([&] {
        IPCHandle handle =
            IPCOpen(nullptr, service.c_str(), IPC_CLIENT, txtest::scaled_ms(20000), 0);
        code = GetLastError();
        client = handle;
    });
    txtest::Peer server("front_pipe_server", {service});
    ASSERT_TRUE(server.wait_ready());
    opener.join();
    EXPECT_NE(client.load(), 0u);
    EXPECT_WIN_CODE(code.load(), ERROR_SUCCESS);
    EXPECT_EQ(server.wait_exit(), 0);
    IPCClose(client.load());
}

/* ---- Transport choice ---- */

struct ChoiceCase {
    const char *server;
    unsigned flags; /* besides IPC_SERVER */
    int pipeToSocket;
    uint32_t stored;     /* the transport bits of the completed flags */
    bool client = false; /* a socket client: its refused connect shows the choice */
};

uint32_t
chosen_transport(uint32_t bits)
{
    return (bits & IPC_PIPE) ? IPC_PIPE : (bits & IPC_SOCKET) ? IPC_SOCKET : IPC_MEMORY;
}

class Choice : public Connection, public ::testing::WithParamInterface<ChoiceCase> {};

/* Opens a server as the case says and reads back the completed flags; a
 * socket server listens on a free loopback port. A socket server cannot
 * listen on a host name, so those cases open a client to a free loopback
 * port instead, whose refused connect shows that a socket was chosen. Skips
 * while the chosen transport is not built. */
TEST_P(Choice, ServerNameFlagsAndPipeToSocketChooseTheTransport)
{
    const ChoiceCase &c = GetParam();
    std::string service = txtest::unique_name("choice");
    if (chosen_transport(c.stored) == IPC_SOCKET) {
        service = std::to_string(txtest::free_tcp_port());
    }
    settings.set("PipeToSocket", c.pipeToSocket);
    SetLastError(kSentinel);
    IPCHandle handle =
        IPCOpen(c.server, service.c_str(), (c.client ? IPC_CLIENT : IPC_SERVER) | c.flags, 0, 0);
    DWORD code = GetLastError();
    if (handle == 0 && code == ERROR_NOT_SUPPORTED) {
        GTEST_SKIP() << "transport not built";
    }
    if (c.client) {
        EXPECT_EQ(handle, 0u);
        EXPECT_WIN_CODE(code, WSAECONNREFUSED);
        return;
    }
    ASSERT_NE(handle, 0u) << txtest::win_error_name(code);
    EXPECT_WIN_CODE(code, ERROR_SUCCESS);
    EXPECT_EQ(stored_flags(handle), IPC_SERVER | c.stored) << std::hex << stored_flags(handle);
    EXPECT_EQ(IPCServerClose(handle), TRUE);
}

INSTANTIATE_TEST_SUITE_P(
    Connection, Choice,
    ::testing::Values(
        ChoiceCase{"", 0, 0, IPC_MEMORY}, ChoiceCase{nullptr, 0, 0, IPC_PIPE},
        ChoiceCase{"localhost", 0, 0, IPC_PIPE}, ChoiceCase{"127.0.0.1", 0, 0, IPC_SOCKET},
        ChoiceCase{"2130706433", 0, 0, IPC_SOCKET}, ChoiceCase{"0x7f000001", 0, 0, IPC_SOCKET},
        ChoiceCase{"0.0.0.0", 0, 0, IPC_PIPE}, ChoiceCase{"255.255.255.255", 0, 0, IPC_PIPE},
        ChoiceCase{"localhost", 0, 1, IPC_SOCKET, true}, ChoiceCase{"", 0, 1, IPC_MEMORY},
        ChoiceCase{nullptr, 0, 256, IPC_PIPE}, ChoiceCase{"localhost", 0, 257, IPC_SOCKET, true},
        ChoiceCase{"127.0.0.1", IPC_PIPE, 0, IPC_SOCKET},
        ChoiceCase{"127.0.0.1", IPC_MEMORY, 0, IPC_MEMORY},
        ChoiceCase{"localhost", IPC_MEMORY, 1, IPC_MEMORY},
        ChoiceCase{"localhost", IPC_SOCKET, 0, IPC_SOCKET, true},
        ChoiceCase{nullptr, IPC_PIPE | IPC_MEMORY, 0, IPC_PIPE | IPC_MEMORY},
        ChoiceCase{"localhost", IPC_PIPE | IPC_MEMORY, 1, IPC_SOCKET | IPC_MEMORY, true},
        ChoiceCase{"127.0.0.1", IPC_SOCKET | IPC_MEMORY, 0, IPC_SOCKET | IPC_MEMORY},
        ChoiceCase{nullptr, 0x100, 0, IPC_PIPE | 0x100}));

/* ---- Settings at every open ---- */

TEST_F(Connection, SettingsChangedBetweenOpensApplyAtTheNextOpen)
{
    std::string service = txtest::unique_name("settings");
    for (int level : {3, 0, 1, -1, 5}) {
        settings.set("EventLogging", level);
        IPCOpen("", service.c_str(), IPC_CLIENT | IPC_SERVER, 0, 0);
    }
    std::string log = closed_log();
    EXPECT_EQ(count_of(log, "IPC Tracing level = "), 3u);
    EXPECT_NE(log.find("level = 3"), std::string::npos);
    EXPECT_NE(log.find("level = 1"), std::string::npos);
    EXPECT_NE(log.find("level = 5"), std::string::npos);
    EXPECT_LT(log.find("level = 3"), log.find("level = 1"));
    EXPECT_LT(log.find("level = 1"), log.find("level = 5"));
}

TEST_F(Connection, SuccessfulOpenLeavesErrorSuccess)
{
    std::string service = txtest::unique_name("ok");
    SetLastError(kSentinel);
    IPCHandle handle = IPCOpen(nullptr, service.c_str(), IPC_SERVER, 0, 0);
    if (handle == 0 && GetLastError() == ERROR_NOT_SUPPORTED) {
        GTEST_SKIP() << "the named-pipe transport is not built";
    }
    ASSERT_NE(handle, 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(IPCClose(handle), TRUE);
}

} // namespace
