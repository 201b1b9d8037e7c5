/*
 * The trace log: the exact bytes of "ipc.log" (entry, data, source-name
 * rules, level announcement), the open and close results, the 16-bit data
 * length, cut names and paths, owner-only creation, and many threads
 * tracing at once.
 */
#include "TX_IPC.h"
#include "log_fixture.h"
#include "txtest.h"

#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Counts only the date-time text, not the "\r\n" before it. It must equal the length of the form
// string in is_date_time, which is indexed up to this bound.
const size_t kDateTimeLength = 23; /* "YYYY-MM-DD HH:MM:SS.mmm" */

// Checks the shape only, not the calendar: "9999-99-99 99:99:99.999" passes. Text that ends before
// a whole date-time could fit gives false, so the loop never indexes past the end.
bool
is_date_time(const std::string &text, size_t at)
{
    const char *form = "dddd-dd-dd dd:dd:dd.ddd";
    if (text.size() < at + kDateTimeLength) {
        return false;
    }
    for (size_t i = 0; i < kDateTimeLength; i++) {
        char c = text[at + i];
        // A 'd' in the form accepts one decimal digit; every other form character must appear as
        // itself.
        if (form[i] == 'd' ? (c < '0' || c > '9') : c != form[i]) {
            return false;
        }
    }
    return true;
}

/* The log with each entry's date-time text, checked for its form, replaced
 * by "<DT>", so that whole files compare exactly. */
std::string
normalised(const std::string &log)
{
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        // Only a line break directly followed by a date-time starts an entry. A "\r\n" in front of
        // data, or inside it, is copied unchanged, so the comparison still covers it.
        if (log.compare(at, 2, "\r\n") == 0 && is_date_time(log, at + 2)) {
            out += "\r\n<DT>";
            at += 2 + kDateTimeLength;
        } else {
            out += log[at++];
        }
    }
    return out;
}

class Trace : public LogTest {};

std::string
log_file(const txtest::Settings &settings)
{
#ifdef _WIN32
    return settings.log_dir() + "\\ipc.log";
#else
    return settings.log_dir() + "/ipc.log";
#endif
}

/* One entry as normalised() shows it. */
std::string
entry(const std::string &source, const std::string &message)
{
    // The line break leads the entry and none ends it, so expected logs are built by plain
    // concatenation, and an entry's data is added as "\r\n" plus the bytes.
    return "\r\n<DT> " + source + ": " + message;
}

void
expect_log(const std::string &log, const std::string &expected)
{
    EXPECT_EQ(normalised(log), expected);
}

TEST_F(Trace, ReportWithoutAnOpenFileWritesNothing)
{
    EXPECT_EQ(IPCReportEvent(1, "never"), 0);
    EXPECT_EQ(IPCReportEventEx(1, "never", "data", 4), 0);
    EXPECT_EQ(IPCCloseEventLog(), 0);
    // A second close with nothing open gives the same 0 as the first.
    EXPECT_EQ(IPCCloseEventLog(), 0);
    EXPECT_EQ(settings.log_contents(), "");
}

TEST_F(Trace, EntriesHaveTheExactFormat)
{
    ASSERT_EQ(IPCOpenEventLog("", "Host"), 1);
    // IPCReportEvent takes finished text: the percent signs must reach the file untouched, unlike
    // in IPCTracing, which formats its message.
    EXPECT_EQ(IPCReportEvent(4, "100% done %s %d"), 1);
    // The five data bytes include a NUL and a line break, so the write has to go by the length and
    // not stop at the NUL. The expected string is built with an explicit length of 7 (2 for "\r\n"
    // plus 5) for the same reason.
    EXPECT_EQ(IPCReportEventEx(1, "with data", "A\0B\r\n", 5), 1);
    // A zero length with data, and a null pointer with a length, both give an entry without a data
    // part, not even its line break.
    EXPECT_EQ(IPCReportEventEx(1, "no length", "xyz", 0), 1);
    EXPECT_EQ(IPCReportEventEx(1, "no data", nullptr, 8), 1);
    // Opening again while the log is open succeeds and replaces the source name. A null name
    // becomes an empty one, so the entry reads " : unnamed" after its date-time.
    EXPECT_EQ(IPCOpenEventLog("", nullptr), 1);
    EXPECT_EQ(IPCReportEvent(0, "unnamed"), 1);
    EXPECT_EQ(IPCCloseEventLog(), 0);
    expect_log(settings.log_contents(),
               entry("Host", "100% done %s %d") + entry("Host", "with data") +
                   std::string("\r\nA\0B\r\n", 7) + entry("Host", "no length") +
                   entry("Host", "no data") + entry("", "unnamed"));
}

