/*
 * The socket transport's services and listeners: service names and
 * numbers, the server's address, listeners shared by server connections
 * and released by the last, blocked waits ended by a close or a release,
 * and bursts of clients connecting before any accept.
 */
#include "socket_test.h"

namespace {

/* ---- Services and listeners ---- */

TEST_F(SocketTest, ServiceNamesAndNumbersGiveTheirPort)
{
    unsigned short port = txtest::free_tcp_port();
    std::string p = std::to_string(port);
    struct Row {
        std::string service;
        unsigned short port;
    };
    std::vector<Row> rows = {
        {p, port},
        {"  " + p, port},
        {"+" + p, port},
        {p + "abc", port},
        {std::to_string(port + 65536), port},       /* the low 16 bits count */
        {"-" + std::to_string(65536 - port), port}, /* so for a negative number too */
        {"Torvex.TXAPI", 2073},
        {"torvex.txapi", 2073},
        {"2073", 2073},
        {"TORVEX.DEBUG", 2074},
        {"Torvex.Debug", 2074},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.service);
        if (row.port != port) {
            /* The product's own ports, only when nobody uses them here. */
            SOCKET probe = raw_listen(loopback, row.port);
            if (probe == INVALID_SOCKET) {
                continue;
            }
            closesocket(probe);
        }
        IPCHandle server = open_server(row.service);
        ASSERT_NE(server, 0u) << txtest::win_error_name(GetLastError());
        SOCKET client = raw_connect(loopback, row.port);
        EXPECT_NE(client, INVALID_SOCKET);
        if (client != INVALID_SOCKET) {
            closesocket(client);
        }
        EXPECT_TRUE(IPCServerClose(server));
    }
}

