/*
 * Helpers of the reliability tests and the soak program: opens per
 * transport, stopping and resuming a peer process, and the counts of what a
 * process holds. Windows builds use Toolhelp and the process counters;
 * native builds /proc and the POSIX layer's folders.
 */
#include "reliability.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#ifdef _WIN32
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rel {

const char *
transport_name(Transport transport)
{
    switch (transport) {
    case kPipe:
        return "pipe";
    case kMemory:
        return "memory";
    case kSocket:
        return "socket";
    }
    return "?";
}

bool
parse_transport(const std::string &text, Transport *transport)
{
    // Matching goes through transport_name, so each name is spelled in one place and the two
    // functions stay inverse. *transport is left unwritten when nothing matches.
    for (Transport t : {kPipe, kMemory, kSocket}) {
        if (text == transport_name(t)) {
            *transport = t;
            return true;
        }
    }
    return false;
}

unsigned
largest_message(Transport transport)
{
    /* A ring holds 16384 bytes, one message header included; pipes and
     * sockets have no limit of their own, 64 KiB makes every write a
     * multi-part one. */
    return transport == kMemory ? 16384u - 12u : 65536u;
}

std::string
service_for(Transport transport, const char *prefix)
{
    if (transport == kSocket) {
        // The port travels as decimal text, because open_server and open_client take the service
        // as a string for every transport.
        return std::to_string(txtest::free_tcp_port());
    }
    return txtest::unique_name(prefix);
}

static unsigned
transport_flag(Transport transport)
{
    return transport == kPipe ? IPC_PIPE : transport == kMemory ? IPC_MEMORY : IPC_SOCKET;
}

static const char *
server_name(Transport transport)
{
    // Both ends take their first IPCOpen argument from here, so a server and a client of one
    // transport always agree on it.
    return transport == kSocket ? "127.0.0.1" : transport == kMemory ? "" : NULL;
}

IPCHandle
open_server(Transport transport, const std::string &service)
{
    return IPCOpen(server_name(transport), service.c_str(), IPC_SERVER | transport_flag(transport),
                   0, 0);
}

IPCHandle
open_client(Transport transport, const std::string &service, unsigned timeout_ms)
{
    return IPCOpen(server_name(transport), service.c_str(), IPC_CLIENT | transport_flag(transport),
                   timeout_ms, 0);
}

bool
pass_message(IPCHandle from, IPCHandle to, const char *text)
{
    /* The reader's state lives on the heap: when the write fails the reader
     * is left to end with the caller's close of its end. */
    struct Read {
        // The text may be at most 64 bytes. Its terminating zero is not sent, so "ping" travels as
        // 4 bytes and the comparison below goes by length.
        char buffer[64];
        unsigned int got = 0;
        bool ok = false;
    };
    std::shared_ptr<Read> read = std::make_shared<Read>();
    // The lambda copies the shared pointer, so a detached reader keeps its buffer alive after this
    // function has returned.
    std::thread reader([read, to] {
        read->ok = IPCRead(to, read->buffer, sizeof(read->buffer), &read->got, 0) != 0;
    });
    unsigned int sent = 0;
    size_t length = strlen(text);
    if (!IPCWrite(from, text, (unsigned)length, &sent, 0)) {
        // Joining here could block for good, since the message may never come, and destroying a
        // joinable std::thread would end the process.
        reader.detach();
        return false;
    }
    reader.join();
    // The reader's fields may be looked at only after the join. The length is compared before
    // memcmp, which keeps the comparison inside the received bytes.
    return read->ok && read->got == length && memcmp(read->buffer, text, length) == 0;
}

bool
ping_pong(IPCHandle client, IPCHandle server)
{
    return pass_message(client, server, "ping") && pass_message(server, client, "pong");
}

void
fill_pattern(unsigned char *bytes, unsigned size, unsigned seed)
{
    // Arithmetic wraps modulo 2^32. Seed 0 starts at state 1, the first step gives 1103527590, and
    // bits 16 to 23 of that make the first byte 198. Bytes depend only on the low 24 bits of the
    // state, so seeds less than 2^24 apart start differently.
    uint32_t state = seed * 2654435761u + 1u;
    for (unsigned i = 0; i < size; i++) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (unsigned char)(state >> 16);
    }
}