// The two calls treat an empty name differently: IPCTracing writes "IPC" for both null and "",
// while IPCTracingEx does so for null only and keeps "" as an empty name. The name set by the last
// tracing call stays in force for a later IPCReportEvent.
TEST_F(Trace, TracingChoosesTheSourceName)
{
    EXPECT_EQ(IPCTracing("", nullptr, 1, "null %d", 1), 1);
    EXPECT_EQ(IPCTracing("", "", 1, "empty %s", "x"), 1);
    EXPECT_EQ(IPCTracing("", "Socket", 4, "named %u", 7u), 1);
    EXPECT_EQ(IPCTracingEx("", nullptr, 1, "12", 2, "ex null"), 1);
    EXPECT_EQ(IPCTracingEx("", "", 1, nullptr, 0, "ex empty"), 1);
    EXPECT_EQ(IPCReportEvent(1, "keeps the last name"), 1);
    expect_log(closed_log(), entry("IPC", "null 1") + entry("IPC", "empty x") +
                                 entry("Socket", "named 7") + entry("IPC", "ex null") + "\r\n12" +
                                 entry("", "ex empty") + entry("", "keeps the last name"));
}

TEST_F(Trace, MessagesAreCutAt1023Characters)
{
    std::string longText(3000, 'm');
    EXPECT_EQ(IPCTracing("", "S", 1, "%s", longText.c_str()), 1);
    EXPECT_EQ(IPCTracingEx("", "S", 1, nullptr, 0, "%s", longText.c_str()), 1);
    std::string cut(1023, 'm');
    expect_log(closed_log(), entry("S", cut) + entry("S", cut));
}

// The count is passed as a short but read as unsigned. 70000 keeps 70000 - 65536 = 4464 bytes,
// 65536 becomes 0 and writes no data, and 40000 arrives as -25536 yet still writes 40000 bytes.
TEST_F(Trace, TracingExUsesTheLow16BitsOfTheCountAsUnsigned)
{
    struct Case {
        int count;
        size_t written;
    };
    const Case cases[] = {{70000, 4464}, {65536, 0}, {40000, 40000}, {65535, 65535}, {1, 1}};
    // As long as the largest count, and filled with a repeating alphabet so that shifted or wrong
    // bytes show up in the comparison.
    std::vector<char> data(70000);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = (char)('a' + i % 26);
    }
    for (const Case &c : cases) {
        // Each case needs a file holding its entry alone, because the size check below counts the
        // whole log. The log is closed before its file is removed.
        IPCCloseEventLog();
        remove(log_file(settings).c_str());
        EXPECT_EQ(IPCTracingEx("", "D", 4, data.data(), (short)c.count, "count %d", c.count), 1);
        std::string log = closed_log();
        std::string expected = "count " + std::to_string(c.count);
        if (c.written != 0) {
            expected += "\r\n" + std::string(data.data(), c.written);
        }
        // Stops here if the log is too short; otherwise the subtraction in the next line would
        // wrap around and substr would throw.
        ASSERT_GE(log.size(), expected.size());
        EXPECT_EQ(log.substr(log.size() - expected.size()), expected) << c.count;
        // The sum is the line break (2), the date-time (23), " D: " (4) and the text. For count 1
        // the text is "count 1\r\na", 10 bytes, so the log has 39.
        EXPECT_EQ(log.size(), 2 + kDateTimeLength + 4 + expected.size()) << c.count;
    }
}

TEST_F(Trace, LevelAnnouncementAndStoredLevel)
{
    IPCEventLogTracing(0);
    IPCEventLogTracing(-1);
    EXPECT_EQ(IPCReportEvent(1, "nothing open"), 0) << "levels 0 and -1 open no file";
    // A positive level opens the log by itself and announces the level under the name "ipc.dll",
    // which the following report then inherits. Going back to 0 adds no entry.
    IPCEventLogTracing(3);
    EXPECT_EQ(IPCReportEvent(1, "after"), 1);
    IPCEventLogTracing(0);
    expect_log(closed_log(), entry("ipc.dll", "IPC Tracing level = 3") + entry("ipc.dll", "after"));
}

