/*
 * The base of the Win32 subset: last error, handles, events and waits,
 * ticks, interlocked operations, wsprintfA and the computer name. Runs
 * against our POSIX layer natively and against Windows under Wine.
 */
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "txtest.h"

// Drives the Win32 calls directly and compares return values, and for failures mostly the last
// error too. Each test creates the handles it needs and closes them itself, so the tests share no
// state. Waits and sleeps are measured against a lower bound near the time asked for and, in some
// tests, a wide upper one stretched by txtest::scaled_ms for slow machines. The last block checks
// the fixture: a role runs in a peer process, and the parent sees its readiness and exit code.
TEST(LastError, IsPerThread)
{
    /* Two threads set and read their own values while the other runs; no
     * other call in between may touch the value. */
    std::atomic<int> phase{0};
    DWORD seen_by_other = 0;
    // The phases force the order: 42 is set here, then 1234 on the main thread, and only then does
    // either side read. A last error shared by the process would show 1234 here. The spin loops
    // make no Win32 call that could disturb the value.
    std::thread other([&] {
        SetLastError(42);
        phase = 1;
        while (phase.load() != 2) {
        }
        seen_by_other = GetLastError();
    });
    while (phase.load() != 1) {
    }
    SetLastError(1234);
    phase = 2;
    // Read before join(), whose own system calls could change this thread's last error.
    DWORD seen_here = GetLastError();
    other.join();
    EXPECT_EQ(seen_here, 1234u);
    EXPECT_EQ(seen_by_other, 42u);
}

TEST(Handles, CloseOfBadHandleFailsWithInvalidHandle)
{
    HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(event, (HANDLE)NULL);
    EXPECT_WIN_OK(CloseHandle(event));
    // Nothing is created between the two closes, so the old handle value cannot have been given to
    // a new object.
    EXPECT_WIN_ERR(CloseHandle(event), ERROR_INVALID_HANDLE);
    EXPECT_WIN_ERR(CloseHandle((HANDLE)(uintptr_t)0x7ffff0), ERROR_INVALID_HANDLE);
}

TEST(Events, ManualResetStaysSignalledUntilReset)
{
    HANDLE event = CreateEventA(NULL, TRUE, TRUE, NULL);
    ASSERT_NE(event, (HANDLE)NULL);
    // A wait that succeeds leaves a manual-reset event signalled, so the second one succeeds as
    // well.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_WIN_OK(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_WIN_OK(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST(Events, AutoResetReleasesOneWaitAtATime)
{
    // Auto-reset and initially signalled: the first wait consumes the signal and the second finds
    // none.
    HANDLE event = CreateEventA(NULL, FALSE, TRUE, NULL);
    ASSERT_NE(event, (HANDLE)NULL);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Events, TimedWaitLastsAboutItsTimeOut)
{
    HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
    uint64_t start = txtest::now_ms();
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
    uint64_t elapsed = txtest::now_ms() - start;
    // 10 ms under the time asked for, as now_ms need not tick in step with the wait.
    EXPECT_GE(elapsed, 90u);
    EXPECT_LT(elapsed, txtest::scaled_ms(2000));
    CloseHandle(event);
}

/* A timed wait never ends before its time by GetTickCount, the clock that
 * callers measure their own limits with (the shared-memory silence limit
 * counts 10 s waits against it). As on Windows, it often ends on the very
 * tick. */
TEST(Events, TimedWaitsNeverEndBeforeTheirTimeByTheTickCount)
{
    HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE semaphore = CreateSemaphoreA(NULL, 0, 1, NULL);
    HANDLE waitables[] = {event, semaphore};
    // Neither object is ever signalled, so each wait must run its full 7 ms.
    for (HANDLE waitable : waitables) {
        for (int i = 0; i < 20; i++) {
            DWORD start = GetTickCount();
            EXPECT_EQ(WaitForSingleObject(waitable, 7), WAIT_TIMEOUT);
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFFE to 5
            // gives 7.
            DWORD elapsed = GetTickCount() - start;
            EXPECT_GE(elapsed, 7u);
        }
        DWORD start = GetTickCount();
        EXPECT_EQ(WaitForMultipleObjects(2, waitables, FALSE, 7), WAIT_TIMEOUT);
        EXPECT_GE(GetTickCount() - start, 7u);
    }
    CloseHandle(event);
    CloseHandle(semaphore);
}

TEST(Events, SetOnAnotherThreadWakesTheWaiter)
{
    HANDLE event = CreateEventA(NULL, FALSE, FALSE, NULL);
    // The set may come before or after the wait begins. The event keeps its signal until a wait
    // takes it, so both orders succeed.
    std::thread setter([event] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, txtest::scaled_ms(10000)), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

TEST(Events, WaitForMultipleReturnsTheFirstSignalled)
{
    HANDLE events[2] = {CreateEventA(NULL, TRUE, FALSE, NULL),
                        CreateEventA(NULL, TRUE, FALSE, NULL)};
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(events[1]);
    // The return value carries the index of the signalled handle. Both events are manual-reset, so
    // events[1] is still signalled at the last wait, where the lower index wins although it was
    // set later.
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(events[0]);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

TEST(Events, WaitOnAClosedHandleFails)
{
    HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
    CloseHandle(event);
    // Clears the value so that the code checked below must come from the wait.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_WIN_CODE(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Time, TickCountAdvancesWithSleep)
{
    DWORD start = GetTickCount();
    Sleep(50);
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, txtest::scaled_ms(5000));
}

TEST(Interlocked, CountsAcrossThreadsExactly)
{
    volatile LONG counter = 0;
    std::vector<std::thread> threads;
    // Each pass adds 2 and takes 1 away, so a thread adds 10000 and eight threads 80000. One lost
    // update changes the total.
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; i++) {
                InterlockedIncrement(&counter);
                InterlockedIncrement(&counter);
                InterlockedDecrement(&counter);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 80000);
    // Exchange and compare-exchange return the old value. Comparand 4 does not match 5, so nothing
    // is stored; comparand 5 matches and stores 7. Increment and decrement return the new value.
    EXPECT_EQ(InterlockedExchange(&counter, 5), 80000);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 7, 4), 5);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 7, 5), 5);
    EXPECT_EQ(counter, 7);
    EXPECT_EQ(InterlockedIncrement(&counter), 8);
    EXPECT_EQ(InterlockedDecrement(&counter), 7);
}

