/*
 * Open/close cycles per transport: a server and a client of one name open,
 * exchange a message each way and close, again and again. Handles, the
 * layer's object files, and heap and resident memory must stay flat.
 * TXIPC_LEAK_CYCLES sets the count (the suite's default is short; a release
 * check runs 10,000).
 */
#include "reliability.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <malloc.h>
#endif

namespace {

unsigned
cycle_count()
{
    const char *text = getenv("TXIPC_LEAK_CYCLES");
    unsigned count = text != nullptr ? (unsigned)strtoul(text, NULL, 10) : 0;
    return count != 0 ? count : 300;
}

/* Bytes the allocator has handed out and not had back (0 where unknown). */
unsigned long long
heap_in_use()
{
#if defined(_WIN32)
    return 0;
#elif defined(__SANITIZE_ADDRESS__)
    return 0; /* the sanitizer's allocator does not report through mallinfo */
#else
    return mallinfo2().uordblks;
#endif
}

bool
one_cycle(rel::Transport transport, const std::string &service)
{
    bool ok = false;
    IPCHandle server = rel::open_server(transport, service);
    IPCHandle client = 0;
    if (server == 0) {
        return false;
    }
    client = rel::open_client(transport, service, txtest::scaled_ms(2000));
    ok = client != 0 && IPCWaitForClientConnection(server) && rel::ping_pong(client, server);
    /* Both ends close at once: a socket close waits for its peer's own
     * close (the drain), which would otherwise cost its whole bound. */
    std::thread closer([client] {
        if (client != 0) {
            IPCClose(client);
        }
    });
    IPCClose(server);
    closer.join();
    return ok;
}

/* Slots of the host's handle table; each cycle issues two handles. */
const unsigned kTableSlots = 16384 / 2;

/* The layer's files of one service: its pipe instances or its shared-memory
 * objects (none under Wine, whose objects have no files). */
unsigned
service_files(rel::Transport transport, const std::string &service)
{
#ifdef _WIN32
    (void)transport;
    (void)service;
    return 0;
#else
    return transport == rel::kPipe     ? (unsigned)txtest::pipe_entries(service).size()
           : transport == rel::kMemory ? rel::object_files(service + ".")
                                       : 0;
#endif
}

class OpenCloseCycles : public ::testing::TestWithParam<rel::Transport> {};

TEST_P(OpenCloseCycles, KeepHandlesObjectsAndMemoryFlat)
{
    const rel::Transport transport = GetParam();
    const unsigned cycles = cycle_count();
    const unsigned warm = 50;
    txtest::Settings settings;
    std::string service = rel::service_for(transport, "cycles");

    for (unsigned i = 0; i < warm; i++) {
        ASSERT_TRUE(one_cycle(transport, service)) << "warm-up cycle " << i;
    }
    unsigned handles = rel::handle_count();
    unsigned objects = service_files(transport, service);
    unsigned long long heap = heap_in_use(), resident = rel::resident_bytes();
    unsigned long long resident_half = 0;
    uint64_t began = txtest::now_ms();
    for (unsigned i = 0; i < cycles; i++) {
        if (i == cycles / 2) {
            resident_half = rel::resident_bytes();
        }
        ASSERT_TRUE(one_cycle(transport, service))
            << "cycle " << i << ": " << txtest::win_error_name(GetLastError());
    }
    uint64_t took = txtest::now_ms() - began;
    long long heap_growth = (long long)heap_in_use() - (long long)heap;
    long long resident_growth = (long long)rel::resident_bytes() - (long long)resident;
    long long second_half = (long long)rel::resident_bytes() - (long long)resident_half;
    printf("[ cycles ] %s: %u cycles in %llu ms; handles %u -> %u, object files %u -> %u, "
           "heap %+lld bytes (%.1f per cycle), resident %+lld KiB (second half %+lld KiB)\n",
           rel::transport_name(transport), cycles, (unsigned long long)took, handles,
           rel::handle_count(), objects, service_files(transport, service), heap_growth,
           (double)heap_growth / cycles, resident_growth / 1024, second_half / 1024);

    EXPECT_LE(rel::handle_count(), handles);
    /* Every cycle closed both ends: nothing of the name is left. */
    EXPECT_EQ(service_files(transport, service), 0u);
    /* A few allocator pages of slack; a leak of even one byte a cycle over
     * a full run shows here. */
    EXPECT_LT(heap_growth, 16 * 1024 + (long long)cycles / 4);
    /* The handle table issues each of its 16,384 slots once before it
     * reuses any, touching its pages for the first time (about 20 bytes a
     * handle); past that, resident memory stays flat. */
    if (cycles >= 2 * kTableSlots) {
        EXPECT_LT(second_half, 128 * 1024);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, OpenCloseCycles,
                         ::testing::Values(rel::kPipe, rel::kMemory, rel::kSocket),
                         [](const ::testing::TestParamInfo<rel::Transport> &info) {
                             return std::string(rel::transport_name(info.param));
                         });

} // namespace
