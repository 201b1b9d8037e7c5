/*
 * Named objects: file mappings, mutexes and semaphores shared between
 * processes, their names, their lifetime (also when holders are killed),
 * mutex ownership and abandonment, semaphore counts and waits. Runs against
 * our POSIX layer natively and against Windows under Wine.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "txtest.h"

#ifndef _WIN32
// Counts the objects of the layer alive in this process. The tests compare two readings rather
// than expect zero, so objects that existed beforehand do not disturb them.
extern "C" int32_t w32posix_object_count(void);
#endif

namespace {

// Deliberately not a multiple of the page size: 4 * 4096 + 17, so the last byte sits at offset
// 16400 on a fifth page. A test writes that byte to show that the full length is usable.
const DWORD mapping_size = 16401;
// Upper limit for waits inside a peer process, before scaling. A peer whose parent never answers
// ends by itself with an error code.
const unsigned role_bound_ms = 30000;

enum Kind { MAPPING, MUTEX, SEMAPHORE };

// Makes the object in a neutral state: zero-filled mapping, unowned mutex, semaphore with count 0
// and the highest maximum. If the name exists, the result is a handle to that object in whatever
// state it is, and only GetLastError tells the two cases apart, so callers must read it before any
// other call.
HANDLE
create_kind(Kind kind, const std::string &name)
{
    switch (kind) {
    case MAPPING:
        return CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, mapping_size,
                                  name.c_str());
    case MUTEX:
        return CreateMutexA(NULL, FALSE, name.c_str());
    default:
        return CreateSemaphoreA(NULL, 0, 0x7FFFFFFF, name.c_str());
    }
}

// Unlike create_kind this does not make an object, so NULL is the answer for an unused name.
// SYNCHRONIZE is enough for the mutex, since the tests only wait for it and release it.
HANDLE
open_kind(Kind kind, const std::string &name)
{
    switch (kind) {
    case MAPPING:
        return OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    case MUTEX:
        return OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    default:
        return OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
    }
}

// The result also becomes the suffix of the parameterised test names, so it must consist of
// letters, digits or underscores.
const char *
kind_name(Kind kind)
{
    return kind == MAPPING ? "mapping" : kind == MUTEX ? "mutex" : "semaphore";
}

/* Files of the layer for the names that start with text (natively: text
 * then a dot or the end); 0 under Windows, whose objects leave no files. */
int
files_named(const std::string &text)
{
    int count = 0;
#ifndef _WIN32
    DIR *dir = opendir(w32posix_named_dir());
    if (dir == nullptr) {
        // The directory may not exist yet when nothing named was ever created, which counts as no
        // files.
        return 0;
    }
    while (struct dirent *entry = readdir(dir)) {
        // Searches inside the entry because the layer puts a prefix before the object name.
        const char *at = strstr(entry->d_name, text.c_str());
        // What follows the match must be the end or a dot. Thus the text "b" counts the files of
        // b.map, b.mutex, b.sem and b.quit together, while "b.sem" would not count a file of
        // b.semaphore.
        if (at != nullptr && (at[text.size()] == 0 || at[text.size()] == '.')) {
            count++;
        }
    }
    closedir(dir);
#else
    (void)text;
#endif
    return count;
}

int32_t
live_objects()
{
#ifndef _WIN32
    return w32posix_object_count();
#else
    // A constant keeps the before and after comparisons true on Windows, where this count does not
    // exist.
    return 0;
#endif
}

#ifndef _WIN32
/* Every test leaves no object of the layer behind. */
class NoObjectsLeft : public ::testing::EmptyTestEventListener {
    int32_t at_start_ = 0;
    void OnTestStart(const ::testing::TestInfo &) override
    {
        // Taken afresh for each test, so one leaking test does not make the following ones fail as
        // well.
        at_start_ = w32posix_object_count();
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        // Runs after the test body and its locals are gone, so handles closed by destructors are
        // already counted as closed.
        EXPECT_EQ(w32posix_object_count(), at_start_) << "objects left by the test";
    }
};

// The initialiser runs before main, which registers the listener without touching the main
// function. The listener list takes ownership of the object, so nothing deletes it here.
const bool listener_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new NoObjectsLeft);
    return true;
}();
#endif

} // namespace

/* ---- Roles ---- */

/* Holds a mapping (writing args[1] at its start), a mutex (owned when args[2]
 * is "own") and a semaphore released once, until told to quit or killed. */
TXTEST_ROLE(named_holder)
{
    // The exit code names the step that failed: 2 creating, 3 mapping, 4 taking the mutex, 5
    // releasing, 6 the quit semaphore, 7 no quit signal in time.
    const std::string &base = args.at(0);
    HANDLE mapping = create_kind(MAPPING, base + ".map");
    HANDLE mutex = create_kind(MUTEX, base + ".mutex");
    HANDLE semaphore = create_kind(SEMAPHORE, base + ".sem");
    if (mapping == NULL || mutex == NULL || semaphore == NULL) {
        return 2;
    }
    char *view = (char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
        return 3;
    }
    // The text has no length check, so it must be shorter than the mapping.
    strcpy(view, args.at(1).c_str());
    // The wait happens only for "own". A zero timeout is enough because the mutex is expected to
    // be free, and the owner is this thread, which stays alive in the wait for quit below.
    if (args.at(2) == "own" && WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) {
        return 4;
    }
    // Raises the count from 0 to 1, a trace that a test can find from another process or expect to
    // be gone after a kill.
    if (!ReleaseSemaphore(semaphore, 1, NULL)) {
        return 5;
    }
    // This is the fourth named object of the role, which is why tests count four files. It exists
    // before readiness is reported, so the parent's own create call reaches this semaphore.
    HANDLE quit = CreateSemaphoreA(NULL, 0, 1, (base + ".quit").c_str());
    if (quit == NULL) {
        return 6;
    }
    // Reported only once everything is set up, because the parent may kill this process or open
    // its objects straight afterwards.
    txtest::role_ready();
    bool told = WaitForSingleObject(quit, txtest::scaled_ms(role_bound_ms)) == WAIT_OBJECT_0;
    CloseHandle(quit);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(mutex);
    CloseHandle(semaphore);
    return told ? 0 : 7;
}

/* Opens the mapping args[0], checks that it starts with args[1], writes
 * args[2] there. */