TEST_F(SocketTest, ServiceThatIsNeitherNumberNorNameIsPortZero)
{
    /* Port 0: the listener gets some free port, and a client of the same
     * service finds nobody there. */
    IPCHandle server = IPCOpen(loopback, "no.such.service", IPC_SERVER | IPC_SOCKET, 0, 0);
    ASSERT_NE(server, 0u) << txtest::win_error_name(GetLastError());
    IPCHandle client = IPCOpen(loopback, "no.such.service", IPC_CLIENT | IPC_SOCKET, 0, 0);
    EXPECT_EQ(client, 0u);
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, ServerOnAnotherMachinesNameIsRefused)
{
    SetLastError(0);
    EXPECT_EQ(
        IPCOpen("no-such-host.invalid", port_service().c_str(), IPC_SERVER | IPC_SOCKET, 0, 0), 0u);
    EXPECT_WIN_CODE(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SocketTest, ServerOnThisComputersNameListensOnEveryAddress)
{
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    unsigned short port = txtest::free_tcp_port();
    IPCHandle server = IPCOpen(name, std::to_string(port).c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
    ASSERT_NE(server, 0u) << txtest::win_error_name(GetLastError());
    expect_listening(port);
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, CloseKeepsTheSharedListenerAndServerCloseReleasesIt)
{
    unsigned short port = txtest::free_tcp_port();
    std::string service = std::to_string(port);
    IPCHandle first = open_server(service);
    ASSERT_NE(first, 0u) << txtest::win_error_name(GetLastError());
    IPCHandle second = open_server(service);
    ASSERT_NE(second, 0u) << txtest::win_error_name(GetLastError());

    /* A plain close leaves the listener to the other connection. */
    EXPECT_TRUE(IPCClose(first));
    txtest::Peer client("socket_echo_client", {loopback, service});
    EXPECT_TRUE(IPCWaitForClientConnection(second));
    std::vector<char> buffer(largest);
    unsigned count = 0;
    while (IPCRead(second, buffer.data(), largest, &count, 0)) {
        ASSERT_TRUE(IPCWrite(second, buffer.data(), count, &count, 0));
    }
    EXPECT_EQ(client.wait_exit(60000), 0);

    /* The server close releases it: nobody listens any more. */
    EXPECT_TRUE(IPCServerClose(second));
    DWORD error = 0;
    EXPECT_EQ(raw_connect(loopback, port, &error), INVALID_SOCKET);
    EXPECT_WIN_CODE(error, wsa_econnrefused);

    /* And the next open creates a new one. */
    IPCHandle third = open_server(service);
    ASSERT_NE(third, 0u) << txtest::win_error_name(GetLastError());
    expect_listening(port);
    EXPECT_TRUE(IPCServerClose(third));
}

TEST_F(SocketTest, AnotherAddressOnThePortGetsItsOwnListener)
{
    unsigned short port = txtest::free_tcp_port();
    std::string service = std::to_string(port);
    IPCHandle specific = open_server(service);
    ASSERT_NE(specific, 0u) << txtest::win_error_name(GetLastError());
    /* Every address on the same port is another key: it does not share the
     * listener but makes its own, whose bind the system refuses while the
     * first one listens. */
    SetLastError(0);
    EXPECT_EQ(IPCOpen("", service.c_str(), IPC_SERVER | IPC_SOCKET, 0, 0), 0u);
    DWORD error = GetLastError();
    EXPECT_TRUE(error == WSAEADDRINUSE || error == WSAEACCES) << txtest::win_error_name(error);
    /* The entry that failed to listen was given back at once: once the
     * first listener is released, the same key gets a listening socket. */
    EXPECT_TRUE(IPCServerClose(specific));
    IPCHandle any = IPCOpen("", service.c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
    ASSERT_NE(any, 0u) << txtest::win_error_name(GetLastError());
    expect_listening(port);
    EXPECT_TRUE(IPCServerClose(any));
}

TEST_F(SocketTest, ServerAcceptsANewClientAfterLosingOne)
{
    std::string service = port_service();
    txtest::Peer server("socket_echo_server", {loopback, service, "2"});
    ASSERT_TRUE(server.wait_ready());
    /* One client after the other: the server's wait accepts the second on
     * the same listener once it has lost the first. */
    for (int client_number = 0; client_number < 2; client_number++) {
        txtest::Peer client("socket_echo_client", {loopback, service});
        EXPECT_EQ(client.wait_exit(60000), 0);
    }
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(SocketTest, ServerConnectionsSharingAListenerEachAcceptOneClient)
{
    settings.set("SocketShutdownTimeout", 100); /* nobody closes first at the end */
    std::string service = port_service();
    IPCHandle first = open_server(service);
    IPCHandle second = open_server(service);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    std::atomic<int> accepted{0};
    std::thread waiters[] = {
        std::thread([&] { accepted += IPCWaitForClientConnection(first) ? 1 : 0; }),
        std::thread([&] { accepted += IPCWaitForClientConnection(second) ? 1 : 0; })};
    /* One client at a time, so that the first is surely accepted first. */
    IPCHandle one = open_client(service);
    ASSERT_NE(one, 0u);
    EXPECT_TRUE(txtest::wait_until([&] { return accepted.load() == 1; }, 10000));
    IPCHandle two = open_client(service);
    ASSERT_NE(two, 0u);
    for (auto &waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(accepted.load(), 2);
    /* Each server connection talks to its own client. */
    char byte = 0;
    unsigned count = 0;
    ASSERT_TRUE(IPCWrite(first, "1", 1, &count, 0));
    ASSERT_TRUE(IPCWrite(second, "2", 1, &count, 0));
    std::string got;
    ASSERT_TRUE(IPCRead(one, &byte, 1, &count, 0));
    got += byte;
    ASSERT_TRUE(IPCRead(two, &byte, 1, &count, 0));
    got += byte;
    EXPECT_TRUE(got == "12" || got == "21") << got;
    for (IPCHandle h : {one, two}) {
        EXPECT_TRUE(IPCClose(h));
    }
    EXPECT_TRUE(IPCClose(first));
    EXPECT_TRUE(IPCServerClose(second));
}

TEST_F(SocketTest, ReleaseByAnotherConnectionEndsABlockedWaitWithAnError)
{
    std::string service = port_service();
    IPCHandle owner = open_server(service);
    IPCHandle sharer = open_server(service);
    ASSERT_NE(owner, 0u);
    ASSERT_NE(sharer, 0u);
    std::atomic<bool> done{false};
    std::atomic<DWORD> error{0};
    std::atomic<BOOL> result{TRUE};
    std::thread waiter([&] {
        result = IPCWaitForClientConnection(sharer);
        error = GetLastError();
        done = true;
    });
    /* Once the waiter is inside its wait, release the listener under it;
     * a release before it starts gives the same error. */
    EXPECT_TRUE(IPCServerClose(owner));
    EXPECT_TRUE(txtest::wait_until([&] { return done.load(); }, 15000));
    waiter.join();
    EXPECT_FALSE(result.load());
    EXPECT_WIN_CODE(error.load(), wsa_enotsock);
    /* The next wait says the same, at once. */
    EXPECT_WIN_ERR(IPCWaitForClientConnection(sharer), wsa_enotsock);
    EXPECT_TRUE(IPCServerClose(sharer));
    /* The port is free for a new listener. */
    IPCHandle fresh = open_server(service);
    EXPECT_NE(fresh, 0u) << txtest::win_error_name(GetLastError());
    EXPECT_TRUE(IPCServerClose(fresh));
}

/* A wait on another thread, and a way to know that it is inside its
 * accept: the record says so while the accept waits. */
struct BlockedWait {
    IPCHandle handle;
    std::atomic<bool> done{false};
    std::atomic<BOOL> result{TRUE};
    std::atomic<DWORD> error{0};
    std::thread thread;

    explicit BlockedWait(IPCHandle h) : handle(h)
    {
        thread = std::thread([this] {
            result = IPCWaitForClientConnection(handle);
            error = GetLastError();
            done = true;
        });
    }
    ~BlockedWait()
    {
        if (thread.joinable()) {
            thread.join();
        }
    }
    bool inside()
    {
        return txtest::wait_until(
            [this] {
                IPCSocketConnection *record = (IPCSocketConnection *)HandlePin(handle);
                bool waiting = false;
                if (record != nullptr) {
                    waiting = __atomic_load_n(&record->acceptWaiting, __ATOMIC_SEQ_CST) != 0;
                    HandleUnpin(handle);
                }
                return waiting;
            },
            10000);
    }
    bool ends(unsigned ms = 5000)
    {
        bool ended = txtest::wait_until([this] { return done.load(); }, ms);
        if (ended) {
            thread.join();
        }
        return ended;
    }
};

TEST_F(SocketTest, CloseEndsItsOwnBlockedWaitAndLeavesTheListenerToTheOthers)
{
    settings.set("SocketShutdownTimeout", 100);
    std::string service = port_service();
    IPCHandle closing = open_server(service);
    IPCHandle staying = open_server(service);
    ASSERT_NE(closing, 0u);
    ASSERT_NE(staying, 0u);
    {
        BlockedWait wait(closing);
        ASSERT_TRUE(wait.inside());
        EXPECT_TRUE(IPCClose(closing));
        ASSERT_TRUE(wait.ends()) << "the close left its wait blocked";
        EXPECT_FALSE(wait.result.load());
        EXPECT_WIN_CODE(wait.error.load(), ERROR_OPERATION_ABORTED);
    }
    /* The next client is the other connection's, not dropped by the closed
     * one: it is accepted and answered. */
    IPCHandle client = open_client(service);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    EXPECT_WIN_OK(IPCWaitForClientConnection(staying));
    unsigned count = 0;
    char byte = 0;
    EXPECT_WIN_OK(IPCWrite(client, "q", 1, &count, 0));
    EXPECT_WIN_OK(IPCRead(staying, &byte, 1, &count, 0));
    EXPECT_EQ(byte, 'q');
    EXPECT_TRUE(IPCClose(client));
    EXPECT_TRUE(IPCServerClose(staying));
}

TEST_F(SocketTest, ServerCloseEndsItsOwnBlockedWaitAndReleasesTheListener)
{
    unsigned short port = txtest::free_tcp_port();
    std::string service = std::to_string(port);
    IPCHandle server = open_server(service);
    ASSERT_NE(server, 0u);
    {
        BlockedWait wait(server);
        ASSERT_TRUE(wait.inside());
        EXPECT_TRUE(IPCServerClose(server));
        ASSERT_TRUE(wait.ends());
        EXPECT_FALSE(wait.result.load());
        DWORD error = wait.error.load();
        EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == wsa_enotsock)
            << txtest::win_error_name(error);
    }
    DWORD error = 0;
    EXPECT_EQ(raw_connect(loopback, port, &error), INVALID_SOCKET);
    EXPECT_WIN_CODE(error, wsa_econnrefused);
}

TEST_F(SocketTest, StrangerOnTheWaitsPrivatePortNeitherEndsNorBreaksIt)
{
    settings.set("SocketShutdownTimeout", 100);
    std::string service = port_service();
    IPCHandle server = open_server(service);
    ASSERT_NE(server, 0u);
    BlockedWait wait(server);
    ASSERT_TRUE(wait.inside());
    IPCSocketConnection *record = (IPCSocketConnection *)HandlePin(server);
    ASSERT_NE(record, nullptr);
    unsigned short wake_port = record->acceptWakePort;
    HandleUnpin(server);
    for (int i = 0; i < 3; i++) {
        SOCKET stranger = raw_connect(loopback, wake_port);
        ASSERT_NE(stranger, INVALID_SOCKET);
        EXPECT_TRUE(raw_sees_end(stranger)) << "the stranger is turned away";
        closesocket(stranger);
    }
    EXPECT_FALSE(wait.done.load());
    IPCHandle client = open_client(service);
    ASSERT_NE(client, 0u);
    ASSERT_TRUE(wait.ends());
    EXPECT_TRUE(wait.result.load()) << txtest::win_error_name(wait.error.load());
    EXPECT_TRUE(IPCClose(client));
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, CloseRacingAWaitAtAnyPointNeverHangsIt)
{
    /* The close lands before, during or after the wait's start. */
    std::string service = port_service();
    IPCHandle keeper = open_server(service);
    ASSERT_NE(keeper, 0u);
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(round);
        IPCHandle server = open_server(service);
        ASSERT_NE(server, 0u);
        BlockedWait wait(server);
        if (round % 3 == 0) {
            ASSERT_TRUE(wait.inside());
        }
        EXPECT_TRUE(IPCClose(server));
        ASSERT_TRUE(wait.ends());
        EXPECT_FALSE(wait.result.load());
        DWORD error = wait.error.load();
        /* A wait that starts after the close finds the handle gone. */
        EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_PARAMETER)
            << txtest::win_error_name(error);
    }
    EXPECT_TRUE(IPCServerClose(keeper));
}

/* ---- Bursts ---- */

/* args[2] threads open a client each at once, each writes its messages and,
 * once every thread has written, the peer says it is ready; then each reads
 * its echoes back. Exits 0 when every echo came back whole. args: server
 * name, service, threads, tag. */
TXTEST_ROLE(socket_burst_clients)
{
    unsigned threads = (unsigned)atoi(args.at(2).c_str());
    int tag = atoi(args.at(3).c_str());
    const unsigned sizes[] = {1, 1000, 20000};
    std::atomic<unsigned> written{0};
    std::atomic<unsigned> failed{0};
    std::vector<IPCHandle> clients(threads, 0);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            IPCHandle client = IPCOpen(args[0].c_str(), args[1].c_str(), IPC_CLIENT | IPC_SOCKET,
                                       txtest::scaled_ms(open_timeout), 0);
            clients[t] = client;
            for (unsigned size : sizes) {
                std::vector<char> message = pattern(size, (unsigned)tag * 64 + t);
                unsigned count = 0;
                if (client == 0 || !IPCWrite(client, message.data(), size, &count, 0)) {
                    failed++;
                    break;
                }
            }
            written++;
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    if (failed.load() != 0) {
        fprintf(stderr, "burst clients %d: %u opens or writes failed\n", tag, failed.load());
        return 50;
    }
    txtest::role_ready();
    workers.clear();
    for (unsigned t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            std::vector<char> reply(sizes[2]);
            for (unsigned size : sizes) {
                std::vector<char> message = pattern(size, (unsigned)tag * 64 + t);
                unsigned count = 0;
                if (!IPCRead(clients[t], reply.data(), (unsigned)reply.size(), &count, 0) ||
                    count != size || memcmp(reply.data(), message.data(), size) != 0) {
                    failed++;
                    break;
                }
            }
            IPCClose(clients[t]);
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    return failed.load() == 0 ? 0 : 51;
}

TEST_F(SocketTest, BurstOfClientsConnectingBeforeAnyAcceptIsServedCompletely)
{
    /* 64 clients in 8 processes connect at once and write while nobody
     * accepts: each must be queued, none told it is connected and then
     * dropped. Then one server connection serves them one after another. */
    const unsigned processes = 8, threads = 8;
    settings.set("SocketShutdownTimeout", 100);
    std::string service = port_service();
    IPCHandle server = open_server(service);
    ASSERT_NE(server, 0u);
    std::vector<std::unique_ptr<txtest::Peer>> peers;
    for (unsigned p = 0; p < processes; p++) {
        peers.emplace_back(
            new txtest::Peer("socket_burst_clients",
                             {loopback, service, std::to_string(threads), std::to_string(p)}));
    }
    for (auto &peer : peers) {
        ASSERT_TRUE(peer->wait_ready(60000)) << "a client's open or write failed";
    }
    std::vector<char> buffer(65536);
    unsigned served = 0;
    for (; served < processes * threads; served++) {
        ASSERT_TRUE(IPCWaitForClientConnection(server)) << txtest::win_error_name(GetLastError());
        for (int message = 0; message < 3; message++) {
            unsigned count = 0;
            ASSERT_TRUE(IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0))
                << "client " << served << ": " << txtest::win_error_name(GetLastError());
            ASSERT_TRUE(IPCWrite(server, buffer.data(), count, &count, 0));
        }
        /* The client closes once it has its echoes; then the next one. */
        unsigned count = 0;
        EXPECT_WIN_ERR(IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0),
                       ERROR_PIPE_NOT_CONNECTED);
    }
    EXPECT_EQ(served, processes * threads);
    for (auto &peer : peers) {
        EXPECT_EQ(peer->wait_exit(60000), 0);
    }
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, RecordThatNoOpenTouchedHasNothingToClose)
{
    /* As IPCOpen creates it, zeroed, before the transport's open. */
    IPCEventLogTracing(1);
    for (uint32_t role : {IPC_CLIENT, IPC_SERVER}) {
        SCOPED_TRACE(role);
        IPCHandle handle = HandleCreate(sizeof(IPCSocketConnection), 1, 0);
        ASSERT_NE(handle, 0u);
        uint32_t *record = (uint32_t *)HandlePin(handle);
        ASSERT_NE(record, nullptr);
        *record = role | IPC_SOCKET;
        HandleUnpin(handle);
        char buffer[16];
        unsigned count = 0;
        EXPECT_WIN_ERR(IPCRead(handle, buffer, sizeof buffer, &count, 0),
                       role == IPC_CLIENT ? wsa_enotsock : ERROR_PIPE_NOT_CONNECTED);
        EXPECT_WIN_ERR(IPCWrite(handle, "x", 1, &count, 0), ERROR_PIPE_NOT_CONNECTED);
        if (role == IPC_SERVER) {
            EXPECT_WIN_ERR(IPCWaitForClientConnection(handle), wsa_enotsock); /* no listener */
        }
        EXPECT_TRUE(IPCClose(handle));
    }
    IPCEventLogTracing(0);
    IPCCloseEventLog();
    /* No shutdown or socket close was tried, so none failed (the client
     * close traces such failures). */
    std::string log = settings.log_contents();
    EXPECT_EQ(log.find("IPCCloseClientSocket"), std::string::npos) << log;
}

} // namespace
