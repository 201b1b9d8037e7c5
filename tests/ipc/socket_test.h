/*
 * What the socket transport's tests share: the frame layout and the sizes
 * they test with, payload patterns and frames, a free loopback service
 * with its server and client opens, a raw socket peer that speaks bytes
 * (every wait bounded by select), a log's lines and a hex dump, and the
 * fixture with its own settings. Uses the library's public and internal
 * headers and the test fixture.
 */
#ifndef TXIPC_TESTS_IPC_SOCKET_TEST_H
#define TXIPC_TESTS_IPC_SOCKET_TEST_H

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IPCInternal.h"
#include "txhook.h"
#include "txtest.h"
#include "TX_IPC.h"

namespace {

const char loopback[] = "127.0.0.1";
const unsigned header_size = 12;
const unsigned magic = 0x00585654u;
const unsigned frame_room = 16384;
const unsigned largest = 1u << 20;
const unsigned open_timeout = 10000; /* client opens retry this long for a server to come up */
const unsigned wsa_econnrefused = 10061;
const unsigned wsa_enotsock = 10038;

inline std::vector<char>
pattern(unsigned size, unsigned seed)
{
    std::vector<char> bytes(size);
    for (unsigned i = 0; i < size; i++) {
        bytes[i] = (char)((i * 131u + seed) & 0xff);
    }
    return bytes;
}

inline std::string
frame(const std::vector<char> &payload, unsigned frame_magic = magic, unsigned type = 3)
{
    unsigned header[3] = {(unsigned)payload.size(), frame_magic, type};
    std::string bytes((const char *)header, header_size); /* little-endian, as the machine */
    bytes.append(payload.data(), payload.size());
    return bytes;
}

inline std::string
port_service()
{
    return std::to_string(txtest::free_tcp_port());
}

/* A server of the loopback address on the service's port. */
inline IPCHandle
open_server(const std::string &service)
{
    return IPCOpen(loopback, service.c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
}

/* A client of the loopback server on the service's port, waiting up to 5 s
 * for it. */
inline IPCHandle
open_client(const std::string &service)
{
    return IPCOpen(loopback, service.c_str(), IPC_CLIENT | IPC_SOCKET, 5000, 0);
}

/* ---- Raw sockets: the peer that speaks bytes, bounded by select ---- */

inline bool
raw_readable(SOCKET s, unsigned ms)
{
    fd_set set;
    struct timeval limit;
    FD_ZERO(&set);
    FD_SET(s, &set);
    limit.tv_sec = (long)(txtest::scaled_ms(ms) / 1000);
    limit.tv_usec = (long)(txtest::scaled_ms(ms) % 1000) * 1000;
    return select((int)s + 1, &set, NULL, NULL, &limit) == 1;
}

inline SOCKET
raw_listen(const char *address, unsigned short port)
{
    struct sockaddr_in at;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        return s;
    }
    memset(&at, 0, sizeof at);
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr(address);
    at.sin_port = htons(port);
    if (bind(s, (struct sockaddr *)&at, sizeof at) != 0 || listen(s, 4) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

inline SOCKET
raw_accept(SOCKET listener, unsigned ms = 10000)
{
    if (!raw_readable(listener, ms)) {
        return INVALID_SOCKET;
    }
    return accept(listener, NULL, NULL);
}

inline SOCKET
raw_connect(const char *address, unsigned short port, DWORD *error = nullptr)
{
    struct sockaddr_in to;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(address);
    to.sin_port = htons(port);
    if (connect(s, (struct sockaddr *)&to, sizeof to) != 0) {
        if (error != nullptr) {
            *error = (DWORD)WSAGetLastError();
        }
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

inline bool
raw_send(SOCKET s, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        int n = send(s, bytes.data() + done, (int)(bytes.size() - done), 0);
        if (n <= 0) {
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

/* Sends bytes without ever blocking for longer than ms in all: a peer
 * whose reader is gone may keep its side open without reading (Wine keeps
 * a closed socket's descriptor while a receive on it is pending). False when
 * a send failed or the time ran out. */
inline bool
raw_send_bounded(SOCKET s, const std::string &bytes, uint64_t deadline)
{
    u_long nonblocking = 1;
    size_t done = 0;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
        return false;
    }
    while (done < bytes.size()) {
        int n = send(s, bytes.data() + done, (int)(bytes.size() - done), 0);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
            return false;
        }
        uint64_t now = txtest::now_ms();
        if (now >= deadline) {
            return false;
        }
        fd_set set;
        struct timeval limit;
        uint64_t left = deadline - now < 100 ? deadline - now : 100;
        FD_ZERO(&set);
        FD_SET(s, &set);
        limit.tv_sec = 0;
        limit.tv_usec = (long)left * 1000;
        select((int)s + 1, NULL, &set, NULL, &limit);
    }
    return true;
}

/* Everything until the peer closes its side (or a receive fails). */
inline std::string
raw_receive_all(SOCKET s, unsigned ms = 20000)
{
    std::string bytes;
    char chunk[65536];
    while (raw_readable(s, ms)) {
        int n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        bytes.append(chunk, (size_t)n);
    }
    return bytes;
}

/* TRUE when the peer has closed or reset the connection. */
inline bool
raw_sees_end(SOCKET s, unsigned ms = 10000)
{
    char chunk[4096];
    while (raw_readable(s, ms)) {
        if (recv(s, chunk, sizeof chunk, 0) <= 0) {
            return true;
        }
    }
    return false;
}

inline std::vector<std::string>
read_lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

inline std::string
hex(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char two[3];
        snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

/* Something listens on the loopback port: a raw connect is accepted. */
inline void
expect_listening(unsigned short port)
{
    SOCKET raw = raw_connect(loopback, port);
    EXPECT_NE(raw, INVALID_SOCKET);
    closesocket(raw);
}

} // namespace

/* The fixture of the transport's cases, a settings file of their own: one
 * class, outside the unnamed namespace, for the cases of every file, as
 * one test suite must have one fixture. */
class SocketTest : public ::testing::Test {
  protected:
    txtest::Settings settings;
};

#endif /* TXIPC_TESTS_IPC_SOCKET_TEST_H */
