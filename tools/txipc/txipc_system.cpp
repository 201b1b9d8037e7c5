/*
 * The system services of the tool, once per platform, on the real system
 * interfaces (natively not through our POSIX layer, whose names would
 * replace the BSD socket calls): processes with a pipe for their output, CPU
 * times, a free loopback port, CPU pinning, the watchdog of peer roles.
 */
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <io.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. spawn passes it to posix_spawn, so children see
// what set_environment changed before they were started.
extern char **environ;
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "txipc.h"

namespace txipc {

// Steady-clock time, which never steps back when the wall clock is set. It has no calendar
// meaning, so only the difference of two values is useful.
uint64_t
now_ns()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// User and kernel time of the whole process, all threads together. On Windows a failed query gives
// 0.
uint64_t
process_cpu_ns()
{
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) {
        return 0;
    }
    auto ns = [](const FILETIME &t) {
        // A FILETIME counts units of 100 ns in two 32-bit halves: a low half of 156250 with a high
        // half of 0 gives 15625000 ns.
        return ((((uint64_t)t.dwHighDateTime) << 32) | t.dwLowDateTime) * 100;
    };
    return ns(kernel) + ns(user);
#else
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
#endif
}

unsigned long
process_id()
{
#ifdef _WIN32
    return (unsigned long)GetCurrentProcessId();
#else
    return (unsigned long)getpid();
#endif
}