TXTEST_ROLE(mapping_rewriter)
{
    HANDLE mapping = open_kind(MAPPING, args.at(0));
    if (mapping == NULL) {
        return 2;
    }
    char *view = (char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    // From here on failures are kept in code instead of returned, so that the view and handle are
    // released on each path.
    int code = 0;
    if (view == nullptr) {
        code = 3;
    } else if (strcmp(view, args.at(1).c_str()) != 0) {
        // Comparing before writing proves that the parent's bytes were visible here, and not just
        // that this process could write.
        code = 4;
    } else {
        strcpy(view, args.at(2).c_str());
    }
    if (view != nullptr) {
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return code;
}

/* Takes args[1] counts of the semaphore args[0], each within a bound. */
TXTEST_ROLE(semaphore_taker)
{
    HANDLE semaphore = open_kind(SEMAPHORE, args.at(0));
    if (semaphore == NULL) {
        return 2;
    }
    int count = atoi(args.at(1).c_str());
    // Sent before the first wait, so a ready taker is about to wait but may not be blocked yet.
    // Tests that kill or signal it have to work in both situations.
    txtest::role_ready();
    int code = 0;
    // Stops at the first wait that fails, so a lost count shows up as exit code 3 after the bound
    // rather than as a hang.
    for (int i = 0; i < count && code == 0; i++) {
        if (WaitForSingleObject(semaphore, txtest::scaled_ms(role_bound_ms)) != WAIT_OBJECT_0) {
            code = 3;
        }
    }
    CloseHandle(semaphore);
    return code;
}

/* Any process's first use of named objects clears the files that killed
 * holders left; this one just opens a name. */
TXTEST_ROLE(named_user)
{
    // NULL is a normal outcome here: the tests pass a name that nobody created. The attempt itself
    // makes this process a user of named objects, and that is what leads to the clean-up.
    HANDLE mutex = open_kind(MUTEX, args.at(0));
    if (mutex != NULL) {
        CloseHandle(mutex);
    }
    return 0;
}

/* Opens and closes the mapping and mutex of base rounds times while other
 * processes and threads do the same. Under the mutex it counts itself in the
 * mapping and in the truth mapping that the parent holds throughout: if two
 * objects ever lived under the name at once, the two counts part. */
static int
churn(const std::string &base, int rounds)
{
    // Returns 0, or a code for the first failure: 2 or 3 for the truth mapping, 4 for creating, 5
    // for a mutex wait and 6 when the counts differ. The parent must have created the truth
    // mapping before any churner starts.
    HANDLE truth_mapping = open_kind(MAPPING, base + ".truth");
    if (truth_mapping == NULL) {
        return 2;
    }
    LONG volatile *truth =
        (LONG volatile *)MapViewOfFile(truth_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    int code = truth == nullptr ? 3 : 0;
    for (int i = 0; i < rounds && code == 0; i++) {
        // Both objects are created anew in each round, so the last close by one participant keeps
        // racing with a create by another.
        HANDLE mutex = create_kind(MUTEX, base + ".mutex");
        HANDLE mapping = create_kind(MAPPING, base + ".map");
        LONG volatile *count =
            mapping ? (LONG volatile *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)
                    : nullptr;
        if (mutex == NULL || count == nullptr) {
            code = 4;
        } else if (WaitForSingleObject(mutex, txtest::scaled_ms(10000)) != WAIT_OBJECT_0) {
            code = 5;
        } else {
            // Suppose another participant is counted in an older mapping of the same name while
            // this one got a fresh one. The fresh count goes from 0 to 1, truth goes from 1 to 2,
            // and the mismatch gives code 6.
            LONG mine = InterlockedIncrement(count);
            LONG all = InterlockedIncrement(truth);
            if (mine != all) {
                code = 6;
            }
            // The mutex is let go while this participant is still counted, so others can enter and
            // the counts rise above 1. Held through the whole round, both counts would be 1 each
            // time and a second mapping would go unnoticed.
            ReleaseMutex(mutex);
            if (WaitForSingleObject(mutex, txtest::scaled_ms(10000)) != WAIT_OBJECT_0) {
                code = 5;
            } else {
                // Also reached after a mismatch, so this participant takes back its own increments
                // before it stops.
                InterlockedDecrement(count);
                InterlockedDecrement(truth);
                ReleaseMutex(mutex);
            }
        }
        // If this was the last holder, the objects end here and the next create starts again from
        // a zero count. Truth is 0 at that moment too, since each participant that finished its
        // round has counted itself out.
        if (count != nullptr) {
            UnmapViewOfFile((LPCVOID)count);
        }
        if (mapping != NULL) {
            CloseHandle(mapping);
        }
        if (mutex != NULL) {
            CloseHandle(mutex);
        }
    }
    if (truth != nullptr) {
        UnmapViewOfFile((LPCVOID)truth);
    }
    CloseHandle(truth_mapping);
    return code;
}

TXTEST_ROLE(churner)
{
    // The same function also runs in threads of the test process, so both forms report the same
    // codes.
    return churn(args.at(0), atoi(args.at(1).c_str()));
}

/* Releases the semaphore args[0] args[1] times, one count at a time. */
TXTEST_ROLE(semaphore_giver)
{
    HANDLE semaphore = open_kind(SEMAPHORE, args.at(0));
    if (semaphore == NULL) {
        return 2;
    }
    int count = atoi(args.at(1).c_str());
    int code = 0;
    // Gives single counts without pausing or reporting ready, so the receiving side may find
    // several counts waiting or none yet.
    for (int i = 0; i < count && code == 0; i++) {
        if (!ReleaseSemaphore(semaphore, 1, NULL)) {
            code = 3;
        }
    }
    CloseHandle(semaphore);
    return code;
}

/* ---- Names ---- */

class NamedKinds : public ::testing::TestWithParam<Kind> {};

// Follows one name from unused through several handles to gone, once for each kind, and checks the
// last error at each stage.
TEST_P(NamedKinds, CreateOpenAndAlreadyExists)
{
    const Kind kind = GetParam();
    const std::string name = txtest::unique_name("named-create");

    // A marker that no call sets. Without it a code left over from an earlier call could pass for
    // the expected one, and a call that leaves the last error alone could not be recognised.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(open_kind(kind, name), (HANDLE)NULL);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILE_NOT_FOUND);

    SetLastError(0xdeadbeef);
    HANDLE first = create_kind(kind, name);
    ASSERT_NE(first, (HANDLE)NULL);
    // A create that makes a new object must reset the last error to success, since callers rely on
    // it to tell new from existing.
    EXPECT_WIN_CODE(GetLastError(), ERROR_SUCCESS);

    SetLastError(0xdeadbeef);
    HANDLE second = create_kind(kind, name);
    ASSERT_NE(second, (HANDLE)NULL);
    EXPECT_WIN_CODE(GetLastError(), ERROR_ALREADY_EXISTS);
    // Each create returns a handle of its own, so each has to be closed separately even though
    // they refer to one object.
    EXPECT_NE(first, second);

    SetLastError(0xdeadbeef);
    HANDLE opened = open_kind(kind, name);
    EXPECT_NE(opened, (HANDLE)NULL);
    EXPECT_EQ(GetLastError(), 0xdeadbeefu) << "an opening leaves the last error alone";

    /* Case matters in object names. */
    std::string upper = name;
    for (char &c : upper) {
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can have.
        c = (char)toupper((unsigned char)c);
    }
    SetLastError(0xdeadbeef);
    EXPECT_EQ(open_kind(kind, upper), (HANDLE)NULL);
    EXPECT_WIN_CODE(GetLastError(), ERROR_FILE_NOT_FOUND);

    /* "Local\" is this session's namespace. */
    SetLastError(0xdeadbeef);
    HANDLE local = create_kind(kind, "Local\\" + name);
    EXPECT_NE(local, (HANDLE)NULL);
    EXPECT_WIN_CODE(GetLastError(), ERROR_ALREADY_EXISTS);

    // Three of the four handles go here. The first alone must keep the name usable, and after it
    // is closed the name has to be free at once.
    CloseHandle(local);
    CloseHandle(opened);
    CloseHandle(second);
    HANDLE last = open_kind(kind, name);
    EXPECT_NE(last, (HANDLE)NULL) << "one handle still holds it";
    CloseHandle(last);
    CloseHandle(first);
    EXPECT_WIN_ERR(open_kind(kind, name) != NULL, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(files_named(name), 0);
}

TEST_P(NamedKinds, NameOfAnotherKindIsInvalidHandle)
{
    const Kind kind = GetParam();
    const std::string name = txtest::unique_name("named-kind");
    HANDLE held = create_kind(kind, name);
    ASSERT_NE(held, (HANDLE)NULL);
    // Tries the two kinds that differ from the held one. Creating and opening must both report the
    // clash, and not that the name is missing or already exists.
    for (Kind other : {MAPPING, MUTEX, SEMAPHORE}) {
        if (other == kind) {
            continue;
        }
        SetLastError(0xdeadbeef);
        EXPECT_EQ(create_kind(other, name), (HANDLE)NULL) << kind_name(other);
        EXPECT_WIN_CODE(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0xdeadbeef);
        EXPECT_EQ(open_kind(other, name), (HANDLE)NULL) << kind_name(other);
        EXPECT_WIN_CODE(GetLastError(), ERROR_INVALID_HANDLE);
    }
    CloseHandle(held);
    EXPECT_EQ(files_named(name), 0);
}

// Each round leaves a trace in its object and closes the only handle. The second round therefore
// fails if anything of the first object survived under the name.
TEST_P(NamedKinds, NewObjectAfterLastCloseLeavesNoFiles)
{
    const Kind kind = GetParam();
    const std::string name = txtest::unique_name("named-again");
    const int32_t objects_before = live_objects();
    for (int round = 0; round < 2; round++) {
        SetLastError(0xdeadbeef);
        HANDLE handle = create_kind(kind, name);
        ASSERT_NE(handle, (HANDLE)NULL);
        EXPECT_WIN_CODE(GetLastError(), ERROR_SUCCESS) << "round " << round;
        if (kind == MAPPING) {
            char *view = (char *)MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 0);
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view[0], 0) << "a new mapping is zero-filled";
            // Marks the first mapping, so that the zero check of the second round means something.
            view[0] = 'x';
            EXPECT_WIN_OK(UnmapViewOfFile(view));
        } else if (kind == MUTEX) {
            EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0) << "a new mutex is free";
            /* Left owned: the next object must not inherit that. */
        } else {
            EXPECT_EQ(WaitForSingleObject(handle, 0), (DWORD)WAIT_TIMEOUT) << "count 0";
            // Leaves a count of 3 behind. If the second round inherited it, its wait with no
            // timeout would succeed instead of timing out.
            EXPECT_WIN_OK(ReleaseSemaphore(handle, 3, NULL));
        }
        EXPECT_WIN_OK(CloseHandle(handle));
        EXPECT_EQ(files_named(name), 0);
        // Checked in each round, so a leak is tied to the round that caused it.
        EXPECT_EQ(live_objects(), objects_before);
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, NamedKinds, ::testing::Values(MAPPING, MUTEX, SEMAPHORE),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                             // Gives readable test names that end in mapping, mutex or semaphore
                             // instead of an index.
                             return std::string(kind_name(info.param));
                         });

TEST(NamedNames, NamespaceRulesAsWindows)
{
    const std::string base = txtest::unique_name("named-ns");
    struct Case {
        std::string name;
        DWORD error; /* ERROR_SUCCESS: created */
    };
    // Pads the base at the front to MAX_PATH - 1 = 259 characters, the longest name accepted. The
    // unique base must itself be no longer than that.
    const std::string longest = std::string(MAX_PATH - 1 - base.size(), 'n') + base;
    const Case cases[] = {
        {"Global\\" + base, ERROR_SUCCESS}, /* another namespace than base's */
        {base + "/slash:colon%percent space", ERROR_SUCCESS},
        {longest, ERROR_SUCCESS},
        {longest + "nn", ERROR_FILENAME_EXCED_RANGE},
        {base + "\\x", ERROR_INVALID_HANDLE}, /* base is an object, no folder */
        {base + "-none\\x", ERROR_PATH_NOT_FOUND},
        {"Local\\" + base + "-none\\x", ERROR_PATH_NOT_FOUND},
        {"\\" + base, ERROR_BAD_PATHNAME},
        {"Local\\", ERROR_INVALID_NAME},
    };
    // Holds the plain base name during the whole table. This makes base\x a path through an
    // existing object, whereas the -none variants go through a name that does not exist, and the
    // two give different errors. It also shows that the Global name is separate, since that case
    // must report a new object.
    HANDLE plain = CreateMutexA(NULL, FALSE, base.c_str());
    ASSERT_NE(plain, (HANDLE)NULL);
    for (const Case &c : cases) {
        SetLastError(0xdeadbeef);
        HANDLE handle = CreateMutexA(NULL, FALSE, c.name.c_str());
        // Checked for successes as well: ERROR_SUCCESS means the name was new, and not merely that
        // a handle came back.
        EXPECT_WIN_CODE(GetLastError(), c.error) << c.name;
        EXPECT_EQ(handle != NULL, c.error == ERROR_SUCCESS) << c.name;
        if (handle != NULL) {
            // Reopening by the same spelling shows that slashes, percent signs and spaces survive
            // the translation to a file name.
            HANDLE again = OpenMutexA(SYNCHRONIZE, FALSE, c.name.c_str());
            EXPECT_NE(again, (HANDLE)NULL) << c.name;
            CloseHandle(again);
            CloseHandle(handle);
        }
    }
    // For the same name, opening reports a missing file where creating reported an invalid handle.
    EXPECT_WIN_ERR(OpenMutexA(SYNCHRONIZE, FALSE, (base + "\\x").c_str()) != NULL,
                   ERROR_FILE_NOT_FOUND);
    // One character more than the limit is enough: 259 + 1 = 260. Opening and the semaphore call
    // below have to apply the same limit as creating a mutex.
    EXPECT_WIN_ERR(OpenMutexA(SYNCHRONIZE, FALSE, (longest + "n").c_str()) != NULL,
                   ERROR_FILENAME_EXCED_RANGE);
    EXPECT_WIN_ERR(CreateSemaphoreA(NULL, 0, 1, (longest + "n").c_str()) != NULL,
                   ERROR_FILENAME_EXCED_RANGE);
    CloseHandle(plain);
    EXPECT_EQ(files_named(base), 0);
}

TEST(NamedNames, EmptyAndNullNames)
{
    /* An empty name makes an unnamed object, each one new. */
    SetLastError(0xdeadbeef);
    HANDLE first = CreateMutexA(NULL, FALSE, "");
    ASSERT_NE(first, (HANDLE)NULL);
    EXPECT_WIN_CODE(GetLastError(), ERROR_SUCCESS);
    SetLastError(0xdeadbeef);
    HANDLE second = CreateMutexA(NULL, FALSE, "");
    ASSERT_NE(second, (HANDLE)NULL);
    EXPECT_WIN_CODE(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    // A mutex is owned by a thread, so this second thread can take its mutex at once only if the
    // two empty names made separate objects. Run in the main thread, the wait would also succeed
    // on a shared one through recursion.
    std::thread other([&] { EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0); });
    other.join();
    EXPECT_WIN_OK(ReleaseMutex(first));
    CloseHandle(first);
    CloseHandle(second);

    // NULL and the empty string are told apart when opening: a missing name is a bad parameter,
    // while an empty one gives an invalid handle.
    EXPECT_WIN_ERR(OpenMutexA(SYNCHRONIZE, FALSE, NULL) != NULL, ERROR_INVALID_PARAMETER);
    EXPECT_WIN_ERR(OpenMutexA(SYNCHRONIZE, FALSE, "") != NULL, ERROR_INVALID_HANDLE);
    EXPECT_WIN_ERR(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "") != NULL, ERROR_INVALID_HANDLE);
}

