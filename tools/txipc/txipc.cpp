/*
 * txipc: the command-line host of TX_IPC, natively and as txipc.exe.
 *
 *   txipc serve   a server that serves one client after another
 *   txipc send    a client that sends messages and can print the answers
 *   txipc names   the shared-memory names registry of this machine
 *   txipc log     the trace file, entry by entry
 *   txipc selftest, bench, demo, soak
 *
 * Options are parsed with getopt_long; `txipc COMMAND --help` says what each
 * command waits for and for how long.
 */
#include <getopt.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TX_IPCError.h"
#include "TvDebugHelp.h"
#include "txipc.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

namespace txipc {

/* ---- Output ---- */

bool quiet = false;

/* The data (messages, answers, listings): standard output. Every line is
 * flushed at once: the tool's output is read through pipes by scripts and by
 * its own demo, and the Windows C runtime has no line buffering. */
static void
say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

void
notice(const char *format, ...)
{
    if (quiet) {
        return;
    }
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fflush(stderr);
}

std::string
plural(unsigned long long count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

/* ---- Errors ---- */

/* Names and meanings from the public header's one table. */
std::string
error_text(unsigned code)
{
    const char *name = IPCErrorName(code);
    if (name == nullptr) {
        return "error " + std::to_string(code);
    }
    return std::string(name) + " (" + std::to_string(code) + "): " + IPCErrorText(code);
}

void
report_error(const char *command, const std::string &what, unsigned code)
{
    fprintf(stderr, "txipc %s: %s failed: %s\n", command, what.c_str(), error_text(code).c_str());
    fflush(stderr);
}

int
usage_error(const char *command, const std::string &message)
{
    fprintf(stderr, "txipc %s: %s\n(see `txipc %s --help`)\n", command, message.c_str(), command);
    return EXIT_USAGE;
}

/* The value getopt_long gives for a long option of the table; 0 when the
 * table has none of that name. */
static int
option_value(const struct option *options, const char *name)
{
    for (; options->name != nullptr; options++) {
        if (strcmp(options->name, name) == 0) {
            return options->val;
        }
    }
    return 0;
}

int
parse_options(const char *command, const char *help, int argc, char **argv,
              const struct option *options, const std::function<int(int id)> &take)
{
    const int set_id = option_value(options, "set");
    const int help_id = option_value(options, "help");
    const int quiet_id = option_value(options, "quiet");
    std::string error;
    int id;
    optind = 0; /* a full reset, for the second parse of one run */
    opterr = 1;
    while ((id = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        int result = take ? take(id) : OPTION_UNKNOWN;
        if (result == OPTION_TAKEN) {
            continue;
        }
        if (result >= 0) {
            return result;
        }
        if (quiet_id != 0 && id == quiet_id) {
            quiet = true;
        } else if (set_id != 0 && id == set_id) {
            if (!add_setting_override(optarg, &error)) {
                return usage_error(command, error);
            }
        } else if (help_id != 0 && (id == help_id || id == 'h')) {
            fputs(help, stdout);
            return EXIT_OK;
        } else {
            return usage_error(command, "unknown option");
        }
    }
    return OPTION_TAKEN;
}

int
take_number(const char *command, const char *text, unsigned long long max, bool positive,
            unsigned long long *value, const char *message)
{
    if (!parse_uint(text, max, value) || (positive && *value == 0)) {
        return usage_error(command, message);
    }
    return OPTION_TAKEN;
}

/* ---- Option values ---- */

bool
parse_uint(const char *text, unsigned long long max, unsigned long long *value)
{
    if (text == nullptr || !isdigit((unsigned char)text[0])) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) {
        return false;
    }
    *value = v;
    return true;
}

bool
parse_list(const char *text, unsigned long long max, std::vector<unsigned long long> *values)
{
    std::string all = text ? text : "";
    values->clear();
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(',', start);
        std::string item = all.substr(start, comma == std::string::npos ? comma : comma - start);
        unsigned long long v;
        if (!parse_uint(item.c_str(), max, &v)) {
            return false;
        }
        values->push_back(v);
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

/* ---- Settings for one run ---- */

namespace {

struct setting {
    const char *key;
    const char *meaning;
};
const setting settings[] = {
    {"HeartBeat", "1: a shared-memory reader gives up after 30 s of silence; 0: never"},
    {"PipeToSocket", "1: pipe opens go over TCP instead"},
    {"EventLogging", "the trace level: 0 off, 1 errors, 3 details with data"},
    {"SocketSendTimeout", "ms a socket send may wait; 0 without limit"},
    {"SocketShutdownTimeout", "ms a socket close drains the peer's data"},
    {"MemorySpin", "microseconds a shared-memory end watches the ring before it sleeps; 0 off"},
};

std::vector<std::pair<std::string, long>> overrides;
std::string override_file;

void
remove_override_file()
{
    if (!override_file.empty()) {
        remove(override_file.c_str());
    }
}

} // namespace

bool
add_setting_override(const char *text, std::string *error)
{
    std::string item = text;
    size_t equals = item.find('=');
    if (equals == std::string::npos) {
        *error = "--set takes Key=Value, not \"" + item + "\"";
        return false;
    }
    std::string key = item.substr(0, equals);
    std::string value = item.substr(equals + 1);
    const setting *known = nullptr;
    for (const auto &s : settings) {
#ifdef _WIN32
        if (_stricmp(s.key, key.c_str()) == 0) {
#else
        if (strcasecmp(s.key, key.c_str()) == 0) {
#endif
            known = &s;
        }
    }
    if (known == nullptr) {
        *error = "--set: \"" + key +
                 "\" is not a setting (HeartBeat, PipeToSocket, EventLogging, "
                 "SocketSendTimeout, SocketShutdownTimeout, MemorySpin)";
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long v = strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
        *error = "--set: the value of " + std::string(known->key) + " must be a whole number";
        return false;
    }
    overrides.emplace_back(known->key, v);
    return true;
}

bool
apply_setting_overrides(std::string *error)
{
    if (overrides.empty()) {
        return true;
    }
    /* The file holds every setting the current settings file configures, so
     * that only the overridden ones change. A key is configured when two
     * different defaults give the same value. */
    std::string text = "[IPC]\r\n";
    for (const auto &s : settings) {
        bool overridden = false;
        for (const auto &o : overrides) {
            overridden = overridden || o.first == s.key;
        }
        int a = TorvexIniReadValueAsInt("IPC", s.key, INT32_MIN);
        int b = TorvexIniReadValueAsInt("IPC", s.key, INT32_MAX);
        if (!overridden && a == b) {
            text += std::string(s.key) + "=" + std::to_string(a) + "\r\n";
        }
    }
    for (const auto &o : overrides) {
        text += o.first + "=" + std::to_string(o.second) + "\r\n";
    }
    std::string path;
    if (!write_private_file(text, &path)) {
        *error = "--set: cannot write a settings file in " + temp_folder();
        return false;
    }
    override_file = path;
    atexit(remove_override_file);
    if (!set_environment("TORVEX_INI", path.c_str())) {
        *error = "--set: cannot set TORVEX_INI";
        return false;
    }
    return true;
}

/* ---- Transports ---- */

const char *
server_argument(const endpoint &e)
{
    if (e.flag == IPC_MEMORY) {
        return "";
    }
    if (e.server_given) {
        return e.server.c_str();
    }
    return e.flag == IPC_SOCKET ? "127.0.0.1" : nullptr;
}

unsigned
socket_port(const std::string &service)
{
    unsigned long long v;
    if (parse_uint(service.c_str(), 65535, &v)) {
        return (unsigned)v;
    }
#ifdef _WIN32
    if (_stricmp(service.c_str(), "Torvex.TXAPI") == 0) {
        return 2073;
    }
    if (_stricmp(service.c_str(), "Torvex.Debug") == 0) {
        return 2074;
    }
#else
    if (strcasecmp(service.c_str(), "Torvex.TXAPI") == 0) {
        return 2073;
    }
    if (strcasecmp(service.c_str(), "Torvex.Debug") == 0) {
        return 2074;
    }
#endif
    return 0;
}

/* ---- Shared option handling ---- */

namespace {

enum option_id {
    OPT_HELP = 'h',
    OPT_PIPE = 1000,
    OPT_MEMORY,
    OPT_SOCKET,
    OPT_SERVER,
    OPT_ECHO,
    OPT_UPPER,
    OPT_HEX,
    OPT_COUNT,
    OPT_SET,
    OPT_FILE,
    OPT_REPLY,
    OPT_REPEAT,
    OPT_INTERVAL,
    OPT_TIMEOUT,
    OPT_WAIT,
    OPT_QUIET,
    OPT_RAW,
};

/* The options every transport command takes. */
bool
take_endpoint_option(int id, endpoint *e, int *transports)
{
    switch (id) {
    case OPT_PIPE:
        e->flag = IPC_PIPE;
        e->name = "pipe";
        (*transports)++;
        return true;
    case OPT_MEMORY:
        e->flag = IPC_MEMORY;
        e->name = "memory";
        (*transports)++;
        return true;
    case OPT_SOCKET:
        e->flag = IPC_SOCKET;
        e->name = "socket";
        (*transports)++;
        return true;
    case OPT_SERVER:
        e->server = optarg;
        e->server_given = true;
        return true;
    default:
        return false;
    }
}

/* parse_options for a transport command: the endpoint's options (--pipe,
 * --memory, --socket, --server) into *e, the command's own (the table
 * options) through take; exactly one transport must be named. */
int
parse_endpoint_options(const char *command, const char *help, int argc, char **argv,
                       const struct option *options, endpoint *e,
                       const std::function<int(int id)> &take)
{
    std::vector<struct option> all = {
        {"pipe", no_argument, nullptr, OPT_PIPE},
        {"memory", no_argument, nullptr, OPT_MEMORY},
        {"socket", no_argument, nullptr, OPT_SOCKET},
        {"server", required_argument, nullptr, OPT_SERVER},
    };
    for (; options->name != nullptr; options++) {
        all.push_back(*options);
    }
    all.push_back({nullptr, 0, nullptr, 0});
    int transports = 0;
    int parsed = parse_options(command, help, argc, argv, all.data(), [&](int id) -> int {
        return take_endpoint_option(id, e, &transports) ? (int)OPTION_TAKEN : take(id);
    });
    if (parsed == OPTION_TAKEN && transports != 1) {
        return usage_error(command, "name exactly one of --pipe, --memory, --socket");
    }
    return parsed;
}

/* Prints a message as text, with the bytes that are not printable as \xNN,
 * and as hex when asked. */
void
print_payload(const char *prefix, const unsigned char *data, size_t size, bool hex)
{
    /* A long message is shown by its beginning; --hex shows all of it. */
    const size_t text_limit = 256;
    std::string text;
    for (size_t i = 0; i < size && i < text_limit; i++) {
        unsigned char c = data[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += (char)c;
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    say("%s%s: \"%s\"%s\n", prefix, plural(size, "byte", "bytes").c_str(), text.c_str(),
        size > text_limit ? " ..." : "");
    if (!hex) {
        return;
    }
    for (size_t row = 0; row < size; row += 16) {
        char line[100];
        int n = snprintf(line, sizeof line, "    %04zx ", row);
        for (size_t i = row; i < row + 16; i++) {
            n += i < size ? snprintf(line + n, sizeof line - n, " %02x", data[i])
                          : snprintf(line + n, sizeof line - n, "   ");
        }
        n += snprintf(line + n, sizeof line - n, "  |");
        for (size_t i = row; i < row + 16 && i < size; i++) {
            line[n++] = data[i] >= 0x20 && data[i] < 0x7f ? (char)data[i] : '.';
        }
        line[n] = '\0';
        say("%s|\n", line);
    }
}

/* The codes with which a read reports that the peer has gone. */
bool
is_peer_gone(unsigned code)
{
    return code == 109 || code == 232 || code == 233 || code == 10050 || code == 10053 ||
           code == 10054 || code == 10058;
}

std::string
describe_endpoint(const endpoint &e, unsigned port)
{
    const char *server = server_argument(e);
    if (e.flag == IPC_PIPE) {
        return std::string("pipe \\\\") + (server ? server : ".") + "\\pipe\\" + e.service;
    }
    if (e.flag == IPC_MEMORY) {
        return "shared-memory service \"" + e.service + "\"";
    }
    return std::string("socket ") + (server[0] ? server : "0.0.0.0 (every interface)") + ":" +
           std::to_string(port);
}

/* Bounds the wait for an answer: a thread that ends the tool when an
 * answer has not come in time (IPCRead itself has no time-out). */
struct answer_timer {
    std::mutex lock;
    std::condition_variable wake;
    bool waiting = false;
    bool quit = false;
    uint64_t generation = 0;
    unsigned ms = 0;
    std::thread thread;

    void start_thread()
    {
        thread = std::thread([this]() {
            std::unique_lock<std::mutex> hold(lock);
            while (!quit) {
                if (!waiting) {
                    wake.wait(hold);
                    continue;
                }
                uint64_t mine = generation;
                if (!wake.wait_for(hold, std::chrono::milliseconds(ms),
                                   [&] { return quit || !waiting || generation != mine; })) {
                    fprintf(stderr, "txipc send: no answer within %u ms\n", ms);
                    fflush(stderr);
                    _Exit(EXIT_TIMEOUT);
                }
            }
        });
    }
    void arm()
    {
        std::lock_guard<std::mutex> hold(lock);
        waiting = true;
        generation++;
        wake.notify_all();
    }
    void disarm()
    {
        std::lock_guard<std::mutex> hold(lock);
        waiting = false;
        wake.notify_all();
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            quit = true;
            wake.notify_all();
        }
        if (thread.joinable()) {
            thread.join();
        }
    }
};

/* Large enough for a 1 MiB socket message with room to spare. */
const unsigned message_buffer_size = 4u << 20;

} // namespace

/* ---- Ending a server on request ---- */

namespace {

/* The server's connection of the moment, which stop_serving closes on
 * another thread when the user asks the server to end (Ctrl-C, SIGINT,
 * SIGTERM): a blocked wait or read ends, the client sees the end, and the
 * name (a pipe instance, a shared-memory registration, a listening socket)
 * is given back. Set and closed under serving_lock; the serving thread does
 * not close a connection that the stop has closed. */
std::mutex serving_lock;
IPCHandle serving_handle = 0;
std::atomic<bool> serving_stopped{false};
const char *stop_reason = "";

void
stop_serving(const char *reason)
{
    std::lock_guard<std::mutex> hold(serving_lock);
    if (serving_stopped) {
        return;
    }
    stop_reason = reason;
    serving_stopped = true;
    if (serving_handle != 0) {
        IPCServerClose(serving_handle);
        serving_handle = 0;
    }
}

#ifdef _WIN32
BOOL WINAPI
console_stop(DWORD event)
{
    stop_serving(event == CTRL_C_EVENT       ? "Ctrl-C"
                 : event == CTRL_BREAK_EVENT ? "Ctrl-Break"
                                             : "the console's close");
    return TRUE;
}

void
watch_stop_requests()
{
    SetConsoleCtrlHandler(console_stop, TRUE);
}
#else
/* The signal handler only writes the signal's number into a pipe; a thread
 * of its own does the close, which no signal handler may. */
int stop_pipe[2] = {-1, -1};

void
on_stop_signal(int number)
{
    unsigned char byte = (unsigned char)number;
    ssize_t written = write(stop_pipe[1], &byte, 1);
    (void)written;
}

void
watch_stop_requests()
{
    if (pipe2(stop_pipe, O_CLOEXEC) != 0) {
        return;
    }
    std::thread([] {
        unsigned char number = 0;
        while (read(stop_pipe[0], &number, 1) < 0 && errno == EINTR) {
        }
        stop_serving(number == SIGINT ? "SIGINT" : "SIGTERM");
    }).detach();
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    /* A SIGINT ignored from the start (a shell's background job) stays
     * ignored: a terminal's Ctrl-C is not meant for it. SIGTERM always ends
     * the server. */
    struct sigaction previous = {};
    if (sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
        sigaction(SIGINT, &action, nullptr);
    }
    sigaction(SIGTERM, &action, nullptr);
}
#endif

/* Closes the server's connection unless a stop has closed it already: the
 * last one with IPCServerClose, which releases a socket's listener too. */
void
release_serving(IPCHandle handle, bool last)
{
    std::lock_guard<std::mutex> hold(serving_lock);
    if (serving_stopped) {
        return;
    }
    if (last) {
        IPCServerClose(handle);
    } else {
        IPCClose(handle);
    }
    serving_handle = 0;
}

} // namespace

/* ---- serve ---- */

static const char serve_help[] =
    "usage: txipc serve (--pipe | --memory | --socket) [--server NAME] SERVICE\n"
    "                   [--echo | --upper] [--hex] [--count N] [--quiet]\n"
    "                   [--set Key=Value]...\n"
    "\n"
    "Serves one client after another on SERVICE and prints every message it\n"
    "receives on standard output, until Ctrl-C or SIGTERM (or after N clients\n"
    "with --count). Notices (where it serves, clients coming and going) go to\n"
    "standard error.\n"
    "\n"
    "  --pipe            a named pipe \\\\SERVER\\pipe\\SERVICE in message mode\n"
    "  --memory          shared memory on this machine; SERVICE is the registry name\n"
    "  --socket          TCP; SERVICE is a port number, Torvex.TXAPI (2073),\n"
    "                    Torvex.Debug (2074), or 0 for a free port (printed)\n"
    "  --server NAME     pipes: ignored by a server (it always serves this machine);\n"
    "                    sockets: the address to listen on, 127.0.0.1 when not given.\n"
    "                    --server '' listens on every interface WITHOUT\n"
    "                    authentication: anyone who can reach the port is served\n"
    "  --echo            send every message back as it came\n"
    "  --upper           send every message back in upper case\n"
    "                    (neither: only print; a client must then not wait for answers)\n"
    "  --hex             print each message as hex as well\n"
    "  --count N         end after N clients (exit code 0)\n"
    "  --quiet           print only the messages (standard output), not the notices\n"
    "                    (standard error); the port that 0 chose is still said\n"
    "  --set Key=Value   override a setting of section [IPC] for this run\n"
    "\n"
    "Waits: for each client without a time limit (shared memory in waits of 10 s).\n"
    "Ctrl-C, SIGINT or SIGTERM ends the server: its connection is closed (the\n"
    "client sees the end, the name is free again) and it exits with code 0.\n"
    "A client's messages are read until it closes; on\n"
    "shared memory with HeartBeat=1 a client silent for 30 s is dropped.\n"
    "A second `txipc serve --pipe` of the same name is reported: the clients would\n"
    "reach either server. A second shared-memory server of a name fails with\n"
    "ERROR_ALREADY_EXISTS (183) while the first waits for a client.\n"
    "\n"
    "Exit codes: 0 done, 1 an error (printed by name), 2 wrong usage.\n";

static int
command_serve(int argc, char **argv)
{
    static const struct option options[] = {
        {"echo", no_argument, nullptr, OPT_ECHO},
        {"upper", no_argument, nullptr, OPT_UPPER},
        {"hex", no_argument, nullptr, OPT_HEX},
        {"count", required_argument, nullptr, OPT_COUNT},
        {"quiet", no_argument, nullptr, OPT_QUIET},
        {"set", required_argument, nullptr, OPT_SET},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    endpoint e;
    int replies = 0;
    bool echo = false;
    bool upper = false;
    bool hex = false;
    unsigned long long count = 0;
    std::string error;
    int parsed =
        parse_endpoint_options("serve", serve_help, argc, argv, options, &e, [&](int id) -> int {
            switch (id) {
            case OPT_ECHO:
                echo = true;
                replies++;
                return OPTION_TAKEN;
            case OPT_UPPER:
                upper = true;
                replies++;
                return OPTION_TAKEN;
            case OPT_HEX:
                hex = true;
                return OPTION_TAKEN;
            case OPT_COUNT:
                return take_number("serve", optarg, 0xffffffffull, true, &count,
                                   "--count takes a number of clients above 0");
            }
            return OPTION_UNKNOWN;
        });
    if (parsed != OPTION_TAKEN) {
        return parsed;
    }
    if (replies > 1) {
        return usage_error("serve", "--echo and --upper exclude each other");
    }
    if (optind + 1 != argc) {
        return usage_error("serve", optind >= argc ? "SERVICE is missing"
                                                   : "one SERVICE only, and no messages");
    }
    e.service = argv[optind];
    if (e.service.empty()) {
        return usage_error("serve", "SERVICE must not be empty");
    }
    unsigned port = 0;
    bool port_chosen = false;
    if (e.flag == IPC_SOCKET) {
        port = socket_port(e.service);
        if (port == 0 && e.service != "0") {
            return usage_error("serve", "a socket SERVICE is a port number, Torvex.TXAPI, "
                                        "Torvex.Debug or 0 (a free port), not \"" +
                                            e.service + "\"");
        }
        if (port == 0) {
            /* The library would listen on a port that it never tells; take a
             * free one and say which. */
            port = free_loopback_port();
            if (port == 0) {
                fprintf(stderr, "txipc serve: no free loopback port\n");
                return EXIT_FAILED;
            }
            port_chosen = true;
        }
        e.service = std::to_string(port);
        if (server_argument(e)[0] == '\0') {
            fprintf(stderr, "txipc serve: warning: listening on every interface without "
                            "authentication; name 127.0.0.1 to serve this machine only\n");
        }
    }
    if (!apply_setting_overrides(&error)) {
        fprintf(stderr, "txipc serve: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    if (e.flag == IPC_PIPE && serve_marker_taken("pipe." + e.service)) {
        fprintf(stderr,
                "txipc serve: warning: another txipc serve serves pipe \"%s\" already; each "
                "client reaches one of the two servers\n",
                e.service.c_str());
    }

    std::vector<unsigned char> buffer(message_buffer_size);
    std::string where = describe_endpoint(e, port);
    watch_stop_requests();
    int result = EXIT_OK;
    for (unsigned long long client = 1; count == 0 || client <= count; client++) {
        IPCHandle handle = 0;
        {
            std::lock_guard<std::mutex> hold(serving_lock);
            if (serving_stopped) {
                break;
            }
            handle = IPCOpen(server_argument(e), e.service.c_str(), IPC_SERVER | e.flag, 0, 0);
            serving_handle = handle;
        }
        if (handle == 0) {
            report_error("serve", "opening " + where, last_error());
            result = EXIT_FAILED;
            break;
        }
        if (client == 1) {
            /* A port the tool chose is known from this line alone: --quiet
             * keeps it. */
            if (quiet && port_chosen) {
                fprintf(stderr, "serving %s\n", where.c_str());
                fflush(stderr);
            } else {
                notice("serving %s\n", where.c_str());
            }
        }
        notice("waiting for client %llu (without a time limit; Ctrl-C or SIGTERM ends)\n", client);
        if (!IPCWaitForClientConnection(handle)) {
            if (!serving_stopped) {
                report_error("serve", "waiting for a client", last_error());
                result = EXIT_FAILED;
            }
            release_serving(handle, true);
            break;
        }
        notice("client %llu connected\n", client);
        unsigned messages = 0;
        for (;;) {
            unsigned int got = 0;
            if (!IPCRead(handle, buffer.data(), message_buffer_size, &got, 0)) {
                unsigned code = last_error();
                if (serving_stopped) {
                    break;
                }
                if (is_peer_gone(code)) {
                    notice("client %llu closed after %s (%s)\n", client,
                           plural(messages, "message", "messages").c_str(),
                           error_text(code).c_str());
                } else {
                    report_error("serve", "reading from client " + std::to_string(client), code);
                }
                break;
            }
            messages++;
            std::string prefix =
                "client " + std::to_string(client) + " message " + std::to_string(messages) + ", ";
            print_payload(prefix.c_str(), buffer.data(), got, hex);
            if (!echo && !upper) {
                continue;
            }
            if (upper) {
                for (unsigned i = 0; i < got; i++) {
                    buffer[i] = (unsigned char)toupper(buffer[i]);
                }
            }
            unsigned int put = 0;
            if (!IPCWrite(handle, buffer.data(), got, &put, 0)) {
                if (!serving_stopped) {
                    report_error("serve", "answering client " + std::to_string(client),
                                 last_error());
                }
                break;
            }
        }
        /* The next client gets a fresh server connection. */
        release_serving(handle, count != 0 && client == count);
    }
    if (serving_stopped) {
        notice("%s: closed %s\n", stop_reason, where.c_str());
    }
    return result;
}

/* ---- send ---- */

static const char send_help[] =
    "usage: txipc send (--pipe | --memory | --socket) [--server NAME] SERVICE\n"
    "                  [MESSAGE... | --file F] [--reply] [--repeat N] [--interval MS]\n"
    "                  [--timeout MS] [--wait MS] [--hex | --raw] [--quiet]\n"
    "                  [--set Key=Value]...\n"
    "\n"
    "Connects to SERVICE and sends each MESSAGE as one message; with no MESSAGE\n"
    "and no --file, each line of standard input (without its line end). The\n"
    "answers go to standard output, notices (connecting, each message sent) to\n"
    "standard error.\n"
    "\n"
    "  --pipe, --memory, --socket   the transport, as for `txipc serve`\n"
    "  --server NAME     pipes: the server machine (not given: this machine; the\n"
    "                    native build reaches only this machine, another name gives\n"
    "                    ERROR_BAD_NETPATH (53)); sockets: the server's address or\n"
    "                    host name, 127.0.0.1 when not given\n"
    "  --file F          send the whole file F as one message\n"
    "  --reply           read one answer after each message and print it\n"
    "  --repeat N        send the messages N times over (default 1)\n"
    "  --interval MS     pause MS milliseconds between two messages\n"
    "  --timeout MS      how long the open waits for the server (default 10000)\n"
    "  --wait MS         how long each answer may take with --reply (default 30000)\n"
    "  --hex             print the answers as hex as well\n"
    "  --raw             with --reply: write each answer's bytes to standard output\n"
    "                    as they came, nothing else (for $(txipc send ...) and pipes)\n"
    "  --quiet           no notices: standard error has only errors\n"
    "  --set Key=Value   override a setting of section [IPC] for this run\n"
    "\n"
    "Waits: the open retries every 100 ms, at least three times, until --timeout\n"
    "has passed (a socket connect in progress may run past it); each answer up to\n"
    "--wait ms, then the tool ends with exit code 3. A write waits on a pipe until\n"
    "the server has taken the message, on shared memory for room in the ring\n"
    "(about one second, then ERROR_DISK_FULL), on a socket up to SocketSendTimeout.\n"
    "\n"
    "Exit codes: 0 sent (and answered), 1 an error (printed by name), 2 wrong\n"
    "usage, 3 an answer did not come within --wait.\n";

static int
command_send(int argc, char **argv)
{
    static const struct option options[] = {
        {"file", required_argument, nullptr, OPT_FILE},
        {"reply", no_argument, nullptr, OPT_REPLY},
        {"repeat", required_argument, nullptr, OPT_REPEAT},
        {"interval", required_argument, nullptr, OPT_INTERVAL},
        {"timeout", required_argument, nullptr, OPT_TIMEOUT},
        {"wait", required_argument, nullptr, OPT_WAIT},
        {"hex", no_argument, nullptr, OPT_HEX},
        {"raw", no_argument, nullptr, OPT_RAW},
        {"quiet", no_argument, nullptr, OPT_QUIET},
        {"set", required_argument, nullptr, OPT_SET},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    endpoint e;
    const char *file = nullptr;
    bool reply = false;
    bool hex = false;
    bool raw = false;
    unsigned long long repeat = 1;
    unsigned long long interval = 0;
    unsigned long long timeout = 10000;
    unsigned long long wait = 30000;
    std::string error;
    int parsed =
        parse_endpoint_options("send", send_help, argc, argv, options, &e, [&](int id) -> int {
            switch (id) {
            case OPT_FILE:
                file = optarg;
                return OPTION_TAKEN;
            case OPT_REPLY:
                reply = true;
                return OPTION_TAKEN;
            case OPT_HEX:
                hex = true;
                return OPTION_TAKEN;
            case OPT_RAW:
                raw = true;
                return OPTION_TAKEN;
            case OPT_REPEAT:
                return take_number("send", optarg, 0xffffffffull, true, &repeat,
                                   "--repeat takes a count above 0");
            case OPT_INTERVAL:
                return take_number("send", optarg, 3600000, false, &interval,
                                   "--interval takes milliseconds (at most 3600000)");
            case OPT_TIMEOUT:
                return take_number("send", optarg, 0xfffffffeull, false, &timeout,
                                   "--timeout takes milliseconds");
            case OPT_WAIT:
                return take_number("send", optarg, 0x7fffffffull, true, &wait,
                                   "--wait takes milliseconds above 0");
            }
            return OPTION_UNKNOWN;
        });
    if (parsed != OPTION_TAKEN) {
        return parsed;
    }
    if (raw && !reply) {
        return usage_error("send", "--raw writes the answers: give --reply too");
    }
    if (raw && hex) {
        return usage_error("send", "--raw and --hex exclude each other");
    }
    if (optind >= argc) {
        return usage_error("send", "SERVICE is missing");
    }
    e.service = argv[optind++];
    if (e.service.empty()) {
        return usage_error("send", "SERVICE must not be empty");
    }
    if (e.flag == IPC_SOCKET && socket_port(e.service) == 0) {
        return usage_error("send", "a socket SERVICE is a port number above 0, Torvex.TXAPI or "
                                   "Torvex.Debug, not \"" +
                                       e.service + "\"");
    }
    std::vector<std::string> messages(argv + optind, argv + argc);
    if (file != nullptr && !messages.empty()) {
        return usage_error("send", "give MESSAGEs or --file, not both");
    }
    if (file != nullptr) {
        FILE *f = fopen(file, "rb");
        if (f == nullptr) {
            fprintf(stderr, "txipc send: cannot read %s: %s\n", file, strerror(errno));
            return EXIT_FAILED;
        }
        std::string content;
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
            content.append(chunk, n);
        }
        fclose(f);
        messages.push_back(content);
    }
    bool from_input = messages.empty() && file == nullptr;
    if (!apply_setting_overrides(&error)) {
        fprintf(stderr, "txipc send: %s\n", error.c_str());
        return EXIT_FAILED;
    }

    std::string where = describe_endpoint(e, socket_port(e.service));
    notice("connecting to %s (retrying every 100 ms for up to %llu ms)\n", where.c_str(), timeout);
    IPCHandle handle =
        IPCOpen(server_argument(e), e.service.c_str(), IPC_CLIENT | e.flag, (unsigned)timeout, 0);
    if (handle == 0) {
        unsigned code = last_error();
        /* The library connects to no address at all for a name that does
         * not resolve, which the system reports as an unreachable network. */
        if (e.flag == IPC_SOCKET && code == 10051 && !host_name_resolves(server_argument(e))) {
            fprintf(stderr,
                    "txipc send: connecting to %s failed: the host name \"%s\" did not resolve "
                    "(the open reports %s)\n",
                    where.c_str(), server_argument(e), error_text(code).c_str());
            fflush(stderr);
            return EXIT_FAILED;
        }
        report_error("send", "connecting to " + where, code);
        return EXIT_FAILED;
    }
    notice("connected to %s\n", where.c_str());
#ifdef _WIN32
    if (raw) {
        /* The bytes as they came: no line-end translation. */
        _setmode(_fileno(stdout), _O_BINARY);
    }
#endif

    answer_timer timer;
    timer.ms = (unsigned)wait;
    if (reply) {
        timer.start_thread();
    }
    std::vector<unsigned char> buffer(message_buffer_size);
    int result = EXIT_OK;
    unsigned long long sent = 0;
    auto send_one = [&](const std::string &message) -> bool {
        if (sent > 0 && interval > 0) {
            pause_ms((unsigned)interval);
        }
        unsigned int put = 0;
        if (!IPCWrite(handle, message.data(), (unsigned int)message.size(), &put, 0)) {
            report_error("send", "sending message " + std::to_string(sent + 1), last_error());
            return false;
        }
        sent++;
        notice("sent message %llu, %s\n", sent, plural(message.size(), "byte", "bytes").c_str());
        if (!reply) {
            return true;
        }
        unsigned int got = 0;
        timer.arm();
        bool ok = IPCRead(handle, buffer.data(), message_buffer_size, &got, 0) != 0;
        unsigned code = last_error();
        timer.disarm();
        if (!ok) {
            report_error("send", "reading the answer to message " + std::to_string(sent), code);
            return false;
        }
        if (raw) {
            fwrite(buffer.data(), 1, got, stdout);
            fflush(stdout);
        } else {
            print_payload("answer, ", buffer.data(), got, hex);
        }
        return true;
    };
    if (from_input && repeat == 1) {
        /* Line by line, so that an interactive sender sees each answer. */
        std::string line;
        int c;
        bool any = false;
        while ((c = getchar()) != EOF || any) {
            if (c != EOF && c != '\n') {
                line += (char)c;
                any = true;
                continue;
            }
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!send_one(line)) {
                result = EXIT_FAILED;
                break;
            }
            line.clear();
            any = false;
            if (c == EOF) {
                break;
            }
        }
    } else {
        if (from_input) {
            std::string line;
            int c;
            while ((c = getchar()) != EOF) {
                if (c == '\n') {
                    if (!line.empty() && line.back() == '\r') {
                        line.pop_back();
                    }
                    messages.push_back(line);
                    line.clear();
                } else {
                    line += (char)c;
                }
            }
            if (!line.empty()) {
                messages.push_back(line);
            }
        }
        for (unsigned long long r = 0; r < repeat && result == EXIT_OK; r++) {
            for (const auto &m : messages) {
                if (!send_one(m)) {
                    result = EXIT_FAILED;
                    break;
                }
            }
        }
    }
    timer.stop();
    IPCClose(handle);
    notice("closed after %s\n", plural(sent, "message", "messages").c_str());
    return result;
}

/* ---- names ---- */

static const char names_help[] =
    "usage: txipc names [--quiet]\n"
    "\n"
    "Lists the used slots of the shared-memory names registry \"IPC.Memory.Names\"\n"
    "(at most 32) on standard output: slot, pending (1: a server waits for a\n"
    "client), instance (the last instance number handed out), users (server\n"
    "connections that have not closed), server (the process id of the server of\n"
    "that instance, - when it published none) and name. The registry exists\n"
    "while a process that opened a shared-memory server runs; natively it is\n"
    "this user's only. That there is none, or no used slot, is said on standard\n"
    "error (not with --quiet), and standard output stays empty.\n"
    "\n"
    "Waits: up to 2000 ms for the registry mutex; a holder that keeps it longer\n"
    "(a stopped process) is reported and the slots are read without it.\n"
    "\n"
    "Exit codes: 0 listed (or there is no registry), 1 an error, 2 wrong usage.\n";

static int
command_names(int argc, char **argv)
{
    static const struct option options[] = {
        {"quiet", no_argument, nullptr, OPT_QUIET},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    int parsed = parse_options("names", names_help, argc, argv, options, nullptr);
    if (parsed != OPTION_TAKEN) {
        return parsed;
    }
    if (optind != argc) {
        return usage_error("names", "takes no arguments");
    }
    std::vector<name_slot> slots;
    bool locked = false;
    unsigned code = read_names_registry(&slots, 2000, &locked);
    if (code == 2) {
        notice("no shared-memory names registry: no process with a shared-memory server is "
               "running%s\n",
#ifdef _WIN32
               ""
#else
               " for this user"
#endif
        );
        return EXIT_OK;
    }
    if (code != 0) {
        report_error("names", "opening the registry", code);
        return EXIT_FAILED;
    }
    if (!locked) {
        notice("(the registry mutex was not free within 2000 ms: read without it)\n");
    }
    if (slots.empty()) {
        notice("the names registry has no used slot\n");
        return EXIT_OK;
    }
    say("%-4s  %-7s  %-8s  %-5s  %-8s  %s\n", "slot", "pending", "instance", "users", "server",
        "name");
    for (const auto &s : slots) {
        std::string server = s.server_process != 0 ? std::to_string(s.server_process) : "-";
        say("%-4u  %-7d  %-8d  %-5d  %-8s  %s\n", s.index, s.pending, s.instance, s.users,
            server.c_str(), s.name.c_str());
    }
    return EXIT_OK;
}

/* ---- log ---- */

static const char log_help[] =
    "usage: txipc log [--quiet] [FILE]\n"
    "\n"
    "Prints the trace file entry by entry: number, date and time, source, message,\n"
    "and the data bytes of an entry that carries them, as hex and text. Without\n"
    "FILE, the ipc.log of the log folder (TORVEX_LOG_DIR, else the per-user\n"
    "default). The entries go to standard output, the file's name and count of\n"
    "entries to standard error (not with --quiet). Waits for nothing. The library\n"
    "writes the file buffered: entries of a running process may reach it only\n"
    "later.\n"
    "\n"
    "Exit codes: 0 printed, 2 wrong usage, 4 no trace file.\n";

namespace {

/* The date-time text of the diagnostics library: "YYYY-MM-DD HH:MM:SS". */
bool
starts_with_date(const std::string &s, size_t at)
{
    static const char shape[] = "dddd-dd-dd dd:dd:dd";
    for (size_t i = 0; shape[i] != '\0'; i++) {
        if (at + i >= s.size()) {
            return false;
        }
        char c = s[at + i];
        if (shape[i] == 'd' ? !isdigit((unsigned char)c) : c != shape[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

static int
command_log(int argc, char **argv)
{
    static const struct option options[] = {
        {"quiet", no_argument, nullptr, OPT_QUIET},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    int parsed = parse_options("log", log_help, argc, argv, options, nullptr);
    if (parsed != OPTION_TAKEN) {
        return parsed;
    }
    if (argc - optind > 1) {
        return usage_error("log", "one FILE at most");
    }
    std::string path;
    if (optind < argc) {
        path = argv[optind];
    } else {
        char folder[260];
        if (GetTorvexLogFolder(folder, sizeof folder) <= 0) {
            fprintf(stderr, "txipc log: there is no log folder (TORVEX_LOG_DIR is set but empty, "
                            "or no home folder)\n");
            return EXIT_MISSING;
        }
#ifdef _WIN32
        path = std::string(folder) + "\\ipc.log";
#else
        path = std::string(folder) + "/ipc.log";
#endif
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        fprintf(stderr, "txipc log: no trace file %s (%s)\n", path.c_str(), strerror(errno));
        return EXIT_MISSING;
    }
    std::string content;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        content.append(chunk, n);
    }
    fclose(f);

    /* Each entry begins with CR LF and the date; the data of an entry, when
     * it has some, follows its line after one more CR LF and runs up to the
     * next entry. Data that itself holds CR LF and a date would be taken for
     * an entry: the format cannot tell them apart. */
    std::vector<size_t> starts;
    for (size_t at = content.find("\r\n"); at != std::string::npos;
         at = content.find("\r\n", at + 1)) {
        if (starts_with_date(content, at + 2)) {
            starts.push_back(at);
        }
    }
    notice("%s: %s\n", path.c_str(), plural(starts.size(), "entry", "entries").c_str());
    for (size_t i = 0; i < starts.size(); i++) {
        size_t begin = starts[i] + 2;
        size_t end = i + 1 < starts.size() ? starts[i + 1] : content.size();
        size_t line_end = content.find("\r\n", begin);
        if (line_end == std::string::npos || line_end > end) {
            line_end = end;
        }
        std::string line = content.substr(begin, line_end - begin);
        say("#%zu %s\n", i + 1, line.c_str());
        if (line_end + 2 <= end) {
            print_payload("    data, ", (const unsigned char *)content.data() + line_end + 2,
                          end - line_end - 2, true);
        }
    }
    return EXIT_OK;
}

/* ---- selftest ---- */

static const char selftest_help[] =
    "usage: txipc selftest\n"
    "\n"
    "Runs the library's self-test (RunTxIPCUnitTests) through the diagnostics\n"
    "library, which prints its report. Waits for nothing.\n"
    "\n"
    "Exit codes: 0 ran, 1 the library has no self-test, 2 wrong usage.\n";

static int
command_selftest(int argc, char **argv)
{
    if (argc > 1) {
        if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
            fputs(selftest_help, stdout);
            return EXIT_OK;
        }
        return usage_error("selftest", "takes no arguments");
    }
#ifdef _WIN32
    /* Exported under the name Microsoft's compiler gives a C++ function. */
    typedef void (*self_test)(void);
    self_test run = (self_test)(void *)GetProcAddress(GetModuleHandleA("TX_IPC.dll"),
                                                      "?RunTxIPCUnitTests@@YAXXZ");
    if (run == nullptr) {
        fprintf(stderr, "txipc selftest: TX_IPC.dll exports no self-test\n");
        return EXIT_FAILED;
    }
    run();
#else
    RunTxIPCUnitTests();
#endif
    fflush(stdout);
    return EXIT_OK;
}

/* ---- demo ---- */

static const char demo_help[] =
    "usage: txipc demo\n"
    "\n"
    "Starts `txipc serve --count 1 --upper` and `txipc send --reply` as two\n"
    "processes on each transport in turn and says how each went. Waits for each\n"
    "pair to end: the client's open up to 10 s, each answer up to 30 s.\n"
    "\n"
    "Exit codes: 0 every transport worked, 1 one failed.\n";

static int
command_demo(int argc, char **argv)
{
    if (argc > 1) {
        if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
            fputs(demo_help, stdout);
            return EXIT_OK;
        }
        return usage_error("demo", "takes no arguments");
    }
    int failures = 0;
    const char *transports[] = {"pipe", "memory", "socket"};
    for (const char *transport : transports) {
        std::string service =
            std::string("txipc-demo-") + transport + "-" + std::to_string(process_id());
        if (strcmp(transport, "socket") == 0) {
            unsigned port = free_loopback_port();
            if (port == 0) {
                say("demo: no free loopback port\n");
                failures++;
                continue;
            }
            service = std::to_string(port);
        }
        say("\n--- %s transport, service \"%s\"\n", transport, service.c_str());
        std::string flag = std::string("--") + transport;
        child server;
        child client;
        bool started =
            start_self({"serve", flag, service, "--upper", "--count", "1"}, &server, false);
        started = started && start_self({"send", flag, service, "--reply", "hello",
                                         "whole messages", "goodbye"},
                                        &client, false);
        int client_code = wait_child(&client, nullptr);
        if (client_code != 0) {
            kill_child(&server);
        }
        int server_code = wait_child(&server, nullptr);
        bool ok = started && client_code == 0 && server_code == 0;
        say("--- %s: %s\n", transport, ok ? "ok" : "FAILED");
        failures += ok ? 0 : 1;
    }
    say("\ndemo: %d of 3 transports failed\n", failures);
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

/* ---- soak ---- */

static const char soak_help[] =
    "usage: txipc soak [ARGUMENTS...]\n"
    "\n"
    "Runs the soak program built beside txipc (txipc_soak) with the arguments;\n"
    "its own --help says what it does and for how long.\n"
    "\n"
    "Exit codes: the soak program's, or 4 when there is none.\n";

static int
command_soak(int argc, char **argv)
{
    std::string program = program_beside("txipc_soak");
    bool help = argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
    if (help) {
        fputs(soak_help, stdout);
        fflush(stdout);
        if (program.empty()) {
            return EXIT_OK;
        }
        fputs("\n", stdout);
        fflush(stdout);
    }
    if (program.empty()) {
        fprintf(stderr, "txipc soak: no soak program (txipc_soak) beside txipc\n");
        return EXIT_MISSING;
    }
    return run_program(program, std::vector<std::string>(argv + 1, argv + argc));
}

/* ---- main ---- */

static const char main_help[] =
    "usage: txipc COMMAND [OPTIONS...]        (txipc COMMAND --help for each)\n"
    "       txipc --version\n"
    "\n"
    "  serve      serve one client after another, printing (and answering) messages\n"
    "  send       send messages to a server and print its answers\n"
    "  names      list the shared-memory names registry\n"
    "  log        print the trace file ipc.log entry by entry\n"
    "  selftest   run the library's self-test\n"
    "  bench      measure round trips, streams, CPU and set-up against raw baselines\n"
    "  demo       a server and a client process on each transport\n"
    "  soak       run the soak program, when it is built\n"
    "\n"
    "Data (messages, answers, listings, reports) go to standard output, progress\n"
    "and notices to standard error; --quiet (serve, send, names, log) leaves the\n"
    "notices out.\n"
    "\n"
    "Settings come from section [IPC] of the settings file (TORVEX_INI), the\n"
    "trace file goes to the log folder (TORVEX_LOG_DIR); --set Key=Value in\n"
    "serve, send and bench overrides one setting for that run.\n"
    "\n"
    "Exit codes: 0 done, 1 an error reported by the library or the system\n"
    "(printed by name, for example \"ERROR_PIPE_BUSY (231): every instance of the\n"
    "pipe is busy\"), 2 wrong usage, 3 a bounded wait ran out, 4 nothing to act on.\n";

} // namespace txipc

int
main(int argc, char **argv)
{
    using namespace txipc;
    if (argc < 2) {
        fputs(main_help, stderr);
        return EXIT_USAGE;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(main_help, stdout);
        return EXIT_OK;
    }
    if (command == "--version") {
#ifdef TX_IPC_VERSION_MAJOR
        printf("txipc, TX_IPC %d.%d.%d\n", TX_IPC_VERSION_MAJOR, TX_IPC_VERSION_MINOR,
               TX_IPC_VERSION_PATCH);
#else
        printf("txipc\n");
#endif
        return EXIT_OK;
    }
    struct entry {
        const char *name;
        int (*run)(int, char **);
    };
    static const entry commands[] = {
        {"serve", command_serve},
        {"send", command_send},
        {"names", command_names},
        {"log", command_log},
        {"selftest", command_selftest},
        {"bench", command_bench},
        {"demo", command_demo},
        {"soak", command_soak},
        {"bench-peer", command_bench_peer},
        {"bench-setup-peer", command_bench_setup_peer},
    };
    for (const auto &c : commands) {
        if (command == c.name) {
            return c.run(argc - 1, argv + 1);
        }
    }
    fprintf(stderr, "txipc: unknown command \"%s\"\n\n", command.c_str());
    fputs(main_help, stderr);
    return EXIT_USAGE;
}