bool
check_pattern(const unsigned char *bytes, unsigned size, unsigned seed)
{
    // This must repeat the steps of fill_pattern exactly. A size of 0 passes, so a caller that
    // expects a full message has to check the count itself.
    uint32_t state = seed * 2654435761u + 1u;
    for (unsigned i = 0; i < size; i++) {
        state = state * 1103515245u + 12345u;
        if (bytes[i] != (unsigned char)(state >> 16)) {
            return false;
        }
    }
    return true;
}

#ifdef _WIN32

/* Suspends or resumes every thread of the process: Windows has no process
 * stop, and a debugger stops a process this way. */
static bool
each_thread(unsigned long pid, bool suspend)
{
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // check in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry;
    bool any = false;
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid) {
            continue;
        }
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        // A thread may have ended since the snapshot was taken; it is passed over.
        if (thread == NULL) {
            continue;
        }
        // Both calls return the previous suspend count, or (DWORD)-1 on failure. Suspensions nest:
        // a process stopped twice needs two resumes before it runs.
        DWORD previous = suspend ? SuspendThread(thread) : ResumeThread(thread);
        any = any || previous != (DWORD)-1;
        CloseHandle(thread);
        entry.dwSize = sizeof(entry);
    }
    CloseHandle(snapshot);
    return any;
}

bool
stop_process(unsigned long pid)
{
    return each_thread(pid, true);
}

bool
resume_process(unsigned long pid)
{
    return each_thread(pid, false);
}

unsigned
handle_count()
{
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

unsigned long long
resident_bytes()
{
    PROCESS_MEMORY_COUNTERS counters;
    memset(&counters, 0, sizeof(counters));
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
        return 0;
    }
    return counters.WorkingSetSize;
}

unsigned
object_files(const std::string &)
{
    return 0;
}

unsigned
all_object_files()
{
    return 0;
}

#else

bool
stop_process(unsigned long pid)
{
    // SIGSTOP cannot be caught or ignored. Success means that the signal was sent, and the process
    // may take a moment to stop.
    return kill((pid_t)pid, SIGSTOP) == 0;
}

bool
resume_process(unsigned long pid)
{
    return kill((pid_t)pid, SIGCONT) == 0;
}

static unsigned
count_entries(const std::string &dir, const std::string &text)
{
    unsigned count = 0;
    DIR *folder = opendir(dir.c_str());
    // A folder that cannot be opened counts as holding nothing.
    if (folder == nullptr) {
        return 0;
    }
    while (struct dirent *entry = readdir(folder)) {
        // Only "." and ".." are passed over; other names that begin with a dot are counted.
        if (entry->d_name[0] == '.' &&
            (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0))) {
            continue;
        }
        // The text may stand anywhere in the name, so "80" also matches "18080".
        if (text.empty() || strstr(entry->d_name, text.c_str()) != nullptr) {
            count++;
        }
    }
    closedir(folder);
    return count;
}

unsigned
handle_count()
{
    return count_entries("/proc/self/fd", "") - 1; /* less the listing's own */
}

unsigned long long
resident_bytes()
{
    unsigned long long pages = 0, resident = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return 0;
    }
    // The first two fields of statm are the total and the resident size, both in pages: 2500
    // resident pages of 4096 bytes give 10240000.
    if (fscanf(statm, "%llu %llu", &pages, &resident) != 2) {
        resident = 0;
    }
    fclose(statm);
    return resident * (unsigned long long)sysconf(_SC_PAGESIZE);
}

unsigned
object_files(const std::string &text)
{
    const char *named = w32posix_named_dir();
    std::string runtime = txtest::layer_dir();
    unsigned count = named != nullptr ? count_entries(named, text) : 0;
    // The two folders can be the same one, which must not be counted twice. The null test comes
    // first because a std::string cannot be compared with a null pointer.
    if (named == nullptr || runtime != named) {
        count += count_entries(runtime, text);
    }
    return count;
}

unsigned
all_object_files()
{
    return object_files("");
}

#endif

} // namespace rel