#ifndef _WIN32
TEST(NamedNames, FilesAreTheUsersOnly)
{
    const std::string name = txtest::unique_name("named-mode");
    // The object must stay open during the checks below, because its file goes away with the last
    // handle.
    HANDLE mutex = create_kind(MUTEX, name);
    ASSERT_NE(mutex, (HANDLE)NULL);
    struct stat st;
    // lstat does not follow links, so a symbolic link in place of the directory or file would fail
    // the type checks.
    ASSERT_EQ(lstat(w32posix_named_dir(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    // Spells out the file name that the layer uses for a simple name. It holds only for names that
    // need neither escaping nor shortening.
    std::string path = std::string(w32posix_named_dir()) + "/named." + name;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    CloseHandle(mutex);
}
#endif

/* ---- Mappings ---- */

TEST(NamedMapping, SharedBetweenProcesses)
{
    /* A long name full of characters that file names cannot hold as they
     * are, so that its file name is shortened and hashed. */
    std::string name = txtest::unique_name("named-share");
    // Fills the name up to 259 characters, the longest that is allowed.
    name += std::string(MAX_PATH - 1 - name.size(), ':');
    HANDLE mapping = create_kind(MAPPING, name);
    ASSERT_NE(mapping, (HANDLE)NULL);
    char *view = (char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    strcpy(view, "from parent");
    // Marks the very last byte, which the peer does not touch, so the later check covers the far
    // end of the mapping as well as its start.
    view[mapping_size - 1] = 'z';
    {
        txtest::Peer peer("mapping_rewriter", {name, "from parent", "from peer"});
        ASSERT_TRUE(peer.started());
        EXPECT_EQ(peer.wait_exit(), 0);
    }
    // The view made before the peer ran shows the new text without being mapped again, so both
    // processes use the same memory.
    EXPECT_STREQ(view, "from peer");
    EXPECT_EQ(view[mapping_size - 1], 'z');
    EXPECT_WIN_OK(UnmapViewOfFile(view));
    CloseHandle(mapping);
    EXPECT_EQ(files_named(name), 0);
}

TEST(NamedMapping, ViewKeepsMemoryButNotTheName)
{
    const std::string name = txtest::unique_name("named-view");
    HANDLE mapping = create_kind(MAPPING, name);
    ASSERT_NE(mapping, (HANDLE)NULL);
    char *view = (char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    strcpy(view, "kept");
    // Closes the only handle while the view is still mapped. From here the memory lives on through
    // the view, but the name is free.
    CloseHandle(mapping);
    EXPECT_WIN_ERR(open_kind(MAPPING, name) != NULL, ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(view, "kept");
    // The view must remain writable, not just readable, after its handle is gone.
    view[100] = 1;
    // Creates a second object under the freed name while the old view still holds "kept". A first
    // byte of 0 proves that the two do not share memory.
    HANDLE fresh = create_kind(MAPPING, name);
    ASSERT_NE(fresh, (HANDLE)NULL);
    char *other = (char *)MapViewOfFile(fresh, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other[0], 0);
    EXPECT_WIN_OK(UnmapViewOfFile(other));
    CloseHandle(fresh);
    /* Any address inside the view unmaps it. */
    EXPECT_WIN_OK(UnmapViewOfFile(view + 10));
    // The whole view went with the call above, so its start address is no longer mapped and a
    // second unmap must fail.
    EXPECT_WIN_ERR(UnmapViewOfFile(view), ERROR_INVALID_ADDRESS);
    EXPECT_WIN_ERR(UnmapViewOfFile(NULL), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(files_named(name), 0);
}

TEST(NamedMapping, ArgumentsAsWindows)
{
    const std::string name = txtest::unique_name("named-args");
    const DWORD small = 100;
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, small, name.c_str());
    ASSERT_NE(mapping, (HANDLE)NULL);
    struct Case {
        DWORD offset;
        SIZE_T bytes;
        DWORD error;
    };
    // A 100-byte mapping takes up one 4096-byte page. A view of 101 or 4096 bytes therefore fits
    // and 4097 does not. Offset 4096 is refused because offsets must be multiples of 65536, and
    // 65536 is aligned but lies past the end. Length 0 asks for the rest of the mapping.
    const Case cases[] = {
        {0, 0, ERROR_SUCCESS},
        {0, small + 1, ERROR_SUCCESS}, /* within the mapping's last page */
        {0, 4096, ERROR_SUCCESS},
        {0, 4097, ERROR_ACCESS_DENIED},
        {4096, 0, ERROR_MAPPED_ALIGNMENT},
        {65536, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SetLastError(0xdeadbeef);
        void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, c.offset, c.bytes);
        // Success is judged by the pointer alone. The last error is compared only on failure,
        // since a successful call need not set it.
        EXPECT_EQ(view != nullptr, c.error == ERROR_SUCCESS) << c.offset << " " << c.bytes;
        if (view != nullptr) {
            EXPECT_WIN_OK(UnmapViewOfFile(view));
        } else {
            EXPECT_WIN_CODE(GetLastError(), c.error) << c.offset << " " << c.bytes;
        }
    }
    /* Existing or not, the size is checked first. */
    EXPECT_WIN_ERR(
        CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 0, name.c_str()) != NULL,
        ERROR_INVALID_PARAMETER);
    SetLastError(0xdeadbeef);
    // Asking for a larger size than the existing object has is no error: the call returns the
    // existing mapping and says so.
    HANDLE bigger =
        CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 100000, name.c_str());
    EXPECT_NE(bigger, (HANDLE)NULL);
    EXPECT_WIN_CODE(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(bigger);
    EXPECT_WIN_ERR(CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, 0x1234, 0, 100, NULL) != NULL,
                   ERROR_INVALID_PARAMETER);

    SetLastError(0xdeadbeef);
    // A mapping cannot be waited for, and the wait reports access denied, while releasing it as a
    // mutex reports an invalid handle.
    EXPECT_EQ(WaitForSingleObject(mapping, 0), WAIT_FAILED);
    EXPECT_WIN_CODE(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_WIN_ERR(ReleaseMutex(mapping), ERROR_INVALID_HANDLE);
    CloseHandle(mapping);

    // A read-only mapping refuses write access, and FILE_MAP_ALL_ACCESS as well because that
    // includes writing. A read view works and shows zeros.
    HANDLE readonly = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READONLY, 0, small, NULL);
    ASSERT_NE(readonly, (HANDLE)NULL);
    EXPECT_WIN_ERR(MapViewOfFile(readonly, FILE_MAP_WRITE, 0, 0, 0) != nullptr,
                   ERROR_ACCESS_DENIED);
    EXPECT_WIN_ERR(MapViewOfFile(readonly, FILE_MAP_ALL_ACCESS, 0, 0, 0) != nullptr,
                   ERROR_ACCESS_DENIED);
    void *view = MapViewOfFile(readonly, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(((char *)view)[0], 0);
    UnmapViewOfFile(view);
    CloseHandle(readonly);
}

/* ---- Lifetime across processes ---- */

TEST(NamedLifetime, KilledLastHolderLeavesAFreshObjectAndNoFiles)
{
    const std::string base = txtest::unique_name("named-killed");
    const int32_t objects_before = live_objects();
    {
        // The peer leaves a text in the mapping, an owned mutex and a count of 1. Each would be
        // visible below if the old objects were still in use.
        txtest::Peer peer("named_holder", {base, "left by the peer", "own"});
        ASSERT_TRUE(peer.wait_ready());
        // A kill gives the peer no chance to close handles or remove files, so what remains must
        // be recognised as having no holder.
        peer.kill();
    }
    /* Opening a name whose every holder died finds nothing, and clears up. */
    EXPECT_WIN_ERR(open_kind(SEMAPHORE, base + ".sem") != NULL, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(files_named(base + ".sem"), 0);

    SetLastError(0xdeadbeef);
    HANDLE mapping = create_kind(MAPPING, base + ".map");
    ASSERT_NE(mapping, (HANDLE)NULL);
    // Success and not ERROR_ALREADY_EXISTS: the dead process no longer counts as a holder,
    // although its file may still have been there.
    EXPECT_WIN_CODE(GetLastError(), ERROR_SUCCESS);
    char *view = (char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0);
    UnmapViewOfFile(view);

    SetLastError(0xdeadbeef);
    HANDLE mutex = create_kind(MUTEX, base + ".mutex");
    ASSERT_NE(mutex, (HANDLE)NULL);
    EXPECT_WIN_CODE(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "free, not abandoned";
    EXPECT_WIN_OK(ReleaseMutex(mutex));

    HANDLE semaphore = create_kind(SEMAPHORE, base + ".sem");
    ASSERT_NE(semaphore, (HANDLE)NULL);
    // The peer's count of 1 must not carry over, so a new semaphore starts at 0.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), (DWORD)WAIT_TIMEOUT);

    CloseHandle(mapping);
    CloseHandle(mutex);
    CloseHandle(semaphore);
    EXPECT_EQ(files_named(base + ".map"), 0);
    EXPECT_EQ(files_named(base + ".mutex"), 0);
    EXPECT_EQ(live_objects(), objects_before);

    /* The name nobody touched since (the peer's quit signal) goes when
     * the next process that used named objects exits. */
    txtest::Peer user("named_user", {base + ".none"});
    ASSERT_TRUE(user.started());
    EXPECT_EQ(user.wait_exit(), 0);
    // Matches each file whose name continues the base with a dot, the peer's .quit among them.
    EXPECT_EQ(files_named(base), 0);
}

/* A process that used named objects removes, by the end of its clean exit
 * (not during its opens, which it would slow down), the files of killed
 * holders and only those: the files of a live peer's objects, and of this
 * process's own, stay, and their objects are intact. */
TEST(NamedLifetime, FirstUseRemovesOnlyTheFilesNobodyHolds)
{
    const std::string base = txtest::unique_name("named-sweep");
    HANDLE mine = create_kind(SEMAPHORE, base + ".mine");
    ASSERT_NE(mine, (HANDLE)NULL);
    // The count of 1 serves as a mark: it can be taken near the end only if the clean-up left this
    // semaphore alone.
    ASSERT_TRUE(ReleaseSemaphore(mine, 1, NULL));
    txtest::Peer live("named_holder", {base + ".live", "kept", "own"});
    ASSERT_TRUE(live.wait_ready());
    {
        txtest::Peer killed("named_holder", {base + ".killed", "left", "own"});
        ASSERT_TRUE(killed.wait_ready());
        killed.kill();
    }
    /* (Any process ending meanwhile may sweep them already.) */
    txtest::Peer user("named_user", {base + ".none"});
    ASSERT_TRUE(user.started());
    EXPECT_EQ(user.wait_exit(), 0);
    // The user process has exited by now, so its removal of files that nobody holds is complete.
    EXPECT_EQ(files_named(base + ".killed"), 0);
#ifndef _WIN32
    // The mapping, the mutex, the semaphore and the quit signal of the live peer.
    EXPECT_EQ(files_named(base + ".live"), 4);
    EXPECT_EQ(files_named(base + ".mine"), 1);
#endif

    HANDLE mapping = open_kind(MAPPING, base + ".live.map");
    ASSERT_NE(mapping, (HANDLE)NULL);
    char *view = (char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view, "kept");
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    // A second handle by name, which shows that the name still leads to the object that was
    // created at the start and not to a new one.
    HANDLE again = open_kind(SEMAPHORE, base + ".mine");
    ASSERT_NE(again, (HANDLE)NULL);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0) << "our own count";
    CloseHandle(again);

    // The peer made this semaphore already, so the call opens it, and one release tells the peer
    // to close its handles and exit.
    HANDLE quit = CreateSemaphoreA(NULL, 0, 1, (base + ".live.quit").c_str());
    ASSERT_NE(quit, (HANDLE)NULL);
    EXPECT_WIN_OK(ReleaseSemaphore(quit, 1, NULL));
    EXPECT_EQ(live.wait_exit(), 0);
    CloseHandle(quit);
    CloseHandle(mine);
    EXPECT_EQ(files_named(base), 0);
}

/* Creates the three kinds under args[0] (the mutex owned) and returns
 * without closing any of them: the process ends holding them. */
TXTEST_ROLE(named_exit_holding)
{
    const std::string &base = args.at(0);
    HANDLE mapping = create_kind(MAPPING, base + ".map");
    HANDLE mutex = create_kind(MUTEX, base + ".mutex");
    HANDLE semaphore = create_kind(SEMAPHORE, base + ".sem");
    // The wait comes last in the condition, so it runs only when all three handles exist.
    if (mapping == NULL || mutex == NULL || semaphore == NULL ||
        WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) {
        return 2;
    }
    return 0;
}

TEST(NamedLifetime, CleanExitHoldingObjectsLeavesNoFiles)
{
    const std::string base = txtest::unique_name("named-exit");
    txtest::Peer peer("named_exit_holding", {base});
    ASSERT_TRUE(peer.started());
    // A return code of 0 confirms that the peer really held all three objects when it ended.
    ASSERT_EQ(peer.wait_exit(), 0);
    /* Nobody else used these names: no sweep has run for them. */
    EXPECT_EQ(files_named(base + ".map"), 0);
    EXPECT_EQ(files_named(base + ".mutex"), 0);
    EXPECT_EQ(files_named(base + ".sem"), 0);
    /* And they are gone as objects. */
    EXPECT_WIN_ERR(open_kind(SEMAPHORE, base + ".sem") != NULL, ERROR_FILE_NOT_FOUND);
}

/* A clean exit of one holder keeps the object of another alive. */
TEST(NamedLifetime, CleanExitOfOneHolderKeepsTheObjectOfAnother)
{
    const std::string base = txtest::unique_name("named-exit-shared");
    HANDLE mine = create_kind(SEMAPHORE, base + ".sem");
    ASSERT_NE(mine, (HANDLE)NULL);
    // The peer's create call reaches the semaphore made above, so two processes hold it until the
    // peer ends. Its exit must give up only its own hold, while its mapping and mutex have no
    // other holder.
    txtest::Peer peer("named_exit_holding", {base});
    ASSERT_TRUE(peer.started());
    ASSERT_EQ(peer.wait_exit(), 0);
    HANDLE again = open_kind(SEMAPHORE, base + ".sem");
    EXPECT_NE(again, (HANDLE)NULL);
    if (again != NULL) {
        CloseHandle(again);
    }
    CloseHandle(mine);
    EXPECT_EQ(files_named(base + ".sem"), 0);
}

TEST(NamedLifetime, ObjectLivesWhileAnotherProcessHoldsIt)
{
    const std::string base = txtest::unique_name("named-held");
    // Any third argument other than "own" leaves the peer's mutex free.
    txtest::Peer peer("named_holder", {base, "held", "free"});
    ASSERT_TRUE(peer.wait_ready());
#ifndef _WIN32
    EXPECT_EQ(files_named(base), 4) << "one file per object (and the quit signal) while held";
#endif

    HANDLE mapping = open_kind(MAPPING, base + ".map");
    ASSERT_NE(mapping, (HANDLE)NULL);
    char *view = (char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view, "held");
    UnmapViewOfFile(view);
    CloseHandle(mapping);

    /* Names held by another process's objects of other kinds. */
    const struct {
        Kind held;
        const char *suffix;
    } names[] = {{MAPPING, ".map"}, {MUTEX, ".mutex"}, {SEMAPHORE, ".sem"}};
    // Covers six combinations, three held kinds with two others each, and tries both creating and
    // opening. Unlike the test with one process, the kind must be learned from an object that
    // another process made.
    for (const auto &name : names) {
        for (Kind other : {MAPPING, MUTEX, SEMAPHORE}) {
            if (other != name.held) {
                EXPECT_WIN_ERR(create_kind(other, base + name.suffix) != NULL,
                               ERROR_INVALID_HANDLE);
                EXPECT_WIN_ERR(open_kind(other, base + name.suffix) != NULL, ERROR_INVALID_HANDLE);
            }
        }
    }

    HANDLE semaphore = open_kind(SEMAPHORE, base + ".sem");
    ASSERT_NE(semaphore, (HANDLE)NULL);
    // Takes the only count, which was released by the peer and not by this process, so the state
    // of the semaphore is shared.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << "the peer's count";
    CloseHandle(semaphore);

    /* Our last handle is gone, the peer's remains: same object. */
    semaphore = create_kind(SEMAPHORE, base + ".sem");
    ASSERT_NE(semaphore, (HANDLE)NULL);
    // The name must still exist because the peer holds it, even though this process had just
    // closed its only handle to it.
    EXPECT_WIN_CODE(GetLastError(), ERROR_ALREADY_EXISTS);

    HANDLE quit = CreateSemaphoreA(NULL, 0, 1, (base + ".quit").c_str());
    ASSERT_NE(quit, (HANDLE)NULL);
    EXPECT_WIN_OK(ReleaseSemaphore(quit, 1, NULL));
    EXPECT_EQ(peer.wait_exit(), 0);
    CloseHandle(quit);
    CloseHandle(semaphore);
    EXPECT_EQ(files_named(base), 0);
}

TEST(NamedLifetime, ConcurrentCreatorsAndClosersShareOneObject)
{
    const std::string base = txtest::unique_name("named-churn");
    const int peers = 4;
    const std::string rounds = "300";
    // Held by this test until all churners are done, so the reference count is one object
    // throughout. It must exist before the first churner starts, as they only open it.
    HANDLE truth = create_kind(MAPPING, base + ".truth");
    ASSERT_NE(truth, (HANDLE)NULL);
    std::vector<std::unique_ptr<txtest::Peer>> churners;
    for (int i = 0; i < peers; i++) {
        churners.emplace_back(new txtest::Peer("churner", {base, rounds}));
        ASSERT_TRUE(churners.back()->started());
    }
    /* Threads of this process churn too: they share its one object. */
    int thread_codes[2] = {-1, -1};
    std::vector<std::thread> threads;
    for (int &code : thread_codes) {
        // Each thread writes its own array element through the reference, and the joins below come
        // before the values are read. The initial -1 would reveal a thread that never finished
        // churn.
        threads.emplace_back([&code, &base, &rounds] { code = churn(base, atoi(rounds.c_str())); });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    for (int code : thread_codes) {
        EXPECT_EQ(code, 0);
    }
    for (auto &peer : churners) {
        // The peers get a minute each, since four processes with 300 rounds compete for one mutex
        // with the two threads.
        EXPECT_EQ(peer->wait_exit(60000), 0);
    }
    CloseHandle(truth);
    EXPECT_EQ(files_named(base), 0);
}

/* ---- Mutexes ---- */

TEST(NamedMutex, RecursiveAndOwnedByAThread)
{
    const std::string name = txtest::unique_name("named-rec");
    // The creating thread owns the mutex from the start, which counts as one. The two waits below
    // raise this to three, and so three releases are needed.
    HANDLE mutex = CreateMutexA(NULL, TRUE, name.c_str());
    ASSERT_NE(mutex, (HANDLE)NULL);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);

    /* Initial ownership counts only for a new mutex. */
    HANDLE again = CreateMutexA(NULL, TRUE, name.c_str());
    ASSERT_NE(again, (HANDLE)NULL);

    std::thread other([&] {
        // Ownership belongs to the thread and not to the handle or the process, so another thread
        // can neither release the mutex nor take it through the second handle.
        EXPECT_WIN_ERR(ReleaseMutex(mutex), ERROR_NOT_OWNER);
        EXPECT_EQ(WaitForSingleObject(again, 0), (DWORD)WAIT_TIMEOUT);
        uint64_t start = txtest::now_ms();
        EXPECT_EQ(WaitForSingleObject(mutex, 200), (DWORD)WAIT_TIMEOUT);
        uint64_t waited = txtest::now_ms() - start;
        // The lower bound is below the requested 200 ms to allow for coarse timers. The upper one
        // only catches a wait that ignores its timeout.
        EXPECT_GE(waited, 150u);
        EXPECT_LT(waited, txtest::scaled_ms(5000));
    });
    other.join();

    for (int i = 0; i < 3; i++) {
        // Releases through the other handle, since the recursion count belongs to the object. Had
        // the second create with TRUE added a level, three releases would not be enough and the
        // fourth below would succeed.
        EXPECT_WIN_OK(ReleaseMutex(again));
    }
    EXPECT_WIN_ERR(ReleaseMutex(mutex), ERROR_NOT_OWNER);

    // Another thread can take the mutex only if the count really came down to zero.
    std::thread taker([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, txtest::scaled_ms(5000)), WAIT_OBJECT_0);
        EXPECT_WIN_OK(ReleaseMutex(mutex));
    });
    taker.join();
    CloseHandle(again);
    CloseHandle(mutex);
}

TEST(NamedMutex, WaitForAMutexHeldByAnotherThreadEndsWhenReleased)
{
    HANDLE mutex = CreateMutexA(NULL, FALSE, txtest::unique_name("named-handover").c_str());
    ASSERT_NE(mutex, (HANDLE)NULL);
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        // The release below is not synchronised with this wait, so the mutex may be handed over to
        // a blocked waiter or found free. Both must give ownership.
        got = WaitForSingleObject(mutex, txtest::scaled_ms(10000)) == WAIT_OBJECT_0;
        if (got) {
            // Without this release the thread would end as owner and leave the mutex abandoned.
            ReleaseMutex(mutex);
        }
    });
    EXPECT_WIN_OK(ReleaseMutex(mutex));
    waiter.join();
    EXPECT_TRUE(got);
    CloseHandle(mutex);
}

TEST(NamedMutex, AbandonedByAThreadThatEnded)
{
    HANDLE mutex = CreateMutexA(NULL, FALSE, txtest::unique_name("named-thread").c_str());
    ASSERT_NE(mutex, (HANDLE)NULL);
    // The thread ends without releasing, and this is what abandons the mutex. The join makes sure
    // it has ended before the next wait.
    std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); });
    owner.join();
    EXPECT_EQ(WaitForSingleObject(mutex, txtest::scaled_ms(5000)), WAIT_ABANDONED);
    // Abandonment is reported once, to the wait that takes over. That wait also gave ownership, so
    // this one adds a second level and two releases follow.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "owned, recursively";
    EXPECT_WIN_OK(ReleaseMutex(mutex));
    EXPECT_WIN_OK(ReleaseMutex(mutex));
    EXPECT_WIN_ERR(ReleaseMutex(mutex), ERROR_NOT_OWNER);
    std::thread later([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "no longer abandoned";
        EXPECT_WIN_OK(ReleaseMutex(mutex));
    });
    later.join();
    CloseHandle(mutex);
}

