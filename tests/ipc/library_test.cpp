/*
 * Library load, unload and the self-test, each in a fresh peer process so
 * that the load and unload are the real ones: WinSock started at load,
 * no file created by a load alone, the trace file closed at unload and
 * appended to by a later process, and the self-test's line.
 */
#include "IPCInternal.h"
#include "txtest.h"

#include <string>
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
