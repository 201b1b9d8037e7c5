/*
 * Named pipes of the Win32 subset: the fate of a message whose connection
 * ends while its write waits for the reader (no buffer, as the library's
 * pipes). Whatever ends it, the write and the read agree: a write that
 * returned FALSE delivered nothing, and a read that returned the message
 * means that its write returned TRUE. The writer or the reader is another
 * process. Natively and under Wine.
 */
#include "pipe_test.h"

namespace {

/* How a role's write ended, as its exit code: the index in this table, 9
 * for any other error. */
const DWORD write_outcomes[] = {ERROR_SUCCESS, ERROR_BROKEN_PIPE, ERROR_PIPE_NOT_CONNECTED,
                                ERROR_NO_DATA, ERROR_OPERATION_ABORTED};

int
outcome_index(DWORD code)
{
    for (int i = 0; i < (int)(sizeof(write_outcomes) / sizeof(write_outcomes[0])); i++) {
        if (write_outcomes[i] == code) {
            return i;
        }
    }
    return 9;
}

std::string
outcome_name(int index)
{
    if (index >= 0 && index < (int)(sizeof(write_outcomes) / sizeof(write_outcomes[0]))) {
        return txtest::win_error_name(write_outcomes[index]);
    }
    return "exit code " + std::to_string(index);
}

/* The end of pipe name on the given side ("server": an unbuffered
 * instance that waits for its client; "client": opened), or
 * INVALID_HANDLE_VALUE. */
HANDLE
join_as(const std::string &side, const std::string &name)
{
    if (side != "server") {
        return open_client(pipe_path(name));
    }
    HANDLE server = create_server(pipe_path(name), server_open_mode, 0);
    if (server == INVALID_HANDLE_VALUE) {
        return server;
    }
    Overlapped connect;
    if (!ConnectNamedPipe(server, &connect.ov) && GetLastError() == ERROR_IO_PENDING &&
        WaitForSingleObject(connect.ov.hEvent, txtest::scaled_ms(30000)) != WAIT_OBJECT_0) {
        CloseHandle(server);
        return INVALID_HANDLE_VALUE;
    }
    return server;
}

/* The client end of pipe name, once its server has come. */
HANDLE
open_when_served(const std::string &name)
{
    HANDLE client = INVALID_HANDLE_VALUE;
    txtest::wait_until(
        [&] {
            client = open_client(pipe_path(name));
            return client != INVALID_HANDLE_VALUE;
        },
        hang_ms);
    return client;
}

} // namespace

/* Joins pipe args[1] on side args[0], writes args[2], says it is ready
 * once the write waits for its reader (or has ended), and exits with the
 * write's outcome (see write_outcomes); 10 when it could not join. */
TXTEST_ROLE(pipe_write_one)
{
    HANDLE end = join_as(args.at(0), args.at(1));
    if (end == INVALID_HANDLE_VALUE) {
        return 10;
    }
    const std::string &text = args.at(2);
    Overlapped o;
    DWORD written = 0;
    BOOL ok = WriteFile(end, text.data(), (DWORD)text.size(), &written, &o.ov);
    bool pending = !ok && GetLastError() == ERROR_IO_PENDING;
    txtest::role_ready();
    if (pending) {
        ok = GetOverlappedResult(end, &o.ov, &written, TRUE);
    }
    int outcome = ok ? (written == text.size() ? 0 : 9) : outcome_index(GetLastError());
    CloseHandle(end);
    return outcome;
}

/* The other process's write waits for this end to take its message; this
 * end's read of it is held natively inside its transfer, before it takes
 * the message from its socket, while another thread disconnects or closes
 * the reading end and the writer's write ends; then the read goes on. The
 * two agree; natively the write has given the message up (the read was
 * held before it took it), so the read does not return it, and the write
 * reports the end it saw: the disconnect, or the reader's close. Under
 * Windows the read takes the message at once, and the write succeeds. */
TEST(PipeFate, ReadHeldWhileItsEndIsDisconnectedOrClosedAgreesWithTheWrite)
{
    struct Case {
        const char *reader; /* the side of this process's reading end */
        const char *ending; /* "disconnect" or "close", of the reading end */
        DWORD write_code;   /* natively */
    };
    const Case cases[] = {
        {"server", "disconnect", ERROR_PIPE_NOT_CONNECTED},
        {"server", "close", ERROR_BROKEN_PIPE},
        {"client", "close", ERROR_BROKEN_PIPE},
    };
    const int tag = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.reader) + " reads, " + c.ending);
        std::string name = txtest::unique_name("heldread");
        std::string text = std::string("to the ") + c.reader;
        bool server_reads = std::string(c.reader) == "server";
        HANDLE reading = INVALID_HANDLE_VALUE;
        Overlapped connect;
        if (server_reads) {
            reading = create_server(pipe_path(name), server_open_mode, 0);
            ASSERT_NE(reading, INVALID_HANDLE_VALUE);
            ConnectNamedPipe(reading, &connect.ov);
        }
        txtest::Peer writer("pipe_write_one", {server_reads ? "client" : "server", name, text});
        if (!server_reads) {
            reading = open_when_served(name);
            ASSERT_NE(reading, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
        }
        ASSERT_TRUE(writer.wait_ready()) << "the write did not begin";
        if (server_reads) {
            ASSERT_EQ(WaitForSingleObject(connect.ov.hEvent, txtest::scaled_ms(hang_ms)),
                      WAIT_OBJECT_0);
        }

        auto hold = txtest::hook_inside_pipes()
                        ? std::make_unique<txtest::HookPause>("pipe:receive", tag)
                        : nullptr;
        std::string got;
        std::atomic<DWORD> read_code{0xffffffffu};
        auto reader = std::make_unique<txtest::Call>(
            [&] {
                std::vector<char> buffer(64);
                DWORD count = 0;
                BOOL ok = read_message(reading, buffer.data(), (DWORD)buffer.size(), &count);
                if (ok) {
                    got.assign(buffer.data(), count);
                }
                read_code = ok ? ERROR_SUCCESS : GetLastError();
            },
            tag);
        if (hold) {
            ASSERT_TRUE(hold->wait_reached()) << "the read was not held";
        } else {
            EXPECT_TRUE(reader->wait(hang_ms)) << "the read did not end";
        }
        if (std::string(c.ending) == "disconnect") {
            EXPECT_WIN_OK(DisconnectNamedPipe(reading));
        } else {
            CloseHandle(reading);
        }
        int outcome = writer.wait_exit();
        hold.reset();
        EXPECT_TRUE(reader->wait(hang_ms)) << "the read did not end";
        reader.reset();

        bool read_it = read_code.load() == ERROR_SUCCESS && got == text;
        EXPECT_EQ(outcome == 0, read_it)
            << "the write: " << outcome_name(outcome)
            << "; the read: " << txtest::win_error_name(read_code.load()) << " \"" << got << "\"";
        if (txtest::hook_inside_pipes()) {
            EXPECT_EQ(outcome_name(outcome), txtest::win_error_name(c.write_code));
            EXPECT_NE(read_code.load(), (DWORD)ERROR_SUCCESS)
                << "the read returned \"" << got << "\"";
        }
        if (std::string(c.ending) != "close") {
            CloseHandle(reading);
        }
    }
}