TEST(NamedMutex, AbandonedByAKilledProcess)
{
    const std::string base = txtest::unique_name("named-abandon");
    txtest::Peer peer("named_holder", {base, "x", "own"});
    ASSERT_TRUE(peer.wait_ready());
    // Opened while the peer is alive, so that this process keeps the object in existence after the
    // kill. With no other holder the name would lead to nothing, and the abandoned state could not
    // be seen.
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, (base + ".mutex").c_str());
    ASSERT_NE(mutex, (HANDLE)NULL);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), (DWORD)WAIT_TIMEOUT);
    uint64_t start = txtest::now_ms();
    EXPECT_EQ(WaitForSingleObject(mutex, 100), (DWORD)WAIT_TIMEOUT);
    EXPECT_GE(txtest::now_ms() - start, 80u);
    EXPECT_WIN_ERR(ReleaseMutex(mutex), ERROR_NOT_OWNER);

    /* A waiter blocked when the owner dies gets it abandoned. */
    std::atomic<DWORD> result{WAIT_FAILED};
    // The kill may arrive before this thread blocks or while it is blocked, and the result has to
    // be the same. The start value WAIT_FAILED cannot be mistaken for the expected one.
    std::thread waiter([&] { result = WaitForSingleObject(mutex, txtest::scaled_ms(10000)); });
    peer.kill();
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_ABANDONED);
    /* The waiter thread ended owning it: abandoned once more. */
    EXPECT_EQ(WaitForSingleObject(mutex, txtest::scaled_ms(5000)), WAIT_ABANDONED);
    // Releasing after a takeover ends the abandoned state, so the next wait returns the ordinary
    // result.
    EXPECT_WIN_OK(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_WIN_OK(ReleaseMutex(mutex));
    CloseHandle(mutex);
    EXPECT_EQ(files_named(base + ".mutex"), 0);
}

