/*
 * Named pipes of the Win32 subset: names (case, slashes, server part, this
 * machine) and instances (busy, gone with their handle, many clients
 * racing for them, the one that has listened longest). Natively and under
 * Wine.
 */
#include "pipe_test.h"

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

/* Windows reads a forward slash in a pipe name as a backslash: a name
 * served with one is opened with the other, either way round, and the
 * separator is not dropped. */
TEST(PipeNames, ForwardSlashAndBackslashInANameAreOneName)
{
    struct Case {
        const char *served, *opened;
        bool joins;
    };
    const Case cases[] = {
        {"a/b", "a\\b", true},
        {"a\\b", "a/b", true},
        {"a/b\\c", "a\\b/c", true},
        {"a/b", "ab", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.served) + " opened as " + c.opened);
        std::string base = txtest::unique_name("slash");
        HANDLE server = create_server(pipe_path(base + c.served));
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
        Overlapped connect;
        ConnectNamedPipe(server, &connect.ov);
        if (!c.joins) {
            EXPECT_WIN_ERR(open_client(pipe_path(base + c.opened)) != INVALID_HANDLE_VALUE,
                           ERROR_FILE_NOT_FOUND);
            CloseHandle(server);
            continue;
        }
        HANDLE client = open_client(pipe_path(base + c.opened));
        ASSERT_NE(client, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
        EXPECT_EQ(WaitForSingleObject(connect.ov.hEvent, txtest::scaled_ms(hang_ms)),
                  WAIT_OBJECT_0);
        EXPECT_TRUE(write_text(client, c.opened));
        EXPECT_EQ(read_text(server), c.opened);
        CloseHandle(client);
        CloseHandle(server);
    }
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

/* A server's create whose fresh instance file is swept by another create
 * (which takes the unlocked file for one left by a killed server) makes its
 * instance again; that instance still listens in its turn: the first
 * client joins it, not the one created after it. Natively only: under
 * Windows the create is one call of the system, which nothing can hold. */
TEST(PipeNames, InstanceMadeAgainAfterASweepKeepsItsTurn)
{
    if (!txtest::hook_inside_pipes()) {
        GTEST_SKIP() << "a server's create cannot be held inside here";
    }
    const int tag = 17;
    std::string path = fresh_path();
    HANDLE swept = INVALID_HANDLE_VALUE;
    {
        txtest::HookPause publish("pipe:publish", tag);
        txtest::Call create([&] { swept = create_server(path); }, tag);
        ASSERT_TRUE(publish.wait_reached());
        /* Another name's create sweeps the folder meanwhile. */
        HANDLE sweeper = create_server(fresh_path());
        EXPECT_NE(sweeper, INVALID_HANDLE_VALUE);
        publish.release();
        EXPECT_TRUE(create.wait(hang_ms));
        CloseHandle(sweeper);
    }
    ASSERT_NE(swept, INVALID_HANDLE_VALUE);
    HANDLE later = create_server(path);
    ASSERT_NE(later, INVALID_HANDLE_VALUE);
    HANDLE client = open_client(path);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(write_text(client, "to the first"));
    char buffer[16];
    DWORD count = 0;
    Overlapped o;
    BOOL got = ReadFile(swept, buffer, sizeof(buffer), &count, &o.ov);
    DWORD error = GetLastError();
    if (!got && error == ERROR_IO_PENDING) {
        CancelIoEx(swept, &o.ov);
        GetOverlappedResult(swept, &o.ov, &count, TRUE);
    }
    EXPECT_TRUE(got) << txtest::win_error_name(error);
    EXPECT_EQ(std::string(buffer, got ? count : 0), "to the first");
    for (HANDLE h : {client, later, swept}) {
        CloseHandle(h);
    }
}
