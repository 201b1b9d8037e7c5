/*
 * The host diagnostics library: the INI reader's parsing and its fresh read
 * at every call, the log folder (named, empty, the created default), the
 * date-time text and call_test's line.
 */
#include "TvDebugHelp.h"
#include "txtest.h"

#include <ctype.h>
#include <string.h>
#include <fstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

/* Points a variable elsewhere for one scope and puts it back after. */
class ScopedEnv {
  public:
    // Copies the old value into old_ before changing the variable, because a later change to the
    // environment may invalidate the pointer that getenv returned.
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        const char *old = getenv(name);
        // Kept apart from old_, since an absent variable and one set to empty text both leave old_
        // empty. The destructor passes null for the first and "" for the second, and the library
        // treats the two differently.
        had_ = old != nullptr;
        old_ = old ? old : "";
        txtest::set_env(name, value);
    }
    ~ScopedEnv()
    {
        txtest::set_env(name_, had_ ? old_.c_str() : nullptr);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char *name_;
    bool had_;
    std::string old_;
};

// False also when the path can't be queried, so a missing folder and a plain file look the same to
// the caller.
bool
is_directory(const std::string &path)
{
#ifdef _WIN32
    DWORD attributes = GetFileAttributesA(path.c_str());
    // The failure value has all its bits set, the directory bit included, so it must be ruled out
    // before the mask is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

struct IniCase {
    const char *text;
    const char *section;
    const char *key;
    int expected; /* the default is always -7 */
};

TEST(TorvexIni, ParsesSectionsKeysAndValues)
{
    // Numbers are accepted from -2147483648 to 4294967295, those above INT32_MAX wrapping to
    // negative: 4294967295 reads as -1, while 4294967296 gives the default. Hexadecimal works too:
    // 0x1F4 is 256 + 240 + 4 = 500. When a key is repeated in its section, the first one counts.
    const IniCase cases[] = {
        {"[IPC]\r\nHeartBeat=0\r\n", "IPC", "HeartBeat", 0},
        {"[ipc]\nheartbeat = 5\n", "IPC", "HeartBeat", 5},
        {"  [ Ipc ]  \n  HEARTBEAT\t=\t42  \n", "IPC", "HeartBeat", 42},
        {"[IPC]\nPipeToSocket=256", "IPC", "PipeToSocket", 256},
        {"[IPC]\nx=1\n[Other]\nHeartBeat=9\n", "IPC", "HeartBeat", -7},
        {"[Other]\nHeartBeat=9\n[IPC]\nHeartBeat=3\n", "IPC", "HeartBeat", 3},
        {"HeartBeat=9\n[IPC]\n", "IPC", "HeartBeat", -7},
        {"[IPC]\nHeartBeat=1\nHeartBeat=2\n", "IPC", "HeartBeat", 1},
        {"[IPC]\n; HeartBeat=4\n# HeartBeat=5\nHeartBeat=6 ; six\n", "IPC", "HeartBeat", 6},
        {"[IPC]\nEventLogging=-1\n", "IPC", "EventLogging", -1},
        {"[IPC]\nEventLogging=+12\n", "IPC", "EventLogging", 12},
        {"[IPC]\nSocketSendTimeout=0x1F4\n", "IPC", "SocketSendTimeout", 500},
        {"[IPC]\nSocketSendTimeout=4294967295\n", "IPC", "SocketSendTimeout", -1},
        {"[IPC]\nEventLogging=-2147483648\n", "IPC", "EventLogging", INT32_MIN},
        {"\xEF\xBB\xBF[IPC]\nHeartBeat=8\n", "IPC", "HeartBeat", 8},
        /* Bad values give the default. */
        {"[IPC]\nHeartBeat=\n", "IPC", "HeartBeat", -7},
        {"[IPC]\nHeartBeat=abc\n", "IPC", "HeartBeat", -7},
        {"[IPC]\nHeartBeat=12x\n", "IPC", "HeartBeat", -7},
        {"[IPC]\nHeartBeat=1 2\n", "IPC", "HeartBeat", -7},
        {"[IPC]\nHeartBeat=4294967296\n", "IPC", "HeartBeat", -7},
        {"[IPC]\nHeartBeat=-2147483649\n", "IPC", "HeartBeat", -7},
        {"[IPC]\nHeartBeat=0x\n", "IPC", "HeartBeat", -7},
        {"[IPC]\nHeartBeat=-\n", "IPC", "HeartBeat", -7},
        {"[IPC\nHeartBeat=3\n", "IPC", "HeartBeat", -7},
        {"[IPC]\nHeartBeat\n", "IPC", "HeartBeat", -7},
        {"", "IPC", "HeartBeat", -7},
    };
    txtest::Settings settings;
    for (const IniCase &c : cases) {
        // One Settings serves all rows, so a row's expected value holds only if its text alone is
        // in the file and nothing is remembered from the row before.
        settings.write_raw(c.text);
        EXPECT_EQ(TorvexIniReadValueAsInt(c.section, c.key, -7), c.expected) << c.text;
    }
}

TEST(TorvexIni, OverlongLinesAreSkippedWhole)
{
    txtest::Settings settings;
    // No newline follows the 5000 ones, so HeartBeat=3 is the tail of the Comment line and not a
    // key. A reader that handled the long line piece by piece might return 3; the right answer is
    // the 4 on the next line.
    std::string text = "[IPC]\nComment=" + std::string(5000, '1') + "HeartBeat=3\nHeartBeat=4\n";
    settings.write_raw(text);
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", -7), 4);
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "Comment", -7), -7);
}