/* A try that does not wait finds an abandoned mutex as a waiter does: its
 * owner's death is seen, and the trying thread owns it. */
TEST(NamedMutex, ATryWithoutWaitingTakesAnAbandonedMutex)
{
    {
        HANDLE mutex = CreateMutexA(NULL, FALSE, txtest::unique_name("named-try-thread").c_str());
        ASSERT_NE(mutex, (HANDLE)NULL);
        std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); });
        owner.join();
        // The timeout of 0 means that the owner's death has to be noticed in the first attempt,
        // with no later retry to rely on.
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED) << "a thread that ended";
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "owned, recursively";
        EXPECT_WIN_OK(ReleaseMutex(mutex));
        EXPECT_WIN_OK(ReleaseMutex(mutex));
        CloseHandle(mutex);
    }
    {
        const std::string base = txtest::unique_name("named-try-abandon");
        txtest::Peer peer("named_holder", {base, "x", "own"});
        ASSERT_TRUE(peer.wait_ready());
        // The handle is taken before the kill for the same reason as above: it keeps the object
        // alive beyond its owner.
        HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, (base + ".mutex").c_str());
        ASSERT_NE(mutex, (HANDLE)NULL);
        EXPECT_EQ(WaitForSingleObject(mutex, 0), (DWORD)WAIT_TIMEOUT) << "held by a live process";
        peer.kill();
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED) << "a killed process";
        EXPECT_WIN_OK(ReleaseMutex(mutex));
        // A different thread is used because this one could have hidden a remaining owner through
        // recursion.
        std::thread other([&] {
            EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "no longer abandoned";
            EXPECT_WIN_OK(ReleaseMutex(mutex));
        });
        other.join();
        CloseHandle(mutex);
    }
}