TEST_F(Trace, NoLogFolderMeansNoFile)
{
    // With an empty folder setting, opening, reporting and both tracing calls return 0, and
    // setting a level creates no file either.
    txtest::set_env("TORVEX_LOG_DIR", "");
    EXPECT_EQ(IPCOpenEventLog("", "A"), 0);
    EXPECT_EQ(IPCReportEvent(1, "x"), 0);
    EXPECT_EQ(IPCTracing("", "A", 1, "x"), 0);
    EXPECT_EQ(IPCTracingEx("", "A", 1, "d", 1, "x"), 0);
    IPCEventLogTracing(2);
    IPCEventLogTracing(0);
    EXPECT_EQ(IPCCloseEventLog(), 0);
    txtest::set_env("TORVEX_LOG_DIR", settings.log_dir().c_str());
    EXPECT_EQ(settings.log_contents(), "");
    /* Every later open tries again. */
    EXPECT_EQ(IPCOpenEventLog("", "B"), 1);
    EXPECT_EQ(IPCReportEvent(1, "y"), 1);
    expect_log(closed_log(), entry("B", "y"));
}

// The second IPCTracing has to open the file again by itself after the close. The first entry must
// survive that, so the open may not truncate.
TEST_F(Trace, ReopenAppendsToTheFile)
{
    EXPECT_EQ(IPCTracing("", "one", 1, "first"), 1);
    EXPECT_EQ(IPCCloseEventLog(), 0);
    EXPECT_EQ(IPCTracing("", "two", 1, "second"), 1);
    expect_log(closed_log(), entry("one", "first") + entry("two", "second"));
}

TEST_F(Trace, OverlongSourceNameIsCut)
{
    std::string longName(400, 'n');
    EXPECT_EQ(IPCTracing("", longName.c_str(), 1, "cut"), 1);
    expect_log(closed_log(), entry(std::string(259, 'n'), "cut"));
}

#ifndef _WIN32
/* Windows cannot create folders this long with its MAX_PATH calls, so the
 * boundary is checked where the folder can exist. */
TEST_F(Trace, LogPathLongerThanMaxPathOpensNoFile)
{
    const std::string file = "/ipc.log";
    for (size_t total : {259u, 260u}) {
        std::string folder = settings.log_dir() + "/";
        // Pads the folder so that the whole path, "/ipc.log" included, has exactly the wanted
        // length. With 31 characters so far and a total of 259, the filler is 259 - 8 - 31 = 220.
        // The fixture's folder must be short enough that this subtraction does not wrap.
        folder += std::string(total - file.size() - folder.size(), 'f');
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        txtest::set_env("TORVEX_LOG_DIR", folder.c_str());
        // MAX_PATH is 260 and counts the terminating NUL, so 259 characters is the longest path
        // that opens.
        EXPECT_EQ(IPCOpenEventLog("", "L"), total <= 259 ? 1 : 0) << total;
        IPCCloseEventLog();
        // The file goes first, since rmdir removes only an empty folder. For the refused length
        // there is no file and the failed remove does not matter.
        remove((folder + file).c_str());
        rmdir(folder.c_str());
    }
    txtest::set_env("TORVEX_LOG_DIR", settings.log_dir().c_str());
}

