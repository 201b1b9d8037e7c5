/*
 * Named pipes of the Win32 subset across processes: echoes between a
 * client and a server process, instances of one name from several server
 * processes, and killed clients, servers and readers, with what they leave
 * behind. Natively and under Wine.
 */
#include "pipe_test.h"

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
