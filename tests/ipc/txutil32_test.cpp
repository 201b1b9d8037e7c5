/*
 * The host utility library: the handle table (zeroed records, nesting pins,
 * closed and stale handles, records outliving their creator's reference,
 * many threads), the mutex wait and the bounded copies.
 */
#include "TXUTIL32.h"
#include "txtest.h"

#include <atomic>
#include <set>
#include <string>
#include <string.h>
#include <thread>
#include <vector>

namespace {

/* The library's pattern: the creator's reference goes with an unpin on a
 * thread that holds no pin of the handle. */
void
release_creator(unsigned int handle)
{
    // If the calling thread still held a pin, this would end that pin and leave the creator's
    // reference in place. Tests therefore undo their own pins first, or call this on another
    // thread.
    HandleUnpin(handle);
}

TEST(HandleTable, NewRecordIsZeroedAndPins)
{
    // The sizes run from a single byte to 70000, which no longer fits in 16 bits.
    for (unsigned size : {1u, 12u, 4096u, 70000u}) {
        unsigned int handle = HandleCreate(size, 1, 0);
        ASSERT_NE(handle, 0u);
        unsigned char *record = (unsigned char *)HandlePin(handle);
        ASSERT_NE(record, nullptr);
        std::vector<unsigned char> zero(size, 0);
        EXPECT_EQ(memcmp(record, zero.data(), size), 0) << size;
        // Writes to the whole record, and leaves it dirty so that memory handed out again in a
        // later round without being zeroed would fail the comparison above.
        memset(record, 0xAB, size);
        HandleUnpin(handle);
        release_creator(handle);
        EXPECT_EQ(HandlePin(handle), nullptr);
    }
    // An empty record is refused with 0, the same value that marks a failed creation.
    EXPECT_EQ(HandleCreate(0, 1, 0), 0u);
}

TEST(HandleTable, NeverIssuedHandlesDoNotPin)
{
    unsigned int live = HandleCreate(16, 1, 0);
    ASSERT_NE(live, 0u);
    // Besides fixed values, these are near misses of a live handle: its neighbours on both sides
    // and the same value with the top bit flipped.
    for (unsigned int value : {0u, 1u, 0xFFFFFFFFu, live + 1u, live ^ 0x80000000u, live - 1u}) {
        // A listed value can be the live handle itself, for instance when the table issues 1. The
        // unpin below would then release a real reference.
        if (value != live) {
            EXPECT_EQ(HandlePin(value), nullptr) << value;
            HandleUnpin(value); /* a stray unpin does nothing */
        }
    }
    // Still pins after the stray unpins, so none of them took the creator's reference of a handle
    // with a similar value.
    EXPECT_NE(HandlePin(live), nullptr);
    HandleUnpin(live);
    release_creator(live);
}

TEST(HandleTable, PinsNestAndTheCloseEndsPinning)
{
    unsigned int handle = HandleCreate(8, 1, 0);
    ASSERT_NE(handle, 0u);
    void *first = HandlePin(handle);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(HandlePin(handle), first);
    EXPECT_EQ(HandlePin(handle), first);
    // Three unpins match the three pins exactly. A fourth would find no pin on this thread and
    // release the creator's reference.
    HandleUnpin(handle);
    HandleUnpin(handle);
    HandleUnpin(handle);
    EXPECT_EQ(HandlePin(handle), first) << "pins released, the creator's reference stays";
    HandleUnpin(handle);
    release_creator(handle);
    EXPECT_EQ(HandlePin(handle), nullptr);
    release_creator(handle); /* a second release does nothing */
    EXPECT_EQ(HandlePin(handle), nullptr);
}

TEST(HandleTable, AThreadMayPinManyHandlesAtOnce)
{
    /* A host may hold pins of many handles on one thread: each pins and
     * nests, and a close on another thread meanwhile ends only the handle it
     * closes, whose record our pin keeps. */
    const int count = 200;
    std::vector<unsigned int> handles;
    std::vector<unsigned char *> records;
    for (int i = 0; i < count; i++) {
        handles.push_back(HandleCreate(8, 1, 0));
        ASSERT_NE(handles.back(), 0u);
        // These pins stay held until the last loop, so this thread has 200 different handles
        // pinned at once.
        records.push_back((unsigned char *)HandlePin(handles.back()));
        ASSERT_NE(records.back(), nullptr) << "pin of handle " << i;
    }
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(HandlePin(handles[i]), records[i]) << i;
        HandleUnpin(handles[i]);
    }
    unsigned int closed = handles[count - 1];
    // The release must run on another thread: this one still pins the handle, so an unpin here
    // would only end that pin. The closer's own pin and unpin come first, to show that a finished
    // pin doesn't stop the release from counting.
    std::thread closer([&] {
        if (HandlePin(closed) != nullptr) {
            HandleUnpin(closed);
        }
        release_creator(closed);
    });
    // Joining before the next thread starts fixes the order: the handle is closed before the
    // count, so exactly 199 of the 200 must pin.
    closer.join();
    std::atomic<int> pinning{0};
    std::thread other([&] {
        for (int i = 0; i < count; i++) {
            void *record = HandlePin(handles[i]);
            pinning += record != nullptr;
            if (record != nullptr) {
                HandleUnpin(handles[i]);
            }
        }
    });
    other.join();
    EXPECT_EQ(pinning.load(), count - 1) << "all but the closed handle pin";
    memset(records[count - 1], 0x5A, 8); /* our pin keeps the closed record */
    for (int i = 0; i < count; i++) {
        // Ends the pin taken in the first loop. For the closed handle it is the last reference,
        // while the others still have their creator's, which the branch below checks and then
        // releases.
        HandleUnpin(handles[i]);
        if (handles[i] != closed) {
            EXPECT_EQ(HandlePin(handles[i]), records[i]) << "the creator's reference stays";
            HandleUnpin(handles[i]);
            release_creator(handles[i]);
        }
        EXPECT_EQ(HandlePin(handles[i]), nullptr) << i;
    }
}

