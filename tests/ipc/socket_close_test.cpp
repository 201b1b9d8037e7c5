/*
 * The socket transport when a peer stops reading and when a connection
 * closes: send time-outs, the close's drain and its shutdown time-out, and
 * closes racing blocked reads and writes (also run under ThreadSanitizer).
 */
#include "socket_test.h"

namespace {

/* ---- A peer that stops reading; the close's drain ---- */

TEST_F(SocketTest, WriteToAPeerThatStopsReadingTimesOutThenIsNotConnected)
{
    settings.set("SocketSendTimeout", 200);
    unsigned short port = txtest::free_tcp_port();
    SOCKET listener = raw_listen(loopback, port);
    ASSERT_NE(listener, INVALID_SOCKET);
    IPCHandle client =
        IPCOpen(loopback, std::to_string(port).c_str(), IPC_CLIENT | IPC_SOCKET, 5000, 0);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    SOCKET peer = raw_accept(listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    std::vector<char> message = pattern(largest, 1);
    unsigned count = 0;
    DWORD error = 0;
    uint64_t started = 0, elapsed = 0;
    for (int i = 0; i < 256 && error == 0; i++) {
        started = txtest::now_ms();
        if (!IPCWrite(client, message.data(), largest, &count, 0)) {
            error = GetLastError();
        }
        elapsed = txtest::now_ms() - started;
    }
    EXPECT_WIN_CODE(error, ERROR_IO_PENDING);
    EXPECT_GE(elapsed, 150u);
    EXPECT_LT(elapsed, txtest::scaled_ms(10000));
    EXPECT_WIN_ERR(IPCWrite(client, "x", 1, &count, 0), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_TRUE(raw_sees_end(peer)); /* our side has been closed */
    EXPECT_TRUE(IPCClose(client));
    closesocket(peer);
    closesocket(listener);
}

TEST_F(SocketTest, SendTimeOutBesideABlockedReadEndsBothInTime)
{
    /* The usual shape: one thread blocked in a read while another writes. */
    const unsigned send_timeout = 200;
    settings.set("SocketSendTimeout", (int)send_timeout);
    unsigned short port = txtest::free_tcp_port();
    SOCKET listener = raw_listen(loopback, port);
    ASSERT_NE(listener, INVALID_SOCKET);
    IPCHandle client =
        IPCOpen(loopback, std::to_string(port).c_str(), IPC_CLIENT | IPC_SOCKET, 5000, 0);
    ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
    SOCKET peer = raw_accept(listener);
    ASSERT_NE(peer, INVALID_SOCKET);
    std::atomic<bool> read_done{false};
    std::thread reader([&] {
        char into[64];
        unsigned got = 0;
        IPCRead(client, into, sizeof into, &got, 0);
        read_done = true;
    });
    std::vector<char> message = pattern(largest, 1);
    unsigned count = 0;
    DWORD error = 0;
    uint64_t elapsed = 0;
    for (int i = 0; i < 256 && error == 0; i++) {
        uint64_t started = txtest::now_ms();
        if (!IPCWrite(client, message.data(), largest, &count, 0)) {
            error = GetLastError();
        }
        elapsed = txtest::now_ms() - started;
    }
    EXPECT_WIN_CODE(error, ERROR_IO_PENDING);
    /* The reader is ended, and the write returns about one send time-out
     * after the peer stopped taking bytes. */
    EXPECT_LT(elapsed, send_timeout + txtest::scaled_ms(3000));
    EXPECT_TRUE(txtest::wait_until([&] { return read_done.load(); }, 10000));
    reader.join();
    EXPECT_TRUE(IPCClose(client));
    closesocket(peer);
    closesocket(listener);
}

TEST_F(SocketTest, WriteToAStoppedPeerEndsAboutOneSendTimeOutAfterItBlocked)
{
    /* What the write may take beyond its send time-out: closing the
     * socket and ending its operations. Not scaled: it stays well under the
     * 5 s that a wait for a cancelled send that never completes would add. */
    const unsigned after_timeout = 2000;
    for (unsigned send_timeout : {500u, 2000u}) {
        for (bool beside_a_read : {false, true}) {
            SCOPED_TRACE("SocketSendTimeout " + std::to_string(send_timeout) +
                         (beside_a_read ? ", beside a blocked read" : ", alone"));
            settings.set("SocketSendTimeout", (int)send_timeout);
            std::string service = port_service();
            txtest::Peer server("socket_stopped_server", {loopback, service});
            ASSERT_TRUE(server.wait_ready());
            IPCHandle client = open_client(service);
            ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
            std::atomic<bool> read_done{false};
            std::thread reader;
            if (beside_a_read) {
                reader = std::thread([&] {
                    char into[64];
                    unsigned got = 0;
                    IPCRead(client, into, sizeof into, &got, 0);
                    read_done = true;
                });
            }
            std::vector<char> message = pattern(largest, 3);
            unsigned count = 0;
            DWORD error = 0;
            uint64_t elapsed = 0;
            for (int i = 0; i < 256 && error == 0; i++) {
                uint64_t started = txtest::now_ms();
                if (!IPCWrite(client, message.data(), largest, &count, 0)) {
                    error = GetLastError();
                }
                elapsed = txtest::now_ms() - started;
            }
            EXPECT_WIN_CODE(error, ERROR_IO_PENDING);
            EXPECT_GE(elapsed + 50, (uint64_t)send_timeout);
            EXPECT_LT(elapsed, (uint64_t)(send_timeout + after_timeout));
            EXPECT_WIN_ERR(IPCWrite(client, "x", 1, &count, 0), ERROR_PIPE_NOT_CONNECTED);
            if (beside_a_read) {
                EXPECT_TRUE(txtest::wait_until([&] { return read_done.load(); }, 10000));
                reader.join();
            }
            EXPECT_TRUE(IPCClose(client));
            server.kill();
        }
    }
}

TEST_F(SocketTest, CloseDrainWaitsOneShutdownTimeoutForAPeerThatNeverCloses)
{
    for (int timeout : {400, 0}) {
        SCOPED_TRACE(timeout);
        settings.set("SocketShutdownTimeout", timeout);
        unsigned short port = txtest::free_tcp_port();
        SOCKET listener = raw_listen(loopback, port);
        ASSERT_NE(listener, INVALID_SOCKET);
        IPCHandle client =
            IPCOpen(loopback, std::to_string(port).c_str(), IPC_CLIENT | IPC_SOCKET, 5000, 0);
        ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
        SOCKET peer = raw_accept(listener);
        ASSERT_NE(peer, INVALID_SOCKET);
        ASSERT_TRUE(raw_send(peer, "unread bytes are drained"));
        uint64_t started = txtest::now_ms();
        EXPECT_TRUE(IPCClose(client));
        uint64_t elapsed = txtest::now_ms() - started;
        if (timeout > 0) {
            EXPECT_GE(elapsed, (uint64_t)timeout - 50);
        }
        EXPECT_LT(elapsed, (uint64_t)timeout + txtest::scaled_ms(3000));
        /* The peer sees our half-close, then the end. */
        EXPECT_TRUE(raw_sees_end(peer));
        closesocket(peer);
        closesocket(listener);
    }
}

TEST_F(SocketTest, CloseWhileThePeerKeepsSendingEndsCleanly)
{
    /* The drain's last receive is left waiting when the peer's next bytes
     * are still on their way; they may land while the socket is closed. */
    settings.set("SocketShutdownTimeout", 0);
    const unsigned chunk = 1u << 20;
    const unsigned total = 16u << 20;
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        unsigned short port = txtest::free_tcp_port();
        SOCKET listener = raw_listen(loopback, port);
        ASSERT_NE(listener, INVALID_SOCKET);
        IPCHandle client =
            IPCOpen(loopback, std::to_string(port).c_str(), IPC_CLIENT | IPC_SOCKET, 5000, 0);
        ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
        SOCKET peer = raw_accept(listener);
        ASSERT_NE(peer, INVALID_SOCKET);
        std::atomic<bool> started{false};
        std::thread sender([&] {
            std::string bytes(chunk, 'd');
            uint64_t deadline = txtest::now_ms() + txtest::scaled_ms(10000);
            for (unsigned sent = 0; sent < total; sent += chunk) {
                if (!raw_send_bounded(peer, bytes, deadline)) {
                    break; /* our close reset the connection, or nobody reads */
                }
                started = true;
            }
            started = true;
        });
        EXPECT_TRUE(txtest::wait_until([&] { return started.load(); }, 10000));
        EXPECT_TRUE(IPCClose(client));
        sender.join();
        closesocket(peer);
        closesocket(listener);
    }
}

TEST_F(SocketTest, CloseReturnsAtOnceWhenThePeerClosesToo)
{
    settings.set("SocketShutdownTimeout", 20000);
    std::string service = port_service();
    txtest::Peer server("socket_echo_server", {loopback, service});
    ASSERT_TRUE(server.wait_ready());
    IPCHandle client = open_client(service);
    ASSERT_NE(client, 0u);
    uint64_t started = txtest::now_ms();
    EXPECT_TRUE(IPCClose(client));
    EXPECT_LT(txtest::now_ms() - started, (uint64_t)txtest::scaled_ms(10000));
    EXPECT_EQ(server.wait_exit(), 0);
}

/* ---- Closes racing blocked operations (also run under ThreadSanitizer) ---- */

TEST_F(SocketTest, CloseRacingABlockedReadEndsItRepeatedly)
{
    settings.set("SocketShutdownTimeout", 50);
    std::string service = port_service();
    IPCHandle server = open_server(service);
    ASSERT_NE(server, 0u);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        IPCHandle client = open_client(service);
        ASSERT_NE(client, 0u) << txtest::win_error_name(GetLastError());
        ASSERT_TRUE(IPCWaitForClientConnection(server));
        /* Alternate the end closed under its reader; on some rounds a
         * message goes through first. */
        IPCHandle victim = (round % 2) ? server : client;
        IPCHandle other = (round % 2) ? client : server;
        char buffer[256];
        unsigned count = 0;
        if (round % 4 < 2) {
            ASSERT_TRUE(IPCWrite(other, "ping", 4, &count, 0));
            ASSERT_TRUE(IPCRead(victim, buffer, sizeof buffer, &count, 0));
        }
        std::atomic<bool> done{false};
        std::atomic<DWORD> error{0};
        std::thread reader([&] {
            char into[256];
            unsigned got = 0;
            if (!IPCRead(victim, into, sizeof into, &got, 0)) {
                error = GetLastError();
            }
            done = true;
        });
        /* Whether the read has started or not, the close ends it. */
        EXPECT_TRUE(IPCClose(victim));
        EXPECT_TRUE(txtest::wait_until([&] { return done.load(); }, 10000));
        reader.join();
        EXPECT_NE(error.load(), 0u);
        /* The other end sees the connection gone. */
        EXPECT_FALSE(IPCRead(other, buffer, sizeof buffer, &count, 0));
        EXPECT_TRUE(IPCClose(other));
        server = open_server(service);
        ASSERT_NE(server, 0u);
    }
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, CloseRacingReadersAndWritersOnBothEndsConcurrently)
{
    settings.set("SocketShutdownTimeout", 100);
    std::string service = port_service();
    IPCHandle server = open_server(service);
    ASSERT_NE(server, 0u);
    for (int round = 0; round < 20; round++) {
        IPCHandle client = open_client(service);
        ASSERT_NE(client, 0u);
        ASSERT_TRUE(IPCWaitForClientConnection(server));
        std::atomic<bool> stop{false};
        std::atomic<int> ended{0};
        auto pump = [&](IPCHandle h, bool writes) {
            std::vector<char> buffer(frame_room * 2);
            unsigned count = 0;
            while (!stop.load()) {
                BOOL ok = writes
                              ? IPCWrite(h, buffer.data(), 100 + (unsigned)round * 997, &count, 0)
                              : IPCRead(h, buffer.data(), (unsigned)buffer.size(), &count, 0);
                if (!ok) {
                    break;
                }
            }
            ended++;
        };
        std::thread threads[] = {std::thread(pump, client, true), std::thread(pump, client, false),
                                 std::thread(pump, server, true), std::thread(pump, server, false)};
        /* Closing the one end makes every operation on both ends fail. */
        EXPECT_TRUE(IPCClose(round % 2 ? client : server));
        EXPECT_TRUE(IPCClose(round % 2 ? server : client));
        stop = true;
        for (auto &t : threads) {
            t.join();
        }
        EXPECT_EQ(ended.load(), 4);
        server = open_server(service);
        ASSERT_NE(server, 0u);
    }
    EXPECT_TRUE(IPCServerClose(server));
}

TEST_F(SocketTest, TwoClosesOfOneConnectionAtOnceBothReturnPromptly)
{
    /* With a short drain and with the default one (1000 ms), whose drain
     * waits it out in full: the peer stays open and sends nothing. */
    for (unsigned shutdownTimeout : {100u, 1000u}) {
        SCOPED_TRACE(shutdownTimeout);
        settings.set("SocketShutdownTimeout", (int)shutdownTimeout);
        std::string service = port_service();
        for (int round = 0; round < 6; round++) {
            SCOPED_TRACE(round);
            IPCHandle server = open_server(service);
            ASSERT_NE(server, 0u);
            IPCHandle client = open_client(service);
            ASSERT_NE(client, 0u);
            ASSERT_TRUE(IPCWaitForClientConnection(server));
            IPCHandle victim = round % 2 ? server : client;
            std::atomic<int> ready{0};
            std::atomic<int> closed{0};
            auto closer = [&](bool serverClose) {
                ready++;
                while (ready.load() < 2) {
                }
                if (serverClose) {
                    IPCServerClose(victim);
                } else {
                    IPCClose(victim);
                }
                closed++;
            };
            uint64_t started = txtest::now_ms();
            std::thread one(closer, false), two(closer, true);
            /* The drain waits at most its time-out; the two closes must not
             * wait for each other beyond that. */
            EXPECT_TRUE(txtest::wait_until([&] { return closed.load() == 2; }, 20000));
            one.join();
            two.join();
            EXPECT_LT(txtest::now_ms() - started,
                      (uint64_t)txtest::scaled_ms(shutdownTimeout + 800) + 100);
            char buffer[16];
            unsigned count = 0;
            EXPECT_FALSE(
                IPCRead(victim == server ? client : server, buffer, sizeof buffer, &count, 0));
            EXPECT_TRUE(IPCServerClose(victim == server ? client : server));
        }
    }
}

/* The same two closes while an operation on the connection is held at its
 * first system call (a thread that does not run): neither close waits for
 * it beyond a short while, nor for the other close; the held operation,
 * once released, ends with an error. */
TEST_F(SocketTest, TwoClosesBesideAHeldOperationEndWithinAShutdownTimeout)
{
    const unsigned shutdownTimeout = 1000;
    const int heldTag = 5;
    ASSERT_TRUE(txtest::hook_available());
    settings.set("SocketShutdownTimeout", (int)shutdownTimeout);
    std::string service = port_service();
    for (bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "read held" : "write held");
        IPCHandle server = open_server(service);
        ASSERT_NE(server, 0u);
        IPCHandle client = open_client(service);
        ASSERT_NE(client, 0u);
        ASSERT_TRUE(IPCWaitForClientConnection(server));
        std::atomic<int> opResult{-1};
        std::unique_ptr<std::thread> op;
        {
            txtest::HookPause held("*", heldTag);
            op = std::make_unique<std::thread>([&] {
                char buffer[64];
                unsigned count = 0;
                txtest::hook_tag_thread(heldTag);
                opResult = reading ? IPCRead(server, buffer, sizeof buffer, &count, 0)
                                   : IPCWrite(server, "held", 4, &count, 0);
                txtest::hook_tag_thread(0);
            });
            ASSERT_TRUE(held.wait_reached());
            std::atomic<int> closed{0};
            uint64_t started = txtest::now_ms();
            std::thread one([&] {
                IPCClose(server);
                closed++;
            });
            std::thread two([&] {
                IPCServerClose(server);
                closed++;
            });
            EXPECT_TRUE(txtest::wait_until([&] { return closed.load() == 2; }, 20000));
            uint64_t took = txtest::now_ms() - started;
            one.join();
            two.join();
            EXPECT_LT(took, (uint64_t)txtest::scaled_ms(shutdownTimeout + 800) + 100);
            held.release();
        }
        op->join();
        /* A write counted in before the closes may still have reached the
         * peer; a read has nothing to get. */
        if (reading) {
            EXPECT_EQ(opResult.load(), 0);
        }
        EXPECT_TRUE(IPCClose(client));
    }
}

} // namespace
