/*
 * A consumer that defines functions under Win32 names for its own purposes
 * (and exports them, -rdynamic): the library and its POSIX layer neither
 * call them nor are disturbed by them, and the consumer's calls reach its
 * own functions.
 */
#include "consumer.h"

#include <TX_IPC.h>
#include <TX_IPCError.h>

#include <gtest/gtest.h>

#include <time.h>

namespace {

int tickCalls;
int sleepCalls;
int createFileCalls;

} // namespace

/* The consumer's own functions, which happen to have Win32 names: they
 * work (a clock, a pause, an open that fails), so that a library calling
 * them by mistake would go on and the counts would show it. */
extern "C" unsigned long
GetTickCount(void)
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    tickCalls++;
    return (unsigned long)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

extern "C" void
Sleep(unsigned long milliseconds)
{
    sleepCalls++;
    timespec pause = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

extern "C" void *
CreateFileA(const char *, unsigned long, unsigned long, void *, unsigned long, unsigned long,
            void *)
{
    createFileCalls++;
    return (void *)-1; /* the consumer's own "no such file" */
}

namespace {

struct OwnNamesCase {
    const char *transport;
    const char *serverName;
    unsigned int flags;
};

void
PrintTo(const OwnNamesCase &c, std::ostream *out)
{
    *out << c.transport;
}

class OwnNames : public ::testing::TestWithParam<OwnNamesCase> {
  protected:
    void SetUp() override
    {
        consumer::use_default_settings();
    }
};

TEST_P(OwnNames, LibraryNeverCallsTheConsumersFunctionsOfWin32Names)
{
    const OwnNamesCase &c = GetParam();
    std::string name =
        c.flags == IPC_SOCKET ? consumer::free_port() : consumer::unique_name(c.transport);
    /* A client open with no server makes three attempts with pauses. */
    EXPECT_EQ(0u, IPCOpen(c.serverName, name.c_str(), IPC_CLIENT | c.flags, 0, 0));
    EXPECT_NE(0u, IPCGetLastError());
    EXPECT_EQ("", consumer::exchange(c.serverName, name, c.flags, "hello"));

    EXPECT_EQ(0, tickCalls);
    EXPECT_EQ(0, sleepCalls);
    EXPECT_EQ(0, createFileCalls);
    unsigned long before = GetTickCount();
    Sleep(10);
    EXPECT_GE(GetTickCount() - before, 10ul);
    EXPECT_EQ((void *)-1, CreateFileA("x", 0, 0, nullptr, 0, 0, nullptr));
    EXPECT_EQ(2, tickCalls);
    EXPECT_EQ(1, sleepCalls);
    EXPECT_EQ(1, createFileCalls);
}

INSTANTIATE_TEST_SUITE_P(Transports, OwnNames,
                         ::testing::Values(OwnNamesCase{"pipe", nullptr, IPC_PIPE},
                                           OwnNamesCase{"memory", "", IPC_MEMORY},
                                           OwnNamesCase{"socket", "127.0.0.1", IPC_SOCKET}),
                         [](const ::testing::TestParamInfo<OwnNamesCase> &info) {
                             return std::string(info.param.transport);
                         });

} // namespace