TEST(HandleTable, StaleHandlesNeverPinAfterTheirSlotIsReused)
{
    /* More creations than the table has slots, so every slot is reused. */
    const int rounds = 40000;
    std::vector<unsigned int> closed;
    closed.reserve(rounds);
    std::set<unsigned int> seen;
    for (int i = 0; i < rounds; i++) {
        unsigned int handle = HandleCreate(4, 1, 0);
        ASSERT_NE(handle, 0u);
        // insert reports false for a value already in the set, so a handle value that comes round
        // again is caught even though its first record is long closed.
        EXPECT_TRUE(seen.insert(handle).second) << "handle value issued twice: " << handle;
        release_creator(handle);
        closed.push_back(handle);
    }
    // A live handle now sits in a reused slot, so an old handle that matched by slot alone would
    // wrongly pin this record.
    unsigned int fresh = HandleCreate(4, 1, 0);
    ASSERT_NE(fresh, 0u);
    for (unsigned int handle : closed) {
        ASSERT_EQ(HandlePin(handle), nullptr) << handle;
    }
    EXPECT_NE(HandlePin(fresh), nullptr);
    HandleUnpin(fresh);
    release_creator(fresh);
}

TEST(HandleTable, RecordOutlivesItsCreatorWhileAnotherThreadHoldsAPin)
{
    unsigned int handle = HandleCreate(64, 1, 0);
    ASSERT_NE(handle, 0u);
    // The two threads take turns through this value: 0 at the start, 1 once the holder has pinned,
    // or -1 if it couldn't, 2 after the creator's reference is released, and 3 when the holder has
    // unpinned.
    std::atomic<int> stage{0};
    std::atomic<bool> stillValid{false};
    std::thread holder([&] {
        unsigned char *record = (unsigned char *)HandlePin(handle);
        if (record == nullptr) {
            stage = -1;
            return;
        }
        stage = 1;
        // Holds the pin until the main thread has released the creator's reference; the limit
        // keeps a failed test from leaving this thread waiting forever.
        txtest::wait_until([&] { return stage.load() == 2; }, 10000);
        /* The creator's reference is gone; our pin keeps the memory. */
        memset(record, 0x5A, 64);
        stillValid = record[63] == 0x5A;
        HandleUnpin(handle);
        stage = 3;
    });
    ASSERT_TRUE(txtest::wait_until([&] { return stage.load() != 0; }, 10000));
    ASSERT_EQ(stage.load(), 1);
    // A second thread can pin while the first holds its pin. The unpin that follows is needed so
    // that release_creator finds no pin of this thread.
    ASSERT_NE(HandlePin(handle), nullptr);
    HandleUnpin(handle);
    release_creator(handle);
    EXPECT_EQ(HandlePin(handle), nullptr) << "a closed handle pins no more, though a pin is held";
    stage = 2;
    holder.join();
    EXPECT_EQ(stage.load(), 3);
    EXPECT_TRUE(stillValid.load());
    // The holder's unpin dropped the last reference, and the handle must stay closed after that
    // too.
    EXPECT_EQ(HandlePin(handle), nullptr);
}