/* ---- Semaphores ---- */

TEST(NamedSemaphore, CountsAndLimitsAsWindows)
{
    const std::string name = txtest::unique_name("named-count");
    HANDLE semaphore = CreateSemaphoreA(NULL, 1, 5, name.c_str());
    ASSERT_NE(semaphore, (HANDLE)NULL);
    struct Case {
        LONG release;
        DWORD error;
        LONG previous; /* when it succeeds */
    };
    // The rows build on each other, starting from count 1 and maximum 5. Releasing 2 gives 3, then
    // 3 more would make 6 and fails, 0 changes nothing but reports 3, -1 fails, 2 gives 5, and 1
    // more fails.
    const Case cases[] = {
        {2, ERROR_SUCCESS, 1},         {3, ERROR_TOO_MANY_POSTS, 0}, {0, ERROR_SUCCESS, 3},
        {-1, ERROR_TOO_MANY_POSTS, 0}, {2, ERROR_SUCCESS, 3},        {1, ERROR_TOO_MANY_POSTS, 0},
    };
    for (const Case &c : cases) {
        // A value that the count never has, so a write on a failed release would be noticed.
        LONG previous = 77;
        SetLastError(0xdeadbeef);
        BOOL ok = ReleaseSemaphore(semaphore, c.release, &previous);
        EXPECT_EQ(ok != FALSE, c.error == ERROR_SUCCESS) << c.release;
        if (ok) {
            EXPECT_EQ(previous, c.previous) << c.release;
        } else {
            EXPECT_WIN_CODE(GetLastError(), c.error);
            EXPECT_EQ(previous, 77) << "previous count untouched on failure";
        }
    }
    // The table ends at count 5, so exactly five waits succeed and the sixth finds nothing.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << i;
    }
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), (DWORD)WAIT_TIMEOUT);
    uint64_t start = txtest::now_ms();
    EXPECT_EQ(WaitForSingleObject(semaphore, 200), (DWORD)WAIT_TIMEOUT);
    uint64_t waited = txtest::now_ms() - start;
    EXPECT_GE(waited, 150u);
    EXPECT_LT(waited, txtest::scaled_ms(5000));

    /* Counts are checked first, also for a name that exists. */
    const LONG bad[][2] = {{0, 0}, {3, 2}, {-1, 2}};
    for (const auto &counts : bad) {
        EXPECT_WIN_ERR(CreateSemaphoreA(NULL, counts[0], counts[1], name.c_str()) != NULL,
                       ERROR_INVALID_PARAMETER);
    }
    SetLastError(0xdeadbeef);
    // Both counts given here are ignored, because the semaphore exists. The count stays 0 and the
    // maximum stays 5, so releasing 6 fails below and releasing 5 succeeds even though a maximum
    // of 1 was asked for.
    HANDLE again = CreateSemaphoreA(NULL, 1, 1, name.c_str());
    EXPECT_NE(again, (HANDLE)NULL);
    EXPECT_WIN_CODE(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(again, 0), (DWORD)WAIT_TIMEOUT) << "the existing count";
    EXPECT_WIN_ERR(ReleaseSemaphore(again, 6, NULL), ERROR_TOO_MANY_POSTS);
    EXPECT_WIN_OK(ReleaseSemaphore(again, 5, NULL));
    CloseHandle(again);
    CloseHandle(semaphore);
}

