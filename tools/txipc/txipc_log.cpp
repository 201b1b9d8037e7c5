/*
 * txipc log: the trace file (ipc.log in the log folder, or a file given),
 * printed entry by entry. Uses the shared options, errors and output of
 * txipc.cpp and the diagnostics library's log folder.
 */
#include <getopt.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TvDebugHelp.h"
#include "txipc.h"

namespace txipc {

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

int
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

} // namespace txipc
