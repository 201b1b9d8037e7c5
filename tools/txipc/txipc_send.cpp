/*
 * txipc send: a client that sends messages (arguments, a file's lines or
 * its bytes, repeated at an interval) and can print the answers, each
 * within a bounded wait. Uses the shared options, errors and output of
 * txipc.cpp.
 */
#include <getopt.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "txipc.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace txipc {

namespace {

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

} // namespace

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

int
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

} // namespace txipc
