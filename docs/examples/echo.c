/* docs/examples/echo.c: a server that answers one client's messages, and the
 * client, over the transport named on the command line.
 *   echo server pipe|memory|socket SERVICE
 *   echo client pipe|memory|socket SERVICE MESSAGE...
 * Sockets use the loopback address 127.0.0.1 and a port number as SERVICE. */
#include <stdio.h>
#include <string.h>

#include "TX_IPC.h"

#if defined(__has_include) && __has_include("TX_IPCError.h")
#include "TX_IPCError.h" /* IPCGetLastError on every platform */
#define last_error() IPCGetLastError()
#elif defined(_WIN32)
#include <windows.h>
#define last_error() GetLastError()
#else
/* The library's last-error value, kept by its POSIX layer. */
unsigned int GetLastError(void);
#define last_error() GetLastError()
#endif

static unsigned int
transport(const char *name)
{
    if (strcmp(name, "memory") == 0) {
        return IPC_MEMORY;
    }
    return strcmp(name, "socket") == 0 ? IPC_SOCKET : IPC_PIPE;
}

static const char *
server_name(unsigned int flag)
{
    if (flag == IPC_MEMORY) {
        return ""; /* shared memory is always this machine's */
    }
    return flag == IPC_SOCKET ? "127.0.0.1" : NULL; /* NULL: a pipe on this machine */
}

int
main(int argc, char **argv)
{
    char buffer[16384];
    unsigned int count = 0;
    if (argc < 4) {
        fprintf(stderr, "usage: echo server|client pipe|memory|socket SERVICE [MESSAGE...]\n");
        return 2;
    }
    unsigned int flag = transport(argv[2]);
    if (strcmp(argv[1], "server") == 0) {
        IPCHandle server = IPCOpen(server_name(flag), argv[3], IPC_SERVER | flag, 0, 0);
        if (server == 0) {
            fprintf(stderr, "server open failed: error %u\n", last_error());
            return 1;
        }
        printf("ready\n");
        fflush(stdout);
        if (!IPCWaitForClientConnection(server)) { /* blocks until a client comes */
            fprintf(stderr, "wait failed: error %u\n", last_error());
            IPCServerClose(server);
            return 1;
        }
        /* Answer until the client closes (the read then fails). */
        while (IPCRead(server, buffer, sizeof buffer, &count, 0)) {
            if (!IPCWrite(server, buffer, count, &count, 0)) {
                break;
            }
        }
        IPCServerClose(server);
        return 0;
    }
    /* The client's open retries every 100 ms for up to 5000 ms. */
    IPCHandle client = IPCOpen(server_name(flag), argv[3], IPC_CLIENT | flag, 5000, 0);
    if (client == 0) {
        fprintf(stderr, "client open failed: error %u\n", last_error());
        return 1;
    }
    for (int i = 4; i < argc; i++) {
        if (!IPCWrite(client, argv[i], (unsigned int)strlen(argv[i]), &count, 0) ||
            !IPCRead(client, buffer, sizeof buffer - 1, &count, 0)) {
            fprintf(stderr, "exchange failed: error %u\n", last_error());
            IPCClose(client);
            return 1;
        }
        buffer[count] = '\0';
        printf("%s\n", buffer);
    }
    IPCClose(client);
    return 0;
}
