/*
 * Named pipes of the POSIX layer only: the modes it refuses, running out
 * of descriptors, a held queue lock, and nothing left on disk after the
 * last handle.
 */
#include "pipe_test.h"

#ifndef _WIN32
/* ---- What the subset refuses, and what it leaves on disk ---- */

TEST(PipeSubset, UnsupportedModesFailLoudly)
{
    std::string path = fresh_path();
    struct Case {
        DWORD open_mode, pipe_mode, instances;
    } cases[] = {
        {PIPE_ACCESS_INBOUND, server_pipe_mode, PIPE_UNLIMITED_INSTANCES},
        {server_open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, PIPE_UNLIMITED_INSTANCES},
        {server_open_mode, server_pipe_mode | PIPE_NOWAIT, PIPE_UNLIMITED_INSTANCES},
        {server_open_mode, server_pipe_mode, 4},
        {server_open_mode | FILE_FLAG_FIRST_PIPE_INSTANCE, server_pipe_mode,
         PIPE_UNLIMITED_INSTANCES},
    };
    for (const Case &c : cases) {
        SetLastError(0);
        EXPECT_EQ(
            CreateNamedPipeA(path.c_str(), c.open_mode, c.pipe_mode, c.instances, 0, 0, 0, NULL),
            INVALID_HANDLE_VALUE);
        EXPECT_WIN_CODE(GetLastError(), ERROR_NOT_SUPPORTED);
    }
    EXPECT_WIN_ERR(CreateFileA("/etc/passwd", GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL) !=
                       INVALID_HANDLE_VALUE,
                   ERROR_NOT_SUPPORTED);
}

/* With 0, 1, ... up to args[1] descriptors left under its limit, tries a
 * client open of pipe args[0] and a server of another name: each either
 * works or fails with ERROR_TOO_MANY_OPEN_FILES, until both work. Exit
 * code 0, or 20 + the count left at a wrong answer, or 40 + args[1] when
 * even that many were not enough. */
TXTEST_ROLE(pipe_open_short_of_descriptors)
{
    const int most_left = std::stoi(args.at(1));
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 2;
    }
    limit.rlim_cur = 256;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 3;
    }
    std::vector<int> filler;
    for (;;) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            break;
        }
        filler.push_back(fd);
    }
    bool both_worked = false;
    for (int left = 0; left <= most_left; left++) {
        for (int i = 0; i < left && !filler.empty(); i++) {
            close(filler.back());
            filler.pop_back();
        }
        HANDLE client = open_client(pipe_path(args.at(0)));
        DWORD client_error = GetLastError();
        HANDLE server = create_server(pipe_path(args.at(0) + "-other"));
        DWORD server_error = GetLastError();
        bool ok = (client != INVALID_HANDLE_VALUE || client_error == ERROR_TOO_MANY_OPEN_FILES) &&
                  (server != INVALID_HANDLE_VALUE || server_error == ERROR_TOO_MANY_OPEN_FILES);
        both_worked = client != INVALID_HANDLE_VALUE && server != INVALID_HANDLE_VALUE;
        if (client != INVALID_HANDLE_VALUE) {
            CloseHandle(client);
        }
        if (server != INVALID_HANDLE_VALUE) {
            CloseHandle(server);
        }
        if (!ok) {
            fprintf(stderr, "%d left: client %s, server %s\n", left,
                    txtest::win_error_name(client_error).c_str(),
                    txtest::win_error_name(server_error).c_str());
            return 20 + left;
        }
        if (both_worked) {
            /* The instance joined is taken now. */
            return 0;
        }
        for (;;) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                break;
            }
            filler.push_back(fd);
        }
    }
    return both_worked ? 0 : 40 + most_left;
}

/* Windows has no per-process descriptor limit to run into. */
TEST(PipeSubset, OutOfDescriptorsIsReportedAsSuchNotAsAMissingName)
{
    std::string name = txtest::unique_name("nofd");
    std::vector<HANDLE> servers;
    /* One instance for each round whose client open works. */
    for (int i = 0; i < 24; i++) {
        servers.push_back(create_server(pipe_path(name)));
        ASSERT_NE(servers.back(), INVALID_HANDLE_VALUE);
    }
    txtest::Peer peer("pipe_open_short_of_descriptors", {name, "24"});
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(peer.wait_exit(), 0);
    for (HANDLE h : servers) {
        CloseHandle(h);
    }
}

/* Holds the lock of a name's queue of free instances, as a process
 * stopped at the wrong moment would, until it is killed. */
TXTEST_ROLE(pipe_queue_lock_holder)
{
    std::string dir = args.at(0), file = args.at(1);
    int fd = open((dir + "/" + file).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return 2;
    }
    struct flock lock;
    memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1; /* the ring's lock */
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        return 3;
    }
    txtest::role_ready();
    /* Killed by the test; never signalled. */
    HANDLE never = CreateEventA(NULL, TRUE, FALSE, NULL);
    WaitForSingleObject(never, txtest::scaled_ms(30000));
    CloseHandle(never);
    return 0;
}

/* Nobody waits for the queue's lock: opens and new instances go on while
 * another process holds it (stopped, say), and each finds its instance. */
TEST(PipeSubset, AHeldQueueLockBlocksNeitherClientsNorServers)
{
    std::string name = txtest::unique_name("heldqueue");
    HANDLE first = create_server(pipe_path(name));
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    std::string queue_file;
    for (const std::string &entry : txtest::pipe_entries(name)) {
        if (entry.size() > 5 && entry.compare(entry.size() - 5, 5, "queue") == 0) {
            queue_file = entry;
        }
    }
    ASSERT_FALSE(queue_file.empty());
    txtest::Peer holder("pipe_queue_lock_holder", {txtest::layer_dir(), queue_file});
    ASSERT_TRUE(holder.wait_ready());
    HANDLE second = create_server(pipe_path(name));
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    HANDLE a = open_client(pipe_path(name));
    HANDLE b = open_client(pipe_path(name));
    EXPECT_NE(a, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
    EXPECT_NE(b, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
    EXPECT_WIN_ERR(open_client(pipe_path(name)) != INVALID_HANDLE_VALUE, ERROR_PIPE_BUSY);
    holder.kill();
    for (HANDLE h : {a, b, first, second}) {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
}

TEST(PipeSubset, NothingStaysOnDiskAfterTheLastHandle)
{
    std::string path;
    {
        Pair p;
        ASSERT_TRUE(p.ok());
        path = p.path;
        EXPECT_FALSE(txtest::pipe_entries(path).empty());
    }
    EXPECT_TRUE(txtest::pipe_entries(path).empty());
    EXPECT_EQ(w32posix_object_count(), 0);
}
#endif
