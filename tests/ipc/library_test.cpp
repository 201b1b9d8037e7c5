/*
 * Library load, unload and the self-test, each in a fresh peer process so
 * that the load and unload are the real ones: WinSock started at load,
 * no file created by a load alone, the trace file closed at unload and
 * appended to by a later process, and the self-test's line.
 */
#include "IPCInternal.h"
#include "TX_IPC.h"
#include "txtest.h"

#include <atomic>
#include <string>
#include <thread>
#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

/* Does nothing: the load and the unload are all there is. */
TXTEST_ROLE(front_load_only)
{
    (void)args;
    return 0;
}

/* WinSock is usable without a WSAStartup of our own: the load's is held. */
TXTEST_ROLE(front_socket_after_load)
{
    (void)args;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return 20;
    }
    closesocket(s);
    return 0;
}

/* One entry, left to the unload to write out. */
TXTEST_ROLE(front_trace_then_exit)
{
    if (IPCOpenEventLog("", args.at(0).c_str()) != 1) {
        return 30;
    }
    return IPCReportEvent(4, "left open at exit") == 1 ? 0 : 31;
}

/* A thread traces without pause while the main thread ends the process
 * as a host would, with ExitProcess (natively exit): the unload at exit
 * must not wait for the trace lock that the ended thread may hold. */
TXTEST_ROLE(front_exit_while_tracing)
{
    (void)args;
    static std::atomic<unsigned> traced{0};
    std::thread([] {
        for (unsigned i = 0;; i++) {
            IPCTracing("", "loop", 1, "tick %u", i);
            traced++;
        }
    }).detach();
    if (!txtest::wait_until([] { return traced.load() > 0; }, 10000)) {
        return 40;
    }
#ifdef _WIN32
    ExitProcess(0);
#else
    exit(0);
#endif
}

TEST(Library, ProcessExitWhileAnotherThreadTracesEndsPromptly)
{
    txtest::Settings settings;
    for (int run = 0; run < 12; run++) {
        SCOPED_TRACE(run);
        txtest::Peer peer("front_exit_while_tracing", {});
        ASSERT_TRUE(peer.started());
        EXPECT_EQ(peer.wait_exit(10000), 0) << "the exit hung or crashed";
    }
    EXPECT_NE(settings.log_contents().find(" loop: tick 0"), std::string::npos);
}

TEST(Library, LoadStartsWinSock)
{
    txtest::Settings settings;
    txtest::Peer peer("front_socket_after_load", {});
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(peer.wait_exit(), 0);
}

TEST(Library, LoadAndUnloadAloneCreateNoFile)
{
    txtest::Settings settings;
    txtest::Peer peer("front_load_only", {});
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(peer.wait_exit(), 0);
    EXPECT_EQ(settings.log_contents(), "");
#ifdef _WIN32
    std::string log = settings.log_dir() + "\\ipc.log";
    EXPECT_EQ(GetFileAttributesA(log.c_str()), INVALID_FILE_ATTRIBUTES);
#else
    std::string log = settings.log_dir() + "/ipc.log";
    EXPECT_NE(access(log.c_str(), F_OK), 0);
#endif
}

TEST(Library, UnloadClosesTheTraceFileAndALaterLoadAppends)
{
    txtest::Settings settings;
    for (const char *source : {"first", "second"}) {
        txtest::Peer peer("front_trace_then_exit", {source});
        ASSERT_TRUE(peer.started());
        EXPECT_EQ(peer.wait_exit(), 0) << source;
    }
    std::string log = settings.log_contents();
    size_t first = log.find(" first: left open at exit");
    size_t second = log.find(" second: left open at exit");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_EQ(log.substr(0, 2), "\r\n");
}

#ifdef _WIN32
/* A second copy of the library, loaded and unloaded by the program while
 * the process goes on: its unload closes its trace file, so the entry is
 * in the file before the process ends. Windows only: a second copy of a
 * shared object natively binds its calls of its own exported functions to
 * the first copy, so it has no trace state of its own to close. */
TEST(Library, UnloadByTheProgramClosesTheTraceFile)
{
    txtest::Settings settings;
    txtest::TempDir dir;
    typedef int(TX_IPC_CALL * Tracing)(const char *, const char *, int, const char *, ...);
    char original[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("TX_IPC.dll"), original, MAX_PATH), 0u);
    std::string copy = dir.file("TX_IPC_copy.dll");
    ASSERT_TRUE(CopyFileA(original, copy.c_str(), FALSE));
    HMODULE library = LoadLibraryA(copy.c_str());
    ASSERT_NE(library, (HMODULE)NULL);
    Tracing tracing = (Tracing)(void *)GetProcAddress(library, "IPCTracing");
    ASSERT_NE(tracing, nullptr);
    EXPECT_EQ(tracing("", "copy", 1, "written out at unload"), 1);
    EXPECT_EQ(settings.log_contents().find("written out at unload"), std::string::npos)
        << "the stream is not flushed after an entry";
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_NE(settings.log_contents().find(" copy: written out at unload"), std::string::npos);
    DeleteFileA(copy.c_str());
}
#endif

TEST(Library, SelfTestRunsTheDummyTestUnderItsExportedName)
{
    void (*selfTest)(void) = nullptr;
#ifdef _WIN32
    HMODULE library = GetModuleHandleA("TX_IPC.dll");
    ASSERT_NE(library, (HMODULE)NULL);
    selfTest = (void (*)(void))(void *)GetProcAddress(library, "?RunTxIPCUnitTests@@YAXXZ");
    EXPECT_EQ(GetProcAddress(library, "RunTxIPCUnitTests"), (FARPROC)NULL);
#else
    selfTest = (void (*)(void))dlsym(RTLD_DEFAULT, "RunTxIPCUnitTests");
#endif
    ASSERT_NE(selfTest, nullptr);
    testing::internal::CaptureStdout();
    selfTest();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "RunTxIPCUnitTests: Dummy Test should pass. passed\n");
}

} // namespace