TEST(TorvexIni, NoPartOfAnOverlongLineIsTakenForALine)
{
    /* A NUL byte early in an overlong line must not make its tail, cut at the
     * line buffer's size, count as a line of its own. */
    txtest::Settings settings;
    // The NUL and the 1022 x's put 1023 bytes ahead of HeartBeat=3 on one line. A length taken
    // with strlen would see that line as empty.
    std::string text = "[IPC]\n" + std::string(1, '\0') + std::string(1022, 'x') +
                       "HeartBeat=3\nEventLogging=4\nSocket\0SendTimeout=5\n";
    settings.write_raw(text);
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", -7), -7);
    // The line right after the overlong one must still be found, so skipping has to end at the
    // first newline.
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "EventLogging", -7), 4);
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "SendTimeout", -7), -7);
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "Socket", -7), -7);
}

TEST(TorvexIni, OnlyARegularFileIsRead)
{
    /* Whatever else the variable names gives the default at once: neither
     * a folder, nor (on Linux) a device with an endless line or a FIFO that
     * no one writes. */
    txtest::Settings settings;
    std::vector<std::string> paths = {settings.log_dir()};
#ifndef _WIN32
    std::string fifo = settings.log_dir() + "/settings.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo);
    paths.push_back("/dev/zero");
#endif
    for (const std::string &path : paths) {
        // Overrides the variable for one path and restores it before the next. There is no time
        // limit here: a reader that opened the FIFO in blocking mode would wait for a writer, and
        // the test would hang rather than fail.
        ScopedEnv ini("TORVEX_INI", path.c_str());
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", 11), 11) << path;
    }
}

TEST(TorvexIni, ReadsTheFileAtEveryCall)
{
    txtest::Settings settings;
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "EventLogging", 0), 0);
    settings.set("EventLogging", 3);
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "EventLogging", 0), 3);
    settings.set("EventLogging", 1);
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "EventLogging", 0), 1);
}

/* Gives the file at path a write time of one hour before now (a file that
 * has been still for long, so that the reader keeps its text), or of
 * exactly the time another file was given. */
struct FileTimes {
#ifdef _WIN32
    FILETIME written;
#else
    struct timespec times[2];
#endif
};

FileTimes
hour_ago()
{
    FileTimes t;
#ifdef _WIN32
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t value =
        (((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime) - 3600ull * 10000000ull;
    t.written.dwHighDateTime = (DWORD)(value >> 32);
    t.written.dwLowDateTime = (DWORD)value;
#else
    clock_gettime(CLOCK_REALTIME, &t.times[1]);
    t.times[1].tv_sec -= 3600;
    t.times[0] = t.times[1];
#endif
    return t;
}

bool
set_file_times(const std::string &path, const FileTimes &t)
{
#ifdef _WIN32
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    bool ok = file != INVALID_HANDLE_VALUE && SetFileTime(file, NULL, NULL, &t.written);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return ok;
#else
    return utimensat(AT_FDCWD, path.c_str(), t.times, 0) == 0;
#endif
}

void
write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/* The time of the last change that the reader goes by: the change time,
 * set by every write and by setting the times. */
int64_t
last_change_ms(const std::string &path)
{
#ifdef _WIN32
    FILE_BASIC_INFO times;
    /* Backup semantics: a folder's too. */
    HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    bool ok = GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) != 0;
    CloseHandle(file);
    return ok ? times.ChangeTime.QuadPart / 10000 : -1;
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return -1;
    }
    return (int64_t)info.st_ctim.tv_sec * 1000 + info.st_ctim.tv_nsec / 1000000;
#endif
}

