/*
 * A hostile process of the same user scribbles on a live shared-memory
 * pair's rings and on the names registry: random bytes into headers and
 * data, impossible offsets and free counts, garbage slots. The library must
 * not crash or touch memory it does not own (the sanitizer build runs
 * these), must refuse every bad ring header, and must never leave a server
 * waiting for ever because of what the registry holds.
 */
#include "reliability.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kRegistryName[] = "IPC.Memory.Names";
const unsigned kSlotSize = 276;
const unsigned kSlotCount = 32;
const unsigned kRingHeader = 16;
const unsigned kRingCapacity = 16384;
const unsigned kRingMapping = kRingHeader + kRingCapacity + 1;

uint32_t
next_random(uint32_t *state)
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

/* A mapping of another end, opened by name as any process of the user can. */
struct Mapped {
    Mapped(const std::string &name, unsigned size)
    {
        mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
        if (mapping != NULL) {
            view = (unsigned char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
        }
    }
    ~Mapped()
    {
        if (view != nullptr) {
            UnmapViewOfFile(view);
        }
        if (mapping != NULL) {
            CloseHandle(mapping);
        }
    }
    HANDLE mapping = NULL;
    unsigned char *view = nullptr;
};

void
put32(unsigned char *at, uint32_t value)
{
    memcpy(at, &value, sizeof(value));
}

/* One random scribble on a ring: a header field set to a value from the
 * edges or at random, or a run of random data bytes. */
void
scribble_ring(unsigned char *ring, uint32_t *rng)
{
    static const uint32_t edges[] = {0,     1,     11,    12,          13,          16383,
                                     16384, 16385, 32768, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    uint32_t pick = next_random(rng);
    if (pick % 3 != 0) {
        uint32_t value = pick % 2 ? edges[next_random(rng) % (sizeof(edges) / sizeof(edges[0]))]
                                  : next_random(rng);
        put32(ring + 4 * (next_random(rng) % 4), value);
    } else {
        unsigned at = next_random(rng) % kRingCapacity;
        unsigned run = 1 + next_random(rng) % 64;
        for (unsigned i = 0; i < run && at + i < kRingCapacity; i++) {
            ring[kRingHeader + at + i] = (unsigned char)next_random(rng);
        }
    }
}

/* One garbage slot: random bytes, an unterminated name, impossible counts. */
void
scribble_slot(unsigned char *slot, uint32_t *rng)
{
    switch (next_random(rng) % 4) {
    case 0:
        for (unsigned i = 0; i < kSlotSize; i++) {
            slot[i] = (unsigned char)next_random(rng);
        }
        break;
    case 1:
        put32(slot, 1);
        memset(slot + 8, 'A' + next_random(rng) % 26, 260); /* no terminator */
        break;
    case 2:
        put32(slot + 4, next_random(rng)); /* pending */
        put32(slot + 268, 0x7FFFFFFFu);    /* instance at its largest */
        put32(slot + 272, (uint32_t)-5);   /* users below zero */
        break;
    default:
        put32(slot + 268, next_random(rng));
        put32(slot + 272, next_random(rng));
        break;
    }
}

} // namespace

/* args: service, rounds, seed. Scribbles on both rings of instance 0. */
TXTEST_ROLE(ring_scribbler)
{
    Mapped to_server(args.at(0) + ".0.Server", kRingMapping);
    Mapped to_client(args.at(0) + ".0.Client", kRingMapping);
    if (to_server.view == nullptr || to_client.view == nullptr) {
        return 10;
    }
    unsigned rounds = (unsigned)std::stoul(args.at(1));
    uint32_t rng = (uint32_t)std::stoul(args.at(2)) | 1u;
    txtest::role_ready();
    for (unsigned i = 0; i < rounds; i++) {
        scribble_ring(next_random(&rng) % 2 ? to_server.view : to_client.view, &rng);
    }
    return 0;
}

/* args: service of a waiting server, seed. Fills every free slot and the
 * service's own slot with garbage, tells the parent, waits for its word,
 * and clears the slots it filled (the others belong to other hosts). */
TXTEST_ROLE(registry_scribbler)
{
    Mapped registry(kRegistryName, kSlotSize * kSlotCount);
    if (registry.view == nullptr) {
        return 10;
    }
    uint32_t rng = (uint32_t)std::stoul(args.at(1)) | 1u;
    std::vector<unsigned> filled;
    for (unsigned i = 0; i < kSlotCount; i++) {
        unsigned char *slot = registry.view + i * kSlotSize;
        uint32_t in_use;
        memcpy(&in_use, slot, sizeof(in_use));
        bool own = in_use != 0 && strncmp((const char *)slot + 8, args.at(0).c_str(), 260) == 0;
        if (in_use == 0 || own) {
            scribble_slot(slot, &rng);
            filled.push_back(i);
        }
    }
    txtest::role_ready();
    HANDLE done = OpenSemaphoreA(SYNCHRONIZE, FALSE, (args.at(0) + ".done").c_str());
    if (done != NULL) {
        WaitForSingleObject(done, txtest::scaled_ms(60000));
        CloseHandle(done);
    }
    for (unsigned i : filled) {
        memset(registry.view + i * kSlotSize, 0, kSlotSize);
    }
    return 0;
}

namespace {

/* Codes by which a scribbled connection may fail: the bad ring refused,
 * the connection down, or a garbage length too large for the buffer. */
bool
clear_failure(DWORD code)
{
    return code == ERROR_INVALID_DATA || code == ERROR_PIPE_NOT_CONNECTED ||
           code == ERROR_BUFFER_OVERFLOW;
}

struct BadHeader {
    const char *what;
    unsigned field; /* 0 capacity, 1 free, 2 readOffset, 3 writeOffset */
    uint32_t value;
};

class BadRingHeader : public ::testing::TestWithParam<BadHeader> {};

/* The ring that the server reads gets one impossible header field from
 * outside while the pair is idle: the client's write into it refuses it,
 * and so does the server's read once the semaphore announces a message
 * (as a hostile writer would), neither of them hanging. */
TEST_P(BadRingHeader, IsRefusedByTheWriterAndTheReader)
{
    const BadHeader bad = GetParam();
    txtest::Settings settings;
    std::string service = txtest::unique_name("badring");
    IPCHandle server = rel::open_server(rel::kMemory, service);
    ASSERT_NE(server, 0u);
    IPCHandle client = rel::open_client(rel::kMemory, service, txtest::scaled_ms(2000));
    ASSERT_NE(client, 0u);
    ASSERT_TRUE(IPCWaitForClientConnection(server));
    {
        Mapped ring(service + ".0.Server", kRingMapping);
        ASSERT_NE(ring.view, nullptr);
        put32(ring.view + 4 * bad.field, bad.value);
    }
    unsigned int count = 0;
    char buffer[64];
    EXPECT_FALSE(IPCWrite(client, "x", 1, &count, 0)) << bad.what;
    EXPECT_TRUE(clear_failure(GetLastError())) << txtest::win_error_name(GetLastError());
    HANDLE announce = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE,
                                     (service + ".0.Server.ReadSemaphore").c_str());
    ASSERT_NE(announce, (HANDLE)NULL);
    ReleaseSemaphore(announce, 1, NULL);
    CloseHandle(announce);
    std::atomic<bool> read_done{false};
    DWORD read_code = 0;
    std::thread reader([&] {
        read_code = IPCRead(server, buffer, sizeof(buffer), &count, 0) ? 0 : GetLastError();
        read_done = true;
    });
    /* A read that found nothing to refuse would wait for data: the bound
     * catches that, and the close then ends it. */
    bool ended = txtest::wait_until([&] { return read_done.load(); }, 5000);
    IPCClose(client);
    IPCClose(server);
    reader.join();
    EXPECT_TRUE(ended) << bad.what << ": the read waited on a bad ring";
    EXPECT_TRUE(clear_failure(read_code)) << txtest::win_error_name(read_code);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BadRingHeader,
    ::testing::Values(
        BadHeader{"capacity_zero", 0, 0}, BadHeader{"capacity_huge", 0, 0xFFFFFFFFu},
        BadHeader{"capacity_double", 0, 32768}, BadHeader{"free_over_capacity", 1, 16385},
        BadHeader{"free_huge", 1, 0xFFFFFFFFu}, BadHeader{"read_at_capacity", 2, 16384},
        BadHeader{"read_huge", 2, 0x80000000u}, BadHeader{"write_past_capacity", 3, 16389},
        BadHeader{"write_huge", 3, 0xFFFFFFFFu}, BadHeader{"free_disagrees_with_offsets", 1, 100}),
    [](const ::testing::TestParamInfo<BadHeader> &info) { return std::string(info.param.what); });

/* A live pair keeps exchanging while another process scribbles at random
 * on both its rings: every call ends, in bound, with success or a clear
 * failure, and nothing crashes. */
TEST(Scribbler, RandomScribblesOnLiveRingsEndInClearResults)
{
    txtest::Settings settings;
    std::string service = txtest::unique_name("scribbled");
    IPCHandle server = rel::open_server(rel::kMemory, service);
    ASSERT_NE(server, 0u);
    IPCHandle client = rel::open_client(rel::kMemory, service, txtest::scaled_ms(2000));
    ASSERT_NE(client, 0u);
    ASSERT_TRUE(IPCWaitForClientConnection(server));

    std::atomic<bool> stop{false};
    std::atomic<unsigned> exchanged{0}, unclear{0};
    /* The server echoes what it reads; the client writes and reads back. */
    std::thread echo([&] {
        std::vector<unsigned char> buffer(16372);
        unsigned int count = 0;
        while (!stop) {
            if (!IPCRead(server, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
                unclear += clear_failure(GetLastError()) ? 0 : 1;
                if (GetLastError() == ERROR_PIPE_NOT_CONNECTED) {
                    break;
                }
                continue;
            }
            IPCWrite(server, buffer.data(), count, &count, 0);
        }
    });
    std::thread talk([&] {
        std::vector<unsigned char> buffer(16372);
        uint32_t rng = 7;
        while (!stop) {
            unsigned int count = 0;
            unsigned size = 1 + next_random(&rng) % 4000;
            if (!IPCWrite(client, buffer.data(), size, &count, 0) ||
                !IPCRead(client, buffer.data(), (unsigned)buffer.size(), &count, 0)) {
                DWORD code = GetLastError();
                unclear += clear_failure(code) ? 0 : 1;
                if (code == ERROR_PIPE_NOT_CONNECTED) {
                    break;
                }
                continue;
            }
            exchanged++;
        }
    });
    ASSERT_TRUE(txtest::wait_until([&] { return exchanged > 10; }, 5000));
    {
        txtest::Peer scribbler("ring_scribbler", {service, "20000", "12345"});
        EXPECT_EQ(scribbler.wait_exit(60000), 0);
    }
    /* The closes end whatever still waits, within the close's own bound. */
    stop = true;
    uint64_t closing = txtest::now_ms();
    IPCClose(client);
    IPCClose(server);
    echo.join();
    talk.join();
    EXPECT_LE(txtest::now_ms() - closing, (uint64_t)txtest::scaled_ms(15000));
    EXPECT_EQ(unclear.load(), 0u);
}

/* Garbage in every free slot and in a waiting server's own slot: opens of
 * new names and of that name end within their bounds, and the waiting
 * server's close ends its wait at once. Afterwards the registry serves. */
TEST(Scribbler, RegistryGarbageLeavesNoServerWaitingForEver)
{
    txtest::Settings settings;
    std::string service = txtest::unique_name("garbage");
    IPCHandle server = rel::open_server(rel::kMemory, service);
    ASSERT_NE(server, 0u);
    std::atomic<bool> waited{false};
    DWORD wait_code = 0;
    std::thread waiter([&] {
        wait_code = IPCWaitForClientConnection(server) ? 0 : GetLastError();
        waited = true;
    });
    HANDLE done = CreateSemaphoreA(NULL, 0, 1, (service + ".done").c_str());
    ASSERT_NE(done, (HANDLE)NULL);
    {
        txtest::Peer scribbler("registry_scribbler", {service, "99"});
        ASSERT_TRUE(scribbler.wait_ready());
        uint64_t start = txtest::now_ms();
        IPCHandle other = rel::open_server(rel::kMemory, txtest::unique_name("new"));
        if (other != 0) {
            IPCClose(other);
        }
        IPCHandle client = rel::open_client(rel::kMemory, service, 1000);
        if (client != 0) {
            IPCClose(client);
        }
        EXPECT_LE(txtest::now_ms() - start, (uint64_t)txtest::scaled_ms(5000));
        uint64_t closing = txtest::now_ms();
        IPCClose(server);
        EXPECT_TRUE(txtest::wait_until([&] { return waited.load(); }, 2000))
            << "the server's wait outlived its close";
        EXPECT_LE(txtest::now_ms() - closing, (uint64_t)txtest::scaled_ms(2000));
        ReleaseSemaphore(done, 1, NULL);
        EXPECT_EQ(scribbler.wait_exit(), 0);
    }
    waiter.join();
    EXPECT_TRUE(wait_code == 0 || wait_code == ERROR_OPERATION_ABORTED)
        << txtest::win_error_name(wait_code);
    CloseHandle(done);
    /* The scribbler cleared what it filled: a new pair is served. */
    std::string fresh = txtest::unique_name("after");
    IPCHandle again = rel::open_server(rel::kMemory, fresh);
    ASSERT_NE(again, 0u) << txtest::win_error_name(GetLastError());
    IPCHandle client = rel::open_client(rel::kMemory, fresh, txtest::scaled_ms(2000));
    EXPECT_NE(client, 0u);
    EXPECT_TRUE(IPCWaitForClientConnection(again));
    IPCClose(client);
    IPCClose(again);
}

} // namespace
