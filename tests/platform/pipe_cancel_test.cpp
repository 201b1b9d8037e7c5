/*
 * Named pipes of the Win32 subset: how operations end. A peer's close and
 * a disconnect, CancelIoEx and a close under a blocked operation, the
 * first request to end a write deciding its code, and a cancel racing a
 * write. Natively and under Wine.
 */
#include "pipe_test.h"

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