TEST(HandleTable, ManyThreadsPinWhileAnotherCloses)
{
    const int threads = 8;
    const int handles = 64;
    for (int round = 0; round < 20; round++) {
        std::vector<unsigned int> values;
        for (int i = 0; i < handles; i++) {
            // One 32-bit word for each thread, 32 bytes in all, so that the pinners can write at
            // the same time without sharing a word.
            values.push_back(HandleCreate(sizeof(uint32_t) * threads, 1, 0));
            ASSERT_NE(values.back(), 0u);
        }
        std::atomic<bool> closed{false};
        std::atomic<int> pinsAfterClose{0};
        std::atomic<int> torn{0};
        std::vector<std::thread> pinners;
        for (int t = 0; t < threads; t++) {
            pinners.emplace_back([&, t] {
                for (int pass = 0; pass < 200; pass++) {
                    for (int i = 0; i < handles; i++) {
                        // Must be read before the pin. If it is true, every release had finished
                        // before the pin began, so a success is a fault; read afterwards, it could
                        // blame a pin that came before the close.
                        bool wasClosed = closed.load();
                        uint32_t *record = (uint32_t *)HandlePin(values[i]);
                        if (record == nullptr) {
                            continue;
                        }
                        if (wasClosed) {
                            pinsAfterClose++;
                        }
                        /* A nested pin gives the same record, or null once the close
                         * has run meanwhile; our first pin keeps the memory. */
                        void *nested = HandlePin(values[i]);
                        if (nested != nullptr && nested != record) {
                            torn++;
                        }
                        record[t] = (uint32_t)pass; /* each thread its own word */
                        // Unpins only what was pinned. One unpin too many would find no pin on
                        // this thread and act as a release of the creator's reference.
                        if (nested != nullptr) {
                            HandleUnpin(values[i]);
                        }
                        HandleUnpin(values[i]);
                    }
                }
            });
        }
        // Runs while the pinners are looping, with no wait between, so closes can fall before,
        // between or after their two pins.
        for (unsigned int handle : values) {
            release_creator(handle);
        }
        // Set only after the last release, so that a pinner that sees true can expect every handle
        // to be closed.
        closed = true;
        for (auto &pinner : pinners) {
            pinner.join();
        }
        EXPECT_EQ(pinsAfterClose.load(), 0);
        EXPECT_EQ(torn.load(), 0);
        for (unsigned int handle : values) {
            EXPECT_EQ(HandlePin(handle), nullptr);
        }
    }
}

TEST(HandleTable, ConcurrentCreatorsGetDistinctLiveHandles)
{
    const int threads = 8;
    const int perThread = 500;
    // One list for each thread, all made before the threads start, so that each creator appends to
    // its own list without a lock.
    std::vector<std::vector<unsigned int>> made(threads);
    std::vector<std::thread> creators;
    for (int t = 0; t < threads; t++) {
        creators.emplace_back([&, t] {
            for (int i = 0; i < perThread; i++) {
                unsigned int handle = HandleCreate(8, 1, 0);
                if (handle != 0) {
                    // Writes the thread and the loop index into the record, so that two handles
                    // sharing memory would show up as a wrong pair in the check below.
                    uint32_t *record = (uint32_t *)HandlePin(handle);
                    record[0] = (uint32_t)t;
                    record[1] = (uint32_t)i;
                    HandleUnpin(handle);
                }
                // A failed creation is stored as 0 too, and left for the main thread to report.
                made[t].push_back(handle);
            }
        });
    }
    for (auto &creator : creators) {
        creator.join();
    }
    std::set<unsigned int> all;
    for (int t = 0; t < threads; t++) {
        for (int i = 0; i < perThread; i++) {
            unsigned int handle = made[t][i];
            ASSERT_NE(handle, 0u);
            // Nothing has been released while the threads ran, so all 4000 handles were live
            // together and no two may be equal.
            EXPECT_TRUE(all.insert(handle).second);
            uint32_t *record = (uint32_t *)HandlePin(handle);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record[0], (uint32_t)t);
            EXPECT_EQ(record[1], (uint32_t)i);
            HandleUnpin(handle);
            release_creator(handle);
        }
    }
}

/* ---- Mutex wait ---- */

