/*
 * The socket transport's trace lines at each trace level: none at level
 * zero, errors and receive passes at one, the details with their bytes at
 * three.
 */
#include "socket_test.h"

namespace {

/* ---- Trace lines ---- */

std::string
traced_session(txtest::Settings &settings, int level)
{
    /* The server peer opens untraced; only this process traces. */
    std::string service = port_service();
    txtest::Peer server("socket_echo_server", {loopback, service});
    EXPECT_TRUE(server.wait_ready());
    settings.set("EventLogging", level);
    IPCHandle client = open_client(service);
    EXPECT_NE(client, 0u);
    char reply[16];
    unsigned count = 0;
    EXPECT_TRUE(IPCWrite(client, "hello", 5, &count, 0));
    EXPECT_TRUE(IPCRead(client, reply, sizeof reply, &count, 0));
    EXPECT_TRUE(IPCWrite(client, "", 0, &count, 0));
    EXPECT_TRUE(IPCRead(client, reply, sizeof reply, &count, 0));
    EXPECT_TRUE(IPCClose(client));
    EXPECT_EQ(server.wait_exit(), 0);
    /* A client open to a port where nobody listens fails, traced. */
    EXPECT_EQ(IPCOpen(loopback, port_service().c_str(), IPC_CLIENT | IPC_SOCKET, 0, 0), 0u);
    IPCCloseEventLog(); /* puts the stream out to the file */
    return settings.log_contents();
}

size_t
occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

TEST_F(SocketTest, TraceLevelZeroWritesNothing)
{
    EXPECT_EQ(occurrences(traced_session(settings, 0), "IPC: IPC"), 0u);
}

TEST_F(SocketTest, TraceLevelOneWritesErrorsAndEveryReceivePass)
{
    std::string log = traced_session(settings, 1);
    /* A message with a payload is read in two passes, an empty one in one. */
    EXPECT_EQ(
        occurrences(log, " IPC: IPCSocketReceive: recv call started, expected to read 12.\r\n"),
        2u);
    EXPECT_EQ(
        occurrences(log, " IPC: IPCSocketReceive: recv call started, expected to read 5.\r\n"), 1u);
    EXPECT_EQ(occurrences(log, " IPC: IPCOpenClientSocket: connect()  failed. error:0x274d"), 3u);
    EXPECT_EQ(occurrences(log, "sending data started"), 0u);
    EXPECT_EQ(occurrences(log, "closesocket succeeded"), 0u);
}

TEST_F(SocketTest, TraceLevelThreeAddsTheDetailsWithTheirBytes)
{
    std::string log = traced_session(settings, 3);
    std::string sent = frame({'h', 'e', 'l', 'l', 'o'});
    const std::string lines[] = {
        " IPC: IPCOpenClientSocket: connect()  succeeded\r\n",
        " IPC: IPCSocketSend: sending data started, length 17.\r\n" + sent + "\r\n",
        " IPC: IPCSocketSend: send complete, length: expected 17, actual 17), socket error: "
        "0x0.\r\n" +
            sent + "\r\n",
        " IPC: IPCSocketReceive: recv call started, expected to read 12.\r\n",
        " IPC: IPCSocketReceive: recv call completed, length: expected 12, actual 12), error: "
        "0x0\r\n" +
            sent.substr(0, header_size) + "\r\n",
        " IPC: IPCSocketReceive: recv call completed, length: expected 5, actual 5), error: "
        "0x0\r\nhello\r\n",
        " IPC: IPCCloseClientSocket: shutdown succeeded (last error: 0x0)\r\n",
        " IPC: IPCCloseClientSocket: closesocket succeeded.\r\n",
        " IPC: IPCOpenClientSocket: connect()  failed. error:0x274d",
    };
    for (const std::string &line : lines) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

} // namespace