TEST(NamedSemaphore, SignalsAcrossProcesses)
{
    const std::string name = txtest::unique_name("named-signal");
    const int rounds = 2000;
    HANDLE semaphore = create_kind(SEMAPHORE, name);
    ASSERT_NE(semaphore, (HANDLE)NULL);

    /* Peers blocked in waits wake on our releases, several counts at once. */
    const int takers = 3;
    std::vector<std::unique_ptr<txtest::Peer>> peers;
    for (int i = 0; i < takers; i++) {
        peers.emplace_back(new txtest::Peer("semaphore_taker", {name, std::to_string(rounds)}));
        ASSERT_TRUE(peers.back()->wait_ready());
    }
    for (int i = 0; i < rounds; i++) {
        // Each call adds one count for each taker. The 2000 calls give 6000 counts, exactly what
        // three takers with 2000 waits each use up.
        ASSERT_TRUE(ReleaseSemaphore(semaphore, takers, NULL));
    }
    for (auto &peer : peers) {
        EXPECT_EQ(peer->wait_exit(), 0);
    }
    // No count may be left over: one that remained would mean that a release had been counted
    // twice or a wait had not taken its count.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), (DWORD)WAIT_TIMEOUT);

    /* And we wake on a peer's releases, none lost. */
    txtest::Peer giver("semaphore_giver", {name, std::to_string(rounds)});
    ASSERT_TRUE(giver.started());
    int taken = 0;
    // The limit is tested first, so the loop does not wait for a count beyond the last one. A lost
    // wake-up ends it after the timeout with too few taken.
    while (taken < rounds &&
           WaitForSingleObject(semaphore, txtest::scaled_ms(10000)) == WAIT_OBJECT_0) {
        taken++;
    }
    EXPECT_EQ(taken, rounds);
    EXPECT_EQ(giver.wait_exit(), 0);
    // The giver has finished, so an extra count would be visible now.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), (DWORD)WAIT_TIMEOUT);
    CloseHandle(semaphore);
}

