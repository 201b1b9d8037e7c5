/*
 * Named pipes of the Win32 subset: connecting. A client before the
 * server's connect, overlapped and blocking connects, a server's read or
 * write before any client, and a connect that reports only a client whose
 * open succeeded. Natively and under Wine.
 */
#include "pipe_test.h"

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
