/*
 * The shared queue: its named objects, and the ring's puts and gets at the
 * edges of the data area, on a real mapped queue. The routines come from
 * the copy of the transport that memory_test.cpp builds into this binary.
 */
#include <deque>
#include <string>
#include <vector>

#include "txtest.h"

#include "IPCInternal.h"

namespace {

// The offsets in the ring cases are worked out for a capacity of 16384, for example 16000 + 384
// reaching the end exactly; with another capacity they would have to be recalculated.
const uint32_t kCapacity = IPC_QUEUE_CAPACITY;

// Opens the queue and closes it with the scope. A failed open is kept in code instead of being
// asserted, so that tests can check refusals; the destructor then closes an empty record.
struct Queue {
    explicit Queue(const std::string &name, BOOL create = TRUE)
    {
        code = IPCQueueOpen(&objects, name.c_str(), create);
    }
    ~Queue()
    {
        IPCQueueClose(&objects);
    }
    // There is no view after a failed open, so a test has to check code before using this pointer.
    IPCQueue *q()
    {
        return objects.view;
    }
    IPCQueueObjects objects = {};
    DWORD code;
};

// Compares the record byte by byte with a zeroed one, so a leftover in a field other than the
// handles is noticed too.
bool
empty_record(const IPCQueueObjects &objects)
{
    IPCQueueObjects zero = {};
    return memcmp(&objects, &zero, sizeof(zero)) == 0;
}

// Each byte is 7 more than the one before, modulo 256: seed 1 gives 1, 8, 15. Neighbouring bytes
// differ, so a copy that is off by one place does not match.
std::vector<uint8_t>
bytes_from(unsigned seed, size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; i++) {
        bytes[i] = (uint8_t)(seed + i * 7u);
    }
    return bytes;
}

// One row of the table: the starting state, one operation and the state expected after it. In
// put_across_end, 1000 bytes from offset 16000 fill the last 384 places and 616 at the front, so
// writeOffset becomes 616 and readOffset stays at 16000.
struct RingCase {
    const char *what;
    uint32_t start;   /* both offsets before the case */
    uint32_t used;    /* bytes put first */
    bool put;         /* then a put (true) or a get */
    uint32_t count;   /* of this many bytes */
    uint32_t copied;  /* bytes the operation moves */
    uint32_t readAt;  /* readOffset afterwards */
    uint32_t writeAt; /* writeOffset afterwards */
};

class QueueRing : public ::testing::TestWithParam<RingCase> {};

} // namespace

TEST_P(QueueRing, PutAndGetAtTheEdges)
{
    const RingCase &c = GetParam();
    Queue queue(txtest::unique_name("queue-ring"));
    ASSERT_EQ(queue.code, ERROR_SUCCESS);
    IPCQueue *q = queue.q();
    // Moving both offsets together keeps the new queue empty, so free needs no change.
    q->readOffset = q->writeOffset = c.start;

    // Holds the bytes that should be waiting in the ring, oldest first; contents and free count
    // are checked against it.
    std::deque<uint8_t> model;
    std::vector<uint8_t> first = bytes_from(1, c.used);
    IPCQueuePut(q, first.data(), c.used);
    model.insert(model.end(), first.begin(), first.end());

    std::vector<uint8_t> moved;
    if (c.put) {
        std::vector<uint8_t> more = bytes_from(100, c.count);
        IPCQueuePut(q, more.data(), c.count);
        // Only the part that fits is expected: with 16000 bytes waiting, a put of 1000 stores the
        // first 384 and drops the rest.
        model.insert(model.end(), more.begin(), more.begin() + c.copied);
    } else {
        std::vector<uint8_t> out(c.count, 0xEE);
        IPCQueueGet(q, out.data(), c.count);
        std::vector<uint8_t> expected(model.begin(), model.begin() + c.copied);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
        /* Nothing beyond what was waiting is written. */
        for (size_t i = c.copied; i < out.size(); i++) {
            ASSERT_EQ(out[i], 0xEE) << i;
        }
        model.erase(model.begin(), model.begin() + c.copied);
    }
    EXPECT_EQ(q->readOffset, c.readAt);
    EXPECT_EQ(q->writeOffset, c.writeAt);
    // Equal offsets mean either full or empty, and only free tells them apart: fill_empty ends at
    // 0 and 0 with nothing free, get_from_empty at 300 and 300 with everything free.
    EXPECT_EQ(q->free, kCapacity - (uint32_t)model.size());
    EXPECT_EQ(q->capacity, kCapacity);

    /* Whatever is left comes out in order. */
    std::vector<uint8_t> rest(model.size());
    IPCQueueGet(q, rest.data(), (uint32_t)rest.size());
    EXPECT_TRUE(std::equal(model.begin(), model.end(), rest.begin()));
    EXPECT_EQ(q->free, kCapacity);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueRing,
    ::testing::Values(RingCase{"fill_empty", 0, 0, true, kCapacity, kCapacity, 0, 0},
                      RingCase{"fill_from_middle", 5000, 0, true, kCapacity, kCapacity, 5000, 5000},
                      RingCase{"put_ends_at_end", 16000, 0, true, 384, 384, 16000, 0},
                      RingCase{"put_across_end", 16000, 0, true, 1000, 1000, 16000, 616},
                      RingCase{"put_more_than_free", 100, 16000, true, 1000, 384, 100, 100},
                      RingCase{"put_into_full", 7, kCapacity, true, 10, 0, 7, 7},
                      RingCase{"put_nothing", 9, 3, true, 0, 0, 9, 12},
                      RingCase{"get_ends_at_end", 16000, 384, false, 384, 384, 0, 0},
                      RingCase{"get_across_end", 16000, 1000, false, 1000, 1000, 616, 616},
                      RingCase{"get_more_than_waiting", 5, 10, false, 100, 10, 15, 15},
                      RingCase{"get_from_empty", 300, 0, false, 50, 0, 300, 300},
                      RingCase{"get_part_across_end", 16380, 20, false, 8, 8, 4, 16},
                      RingCase{"get_all_of_full", 42, kCapacity, false, kCapacity, kCapacity, 42,
                               42}),
    [](const ::testing::TestParamInfo<RingCase> &info) { return std::string(info.param.what); });