TEST(NamedSemaphore, ManyThreadsLoseNoWakeUp)
{
    HANDLE semaphore = create_kind(SEMAPHORE, txtest::unique_name("named-threads"));
    ASSERT_NE(semaphore, (HANDLE)NULL);
    const int waiters = 8, per_waiter = 2000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < waiters; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < per_waiter; i++) {
                if (WaitForSingleObject(semaphore, txtest::scaled_ms(10000)) != WAIT_OBJECT_0) {
                    // Leaves early after a missed wake-up, which the total at the end shows,
                    // instead of waiting out the timeout for each remaining round.
                    return;
                }
                taken++;
            }
        });
    }
    /* Releases of one and of two counts, alternating. */
    for (int left = waiters * per_waiter, step = 1; left > 0; step = 3 - step) {
        // The step switches between 1 and 2, as 3 - 1 = 2 and 3 - 2 = 1. The total of 16000 is
        // 5333 pairs of 3 and a final 1. The minimum keeps the last release within the remainder
        // if the totals are changed.
        int n = std::min(step, left);
        ASSERT_TRUE(ReleaseSemaphore(semaphore, n, NULL));
        left -= n;
    }
    for (auto &thread : threads) {
        thread.join();
    }
    // Each successful wait added one, so an equal total means that no count was lost or given out
    // twice.
    EXPECT_EQ(taken.load(), waiters * per_waiter);
    CloseHandle(semaphore);
}

TEST(NamedSemaphore, WaiterKilledMidWaitBreaksNothing)
{
    const std::string name = txtest::unique_name("named-killwait");
    HANDLE semaphore = create_kind(SEMAPHORE, name);
    ASSERT_NE(semaphore, (HANDLE)NULL);
    {
        txtest::Peer taker("semaphore_taker", {name, "1"});
        ASSERT_TRUE(taker.wait_ready());
        // Depending on timing the taker dies just before its wait or inside it. In the second case
        // the semaphore may still have it noted as a waiter.
        taker.kill();
    }
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(semaphore, txtest::scaled_ms(10000)); });
    // Releases a single count, which must reach the live thread. If it were spent on the dead
    // process, the waiter would time out and the result below would differ.
    EXPECT_WIN_OK(ReleaseSemaphore(semaphore, 1, NULL));
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    CloseHandle(semaphore);
}
