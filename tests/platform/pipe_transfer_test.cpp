/*
 * Named pipes of the Win32 subset: transfers. Message mode (one message
 * per write, empty ones included, partial reads with ERROR_MORE_DATA),
 * pending reads, large messages, and the buffer quotas that say when a
 * write completes, a waiting write's fate included. Natively and under
 * Wine.
 */
#include "pipe_test.h"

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

/* ---- Buffer quotas: when a write completes ---- */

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
