/*
 * txipc selftest: runs the library's self-test, which prints its report.
 * Uses the shared errors of txipc.cpp.
 */
#include <cstdio>
#include <cstring>

#include "TvDebugHelp.h"
#include "txipc.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace txipc {

/* ---- selftest ---- */

static const char selftest_help[] =
    "usage: txipc selftest\n"
    "\n"
    "Runs the library's self-test (RunTxIPCUnitTests) through the diagnostics\n"
    "library, which prints its report. Waits for nothing.\n"
    "\n"
    "Exit codes: 0 ran, 1 the library has no self-test, 2 wrong usage.\n";

int
command_selftest(int argc, char **argv)
{
    if (argc > 1) {
        if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
            fputs(selftest_help, stdout);
            return EXIT_OK;
        }
        return usage_error("selftest", "takes no arguments");
    }
#ifdef _WIN32
    /* Exported under the name Microsoft's compiler gives a C++ function. */
    typedef void (*self_test)(void);
    self_test run = (self_test)(void *)GetProcAddress(GetModuleHandleA("TX_IPC.dll"),
                                                      "?RunTxIPCUnitTests@@YAXXZ");
    if (run == nullptr) {
        fprintf(stderr, "txipc selftest: TX_IPC.dll exports no self-test\n");
        return EXIT_FAILED;
    }
    run();
#else
    RunTxIPCUnitTests();
#endif
    fflush(stdout);
    return EXIT_OK;
}

} // namespace txipc
