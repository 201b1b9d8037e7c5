/*
 * txipc: the command-line host of TX_IPC, natively and as txipc.exe.
 *
 *   txipc serve   a server that serves one client after another (txipc_serve.cpp)
 *   txipc send    a client that sends messages and can print the answers
 *                 (txipc_send.cpp)
 *   txipc names   the shared-memory names registry of this machine (txipc_names.cpp)
 *   txipc log     the trace file, entry by entry (txipc_log.cpp)
 *   txipc selftest, bench, demo, soak (txipc_selftest.cpp, txipc_bench.cpp,
 *                 txipc_demo.cpp, txipc_soak.cpp)
 *
 * This file holds what the commands share, declared in txipc.h: their
 * output, the errors by name, option parsing with getopt_long (the
 * endpoint options of the transport commands included), the settings
 * overrides of one run, the transports; and main with the command table.
 * `txipc COMMAND --help` says what each command waits for and for how long.
 */
#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TX_IPCError.h"
#include "TvDebugHelp.h"
#include "txipc.h"

namespace txipc {

/* ---- Output ---- */

bool quiet = false;

/* The data (messages, answers, listings): standard output. Every line is
 * flushed at once: the tool's output is read through pipes by scripts and by
 * its own demo, and the Windows C runtime has no line buffering. */
void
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

} // namespace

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