int64_t
wall_clock_ms()
{
#ifdef _WIN32
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (int64_t)((((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime) / 10000u);
#else
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
#endif
}

TEST(TorvexIni, ASettledFileIsReadAgainWhenItChanges)
{
    /* A file whose last change lies more than 2.5 s back is kept by the
     * reader, which then looks only at its times; every change must still
     * show at the next call, also one of the same size whose write time is
     * put back as it was (a change inside one tick of the file system's
     * clock looks so) and a file renamed over it. */
    struct Change {
        const char *what;
        bool replace;       /* write a new file and rename it over the old */
        bool restore_times; /* give it the old file's write time */
    };
    const Change changes[] = {
        {"rewritten in place", false, false},
        {"replaced by rename", true, false},
        {"replaced by rename, times put back", true, true},
        {"rewritten in place, times put back", false, true},
    };
    const int count = (int)(sizeof changes / sizeof changes[0]);
    const int64_t settled_ms = 3000; /* beyond the reader's 2.5 s */
    txtest::Settings settings;
    std::vector<std::string> paths;
    std::vector<FileTimes> old;
    for (int i = 0; i < count; i++) {
        paths.push_back(settings.log_dir() + "/case" + std::to_string(i) + ".ini");
        old.push_back(hour_ago());
        write_file(paths[i], "[IPC]\nHeartBeat=" + std::to_string(i) + "\n");
        ASSERT_TRUE(set_file_times(paths[i], old[i]));
    }
    /* Wait (bounded) until every file has settled. */
    for (int i = 0; i < count; i++) {
        EXPECT_TRUE(txtest::wait_until(
            [&]() { return wall_clock_ms() - last_change_ms(paths[i]) > settled_ms; }, 10000))
            << changes[i].what;
    }
    for (int i = 0; i < count; i++) {
        const Change &c = changes[i];
        ScopedEnv ini("TORVEX_INI", paths[i].c_str());
        /* Twice: the second call reads the kept text. */
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", -7), i) << c.what;
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", -7), i) << c.what;
        /* One digit more: the same size. */
        std::string text = "[IPC]\nHeartBeat=" + std::to_string(i + 5) + "\n";
        std::string target = c.replace ? paths[i] + ".new" : paths[i];
        write_file(target, text);
        if (c.restore_times) {
            ASSERT_TRUE(set_file_times(target, old[i]));
        }
        if (c.replace) {
#ifdef _WIN32
            ASSERT_TRUE(MoveFileExA(target.c_str(), paths[i].c_str(), MOVEFILE_REPLACE_EXISTING));
#else
            ASSERT_EQ(rename(target.c_str(), paths[i].c_str()), 0);
#endif
        }
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", -7), i + 5) << c.what;
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "EventLogging", -7), -7) << c.what;
    }
    /* Another file named, then the first again, then none: each its own. */
    {
        ScopedEnv ini("TORVEX_INI", paths[0].c_str());
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", -7), 5);
        remove(paths[0].c_str());
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", -7), -7);
    }
    for (const std::string &path : paths) {
        remove(path.c_str());
    }
}

void
make_folder(const std::string &path)
{
#ifdef _WIN32
    CreateDirectoryA(path.c_str(), nullptr);
#else
    mkdir(path.c_str(), 0700);
#endif
}

bool
move_path(const std::string &from, const std::string &to)
{
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), 0) != 0;
#else
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

