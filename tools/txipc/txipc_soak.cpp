/*
 * txipc soak: runs the soak program built beside txipc with the
 * arguments. Uses the processes of txipc_system.cpp.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "txipc.h"

namespace txipc {

/* ---- soak ---- */

static const char soak_help[] =
    "usage: txipc soak [ARGUMENTS...]\n"
    "\n"
    "Runs the soak program built beside txipc (txipc_soak) with the arguments;\n"
    "its own --help says what it does and for how long.\n"
    "\n"
    "Exit codes: the soak program's, or 4 when there is none.\n";

// Only a first argument of --help or -h prints the tool's own help, and it is still passed on, so
// the soak program's help follows it. The exit code is the one run_program returns.
int
command_soak(int argc, char **argv)
{
    std::string program = program_beside("txipc_soak");
    bool help = argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
    if (help) {
        fputs(soak_help, stdout);
        // Flushed before the soak program starts, because both write to the same standard output
        // and buffered text would come out after the child's.
        fflush(stdout);
        // Help succeeds even without a soak program.
        if (program.empty()) {
            return EXIT_OK;
        }
        fputs("\n", stdout);
        fflush(stdout);
    }
    if (program.empty()) {
        fprintf(stderr, "txipc soak: no soak program (txipc_soak) beside txipc\n");
        return EXIT_MISSING;
    }
    return run_program(program, std::vector<std::string>(argv + 1, argv + argc));
}

} // namespace txipc
