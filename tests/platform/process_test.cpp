/*
 * Process handles: OpenProcess for waiting, signalled when the process ends
 * and from then on, alone and together with a semaphore in
 * WaitForMultipleObjects. Runs against our POSIX layer natively and against
 * Windows under Wine.
 */
#include <string>
#include <thread>

#include "txtest.h"

namespace {

/* Stays until killed. */
TXTEST_ROLE(process_idle)
{
    (void)args;
    HANDLE never = CreateEventA(NULL, TRUE, FALSE, NULL);
    txtest::role_ready();
    WaitForSingleObject(never, 120000);
    return 1;
}

} // namespace

static void
signalled_when_it_ends_alone_and_beside_a_semaphore()
{
    std::string name = txtest::unique_name("process-sem");
    HANDLE semaphore = CreateSemaphoreA(NULL, 0, 10, name.c_str());
    ASSERT_NE(semaphore, (HANDLE)NULL);
    txtest::Peer peer("process_idle", {});
    ASSERT_TRUE(peer.wait_ready());
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)peer.pid());
    ASSERT_NE(process, (HANDLE)NULL) << txtest::win_error_name(GetLastError());
    HANDLE both[2] = {semaphore, process};

    EXPECT_EQ(WaitForSingleObject(process, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 50), (DWORD)WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, NULL));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);

    peer.kill();
    uint64_t start = txtest::now_ms();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, txtest::scaled_ms(5000)), WAIT_OBJECT_0 + 1);
    EXPECT_LT(txtest::now_ms() - start, (uint64_t)txtest::scaled_ms(1000));
    /* It stays signalled, and a count of the semaphore still comes first. */
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, NULL));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_WIN_OK(CloseHandle(process));
    CloseHandle(semaphore);
}

TEST(Process, SignalledWhenItEndsAloneAndBesideASemaphore)
{
    signalled_when_it_ends_alone_and_beside_a_semaphore();
}

#ifndef _WIN32
/* Natively only: a kernel without pidfds, where the layer follows the
 * process through /proc instead. */
TEST(Process, WithoutPidfdsTheEndIsSeenAllTheSame)
{
    txtest::set_env("W32POSIX_NO_PIDFD", "1");
    signalled_when_it_ends_alone_and_beside_a_semaphore();
    txtest::set_env("W32POSIX_NO_PIDFD", nullptr);
}
#endif

TEST(Process, BlockedWaitEndsWhenTheProcessIsKilled)
{
    txtest::Peer peer("process_idle", {});
    ASSERT_TRUE(peer.wait_ready());
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)peer.pid());
    ASSERT_NE(process, (HANDLE)NULL);
    DWORD wait = WAIT_FAILED;
    std::thread waiter([&] { wait = WaitForSingleObject(process, txtest::scaled_ms(10000)); });
    peer.kill();
    waiter.join();
    EXPECT_EQ(wait, WAIT_OBJECT_0);
    CloseHandle(process);
}

TEST(Process, NoSuchProcessIsABadParameter)
{
    SetLastError(0);
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), (HANDLE)NULL);
    EXPECT_WIN_CODE(GetLastError(), ERROR_INVALID_PARAMETER);
}
