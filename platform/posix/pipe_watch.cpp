/*
 * Named pipes: the writer's and reader's watch of the instance's page. A
 * write whose message waits for its reader, and a read that knows its
 * socket to be empty, spin on a page word for a short, adaptive time with
 * no system call, when the machine has a CPU to spare for it; each learns
 * its peer's pace from what came after a watch ran out. A write whose watch
 * ran out sleeps in a futex wait on the page. Calls only the page's words
 * (pipe_internal.h) and the clock (pipe_instances.cpp).
 */
#include "pipe_internal.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace w32 {
namespace pipes {

namespace {

/* Spins a processor politely while a peer on another one gets on. */
void
cpu_relax(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

/* Until when this process's reads and writes do not watch, because a watch
 * was taken off its CPU: see watch_page. */
std::atomic<uint64_t> watch_off_until{0};

} // namespace

/* Watching for a peer helps only where it can run meanwhile: on a machine
 * with more than one CPU that does not already have more threads ready to
 * run than CPUs, where a watching end would only keep its peer from its
 * CPU, and while no watch of this process has lately been taken off its
 * CPU. The count of running threads is looked at by whichever end comes
 * first, every 10 ms while it says yes and every 100 ms while it says no:
 * a busy machine, where the answer stays no, then pays little for asking
 * (with a hundred processes each asking every 10 ms, the opens and reads
 * of /proc/loadavg cost more than the pipes' own system calls). */
bool
watch_worth_it(void)
{
    static const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    static std::atomic<uint64_t> next_look{0};
    static std::atomic<bool> worth{true};
    const uint64_t look_yes_ns = 10000000;
    const uint64_t look_no_ns = 100000000;
    if (cpus <= 1) {
        return false;
    }
    uint64_t now = now_ns();
    if (now < watch_off_until.load(std::memory_order_relaxed)) {
        return false;
    }
    uint64_t next = next_look.load(std::memory_order_relaxed);
    if (now >= next && next_look.compare_exchange_strong(next, now + look_yes_ns)) {
        /* "load1 load5 load15 running/total last-pid" */
        char text[128];
        int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
        ssize_t got = fd >= 0 ? read(fd, text, sizeof(text) - 1) : -1;
        close_fd(&fd);
        if (got > 0) {
            text[got] = '\0';
            const char *field = text;
            for (int skip = 0; skip < 3 && field != nullptr; skip++) {
                field = strchr(field, ' ');
                field = field != nullptr ? field + 1 : nullptr;
            }
            if (field != nullptr) {
                bool yes = strtol(field, nullptr, 10) <= cpus;
                worth.store(yes, std::memory_order_relaxed);
                if (!yes) {
                    next_look.store(now + look_no_ns, std::memory_order_relaxed);
                }
            }
        }
    }
    return worth.load(std::memory_order_relaxed);
}

namespace {

/* Watches the page for what seen() looks for, for at most *watch_ns, with
 * no system call: true once seen. Stops at once when the operation is
 * cancelled or its handle closed. The watch time doubles after a watch that
 * saw it; a watch that ran out records when it began in *watch_began, and
 * learn_pace sets the time once what it watched for has come.
 *
 * A watch that finds a gap in its own clock was taken off its CPU: other
 * threads want that CPU (many pipes pinned to few CPUs, say), and a watch
 * only delays them. The process's watches are then off for a while. */
template <typename Seen>
bool
watch_page(io_slot *slot, uint32_t *watch_ns, uint64_t *watch_began, Seen seen)
{
    const uint64_t gap_ns = 20000;
    const uint64_t off_ns = 10000000;
    uint64_t began = now_ns();
    uint64_t last = began;
    for (unsigned turn = 1;; turn++) {
        cpu_relax();
        if (seen()) {
            *watch_ns = *watch_ns >= watch_most_ns / 2 ? watch_most_ns : *watch_ns * 2;
            return true;
        }
        if (turn % 16 != 0) {
            continue;
        }
        if (slot->cancelled.load(std::memory_order_relaxed)) {
            return false;
        }
        uint64_t now = now_ns();
        if (now - last >= gap_ns) {
            watch_off_until.store(now + off_ns, std::memory_order_relaxed);
            return false;
        }
        last = now;
        if (now - began >= *watch_ns) {
            *watch_began = began;
            return false;
        }
    }
}

uint32_t
halved_watch(uint32_t watch_ns)
{
    return watch_ns / 2 < watch_least_ns ? watch_least_ns : watch_ns / 2;
}

} // namespace

/* A write whose whole message is sent watches the page for the reader to
 * take it: true once it has. */
bool
watch_for_reader(pipe_end *end, io_slot *slot, uint64_t taken_word)
{
    std::atomic<uint64_t> &word = end->shared->decided[write_direction(end)];
    if (word.load(std::memory_order_acquire) == taken_word) {
        return true;
    }
    return watch_worth_it() && watch_page(slot, &end->watch_ns, &end->watch_began, [&] {
               return word.load(std::memory_order_acquire) == taken_word;
           });
}

/* A read that knows its socket to be empty watches the page, as a writer
 * does, for the writer to begin its next message (or for the connection to
 * change): true when it did, and the read then tries its socket at once
 * instead of waiting in poll, which would cost a sleep and a wake-up.
 * Outside the lock, once watch_worth_it has said yes; expected is the begun
 * word that means nothing new. */
bool
watch_for_writer(pipe_end *end, io_slot *slot, uint64_t expected)
{
    std::atomic<uint64_t> &word = end->shared->begun[read_direction(end)];
    bool client = !end->server;
    return watch_page(slot, &end->read_watch_ns, &end->read_watch_began, [&] {
        return word.load(std::memory_order_acquire) != expected ||
               (client &&
                end->shared->generation.load(std::memory_order_relaxed) != end->generation);
    });
}

namespace {

/* A watch that ran out has seen what it watched for come, after it: what
 * came soon after would have been seen by a full watch, which the next one
 * gets; a peer slower than that halves the watch, so that one that takes
 * its time costs little spinning. */
void
learn_pace(uint32_t *watch_ns, uint64_t *watch_began)
{
    if (*watch_began == 0) {
        return;
    }
    *watch_ns = now_ns() - *watch_began <= watch_most_ns ? watch_most_ns : halved_watch(*watch_ns);
    *watch_began = 0;
}

} // namespace

/* A read whose watch ran out has seen its socket become readable. */
void
learn_writer_pace(pipe_end *end)
{
    learn_pace(&end->read_watch_ns, &end->read_watch_began);
}

/* A write whose watch ran out sees its message taken. */
void
learn_reader_pace(pipe_end *end)
{
    learn_pace(&end->watch_ns, &end->watch_began);
}

/* Sleeps on the page's word for the reader to take the tag of the write's
 * message, for at most the given milliseconds and at most sleep_ms: a
 * reader whose process was killed wakes nobody, so the writer looks at its
 * socket that often. */
void
sleep_for_reader(pipe_end *end, io_slot *slot, DWORD milliseconds)
{
    const DWORD sleep_ms = 20;
    DWORD ms = milliseconds < sleep_ms ? milliseconds : sleep_ms;
    struct timespec ts = {0, (long)ms * 1000000L};
    uint32_t tag = (uint32_t)message_tag(slot->generation, slot->number, true);
    syscall(SYS_futex, futex_half(&end->shared->sleeping[write_direction(end)]), FUTEX_WAIT, tag,
            &ts, nullptr, 0);
}

} // namespace pipes
} // namespace w32