TEST(TorvexIni, AMissingFileIsReadAsSoonAsItAppears)
{
    /* The reader may remember that the file is missing by its nearest
     * folder that exists, once that folder has been still for more than
     * 2.5 s; every way the file can appear must show at the next call. */
    struct Appearance {
        const char *what;
        const char *under; /* the settings path below the settled folder */
        int how;           /* 0 written there, 1 moved there, 2 its folder moved there */
    };
    const Appearance ways[] = {
        {"written in its folder", "torvex.ini", 0},
        {"written with the folder it is in", "sub/torvex.ini", 0},
        {"moved into its folder", "torvex.ini", 1},
        {"its folder moved in", "sub/torvex.ini", 2},
    };
    const int count = (int)(sizeof ways / sizeof ways[0]);
    const int64_t settled_ms = 3000; /* beyond the reader's 2.5 s */
    txtest::Settings settings;
    std::vector<std::string> folders;
    for (int i = 0; i < count; i++) {
        folders.push_back(settings.log_dir() + "/missing" + std::to_string(i));
        make_folder(folders[i]);
    }
    for (int i = 0; i < count; i++) {
        EXPECT_TRUE(txtest::wait_until(
            [&]() { return wall_clock_ms() - last_change_ms(folders[i]) > settled_ms; }, 10000))
            << ways[i].what;
    }
    for (int i = 0; i < count; i++) {
        const Appearance &w = ways[i];
        const std::string path = folders[i] + "/" + w.under;
        const std::string text = "[IPC]\nHeartBeat=" + std::to_string(i + 1) + "\n";
        ScopedEnv ini("TORVEX_INI", path.c_str());
        /* Twice: the second call may go by the remembered folder. */
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", -7), -7) << w.what;
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", -7), -7) << w.what;
        const bool in_sub = strchr(w.under, '/') != nullptr;
        if (w.how == 0) {
            if (in_sub) {
                make_folder(folders[i] + "/sub");
            }
            write_file(path, text);
        } else if (w.how == 1) {
            const std::string staged = settings.log_dir() + "/staged" + std::to_string(i) + ".ini";
            write_file(staged, text);
            ASSERT_TRUE(move_path(staged, path)) << w.what;
        } else {
            const std::string staged = settings.log_dir() + "/staged" + std::to_string(i);
            make_folder(staged);
            write_file(staged + "/torvex.ini", text);
            ASSERT_TRUE(move_path(staged, folders[i] + "/sub")) << w.what;
        }
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", -7), i + 1) << w.what;
        /* And gone again: the default at once. */
        remove(path.c_str());
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", -7), -7) << w.what;
        if (in_sub) {
#ifdef _WIN32
            RemoveDirectoryA((folders[i] + "/sub").c_str());
#else
            rmdir((folders[i] + "/sub").c_str());
#endif
        }
    }
    for (const std::string &folder : folders) {
#ifdef _WIN32
        RemoveDirectoryA(folder.c_str());
#else
        rmdir(folder.c_str());
#endif
    }
}

TEST(TorvexIni, MissingFileOrArgumentsGiveTheDefault)
{
    txtest::Settings settings;
    // The stored 0 differs from the default of 11, so each result shows whether the file was used.
    settings.set("HeartBeat", 0);
    EXPECT_EQ(TorvexIniReadValueAsInt(nullptr, "HeartBeat", 11), 11);
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", nullptr, 11), 11);
    {
        ScopedEnv ini("TORVEX_INI", (settings.ini_path() + ".missing").c_str());
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", 11), 11);
    }
    {
        // Set but empty is a case of its own: it names no file and gives the default, even though
        // a valid settings file exists.
        ScopedEnv ini("TORVEX_INI", "");
        EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", 11), 11);
    }
    // With both overrides undone the stored 0 is read again, which shows that the defaults above
    // came from the arguments and the variable, not from an unreadable file.
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", 11), 0);
}

TEST(TorvexIni, DefaultFileIsPerUser)
{
    txtest::TempDir home;
    std::string folder = home.file("torvex");
#ifdef _WIN32
    CreateDirectoryA(folder.c_str(), nullptr);
    ScopedEnv base("APPDATA", home.path().c_str());
    std::string path = home.file("Torvex\\torvex.ini");
#else
    mkdir(folder.c_str(), 0700);
    ScopedEnv base("XDG_CONFIG_HOME", home.path().c_str());
    std::string path = home.file("torvex/torvex.ini");
#endif
    // The variable must be absent, not empty, for the reader to turn to the per-user path under
    // the base folder set above.
    ScopedEnv ini("TORVEX_INI", nullptr);
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the read below.
    std::ofstream(path, std::ios::binary) << "[IPC]\nHeartBeat=0\n";
    EXPECT_EQ(TorvexIniReadValueAsInt("IPC", "HeartBeat", 1), 0);
    remove(path.c_str());
}

/* ---- Log folder ---- */

