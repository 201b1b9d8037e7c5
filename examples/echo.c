/*
 * ipc-echo: a TX_IPC server that sends every message back, and a client that
 * sends its arguments and checks the answers. One source for every
 * transport, built against an installed TX_IPC (see CMakeLists.txt beside
 * it, or pkg-config TX_IPC).
 *
 *   ipc-echo server [--pipe|--memory|--socket] [--address A] [--clients N] SERVICE
 *   ipc-echo client [--pipe|--memory|--socket] [--address A] [--timeout MS] SERVICE MESSAGE...
 *
 * SERVICE is the pipe's or the shared memory's name, or the TCP port.
 * --address: for sockets the address to listen on or to reach (127.0.0.1
 * by default: a socket server opened on no address listens on every
 * interface, and TX_IPC has no authentication); for a pipe client the
 * machine (this one by default). --clients: how many clients the server
 * serves one after another before it ends (1; 0 for no end). --timeout: how
 * long the client keeps trying to reach its server, in milliseconds (10000).
 *
 * The server prints "ready" once clients can reach it. Exit status: 0 when
 * every answer came back equal, 1 on a failure (said on standard error with
 * the error's name), 2 on wrong usage.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <TX_IPC.h>
#include <TX_IPCError.h>

/* The largest message every transport carries (shared memory's limit). */
#define MESSAGE_LIMIT 16372

struct options {
    int server;
    unsigned int transport;
    const char *address;
    unsigned long clients;
    unsigned long timeout;
    const char *service;
    char **messages;
    int messageCount;
};

static int
usage(const char *problem)
{
    fprintf(stderr, "echo: %s\n", problem);
    fprintf(stderr,
            "usage: ipc-echo server [--pipe|--memory|--socket] [--address A] [--clients N] "
            "SERVICE\n"
            "       ipc-echo client [--pipe|--memory|--socket] [--address A] [--timeout MS] "
            "SERVICE MESSAGE...\n");
    return 2;
}

static void
report(const char *what)
{
    unsigned int code = IPCGetLastError();
    const char *name = IPCErrorName(code);
    fprintf(stderr, "echo: %s failed: %s (%u): %s\n", what, name ? name : "error", code,
            name ? IPCErrorText(code) : "a system error code");
}

/* A read that ends because the client went away, not a fault. */
static int
client_left(unsigned int code)
{
    return code == IPC_ERROR_BROKEN_PIPE || code == IPC_ERROR_PIPE_NOT_CONNECTED ||
           code == IPC_WSAECONNRESET || code == IPC_WSAECONNABORTED || code == IPC_WSAENETDOWN;
}

static int
parse_number(const char *text, unsigned long *value)
{
    char *end = NULL;
    if (text == NULL || *text < '0' || *text > '9') {
        return 0;
    }
    *value = strtoul(text, &end, 10);
    return *end == '\0';
}

static int
parse(int argc, char **argv, struct options *options)
{
    int i = 2;
    memset(options, 0, sizeof(*options));
    options->clients = 1;
    options->timeout = 10000;
    options->transport = IPC_PIPE;
    if (argc < 2 || (strcmp(argv[1], "server") != 0 && strcmp(argv[1], "client") != 0)) {
        return usage("say server or client");
    }
    options->server = strcmp(argv[1], "server") == 0;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        const char *option = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(option, "--pipe") == 0) {
            options->transport = IPC_PIPE;
        } else if (strcmp(option, "--memory") == 0) {
            options->transport = IPC_MEMORY;
        } else if (strcmp(option, "--socket") == 0) {
            options->transport = IPC_SOCKET;
        } else if (strcmp(option, "--address") == 0 && value != NULL) {
            options->address = value;
            i++;
        } else if (strcmp(option, "--clients") == 0 && parse_number(value, &options->clients)) {
            i++;
        } else if (strcmp(option, "--timeout") == 0 && parse_number(value, &options->timeout)) {
            i++;
        } else {
            return usage("unknown option or missing value");
        }
    }
    if (i >= argc) {
        return usage("no SERVICE");
    }
    options->service = argv[i++];
    options->messages = argv + i;
    options->messageCount = argc - i;
    if (!options->server && options->messageCount == 0) {
        return usage("no MESSAGE");
    }
    if (options->address == NULL && options->transport == IPC_SOCKET) {
        options->address = "127.0.0.1";
    }
    return 0;
}

/* Serves one client: every message goes back as it came. */
static int
serve_one(IPCHandle server)
{
    static char buffer[MESSAGE_LIMIT];
    unsigned int count = 0;
    if (!IPCWaitForClientConnection(server)) {
        report("waiting for a client");
        return 1;
    }
    printf("client connected\n");
    for (;;) {
        if (!IPCRead(server, buffer, sizeof(buffer), &count, 0)) {
            if (client_left(IPCGetLastError())) {
                printf("client left\n");
                return 0;
            }
            report("reading");
            return 1;
        }
        if (!IPCWrite(server, buffer, count, &count, 0)) {
            report("writing");
            return 1;
        }
    }
}

static int
run_server(const struct options *options)
{
    unsigned long served = 0;
    int status = 0;
    while (status == 0 && (options->clients == 0 || served < options->clients)) {
        IPCHandle server =
            IPCOpen(options->address, options->service, IPC_SERVER | options->transport, 0, 0);
        if (server == 0) {
            report("opening the server");
            return 1;
        }
        if (served == 0) {
            printf("ready\n");
        }
        status = serve_one(server);
        served++;
        /* The last close also gives up a socket server's listening socket. */
        if (status != 0 || served == options->clients) {
            IPCServerClose(server);
        } else {
            IPCClose(server);
        }
    }
    return status;
}

static int
run_client(const struct options *options)
{
    static char answer[MESSAGE_LIMIT];
    int status = 0;
    int i;
    IPCHandle client = IPCOpen(options->address, options->service, IPC_CLIENT | options->transport,
                               (unsigned int)options->timeout, 0);
    if (client == 0) {
        report("opening the client");
        return 1;
    }
    for (i = 0; i < options->messageCount && status == 0; i++) {
        const char *message = options->messages[i];
        unsigned int length = (unsigned int)strlen(message);
        unsigned int count = 0;
        if (length > MESSAGE_LIMIT) {
            fprintf(stderr, "echo: message %d is longer than %d bytes\n", i + 1, MESSAGE_LIMIT);
            status = 1;
        } else if (!IPCWrite(client, message, length, &count, 0)) {
            report("writing");
            status = 1;
        } else if (!IPCRead(client, answer, sizeof(answer), &count, 0)) {
            report("reading the answer");
            status = 1;
        } else if (count != length || memcmp(answer, message, length) != 0) {
            fprintf(stderr, "echo: the answer to message %d differs\n", i + 1);
            status = 1;
        } else {
            printf("echo: %.*s\n", (int)count, answer);
        }
    }
    IPCClose(client);
    return status;
}

int
main(int argc, char **argv)
{
    struct options options;
    int status = parse(argc, argv, &options);
    if (status != 0) {
        return status;
    }
    /* Lines reach a reader at once, also through a pipe. */
    setvbuf(stdout, NULL, _IONBF, 0);
    return options.server ? run_server(&options) : run_client(&options);
}
