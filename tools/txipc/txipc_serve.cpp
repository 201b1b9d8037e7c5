/*
 * txipc serve: a server that serves one client after another on one
 * transport, printing (and answering) every message, until Ctrl-C, SIGINT
 * or SIGTERM (the console's control events on Windows) or its --count.
 * Uses the shared options, errors and output of txipc.cpp.
 */
#include <getopt.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "txipc.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

namespace txipc {

namespace {

/* The codes with which a read reports that the peer has gone. */
bool
is_peer_gone(unsigned code)
{
    return code == 109 || code == 232 || code == 233 || code == 10050 || code == 10053 ||
           code == 10054 || code == 10058;
}

} // namespace

/* ---- Ending a server on request ---- */

namespace {

/* The server's connection of the moment, which stop_serving closes on
 * another thread when the user asks the server to end (Ctrl-C, SIGINT,
 * SIGTERM): a blocked wait or read ends, the client sees the end, and the
 * name (a pipe instance, a shared-memory registration, a listening socket)
 * is given back. Set and closed under serving_lock; the serving thread does
 * not close a connection that the stop has closed. */
std::mutex serving_lock;
IPCHandle serving_handle = 0;
std::atomic<bool> serving_stopped{false};
const char *stop_reason = "";

void
stop_serving(const char *reason)
{
    std::lock_guard<std::mutex> hold(serving_lock);
    if (serving_stopped) {
        return;
    }
    stop_reason = reason;
    serving_stopped = true;
    if (serving_handle != 0) {
        IPCServerClose(serving_handle);
        serving_handle = 0;
    }
}

#ifdef _WIN32
BOOL WINAPI
console_stop(DWORD event)
{
    stop_serving(event == CTRL_C_EVENT       ? "Ctrl-C"
                 : event == CTRL_BREAK_EVENT ? "Ctrl-Break"
                                             : "the console's close");
    return TRUE;
}

void
watch_stop_requests()
{
    SetConsoleCtrlHandler(console_stop, TRUE);
}
#else
/* The signal handler only writes the signal's number into a pipe; a thread
 * of its own does the close, which no signal handler may. */
int stop_pipe[2] = {-1, -1};

void
on_stop_signal(int number)
{
    unsigned char byte = (unsigned char)number;
    ssize_t written = write(stop_pipe[1], &byte, 1);
    (void)written;
}

void
watch_stop_requests()
{
    if (pipe2(stop_pipe, O_CLOEXEC) != 0) {
        return;
    }
    std::thread([] {
        unsigned char number = 0;
        while (read(stop_pipe[0], &number, 1) < 0 && errno == EINTR) {
        }
        stop_serving(number == SIGINT ? "SIGINT" : "SIGTERM");
    }).detach();
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    /* A SIGINT ignored from the start (a shell's background job) stays
     * ignored: a terminal's Ctrl-C is not meant for it. SIGTERM always ends
     * the server. */
    struct sigaction previous = {};
    if (sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
        sigaction(SIGINT, &action, nullptr);
    }
    sigaction(SIGTERM, &action, nullptr);
}
#endif

/* Closes the server's connection unless a stop has closed it already: the
 * last one with IPCServerClose, which releases a socket's listener too. */
void
release_serving(IPCHandle handle, bool last)
{
    std::lock_guard<std::mutex> hold(serving_lock);
    if (serving_stopped) {
        return;
    }
    if (last) {
        IPCServerClose(handle);
    } else {
        IPCClose(handle);
    }
    serving_handle = 0;
}

} // namespace

/* ---- serve ---- */

static const char serve_help[] =
    "usage: txipc serve (--pipe | --memory | --socket) [--server NAME] SERVICE\n"
    "                   [--echo | --upper] [--hex] [--count N] [--quiet]\n"
    "                   [--set Key=Value]...\n"
    "\n"
    "Serves one client after another on SERVICE and prints every message it\n"
    "receives on standard output, until Ctrl-C or SIGTERM (or after N clients\n"
    "with --count). Notices (where it serves, clients coming and going) go to\n"
    "standard error.\n"
    "\n"
    "  --pipe            a named pipe \\\\SERVER\\pipe\\SERVICE in message mode\n"
    "  --memory          shared memory on this machine; SERVICE is the registry name\n"
    "  --socket          TCP; SERVICE is a port number, Torvex.TXAPI (2073),\n"
    "                    Torvex.Debug (2074), or 0 for a free port (printed)\n"
    "  --server NAME     pipes: ignored by a server (it always serves this machine);\n"
    "                    sockets: the address to listen on, 127.0.0.1 when not given.\n"
    "                    --server '' listens on every interface WITHOUT\n"
    "                    authentication: anyone who can reach the port is served\n"
    "  --echo            send every message back as it came\n"
    "  --upper           send every message back in upper case\n"
    "                    (neither: only print; a client must then not wait for answers)\n"
    "  --hex             print each message as hex as well\n"
    "  --count N         end after N clients (exit code 0)\n"
    "  --quiet           print only the messages (standard output), not the notices\n"
    "                    (standard error); the port that 0 chose is still said\n"
    "  --set Key=Value   override a setting of section [IPC] for this run\n"
    "\n"
    "Waits: for each client without a time limit (shared memory in waits of 10 s).\n"
    "Ctrl-C, SIGINT or SIGTERM ends the server: its connection is closed (the\n"
    "client sees the end, the name is free again) and it exits with code 0.\n"
    "A client's messages are read until it closes; on\n"
    "shared memory with HeartBeat=1 a client silent for 30 s is dropped.\n"
    "A second `txipc serve --pipe` of the same name is reported: the clients would\n"
    "reach either server. A second shared-memory server of a name fails with\n"
    "ERROR_ALREADY_EXISTS (183) while the first waits for a client.\n"
    "\n"
    "Exit codes: 0 done, 1 an error (printed by name), 2 wrong usage.\n";

int
command_serve(int argc, char **argv)
{
    static const struct option options[] = {
        {"echo", no_argument, nullptr, OPT_ECHO},
        {"upper", no_argument, nullptr, OPT_UPPER},
        {"hex", no_argument, nullptr, OPT_HEX},
        {"count", required_argument, nullptr, OPT_COUNT},
        {"quiet", no_argument, nullptr, OPT_QUIET},
        {"set", required_argument, nullptr, OPT_SET},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    endpoint e;
    int replies = 0;
    bool echo = false;
    bool upper = false;
    bool hex = false;
    unsigned long long count = 0;
    std::string error;
    int parsed =
        parse_endpoint_options("serve", serve_help, argc, argv, options, &e, [&](int id) -> int {
            switch (id) {
            case OPT_ECHO:
                echo = true;
                replies++;
                return OPTION_TAKEN;
            case OPT_UPPER:
                upper = true;
                replies++;
                return OPTION_TAKEN;
            case OPT_HEX:
                hex = true;
                return OPTION_TAKEN;
            case OPT_COUNT:
                return take_number("serve", optarg, 0xffffffffull, true, &count,
                                   "--count takes a number of clients above 0");
            }
            return OPTION_UNKNOWN;
        });
    if (parsed != OPTION_TAKEN) {
        return parsed;
    }
    if (replies > 1) {
        return usage_error("serve", "--echo and --upper exclude each other");
    }
    if (optind + 1 != argc) {
        return usage_error("serve", optind >= argc ? "SERVICE is missing"
                                                   : "one SERVICE only, and no messages");
    }
    e.service = argv[optind];
    if (e.service.empty()) {
        return usage_error("serve", "SERVICE must not be empty");
    }
    unsigned port = 0;
    bool port_chosen = false;
    if (e.flag == IPC_SOCKET) {
        port = socket_port(e.service);
        if (port == 0 && e.service != "0") {
            return usage_error("serve", "a socket SERVICE is a port number, Torvex.TXAPI, "
                                        "Torvex.Debug or 0 (a free port), not \"" +
                                            e.service + "\"");
        }
        if (port == 0) {
            /* The library would listen on a port that it never tells; take a
             * free one and say which. */
            port = free_loopback_port();
            if (port == 0) {
                fprintf(stderr, "txipc serve: no free loopback port\n");
                return EXIT_FAILED;
            }
            port_chosen = true;
        }
        e.service = std::to_string(port);
        if (server_argument(e)[0] == '\0') {
            fprintf(stderr, "txipc serve: warning: listening on every interface without "
                            "authentication; name 127.0.0.1 to serve this machine only\n");
        }
    }
    if (!apply_setting_overrides(&error)) {
        fprintf(stderr, "txipc serve: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    if (e.flag == IPC_PIPE && serve_marker_taken("pipe." + e.service)) {
        fprintf(stderr,
                "txipc serve: warning: another txipc serve serves pipe \"%s\" already; each "
                "client reaches one of the two servers\n",
                e.service.c_str());
    }

    std::vector<unsigned char> buffer(message_buffer_size);
    std::string where = describe_endpoint(e, port);
    watch_stop_requests();
    int result = EXIT_OK;
    for (unsigned long long client = 1; count == 0 || client <= count; client++) {
        IPCHandle handle = 0;
        {
            std::lock_guard<std::mutex> hold(serving_lock);
            if (serving_stopped) {
                break;
            }
            handle = IPCOpen(server_argument(e), e.service.c_str(), IPC_SERVER | e.flag, 0, 0);
            serving_handle = handle;
        }
        if (handle == 0) {
            report_error("serve", "opening " + where, last_error());
            result = EXIT_FAILED;
            break;
        }
        if (client == 1) {
            /* A port the tool chose is known from this line alone: --quiet
             * keeps it. */
            if (quiet && port_chosen) {
                fprintf(stderr, "serving %s\n", where.c_str());
                fflush(stderr);
            } else {
                notice("serving %s\n", where.c_str());
            }
        }
        notice("waiting for client %llu (without a time limit; Ctrl-C or SIGTERM ends)\n", client);
        if (!IPCWaitForClientConnection(handle)) {
            if (!serving_stopped) {
                report_error("serve", "waiting for a client", last_error());
                result = EXIT_FAILED;
            }
            release_serving(handle, true);
            break;
        }
        notice("client %llu connected\n", client);
        unsigned messages = 0;
        for (;;) {
            unsigned int got = 0;
            if (!IPCRead(handle, buffer.data(), message_buffer_size, &got, 0)) {
                unsigned code = last_error();
                if (serving_stopped) {
                    break;
                }
                if (is_peer_gone(code)) {
                    notice("client %llu closed after %s (%s)\n", client,
                           plural(messages, "message", "messages").c_str(),
                           error_text(code).c_str());
                } else {
                    report_error("serve", "reading from client " + std::to_string(client), code);
                }
                break;
            }
            messages++;
            std::string prefix =
                "client " + std::to_string(client) + " message " + std::to_string(messages) + ", ";
            print_payload(prefix.c_str(), buffer.data(), got, hex);
            if (!echo && !upper) {
                continue;
            }
            if (upper) {
                for (unsigned i = 0; i < got; i++) {
                    buffer[i] = (unsigned char)toupper(buffer[i]);
                }
            }
            unsigned int put = 0;
            if (!IPCWrite(handle, buffer.data(), got, &put, 0)) {
                if (!serving_stopped) {
                    report_error("serve", "answering client " + std::to_string(client),
                                 last_error());
                }
                break;
            }
        }
        /* The next client gets a fresh server connection. */
        release_serving(handle, count != 0 && client == count);
    }
    if (serving_stopped) {
        notice("%s: closed %s\n", stop_reason, where.c_str());
    }
    return result;
}

} // namespace txipc