TEST(TorvexLogFolder, NamedEmptyAndTooSmall)
{
    txtest::TempDir dir;
    char buffer[MAX_PATH];
    {
        ScopedEnv log("TORVEX_LOG_DIR", dir.path().c_str());
        EXPECT_EQ(GetTorvexLogFolder(buffer, MAX_PATH), (int)dir.path().size());
        EXPECT_EQ(std::string(buffer), dir.path());
        // A capacity equal to the path's length is one byte short, because the returned length
        // leaves out the terminating NUL.
        EXPECT_EQ(GetTorvexLogFolder(buffer, (int)dir.path().size()), 0)
            << "no room for the terminator";
        EXPECT_EQ(GetTorvexLogFolder(nullptr, MAX_PATH), 0);
    }
    {
        ScopedEnv log("TORVEX_LOG_DIR", "");
        // Old text in the buffer shows that a result of 0 also empties it, so a caller that
        // ignores the result doesn't use a stale path.
        strcpy(buffer, "stale");
        EXPECT_EQ(GetTorvexLogFolder(buffer, MAX_PATH), 0);
        EXPECT_STREQ(buffer, "");
    }
    {
        // Ten characters more than the buffer holds: the call must give 0, not a shortened path
        // that names some other folder.
        std::string longPath(MAX_PATH + 10, 'x');
        ScopedEnv log("TORVEX_LOG_DIR", longPath.c_str());
        EXPECT_EQ(GetTorvexLogFolder(buffer, MAX_PATH), 0);
    }
}

TEST(TorvexLogFolder, DefaultIsCreatedPerUser)
{
    txtest::TempDir home;
    char buffer[MAX_PATH];
    ScopedEnv log("TORVEX_LOG_DIR", nullptr);
#ifdef _WIN32
    ScopedEnv base("LOCALAPPDATA", home.path().c_str());
    std::string expected = home.file("Torvex\\Logs");
#else
    ScopedEnv base("XDG_STATE_HOME", home.path().c_str());
    std::string expected = home.file("torvex/log");
#endif
    // Neither level exists under the new home yet, so this one call has to create both the parent
    // and the log folder.
    ASSERT_EQ(GetTorvexLogFolder(buffer, MAX_PATH), (int)expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_TRUE(is_directory(expected));
#ifndef _WIN32
    struct stat info;
    ASSERT_EQ(stat(expected.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // rmdir removes only empty folders, so the inner one has to go first.
    rmdir(expected.c_str());
    rmdir(home.file("torvex").c_str());
#else
    RemoveDirectoryA(expected.c_str());
    RemoveDirectoryA(home.file("Torvex").c_str());
#endif
}

#ifndef _WIN32
TEST(TorvexLogFolder, DefaultFallsBackToTheHomeFolder)
{
    txtest::TempDir home;
    char buffer[MAX_PATH];
    ScopedEnv log("TORVEX_LOG_DIR", nullptr);
    // Both variables must be absent for HOME to be used; an inherited XDG_STATE_HOME would send
    // the folder elsewhere.
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    ScopedEnv user("HOME", home.path().c_str());
    std::string expected = home.path() + "/.local/state/torvex/log";
    ASSERT_EQ(GetTorvexLogFolder(buffer, MAX_PATH), (int)expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_TRUE(is_directory(expected));
    // Deepest first, since each folder is empty only once the one inside it is gone.
    for (const char *part :
         {"/.local/state/torvex/log", "/.local/state/torvex", "/.local/state", "/.local"}) {
        rmdir((home.path() + part).c_str());
    }
}
#endif

/* ---- Date, time and self-tests ---- */

TEST(TorvexDateTime, LocalTimeWithMilliseconds)
{
    char buffer[200];
    // The fill keeps zero bytes already in the buffer from passing for the terminator that the
    // call must write.
    memset(buffer, '#', sizeof buffer);
    int length = GetDateTimeString(buffer, 0);
    std::string text(buffer);
    EXPECT_EQ(length, (int)text.size());
    // Each d stands for one digit and other characters for themselves: 10 for the date, a space
    // and 12 for the time make 23. The size is asserted first, so the loop can't index past the
    // text.
    const std::string form = "dddd-dd-dd dd:dd:dd.ddd";
    ASSERT_EQ(text.size(), form.size()) << text;
    for (size_t i = 0; i < form.size(); i++) {
        EXPECT_TRUE(form[i] == 'd' ? isdigit((unsigned char)text[i]) != 0 : text[i] == form[i])
            << text;
    }
}

int
passing_test()
{
    return 0;
}

int
failing_test()
{
    // Any value but 0 counts as a failure; call_test returns this one unchanged and prints it in
    // the parentheses.
    return 3;
}

TEST(TorvexCallTest, PrintsOneLineWithTheOutcome)
{
    testing::internal::CaptureStdout();
    int passed = call_test(passing_test, "Dummy should pass.");
    int failed = call_test(failing_test, "Three should fail.");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(passed, 0);
    EXPECT_EQ(failed, 3);
    EXPECT_EQ(out, "Dummy should pass. passed\nThree should fail. FAILED (3)\n");
}

} // namespace