TEST(MutexAcquire, OwnsRecursivelyAndWaitsForTheOwner)
{
    HANDLE mutex = CreateMutexA(NULL, FALSE, NULL);
    ASSERT_NE(mutex, (HANDLE)NULL);
    EXPECT_EQ(MutexAcquire(mutex), 0u);
    // Ownership is counted: two acquisitions need two releases before another thread can get the
    // mutex.
    EXPECT_EQ(MutexAcquire(mutex), 0u) << "the owner acquires again";
    std::atomic<bool> released{false};
    std::atomic<int> sawRelease{-1};
    std::thread waiter([&] {
        unsigned int code = MutexAcquire(mutex);
        // Tells the outcomes apart: -1 means the waiter never got here, -2 that the wait failed, 0
        // that it got the mutex too early, and 1 that it came after the flag was set.
        sawRelease = code == 0 ? (int)released.load() : -2;
        if (code == 0) {
            ReleaseMutex(mutex);
        }
    });
    EXPECT_WIN_OK(ReleaseMutex(mutex));
    // Set between the two releases, while this thread still owns the mutex. After the second
    // release the waiter could run first and read false.
    released = true;
    EXPECT_WIN_OK(ReleaseMutex(mutex));
    waiter.join();
    EXPECT_EQ(sawRelease.load(), 1) << "the waiter got the mutex only after both releases";
    // Both acquisitions have been given back, so a third release is refused because the thread no
    // longer owns the mutex.
    EXPECT_WIN_ERR(ReleaseMutex(mutex), ERROR_NOT_OWNER);
    CloseHandle(mutex);
}

TEST(MutexAcquire, BadHandlesGiveAnErrorAndNoOwnership)
{
    EXPECT_EQ(MutexAcquire(nullptr), (unsigned)ERROR_INVALID_HANDLE);
    HANDLE mutex = CreateMutexA(NULL, FALSE, NULL);
    ASSERT_NE(mutex, (HANDLE)NULL);
    CloseHandle(mutex);
    EXPECT_NE(MutexAcquire(mutex), 0u);
}

/* Takes the named mutex and ends without releasing it. */
TXTEST_ROLE(txutil_abandon_mutex)
{
    // Opens the mutex that the test already created under this name. It starts unowned, so that
    // the wait below is what takes ownership.
    HANDLE mutex = CreateMutexA(NULL, FALSE, args.at(0).c_str());
    if (mutex == NULL || MutexAcquire(mutex) != 0) {
        return 40;
    }
    // Ends the process while it owns the mutex, which is what leaves it abandoned; a release here
    // would defeat the test.
    return 0;
}