TEST(Queue, HeaderThatLeavesTheDataAreaCopiesNothing)
{
    Queue queue(txtest::unique_name("queue-bad"));
    ASSERT_EQ(queue.code, ERROR_SUCCESS);
    IPCQueue *q = queue.q();
    std::vector<uint8_t> bytes = bytes_from(3, 64), out(64, 0xEE);
    // Each row breaks one rule: a capacity beyond the data area, more free than the capacity, a
    // write offset one past the last byte, and a read offset far outside. In the last, adding 64
    // to 0xFFFFFFF0 wraps to 48 in 32 bits, so a check on the sum alone would accept it.
    struct {
        uint32_t capacity, free, readOffset, writeOffset;
    } bad[] = {
        {0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0},
        {kCapacity, kCapacity + 1, 0, 0},
        {kCapacity, kCapacity, 0, kCapacity},
        {kCapacity, 0, 0xFFFFFFF0u, 0},
    };
    for (auto &h : bad) {
        // Zeroed data differs from the 0xEE filler in out, so a get that copied anything would be
        // seen.
        memset(q->data, 0, sizeof(q->data));
        q->capacity = h.capacity;
        q->free = h.free;
        q->readOffset = h.readOffset;
        q->writeOffset = h.writeOffset;
        IPCQueuePut(q, bytes.data(), 64);
        IPCQueueGet(q, out.data(), 64);
        EXPECT_EQ(q->free, h.free);
        EXPECT_EQ(q->readOffset, h.readOffset);
        EXPECT_EQ(q->writeOffset, h.writeOffset);
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
    }
}

/* A creator takes over nothing that exists already: the first creator's
 * ring keeps its unread bytes and its count, and the second gets nothing. */