/* The semaphore by which a test tells the reader of pipe name to read. */
std::string
go_name(const std::string &name)
{
    return name + "-go";
}

/* Joins pipe args[1] on side args[0], reads one message once the test says
 * so (go_name), and says it is ready when that was args[2]; a server then
 * disconnects first when args[3] is "disconnect". Stays until killed (a
 * minute at most); 10 when it could not join, 11 when the read failed. */
TXTEST_ROLE(pipe_read_one)
{
    HANDLE go = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, go_name(args.at(1)).c_str());
    HANDLE end = join_as(args.at(0), args.at(1));
    if (go == NULL || end == INVALID_HANDLE_VALUE) {
        return 10;
    }
    if (WaitForSingleObject(go, txtest::scaled_ms(30000)) != WAIT_OBJECT_0 ||
        read_text(end) != args.at(2)) {
        return 11;
    }
    if (args.at(3) == "disconnect") {
        DisconnectNamedPipe(end);
    }
    txtest::role_ready();
    txtest::stay_quiet(txtest::scaled_ms(60000));
    CloseHandle(end);
    return 0;
}

/* A write that waits for its reader, with no thread of its process waiting
 * for it, whose reader in another process has then taken the message: whatever
 * then ends the writer's connection or its write, the write succeeded, as
 * it has on Windows since the read. */
TEST(PipeFate, WriteWhoseMessageWasTakenSucceedsWhateverEndsItAfter)
{
    struct Case {
        const char *writer; /* the side of this process's writing end */
        const char *ending; /* after the read: "disconnect" (by the server),
                               "cancel", "cancel and disconnect" */
    };
    const Case cases[] = {
        {"server", "disconnect"},
        {"server", "cancel and disconnect"},
        {"client", "disconnect"},
        {"client", "cancel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.writer) + " writes, " + c.ending);
        std::string name = txtest::unique_name("takenwrite");
        std::string text = std::string("from the ") + c.writer;
        std::string ending = c.ending;
        bool server_writes = std::string(c.writer) == "server";
        HANDLE go = CreateSemaphoreA(NULL, 0, 1, go_name(name).c_str());
        ASSERT_NE(go, (HANDLE)NULL);
        HANDLE writing = INVALID_HANDLE_VALUE;
        Overlapped connect;
        if (server_writes) {
            writing = create_server(pipe_path(name), server_open_mode, 0);
            ASSERT_NE(writing, INVALID_HANDLE_VALUE);
            ConnectNamedPipe(writing, &connect.ov);
        }
        /* The reading server disconnects itself when the writer is the
         * client. */
        txtest::Peer reader("pipe_read_one",
                            {server_writes ? "client" : "server", name, text,
                             !server_writes && ending == "disconnect" ? "disconnect" : "stay"});
        if (server_writes) {
            ASSERT_EQ(WaitForSingleObject(connect.ov.hEvent, txtest::scaled_ms(hang_ms)),
                      WAIT_OBJECT_0);
        } else {
            writing = open_when_served(name);
            ASSERT_NE(writing, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
        }
        std::vector<char> data(text.begin(), text.end());
        Overlapped w;
        EXPECT_FALSE(write_completes_at_once(writing, data, w));
        EXPECT_WIN_OK(ReleaseSemaphore(go, 1, NULL));
        ASSERT_TRUE(reader.wait_ready()) << "the reader did not get the message";
        if (ending.find("cancel") != std::string::npos) {
            /* Too late on Windows, which completed the write at the read. */
            CancelIoEx(writing, &w.ov);
        }
        if (server_writes && ending.find("disconnect") != std::string::npos) {
            EXPECT_WIN_OK(DisconnectNamedPipe(writing));
        }
        DWORD written = 0;
        EXPECT_WIN_OK(GetOverlappedResult(writing, &w.ov, &written, TRUE));
        EXPECT_EQ(written, data.size());
        CloseHandle(writing);
        CloseHandle(go);
        reader.kill();
    }
}