TEST(MutexAcquire, AnAbandonedMutexIsOwnedByTheCaller)
{
    std::string name = txtest::unique_name("txutil-abandoned");
    // Created before the peer starts and held throughout: a named mutex goes away with its last
    // handle, and the abandoned state with it.
    HANDLE mutex = CreateMutexA(NULL, FALSE, name.c_str());
    ASSERT_NE(mutex, (HANDLE)NULL);
    txtest::Peer owner("txutil_abandon_mutex", {name});
    ASSERT_TRUE(owner.started());
    ASSERT_EQ(owner.wait_exit(), 0);
    // Windows reports an abandoned mutex with a wait result of its own, yet the caller does own
    // it, so MutexAcquire must return 0 here as well.
    EXPECT_EQ(MutexAcquire(mutex), 0u);
    EXPECT_WIN_OK(ReleaseMutex(mutex)); /* the caller owns it and so releases it */
    EXPECT_EQ(MutexAcquire(mutex), 0u) << "a plain acquisition afterwards";
    EXPECT_WIN_OK(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

/* Takes the named mutex, says so, and stops with it held: SIGSTOP natively,
 * a suspended thread under Windows. Killed by the test. */
TXTEST_ROLE(txutil_stopped_holder)
{
    // Opens but never creates, so a wrong name ends in exit code 40 instead of a new mutex that
    // nobody else waits for.
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, args.at(0).c_str());
    if (mutex == NULL || MutexAcquire(mutex) != 0) {
        return 40;
    }
    // Announced only once the mutex is held; any earlier, and the test could take it first and see
    // no time-out.
    txtest::role_ready();
    txtest::stop_self();
    return 41;
}

/* A stopped holder costs a caller the bound and no more; the mutex is then
 * not owned, and once the holder is killed it comes back abandoned at once. */
TEST(MutexAcquire, StoppedHolderGivesATimeOutAfterTheBound)
{
    std::string name = txtest::unique_name("txutil-stopped");
    HANDLE mutex = CreateMutexA(NULL, FALSE, name.c_str());
    ASSERT_NE(mutex, (HANDLE)NULL);
    txtest::Peer holder("txutil_stopped_holder", {name});
    ASSERT_TRUE(holder.wait_ready());
    uint64_t start = txtest::now_ms();
    EXPECT_EQ(MutexAcquire(mutex), (unsigned)ERROR_TIMEOUT);
    uint64_t took = txtest::now_ms() - start;
    // Allows 100 ms less than the bound for differences between clocks, so a call that returns at
    // once still fails. The upper limit leaves 3000 ms for a busy machine and is scaled.
    EXPECT_GE(took, TXUTIL32_MUTEX_ACQUIRE_BOUND_MS - 100);
    EXPECT_LT(took, txtest::scaled_ms(TXUTIL32_MUTEX_ACQUIRE_BOUND_MS + 3000));
    EXPECT_WIN_ERR(ReleaseMutex(mutex), ERROR_NOT_OWNER);
    // Ending the stopped process abandons the mutex, so the next call should succeed without
    // waiting out the bound again.
    holder.kill();
    start = txtest::now_ms();
    EXPECT_EQ(MutexAcquire(mutex), 0u);
    EXPECT_LT(txtest::now_ms() - start, (uint64_t)txtest::scaled_ms(1000));
    EXPECT_WIN_OK(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

/* ---- Bounded copies ---- */

TEST(BoundedCopy, NeverWritesPastItsCapacity)
{
    struct Case {
        unsigned count;
        unsigned capacity;
        bool copies;
    };
    // A count above the capacity copies nothing at all: 17 bytes into 16 leave the destination
    // untouched, not filled with the first 16. A count of 0 also copies nothing but is a success.
    const Case cases[] = {{0, 0, false},   {1, 16, true},        {16, 16, true},
                          {17, 16, false}, {16384, 16384, true}, {16385, 16384, false}};
    std::vector<unsigned char> source(20000, 0x11);
    for (const Case &c : cases) {
        // Larger than any count in the table, so that a copy past its capacity lands inside the
        // vector, where the loop below can count it.
        std::vector<unsigned char> destination(20000, 0xEE);
        int result = BoundedCopy(destination.data(), source.data(), c.count, c.capacity);
        size_t copied = 0;
        while (copied < destination.size() && destination[copied] == 0x11) {
            copied++;
        }
        EXPECT_EQ(copied, c.copies ? c.count : 0u) << c.count << "/" << c.capacity;
        EXPECT_EQ(result == 0, c.copies || c.count == 0) << c.count << "/" << c.capacity;
    }
    EXPECT_NE(BoundedCopy(nullptr, source.data(), 4, 16), 0);
    EXPECT_NE(BoundedCopy(source.data(), nullptr, 4, 16), 0);
}

TEST(BoundedStringCopy, CopiesAtMostTheLimitAndTerminates)
{
    struct Case {
        std::string source;
        unsigned limit;
        std::string expected;
    };
    // The limit counts characters without the terminator: 300 characters with a limit of 259 give
    // 259 and a NUL, and a limit of 0 still writes the NUL.
    const Case cases[] = {{"", 259, ""},
                          {"IPC.Memory", 259, "IPC.Memory"},
                          {std::string(259, 'a'), 259, std::string(259, 'a')},
                          {std::string(300, 'b'), 259, std::string(259, 'b')},
                          {"abc", 0, ""},
                          {"abcdef", 3, "abc"}};
    for (const Case &c : cases) {
        // Room for the limit, its terminator and one guard character. With a limit of 3, "abc"
        // fills 0 to 2, the NUL goes to 3, and the # at 4 must survive.
        std::vector<char> destination(c.limit + 2, '#');
        int length = BoundedStringCopy(destination.data(), c.source.c_str(), c.limit);
        EXPECT_EQ(std::string(destination.data()), c.expected);
        EXPECT_EQ(length, (int)c.expected.size());
        EXPECT_EQ(destination[c.limit + 1], '#') << "wrote past the limit's terminator";
    }
    // Filled beforehand to show that a null source still leaves an empty string and not the old
    // text.
    char empty[4] = "xyz";
    EXPECT_EQ(BoundedStringCopy(empty, nullptr, 3), 0);
    EXPECT_STREQ(empty, "");
}

} // namespace