TEST(Queue, CreatingAgainTakesNothingOverAndLeavesTheRingAsItWas)
{
    std::string name = txtest::unique_name("queue-again");
    Queue first(name);
    ASSERT_EQ(first.code, ERROR_SUCCESS);
    std::vector<uint8_t> bytes = bytes_from(1, 100);
    IPCQueuePut(first.q(), bytes.data(), 100);
    // Raises the count to 1, so that the waits below can tell whether the second creator changed
    // it.
    ASSERT_TRUE(ReleaseSemaphore(first.objects.readSemaphore, 1, NULL));

    Queue second(name);
    EXPECT_WIN_CODE(second.code, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(second.objects.mapping, (HANDLE)NULL);
    EXPECT_EQ(second.objects.view, (IPCQueue *)NULL);
    EXPECT_EQ(second.objects.mutex, (HANDLE)NULL);
    EXPECT_EQ(second.objects.readSemaphore, (HANDLE)NULL);
    EXPECT_EQ(first.q()->free, kCapacity - 100);
    EXPECT_EQ(first.q()->writeOffset, 100u);
    // The first wait takes the single count and the second finds none, so the count was exactly 1.
    EXPECT_EQ(WaitForSingleObject(first.objects.readSemaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first.objects.readSemaphore, 0), (DWORD)WAIT_TIMEOUT);

    /* Objects left by a partial set (here only the semaphore) are refused too. */
    std::string partial = txtest::unique_name("queue-partial");
    std::string semaphoreName = partial + ".ReadSemaphore";
    HANDLE semaphore = CreateSemaphoreA(NULL, 0, 1, semaphoreName.c_str());
    ASSERT_NE(semaphore, (HANDLE)NULL);
    Queue third(partial);
    EXPECT_WIN_CODE(third.code, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(third.objects.mutex, (HANDLE)NULL);
    CloseHandle(semaphore);
}

TEST(Queue, OpeningWhatNobodyCreatedFailsAndLeavesTheRecordEmpty)
{
    Queue queue(txtest::unique_name("queue-none"), FALSE);
    EXPECT_WIN_CODE(queue.code, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(empty_record(queue.objects));
}

TEST(Queue, NameWhoseSemaphoreNameWouldNotFitIsRefused)
{
    /* 260 = name + ".ReadSemaphore" (14) + terminator. */
    std::string base = txtest::unique_name("queue-long");
    // The longest name that fits: 245 + 14 + 1 = 260. One more character makes 261 and is refused
    // below.
    std::string fits = base + std::string(245 - base.size(), 'q');
    Queue longest(fits);
    EXPECT_EQ(longest.code, ERROR_SUCCESS);
    Queue tooLong(fits + "q");
    EXPECT_WIN_CODE(tooLong.code, ERROR_FILENAME_EXCED_RANGE);
    EXPECT_TRUE(empty_record(tooLong.objects));
}

TEST(Queue, CloseToleratesAnEmptyRecordAndEmptiesIt)
{
    IPCQueueObjects objects = {};
    EXPECT_EQ(IPCQueueClose(&objects), ERROR_SUCCESS);
    Queue queue(txtest::unique_name("queue-close"));
    ASSERT_EQ(queue.code, ERROR_SUCCESS);
    // A non-zero value in a field that is not a handle shows that the close clears the whole
    // record.
    queue.objects.tick = 1234;
    EXPECT_EQ(IPCQueueClose(&queue.objects), ERROR_SUCCESS);
    EXPECT_TRUE(empty_record(queue.objects));
}

/* Opens the queue args[0] made by the parent and puts args[1] into it. */
TXTEST_ROLE(queue_putter)
{
    IPCQueueObjects objects = {};
    if (IPCQueueOpen(&objects, args.at(0).c_str(), FALSE) != ERROR_SUCCESS) {
        return 1;
    }
    // Shows that this process sees the header the creator filled in. The distinct exit codes tell
    // the parent which step failed.
    if (objects.view->capacity != IPC_QUEUE_CAPACITY) {
        return 2;
    }
    const std::string &text = args.at(1);
    if (MutexAcquire(objects.mutex) != 0) {
        return 3;
    }
    IPCQueuePut(objects.view, text.data(), (uint32_t)text.size());
    ReleaseMutex(objects.mutex);
    // Raised only after the bytes are in the ring and the mutex is free, so a reader woken by it
    // finds the data and can take the lock.
    ReleaseSemaphore(objects.readSemaphore, 1, NULL);
    IPCQueueClose(&objects);
    return 0;
}

TEST(Queue, AnotherProcessOpensThePutsAreSeenHere)
{
    std::string name = txtest::unique_name("queue-peer");
    Queue queue(name);
    ASSERT_EQ(queue.code, ERROR_SUCCESS);
    // Set before the peer starts, as it must not change under the peer's put. Of the 14 bytes, 3
    // go before the end of the ring and 11 at the front, which gives the final readOffset of 11.
    queue.q()->readOffset = queue.q()->writeOffset = kCapacity - 3;
    txtest::Peer peer("queue_putter", {name, "across the end"});
    ASSERT_EQ(WaitForSingleObject(queue.objects.readSemaphore, txtest::scaled_ms(10000)),
              WAIT_OBJECT_0);
    EXPECT_EQ(peer.wait_exit(), 0);
    // The text is put without its terminator and the get asks for more than is waiting, so the
    // zeros left in this buffer end the string.
    char out[32] = {};
    ASSERT_EQ(MutexAcquire(queue.objects.mutex), 0u);
    IPCQueueGet(queue.q(), out, sizeof(out));
    ReleaseMutex(queue.objects.mutex);
    EXPECT_STREQ(out, "across the end");
    EXPECT_EQ(queue.q()->readOffset, 11u);
}