void
pause_ms(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool
set_environment(const char *name, const char *value)
{
#ifdef _WIN32
    /* Both the C runtime's copy and the process's: the diagnostics library
     * may read either. */
    std::string entry = std::string(name) + "=" + value;
    // The runtime's copy is only changed when the process's own change has succeeded, and true
    // means that both took the value.
    return SetEnvironmentVariableA(name, value) && _putenv(entry.c_str()) == 0;
#else
    return setenv(name, value, 1) == 0;
#endif
}

// The name holds the process id, so processes running at once do not share a file, but a second
// call in one process overwrites the first file. On an open failure path is left untouched; after
// a failed write it is set, so that the caller can still find the partial file. Nothing here
// deletes it.
bool
write_private_file(const std::string &content, std::string *path)
{
    std::string name = temp_folder() + "txipc-" + std::to_string(process_id()) + ".ini";
#ifdef _WIN32
    FILE *f = fopen(name.c_str(), "wb");
#else
    /* Readable by its owner only, as the settings file it stands in for. */
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    // When fdopen fails it does not take over the descriptor, which must then be closed here.
    if (f == nullptr && fd >= 0) {
        close(fd);
    }
#endif
    if (f == nullptr) {
        return false;
    }
    bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose comes first in the expression so that it runs even after a short write. Its result
    // counts because buffered data may only reach the disk, and fail, at that point.
    ok = fclose(f) == 0 && ok;
    *path = name;
    return ok;
}

// The result ends in a separator in every case, since write_private_file appends the file name
// directly. An unset or empty TMPDIR means /tmp.
std::string
temp_folder()
{
#ifdef _WIN32
    char path[MAX_PATH];
    DWORD n = GetTempPathA(sizeof path, path);
    // When the buffer is too small, GetTempPathA returns the size it needs, so a value of sizeof
    // path or more means that path holds no result.
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string(".\\");
#else
    const char *dir = getenv("TMPDIR");
    return std::string(dir && dir[0] ? dir : "/tmp") + "/";
#endif
}

bool
is_terminal(int fd)
{
#ifdef _WIN32
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

unsigned
free_loopback_port()
{
    unsigned port = 0;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
    int length = sizeof address;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s != INVALID_SOCKET && bind(s, (struct sockaddr *)&address, sizeof address) == 0 &&
        getsockname(s, (struct sockaddr *)&address, &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (s != INVALID_SOCKET) {
        closesocket(s);
    }
#else
    socklen_t length = sizeof address;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0 && bind(s, (struct sockaddr *)&address, sizeof address) == 0 &&
        getsockname(s, (struct sockaddr *)&address, &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (s >= 0) {
        close(s);
    }
#endif
    return port;
}

bool
host_name_resolves(const char *name)
{
    // A numeric IPv4 address is accepted without asking the resolver.
    if (inet_addr(name) != INADDR_NONE) {
        return true;
    }
#ifdef _WIN32
    return gethostbyname(name) != nullptr;
#else
    struct addrinfo hints;
    struct addrinfo *found = nullptr;
    memset(&hints, 0, sizeof hints);
    // Only IPv4 results count, so a name that has nothing but IPv6 addresses is reported as not
    // resolving.
    hints.ai_family = AF_INET;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) {
        return false;
    }
    freeaddrinfo(found);
    return true;
#endif
}

#ifdef _WIN32

static std::string
quote_argument(const std::string &a)
{
    /* The quoting that the C runtime's argument parser undoes. */
    std::string out = "\"";
    // Counts the backslashes not yet written, because what they need depends on the next
    // character. Before a quote they are doubled and one more escapes the quote, so two
    // backslashes and a quote become five backslashes and a quote. Before other characters they
    // stay as they are.
    size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes at the end stand before the closing quote and are doubled, or the parser would
    // take that quote as part of the argument.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// Starts path with args. On success the caller owns the process handle and, with capture, the read
// end of a pipe on the child's standard output; wait_child closes both. On failure c is left
// unchanged.
static bool
spawn(const std::string &path, const std::vector<std::string> &args, child *c, bool capture)
{
    std::string line = quote_argument(path);
    for (const auto &a : args) {
        line += " " + quote_argument(a);
    }
    // CreateProcessA takes a writable command line, hence the copy with its own terminator.
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    STARTUPINFOA startup;
    PROCESS_INFORMATION info;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    HANDLE read_end = NULL;
    HANDLE write_end = NULL;
    if (capture) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
        if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
            return false;
        }
        // The pipe's handles are created inheritable for the child's sake; the child needs only
        // the write end, so the read end is taken out again.
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = write_end;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    BOOL ok = CreateProcessA(path.c_str(), text.data(), NULL, NULL, capture ? TRUE : FALSE, 0, NULL,
                             NULL, &startup, &info);
    // The parent's copy of the write end must go, or ReadFile would never report the end of the
    // output after the child has exited.
    if (write_end != NULL) {
        CloseHandle(write_end);
    }
    if (!ok) {
        if (read_end != NULL) {
            CloseHandle(read_end);
        }
        return false;
    }
    CloseHandle(info.hThread);
    c->process = info.hProcess;
    c->output = read_end;
    return true;
}

static std::string
self_path()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    // A path that fills the buffer was cut off, and gives an empty string instead of a wrong path.
    return std::string(path, n < sizeof path ? n : 0);
}

bool
start_self(const std::vector<std::string> &args, child *c, bool capture_output)
{
    return spawn(self_path(), args, c, capture_output);
}

// Returns the next line without its line ending, blocking until one is complete. Bytes after it
// stay in pending: if one read brings "a\nb\n", the first call returns a and the second returns b
// without reading. At the end of the output it returns false, and an unfinished last line stays in
// pending.
bool
read_line(child *c, std::string *line)
{
    for (;;) {
        size_t end = c->pending.find('\n');
        if (end != std::string::npos) {
            *line = c->pending.substr(0, end);
            if (!line->empty() && line->back() == '\r') {
                line->pop_back();
            }
            c->pending.erase(0, end + 1);
            return true;
        }
        char buffer[512];
        DWORD n = 0;
        if (c->output == NULL || !ReadFile(c->output, buffer, sizeof buffer, &n, NULL) || n == 0) {
            return false;
        }
        c->pending.append(buffer, n);
    }
}

static uint64_t
filetime_ns(const FILETIME &t)
{
    return ((((uint64_t)t.dwHighDateTime) << 32) | t.dwLowDateTime) * 100;
}

int
wait_child(child *c, uint64_t *cpu_ns)
{
    DWORD code = 1;
    // The read end is closed before the wait, so that a child still writing to a full pipe gets an
    // error instead of blocking both sides forever. Read all wanted lines before this call.
    if (c->output != NULL) {
        CloseHandle(c->output);
        c->output = NULL;
    }
    if (c->process == NULL) {
        return 1;
    }
    WaitForSingleObject(c->process, INFINITE);
    GetExitCodeProcess(c->process, &code);
    FILETIME created, ended, kernel, user;
    if (cpu_ns != nullptr && GetProcessTimes(c->process, &created, &ended, &kernel, &user)) {
        *cpu_ns = filetime_ns(kernel) + filetime_ns(user);
    }
    CloseHandle(c->process);
    c->process = NULL;
    return (int)code;
}

// Only ends the process; wait_child must still follow to collect it and release its handle.
void
kill_child(child *c)
{
    if (c->process != NULL) {
        TerminateProcess(c->process, 9);
    }
}

bool
pin_to_cpu(unsigned cpu)
{
    // Keeps the shift below within 32 bits, the width of the mask in a 32-bit build.
    if (cpu >= 32) {
        return false;
    }
    return SetProcessAffinityMask(GetCurrentProcess(), (DWORD_PTR)1 << cpu) != 0;
}

std::string
program_beside(const char *name)
{
    std::string self = self_path();
    size_t slash = self.find_last_of("\\/");
    // Without a separator the folder part is empty and the name is looked up in the current
    // directory.
    std::string path = self.substr(0, slash == std::string::npos ? 0 : slash + 1) + name + ".exe";
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? path
               : std::string();
}

int
run_program(const std::string &path, const std::vector<std::string> &args)
{
    child c;
    if (!spawn(path, args, &c, false)) {
        return EXIT_FAILED;
    }
    return wait_child(&c, nullptr);
}

#else

// path is the file to run and arg0 the name the child sees as its argv[0]. On success c holds the
// process id and the read end of the pipe, or -1 without capture; wait_child takes care of both.
static bool
spawn(const char *path, const std::string &arg0, const std::vector<std::string> &args, child *c,
      bool capture)
{
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        // The copy on descriptor 1 loses the close-on-exec flag, while the two original pipe ends
        // keep it and vanish from the child at its exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    }
    std::vector<std::string> words = {arg0};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) {
        // The pointers lead into the strings of words, which must not change or go away before
        // posix_spawn returns.
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, read_line would never see the end of the output.
    if (fds[1] >= 0) {
        close(fds[1]);
    }
    if (rc != 0) {
        if (fds[0] >= 0) {
            close(fds[0]);
        }
        return false;
    }
    c->pid = pid;
    c->output = fds[0];
    return true;
}

bool
start_self(const std::vector<std::string> &args, child *c, bool capture_output)
{
    // This link leads to the running executable itself, so the child is the same program whatever
    // argv[0] or PATH say.
    return spawn("/proc/self/exe", "txipc", args, c, capture_output);
}

bool
read_line(child *c, std::string *line)
{
    for (;;) {
        size_t end = c->pending.find('\n');
        if (end != std::string::npos) {
            *line = c->pending.substr(0, end);
            c->pending.erase(0, end + 1);
            return true;
        }
        char buffer[512];
        ssize_t n = c->output < 0 ? 0 : read(c->output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        c->pending.append(buffer, (size_t)n);
    }
}

int
wait_child(child *c, uint64_t *cpu_ns)
{
    // Closed before the wait: a child that goes on writing then gets SIGPIPE or an error instead
    // of blocking on a full pipe while the parent waits for it.
    if (c->output >= 0) {
        close(c->output);
        c->output = -1;
    }
    if (c->pid < 0) {
        return 1;
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    pid_t got;
    do {
        // wait4 also reports the CPU time of this one child, where getrusage would add up all
        // children waited for so far.
        got = wait4(c->pid, &status, 0, &usage);
    } while (got < 0 && errno == EINTR);
    // Once collected, the id may be given to another process. Clearing it makes a later kill_child
    // do nothing and a second wait_child return 1.
    c->pid = -1;
    if (got < 0) {
        return 1;
    }
    if (cpu_ns != nullptr) {
        *cpu_ns =
            ((uint64_t)usage.ru_utime.tv_sec + (uint64_t)usage.ru_stime.tv_sec) * 1000000000ull +
            ((uint64_t)usage.ru_utime.tv_usec + (uint64_t)usage.ru_stime.tv_usec) * 1000ull;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A child ended by a signal gets 128 plus its number, as in a shell: after kill_child
    // (SIGKILL, 9) the result is 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void
kill_child(child *c)
{
    // The check matters beyond an unstarted child: kill with 0 or a negative id would address
    // whole groups of processes.
    if (c->pid > 0) {
        kill(c->pid, SIGKILL);
    }
}

bool
pin_to_cpu(unsigned cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= CPU_SETSIZE) {
        return false;
    }
    CPU_SET(cpu, &set);
    // The id 0 means the calling thread. Threads it creates later inherit the setting, those
    // already running keep theirs, so pin before starting any.
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::string
program_beside(const char *name)
{
    char self[4096];
    // readlink adds no terminator; the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return std::string();
    }
    std::string path(self, (size_t)n);
    size_t slash = path.rfind('/');
    path = path.substr(0, slash + 1) + name;
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// Runs the program on the tool's own standard streams and waits without a time limit. A failed
// start gives EXIT_FAILED, which the caller cannot tell from a program that exits with the same
// code.
int
run_program(const std::string &path, const std::vector<std::string> &args)
{
    child c;
    if (!spawn(path.c_str(), path, args, &c, false)) {
        return EXIT_FAILED;
    }
    return wait_child(&c, nullptr);
}

#endif

// Starts a detached thread that ends the whole process after ms milliseconds. It cannot be
// disarmed; a process that finishes earlier simply takes the thread with it. Only the pointer what
// is kept, so its text must live until then, as a literal does.
void
arm_watchdog(unsigned ms, const char *what)
{
    /* The thread's mutex and condition are never destroyed: a condition
     * destroyed at exit while the thread still waits on it would block the
     * exit. */
    struct watch {
        std::mutex lock;
        std::condition_variable wake;
    };
    watch *w = new watch;
    std::thread([w, ms, what]() {
        std::unique_lock<std::mutex> hold(w->lock);
        // The deadline is fixed once, so a spurious wake-up repeats the wait without extending it.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (w->wake.wait_until(hold, until) != std::cv_status::timeout) {
        }
        fprintf(stderr, "txipc: %s did not end within %u ms; ending it\n", what, ms);
        fflush(stderr);
        // _Exit skips exit handlers and static destructors, which could block on whatever is
        // hanging. It does not flush streams either, hence the fflush before it.
        _Exit(EXIT_TIMEOUT);
    }).detach();
}

} // namespace txipc
