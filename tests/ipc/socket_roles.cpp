/*
 * The peer roles of the socket tests: echo server and client, a writer, a
 * reader that probes a broken stream, a server that stops. They also serve
 * the interoperability test between the Windows build and this one, which
 * runs them from this binary and from the Windows one.
 */
#include "socket_test.h"

namespace {

/* ---- Peer roles ---- */

/* A role's client of the server named args[0], service args[1]; it waits
 * for the server, which may still be starting. */
IPCHandle
open_role_client(const std::vector<std::string> &args)
{
    return IPCOpen(args.at(0).c_str(), args.at(1).c_str(), IPC_CLIENT | IPC_SOCKET,
                   txtest::scaled_ms(open_timeout), 0);
}

/* Echoes every message until a read fails, for args[2] clients one after
 * another (default 1); exits 0 when every client was served. args: server
 * name, service[, clients]. */
TXTEST_ROLE(socket_echo_server)
{
    unsigned clients = args.size() > 2 ? (unsigned)atoi(args[2].c_str()) : 1;
    IPCHandle server =
        IPCOpen(args.at(0).c_str(), args.at(1).c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
    if (server == 0) {
        fprintf(stderr, "echo server: open: %s\n", txtest::win_error_name(GetLastError()).c_str());
        return 10;
    }
    txtest::role_ready();
    std::vector<char> buffer(largest);
    int code = 0;
    for (unsigned client = 0; client < clients && code == 0; client++) {
        if (!IPCWaitForClientConnection(server)) {
            code = 11;
            break;
        }
        for (;;) {
            unsigned count = 0;
            if (!IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
                DWORD error = GetLastError();
                if (error != ERROR_PIPE_NOT_CONNECTED && error != WSAECONNRESET) {
                    fprintf(stderr, "echo server: read: %s\n",
                            txtest::win_error_name(error).c_str());
                    code = 12;
                }
                break;
            }
            if (!IPCWrite(server, buffer.data(), count, &count, 0)) {
                code = 13;
                break;
            }
        }
    }
    IPCServerClose(server);
    return code;
}

/* Prints a port that is free on 127.0.0.1 now (for scripts). */
TXTEST_ROLE(socket_free_port)
{
    (void)args;
    printf("%u\n", (unsigned)txtest::free_tcp_port());
    return 0;
}

/* Opens a client, sends messages of several sizes and checks their echo.
 * args: server name, service. */
TXTEST_ROLE(socket_echo_client)
{
    IPCHandle client = open_role_client(args);
    if (client == 0) {
        fprintf(stderr, "echo client: open: %s\n", txtest::win_error_name(GetLastError()).c_str());
        return 20;
    }
    const unsigned sizes[] = {0, 1, 64, 4096, frame_room - 1, frame_room, 300000};
    std::vector<char> reply(largest);
    int code = 0;
    for (unsigned size : sizes) {
        std::vector<char> message = pattern(size, size + 7);
        unsigned count = 0;
        if (!IPCWrite(client, message.data(), size, &count, 0) || count != size) {
            code = 21;
            break;
        }
        if (!IPCRead(client, reply.data(), (unsigned)reply.size(), &count, 0) || count != size ||
            (size != 0 && memcmp(reply.data(), message.data(), size) != 0)) {
            fprintf(stderr, "echo client: size %u came back wrong (%s)\n", size,
                    txtest::win_error_name(GetLastError()).c_str());
            code = 22;
            break;
        }
    }
    IPCClose(client);
    if (code == 0) {
        printf("echo client: %u messages echoed whole\n",
               (unsigned)(sizeof sizes / sizeof sizes[0]));
    }
    return code;
}

/* Writes messages of the sizes args[2...] (pattern seeded by the size), then
 * closes. args: port, service, sizes. */
TXTEST_ROLE(socket_writer)
{
    IPCHandle client = open_role_client(args);
    if (client == 0) {
        return 30;
    }
    int code = 0;
    for (size_t i = 2; i < args.size(); i++) {
        unsigned size = (unsigned)atoi(args[i].c_str());
        std::vector<char> message = pattern(size, size);
        unsigned count = 0;
        if (!IPCWrite(client, message.data(), size, &count, 0) || count != size) {
            code = 31;
            break;
        }
    }
    IPCClose(client);
    return code;
}

/* Reads once per capacity in args[3...] and writes one line per read into
 * the file args[2]: the error code, the count and the payload's bytes in
 * hexadecimal. args: server name, service, file, capacities. */
TXTEST_ROLE(socket_probe_reader)
{
    IPCHandle client = open_role_client(args);
    if (client == 0) {
        return 40;
    }
    std::ofstream out(args.at(2), std::ios::binary);
    for (size_t i = 3; i < args.size(); i++) {
        unsigned capacity = (unsigned)atoi(args[i].c_str());
        std::vector<unsigned char> buffer(capacity + 1);
        unsigned count = 0;
        BOOL ok = IPCRead(client, buffer.data(), capacity, &count, 0);
        DWORD error = ok ? 0 : GetLastError();
        out << error << " " << count << " ";
        for (unsigned b = 0; ok && b < count; b++) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", buffer[b]);
            out << hex;
        }
        out << "\n";
        out.flush();
    }
    IPCClose(client);
    return 0;
}

/* A server that takes its client and then stops, as a debugger would stop
 * it: it reads nothing more until it is killed. args: server name,
 * service. */
TXTEST_ROLE(socket_stopped_server)
{
    IPCHandle server =
        IPCOpen(args.at(0).c_str(), args.at(1).c_str(), IPC_SERVER | IPC_SOCKET, 0, 0);
    if (server == 0) {
        return 50;
    }
    txtest::role_ready();
    if (!IPCWaitForClientConnection(server)) {
        return 51;
    }
    txtest::stop_self();
    return 52;
}

} // namespace