TEST(Format, WsprintfFormatsAsWindowsDoes)
{
    char buffer[1100];
    struct {
        const char *expected;
        // The length leaves out the terminating zero.
        int length;
    } cases[] = {{"\\\\.\\pipe\\svc", 12}, {"svc.Mutex", 9}, {"svc.42", 6}, {"svc.-1", 6}};
    EXPECT_EQ(wsprintfA(buffer, "\\\\%s\\pipe\\%s", ".", "svc"), cases[0].length);
    EXPECT_STREQ(buffer, cases[0].expected);
    EXPECT_EQ(wsprintfA(buffer, "%s.%s", "svc", "Mutex"), cases[1].length);
    EXPECT_STREQ(buffer, cases[1].expected);
    EXPECT_EQ(wsprintfA(buffer, "%s.%ld", "svc", (LONG)42), cases[2].length);
    EXPECT_STREQ(buffer, cases[2].expected);
    EXPECT_EQ(wsprintfA(buffer, "%s.%ld", "svc", (LONG)-1), cases[3].length);
    EXPECT_STREQ(buffer, cases[3].expected);
    wsprintfA(buffer, "%d|%u|%x|%X|%c|%5d|%-3d|%03d|%%", -5, 7u, 255u, 255u, 'q', 12, 4, 9);
    EXPECT_STREQ(buffer, "-5|7|ff|FF|q|   12|4  |009|%");
    // 4000000000 does not fit a signed 32-bit value, so a signed conversion would print a negative
    // number.
    wsprintfA(buffer, "%lu %lx", (DWORD)4000000000u, (DWORD)0xdeadbeefu);
    EXPECT_STREQ(buffer, "4000000000 deadbeef");
    wsprintfA(buffer, "[%.2s]", "abcdef");
    EXPECT_STREQ(buffer, "[ab]");
}

TEST(Format, WsprintfCutsItsOutputAt1024Characters)
{
    // The fill of 'x' means strlen below stops only at a terminator that the call wrote.
    std::vector<char> buffer(4096, 'x');
    std::string long_text(2000, 'a');
    int length = wsprintfA(buffer.data(), "%s", long_text.c_str());
    EXPECT_GE(length, 1023);
    EXPECT_LE(length, 1024);
    EXPECT_EQ(strlen(buffer.data()), 1023u);
}

TEST(ComputerName, FitsTheNetBiosBuffer)
{
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof(name);
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_EQ(size, strlen(name));
    EXPECT_GT(size, 0u);
    char small[2];
    DWORD small_size = sizeof(small);
    // A one-letter name fits two bytes with its terminator, so only longer names can overflow. The
    // size then reported counts the terminator, unlike the size after success.
    if (size >= sizeof(small)) {
        EXPECT_WIN_ERR(GetComputerNameA(small, &small_size), ERROR_BUFFER_OVERFLOW);
        EXPECT_EQ(small_size, size + 1);
    }
}

/* A peer process runs a role and reports readiness and its exit code. */
TXTEST_ROLE(ready_then_exit)
{
    txtest::role_ready();
    // Exit code 7 needs exactly the argument "seven", so it also proves that arguments reach the
    // peer.
    return args.size() == 1 && args[0] == "seven" ? 7 : 1;
}

TEST(Fixture, PeerSignalsReadinessAndExitCode)
{
    txtest::Peer peer("ready_then_exit", {"seven"});
    ASSERT_TRUE(peer.started());
    EXPECT_TRUE(peer.wait_ready());
    EXPECT_EQ(peer.wait_exit(), 7);
}
