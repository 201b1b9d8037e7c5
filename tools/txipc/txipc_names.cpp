/*
 * txipc names: the shared-memory names registry of this machine, slot by
 * slot, read under its mutex (txipc_objects.cpp). Uses the shared options,
 * errors and output of txipc.cpp.
 */
#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "txipc.h"

namespace txipc {

/* ---- names ---- */

static const char names_help[] =
    "usage: txipc names [--quiet]\n"
    "\n"
    "Lists the used slots of the shared-memory names registry \"IPC.Memory.Names\"\n"
    "(at most 32) on standard output: slot, pending (1: a server waits for a\n"
    "client), instance (the last instance number handed out), users (server\n"
    "connections that have not closed), server (the process id of the server of\n"
    "that instance, - when it published none) and name. The registry exists\n"
    "while a process that opened a shared-memory server runs; natively it is\n"
    "this user's only. That there is none, or no used slot, is said on standard\n"
    "error (not with --quiet), and standard output stays empty.\n"
    "\n"
    "Waits: up to 2000 ms for the registry mutex; a holder that keeps it longer\n"
    "(a stopped process) is reported and the slots are read without it.\n"
    "\n"
    "Exit codes: 0 listed (or there is no registry), 1 an error, 2 wrong usage.\n";

int
command_names(int argc, char **argv)
{
    static const struct option options[] = {
        {"quiet", no_argument, nullptr, OPT_QUIET},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    int parsed = parse_options("names", names_help, argc, argv, options, nullptr);
    if (parsed != OPTION_TAKEN) {
        return parsed;
    }
    if (optind != argc) {
        return usage_error("names", "takes no arguments");
    }
    std::vector<name_slot> slots;
    bool locked = false;
    unsigned code = read_names_registry(&slots, 2000, &locked);
    if (code == 2) {
        notice("no shared-memory names registry: no process with a shared-memory server is "
               "running%s\n",
#ifdef _WIN32
               ""
#else
               " for this user"
#endif
        );
        return EXIT_OK;
    }
    if (code != 0) {
        report_error("names", "opening the registry", code);
        return EXIT_FAILED;
    }
    if (!locked) {
        notice("(the registry mutex was not free within 2000 ms: read without it)\n");
    }
    if (slots.empty()) {
        notice("the names registry has no used slot\n");
        return EXIT_OK;
    }
    say("%-4s  %-7s  %-8s  %-5s  %-8s  %s\n", "slot", "pending", "instance", "users", "server",
        "name");
    for (const auto &s : slots) {
        std::string server = s.server_process != 0 ? std::to_string(s.server_process) : "-";
        say("%-4u  %-7d  %-8d  %-5d  %-8s  %s\n", s.index, s.pending, s.instance, s.users,
            server.c_str(), s.name.c_str());
    }
    return EXIT_OK;
}

} // namespace txipc
