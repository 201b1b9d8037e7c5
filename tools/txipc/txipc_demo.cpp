/*
 * txipc demo: a serve and a send process of this program on each
 * transport in turn, saying how each pair went. Uses the processes of
 * txipc_system.cpp and the shared output of txipc.cpp.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "txipc.h"

namespace txipc {

/* ---- demo ---- */

static const char demo_help[] =
    "usage: txipc demo\n"
    "\n"
    "Starts `txipc serve --count 1 --upper` and `txipc send --reply` as two\n"
    "processes on each transport in turn and says how each went. Waits for each\n"
    "pair to end: the client's open up to 10 s, each answer up to 30 s.\n"
    "\n"
    "Exit codes: 0 every transport worked, 1 one failed.\n";

int
command_demo(int argc, char **argv)
{
    if (argc > 1) {
        if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
            fputs(demo_help, stdout);
            return EXIT_OK;
        }
        return usage_error("demo", "takes no arguments");
    }
    int failures = 0;
    const char *transports[] = {"pipe", "memory", "socket"};
    for (const char *transport : transports) {
        std::string service =
            std::string("txipc-demo-") + transport + "-" + std::to_string(process_id());
        if (strcmp(transport, "socket") == 0) {
            unsigned port = free_loopback_port();
            if (port == 0) {
                say("demo: no free loopback port\n");
                failures++;
                continue;
            }
            service = std::to_string(port);
        }
        say("\n--- %s transport, service \"%s\"\n", transport, service.c_str());
        std::string flag = std::string("--") + transport;
        child server;
        child client;
        bool started =
            start_self({"serve", flag, service, "--upper", "--count", "1"}, &server, false);
        started = started && start_self({"send", flag, service, "--reply", "hello",
                                         "whole messages", "goodbye"},
                                        &client, false);
        int client_code = wait_child(&client, nullptr);
        if (client_code != 0) {
            kill_child(&server);
        }
        int server_code = wait_child(&server, nullptr);
        bool ok = started && client_code == 0 && server_code == 0;
        say("--- %s: %s\n", transport, ok ? "ok" : "FAILED");
        failures += ok ? 0 : 1;
    }
    say("\ndemo: %d of 3 transports failed\n", failures);
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

} // namespace txipc