TEST_F(Trace, NewFileIsOwnerOnly)
{
    EXPECT_EQ(IPCOpenEventLog("", "P"), 1);
    IPCCloseEventLog();
    struct stat info;
    ASSERT_EQ(stat(log_file(settings).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

/* What may already be in the log folder under the name "ipc.log", and what
 * the trace log does with it: only a regular file of this user with no
 * other name is written; nothing blocks, no link is followed. */
struct PlantedLog {
    const char *name;
    // Creates the object at the log path. The victim path lies in another folder and stays absent
    // unless the row creates it.
    std::function<void(const std::string &log, const std::string &victim)> plant;
    int opened;          /* IPCOpenEventLog's result */
    unsigned mode_after; /* the mode of ipc.log afterwards, 0: not checked */
};

/* The bytes of a regular file ("" for anything else, never opened). */
std::string
file_text(const std::string &path)
{
    struct stat info;
    // lstat looks at the link itself, so a symbolic link counts as not regular even when its
    // target is. Opening a FIFO here could block the test.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return "";
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void
write_text(const std::string &path, const std::string &text, unsigned mode)
{
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode changes. The explicit chmod is needed because the umask could remove bits from a mode
    // such as 0666.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

TEST_F(Trace, PlantedLogIsNeverFollowedBlockedOnOrWrittenWhenNotOurs)
{
    const std::vector<PlantedLog> cases = {
        {"fifo", [](const std::string &log, const std::string &) { mkfifo(log.c_str(), 0600); }, 0,
         0},
        {"symbolic link to a file",
         [](const std::string &log, const std::string &victim) {
             write_text(victim, "keep", 0600);
             ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
         },
         0, 0},
        {"dangling symbolic link",
         [](const std::string &log, const std::string &victim) {
             // The victim is deliberately not created: if it exists afterwards, the open went
             // through the link.
             ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
         },
         0, 0},
        {"hard link to another file",
         [](const std::string &log, const std::string &victim) {
             write_text(victim, "keep", 0600);
             // The log path is then a regular file of this user, so only its link count tells it
             // from an acceptable log.
             ASSERT_EQ(link(victim.c_str(), log.c_str()), 0);
         },
         0, 0},
        {"folder", [](const std::string &log, const std::string &) { mkdir(log.c_str(), 0700); }, 0,
         0},
        {"world-writable file of ours, made owner-only",
         [](const std::string &log, const std::string &) { write_text(log, "old", 0666); }, 1,
         0600},
        {"readable file of ours, left as it is",
         [](const std::string &log, const std::string &) { write_text(log, "old", 0644); }, 1,
         0644},
        {"file of another user",
         [](const std::string &log, const std::string &) {
             write_text(log, "old", 0666);
             /* Only root can give a file away; others cannot run this row. */
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
             }
         },
         geteuid() == 0 ? 0 : 1, 0},
    };
    for (const PlantedLog &c : cases) {
        SCOPED_TRACE(c.name);
        txtest::TempDir folder, elsewhere;
        std::string log = folder.file("ipc.log");
        std::string victim = elsewhere.file("victim");
        c.plant(log, victim);
        txtest::set_env("TORVEX_LOG_DIR", folder.path().c_str());
        // Taken after planting and before the open, as the reference for both outcomes: kept in
        // front of new entries, or left unchanged.
        std::string before = file_text(log);
        std::atomic<bool> done{false};
        std::atomic<int> opened{-1};
        // The open runs in its own thread so that a blocking one can be noticed. The report
        // follows even a refused open, to show that no bytes reach the planted object then.
        std::thread opener([&] {
            opened = IPCOpenEventLog("", "S");
            IPCReportEvent(1, "message bytes");
            done = true;
        });
        bool returned = txtest::wait_until([&] { return done.load(); }, 5000);
        if (!returned) {
            /* Let a blocked open go, so that the test ends. */
            int reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
            // A writer waiting to open a FIFO continues once a reader exists. The reader stays
            // open until the join, because writing to a FIFO without readers raises SIGPIPE.
            opener.join();
            close(reader);
        } else {
            opener.join();
        }
        EXPECT_TRUE(returned) << "the open blocked";
        EXPECT_EQ(opened.load(), c.opened);
        IPCCloseEventLog();
        struct stat info;
        // Covers all rows: a victim that exists must still hold "keep", and one that does not must
        // be missing with ENOENT and not for another reason.
        if (lstat(victim.c_str(), &info) == 0) {
            EXPECT_EQ(file_text(victim), "keep") << "written through a link";
        } else {
            EXPECT_EQ(errno, ENOENT) << "a link's target was created";
        }
        ASSERT_EQ(lstat(log.c_str(), &info), 0);
        if (c.opened == 1) {
            EXPECT_NE(file_text(log).find("message bytes"), std::string::npos);
            // The old content must still be at the start, so the message was appended.
            EXPECT_EQ(file_text(log).compare(0, before.size(), before), 0);
            EXPECT_EQ(info.st_mode & 0777, c.mode_after);
        } else if (S_ISREG(info.st_mode)) {
            EXPECT_EQ(file_text(log), before) << "written although refused";
        }
        // Which of these exist, and as what, depends on the row, so failures are ignored.
        remove(log.c_str());
        remove(victim.c_str());
        rmdir(log.c_str());
    }
    txtest::set_env("TORVEX_LOG_DIR", settings.log_dir().c_str());
}

// With a reader present, even a non-blocking open for writing would succeed on a FIFO, so the
// refusal has to come from the kind of file and not from a failed open.
TEST_F(Trace, FifoWithAReaderGetsNothing)
{
    std::string log = log_file(settings);
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    int reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(IPCOpenEventLog("", "F"), 0);
    EXPECT_EQ(IPCTracing("", "F", 1, "message bytes"), 0);
    IPCCloseEventLog();
    char byte;
    // 0 means no writer has the FIFO open and -1 that nothing can be read; in both cases no byte
    // arrived.
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
    remove(log.c_str());
}
#endif

TEST_F(Trace, ConcurrentTracersNeverTearAnEntry)
{
    const int threads = 8;
    const int perThread = 300;
    std::vector<std::thread> tracers;
    for (int t = 0; t < threads; t++) {
        tracers.emplace_back([t] {
            std::string source = "T" + std::to_string(t);
            // Every thread has its own name and data length, such as 100 + 3 * 37 = 211 'p's for
            // T3, so bytes mixed in from another thread change the name or the length.
            std::string data = "payload-of-" + source + "-" + std::string(100 + t * 37, 'p');
            for (int i = 0; i < perThread; i++) {
                IPCTracingEx("", source.c_str(), 4, data.data(), (short)data.size(), "%s #%d",
                             source.c_str(), i);
                if (i % 50 == 0) {
                    // Closes at i = 0, 50, ... 250 in each thread. The next tracing call, from
                    // whichever thread, has to reopen the log without losing an entry.
                    IPCCloseEventLog(); /* a close among the writers */
                }
            }
        });
    }
    for (auto &tracer : tracers) {
        tracer.join();
    }
    std::string log = normalised(closed_log());
    const std::string head = "\r\n<DT> ";
    std::vector<int> counts(threads, 0);
    size_t entries = 0;
    size_t covered = 0;
    // Cuts the log at each entry head. An entry runs up to the next head, the last one to the end
    // of the log. The payloads cannot contain a head, so a cut never falls inside data.
    for (size_t at = log.find(head); at != std::string::npos;) {
        size_t next = log.find(head, at + head.size());
        std::string one = log.substr(
            at + head.size(), (next == std::string::npos ? log.size() : next) - at - head.size());
        /* "Tn: Tn #i\r\npayload-of-Tn-ppp..." */
        size_t colon = one.find(": ");
        size_t hash = one.find(" #");
        size_t lineEnd = one.find("\r\n");
        ASSERT_TRUE(colon != std::string::npos && hash != std::string::npos &&
                    lineEnd != std::string::npos)
            << one;
        std::string source = one.substr(0, colon);
        // In "T3: T3 #17" the colon is at 2 and " #" at 6, so this takes 6 - 2 - 2 = 2 characters
        // from position 4, "T3".
        EXPECT_EQ(one.substr(colon + 2, hash - colon - 2), source)
            << "an entry carries the name its own call set";
        std::string data = one.substr(lineEnd + 2);
        std::string prefix = "payload-of-" + source + "-";
        ASSERT_EQ(data.compare(0, prefix.size(), prefix), 0) << "data stays with its entry";
        int t = std::stoi(source.substr(1));
        // Guards the index into counts below.
        ASSERT_LT(t, threads);
        EXPECT_EQ(data.size() - prefix.size(), (size_t)(100 + t * 37))
            << "the whole data, nothing between";
        EXPECT_EQ(data.find_first_not_of('p', prefix.size()), std::string::npos);
        counts[t]++;
        entries++;
        covered += head.size() + one.size();
        at = next;
    }
    // Entries are cut head to head, so this fails if bytes precede the first head. Stray bytes
    // further on would end up in an entry's data and fail the length check above.
    EXPECT_EQ(covered, log.size()) << "no stray bytes between entries";
    EXPECT_EQ(entries, (size_t)(threads * perThread));
    for (int t = 0; t < threads; t++) {
        EXPECT_EQ(counts[t], perThread) << t;
    }
}

} // namespace
