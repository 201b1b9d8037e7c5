/*
 * A consumer's own BSD sockets in a source that includes the library's
 * public headers: socket(), setsockopt(), SOL_SOCKET and fd_set keep the
 * system's meaning, next to TX_IPC connections and its error codes.
 */
#include <TX_IPC.h>
#include <TX_IPCError.h>

#include "consumer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

/* The system's values, not WinSock's (0xffff, 4, a 64-socket array). */
static_assert(SOL_SOCKET == 1, "SOL_SOCKET is the system's");
static_assert(SO_REUSEADDR == 2, "SO_REUSEADDR is the system's");
static_assert(sizeof(fd_set) == FD_SETSIZE / 8, "fd_set is the system's bit set");

TEST(Sockets, ConsumersOwnSocketsWorkBesideTheLibrarysConnections)
{
    consumer::use_default_settings();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    int on = 1;
    ASSERT_EQ(0, setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)));
    sockaddr_in address = {};
    socklen_t length = sizeof(address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, (sockaddr *)&address, sizeof(address)));
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_EQ(0, getsockname(listener, (sockaddr *)&address, &length));

    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(0, connect(client, (sockaddr *)&address, sizeof(address)));
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    timeval bound = {30, 0};
    ASSERT_EQ(1, select(listener + 1, &readable, nullptr, nullptr, &bound));
    ASSERT_TRUE(FD_ISSET(listener, &readable));
    int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);

    /* A TX_IPC socket connection while the consumer's sockets are open. */
    EXPECT_EQ("", consumer::exchange("127.0.0.1", consumer::free_port(), IPC_SOCKET, "over TCP"));

    ASSERT_EQ(4, send(client, "ping", 4, 0));
    char buffer[8] = {};
    ASSERT_EQ(4, recv(accepted, buffer, 4, MSG_WAITALL));
    EXPECT_STREQ("ping", buffer);
    int type = 0;
    socklen_t typeLength = sizeof(type);
    ASSERT_EQ(0, getsockopt(accepted, SOL_SOCKET, SO_TYPE, &type, &typeLength));
    EXPECT_EQ(SOCK_STREAM, type);
    close(accepted);
    close(client);
    close(listener);
}

TEST(Sockets, LastErrorIsReadAndNamedThroughThePublicHeaderAlone)
{
    consumer::use_default_settings();
    /* A port that nothing listens on: connection refused. */
    std::string port = consumer::free_port();
    IPCSetLastError(0);
    EXPECT_EQ(0u, IPCOpen("127.0.0.1", port.c_str(), IPC_CLIENT | IPC_SOCKET, 0, 0));
    EXPECT_EQ((unsigned int)IPC_WSAECONNREFUSED, IPCGetLastError());
    EXPECT_STREQ("WSAECONNREFUSED", IPCErrorName(IPCGetLastError()));

    std::string name = consumer::unique_name("missing");
    EXPECT_EQ(0u, IPCOpen(nullptr, name.c_str(), IPC_CLIENT | IPC_PIPE, 0, 0));
    EXPECT_EQ((unsigned int)IPC_ERROR_FILE_NOT_FOUND, IPCGetLastError());
    EXPECT_STREQ("ERROR_FILE_NOT_FOUND", IPCErrorName(IPCGetLastError()));
    EXPECT_NE(nullptr, IPCErrorText(IPC_ERROR_PIPE_BUSY));
    EXPECT_EQ(nullptr, IPCErrorName(123456u));

    /* A successful open leaves ERROR_SUCCESS. */
    IPCHandle server = IPCOpen(nullptr, name.c_str(), IPC_SERVER | IPC_PIPE, 0, 0);
    EXPECT_NE(0u, server);
    EXPECT_EQ((unsigned int)IPC_ERROR_SUCCESS, IPCGetLastError());
    IPCServerClose(server);
}

} // namespace
