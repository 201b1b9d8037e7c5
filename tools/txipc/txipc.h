/*
 * txipc: the command-line host of TX_IPC. What the commands share: exit
 * codes, error names, option helpers, and the few platform services the tool
 * needs (processes, pipes to children, CPU times, loopback ports), each
 * written once per platform in its own source.
 */
#ifndef TXIPC_H
#define TXIPC_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TX_IPC.h"

struct option;

namespace txipc {

/* Exit codes, the same for every command (listed by `txipc --help`). */
enum exit_code {
    EXIT_OK = 0,      /* the command did what it was asked */
    EXIT_FAILED = 1,  /* the library or the system reported an error, printed by name */
    EXIT_USAGE = 2,   /* wrong usage: unknown option, missing or bad argument */
    EXIT_TIMEOUT = 3, /* a bounded wait ran out (an answer, a peer) */
    EXIT_MISSING = 4, /* nothing to act on: no trace file, no soak program */
};

/* ---- Errors ---- */

/* "ERROR_PIPE_BUSY (231): every instance of the pipe is busy"; codes the
 * table does not know are printed as "error N". */
std::string error_text(unsigned code);
/* The data (messages, answers, listings): standard output, each line
 * flushed at once. */
void say(const char *format, ...);
/* --quiet: no notices. */
extern bool quiet;
/* A line of progress or a notice: standard error, unless quiet. */
void notice(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/* "1 message", "2 messages". */
std::string plural(unsigned long long count, const char *one, const char *many);
/* The thread's last-error value of the library. */
unsigned last_error();
/* Prints "txipc CMD: WHAT failed: <error_text>" to stderr. */
void report_error(const char *command, const std::string &what, unsigned code);
/* Prints "txipc CMD: MESSAGE" and a pointer to --help; returns EXIT_USAGE. */
int usage_error(const char *command, const std::string &message);

/* ---- Option values ---- */

bool parse_uint(const char *text, unsigned long long max, unsigned long long *value);
bool parse_list(const char *text, unsigned long long max, std::vector<unsigned long long> *values);

/* What a command's own option handler says of one option: taken, not its
 * own, or (0 and above) the exit code to end the command with. */
enum option_result { OPTION_TAKEN = -1, OPTION_UNKNOWN = -2 };
/* Parses a command's options with getopt_long from a fresh start. --help
 * (printing help) and --set Key=Value, when the table has them, are taken
 * here; the command's own through take (null: it has none); any other is
 * an unknown option. Returns OPTION_TAKEN once all are taken (optind is then
 * the first argument), else the exit code the command ends with. */
int parse_options(const char *command, const char *help, int argc, char **argv,
                  const struct option *options, const std::function<int(int id)> &take);
/* An option's whole number up to max, above 0 when positive: OPTION_TAKEN
 * with *value, or the usage error that says message. */
int take_number(const char *command, const char *text, unsigned long long max, bool positive,
                unsigned long long *value, const char *message);

/* The options of serve, send, names and log (each table names its own). */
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

/* --set Key=Value: validates the key (a setting of section [IPC]) and the
 * value (a whole number); the overrides apply to every open of this run. */
bool add_setting_override(const char *text, std::string *error);
/* Writes the overrides into a private settings file and points TORVEX_INI
 * at it; the file goes when the tool ends. False with a message on failure. */
bool apply_setting_overrides(std::string *error);

/* ---- Transports ---- */

struct endpoint {
    unsigned flag = 0;     /* IPC_PIPE, IPC_MEMORY or IPC_SOCKET */
    const char *name = ""; /* "pipe", "memory", "socket" */
    std::string server;    /* the server name given to IPCOpen */
    bool server_given = false;
    std::string service;
};
/* The server name IPCOpen gets: for pipes null (this machine) unless given;
 * for memory always empty; for sockets 127.0.0.1 unless given. */
const char *server_argument(const endpoint &e);
/* A socket service as the library resolves it: a decimal number, or the
 * names Torvex.TXAPI (2073) and Torvex.Debug (2074); 0 when neither. */
unsigned socket_port(const std::string &service);

/* parse_options for a transport command: the endpoint's options (--pipe,
 * --memory, --socket, --server) into *e, the command's own (the table
 * options) through take; exactly one transport must be named. */
int parse_endpoint_options(const char *command, const char *help, int argc, char **argv,
                           const struct option *options, endpoint *e,
                           const std::function<int(int id)> &take);
/* Prints a message as text, with the bytes that are not printable as \xNN,
 * and as hex when asked. */
void print_payload(const char *prefix, const unsigned char *data, size_t size, bool hex);
/* How the notices name an endpoint: the pipe path, the shared-memory
 * service, or the socket's address and port. */
std::string describe_endpoint(const endpoint &e, unsigned port);
/* Large enough for a 1 MiB socket message with room to spare. */
const unsigned message_buffer_size = 4u << 20;

/* ---- Named objects of the platform (txipc_objects.cpp) ---- */

struct name_slot {
    unsigned index;
    int pending;
    std::string name;
    int instance;
    int users;
    unsigned long server_process; /* of the last instance; 0 when it published none */
};
/* Reads the shared-memory names registry under its mutex (waiting at most
 * lock_ms for it). ERROR_FILE_NOT_FOUND when no registry exists. */
unsigned read_names_registry(std::vector<name_slot> *slots, unsigned lock_ms, bool *locked);
/* A named marker that says "a txipc serve serves this": true when another
 * process holds it already. The marker lives until the process ends. */
bool serve_marker_taken(const std::string &key);

/* ---- Processes and time (txipc_system.cpp) ---- */

uint64_t now_ns();
/* User + system time of this process so far. */
uint64_t process_cpu_ns();
unsigned long process_id();
void pause_ms(unsigned ms);
bool set_environment(const char *name, const char *value);
std::string temp_folder();
/* A file only its owner may read, in the temporary folder. */
bool write_private_file(const std::string &content, std::string *path);
bool is_terminal(int fd);
/* The real port of a listening socket is what bind gives for port 0. */
unsigned free_loopback_port();
/* Whether a socket client's server name gives an IPv4 address: a dotted
 * address, or a host name that resolves. */
bool host_name_resolves(const char *name);
/* Runs this program with the arguments; its standard output comes through
 * a pipe that read_line reads. */
struct child {
#ifdef _WIN32
    void *process = nullptr;
    void *output = nullptr;
#else
    int pid = -1;
    int output = -1;
#endif
    std::string pending;
};
bool start_self(const std::vector<std::string> &args, child *c, bool capture_output);
/* Reads one line of the child's output (without the line end); false at
 * the end of its output. */
bool read_line(child *c, std::string *line);
/* Waits for the child to end; its exit code and its CPU time (user + system,
 * nanoseconds). */
int wait_child(child *c, uint64_t *cpu_ns);
/* Ends the child now (a peer that outlived its run). */
void kill_child(child *c);
/* Pins this process to one CPU; false when the system refuses. */
bool pin_to_cpu(unsigned cpu);
/* Ends this process after ms unless disarmed: every peer role of the tool
 * ends by itself even when its partner never comes. */
void arm_watchdog(unsigned ms, const char *what);
/* Path of a program beside this one ("txipc-soak"); empty when absent. */
std::string program_beside(const char *name);
int run_program(const std::string &path, const std::vector<std::string> &args);

/* ---- Commands ---- */

int command_serve(int argc, char **argv);    /* txipc_serve.cpp */
int command_send(int argc, char **argv);     /* txipc_send.cpp */
int command_names(int argc, char **argv);    /* txipc_names.cpp */
int command_log(int argc, char **argv);      /* txipc_log.cpp */
int command_selftest(int argc, char **argv); /* txipc_selftest.cpp */
int command_demo(int argc, char **argv);     /* txipc_demo.cpp */
int command_soak(int argc, char **argv);     /* txipc_soak.cpp */
int command_bench(int argc, char **argv);    /* txipc_bench.cpp, with its peers */
int command_bench_peer(int argc, char **argv);
int command_bench_setup_peer(int argc, char **argv);

} // namespace txipc

#endif /* TXIPC_H */
