/*
 * Other users. Run as root (as CI does), these start processes of another
 * user with setpriv and show that they cannot reach this user's pipes,
 * shared-memory objects or trace file, and that a user who creates this
 * user's folders under /tmp and /dev/shm first cannot deny it its pipes and
 * objects. Windows gives every object the creator's default security, and
 * the same tests there would need a second account: native only.
 */
#include "reliability.h"

#ifndef _WIN32

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const uid_t kOther = 65534; /* nobody */
const gid_t kOtherGroup = 65534;

/* Runs this binary in a role as the other user, with the given HOME and no
 * XDG_RUNTIME_DIR; the exit code, or -1 when it did not end in bound. */
int
run_as_other(const char *role, const std::vector<std::string> &args, const std::string &home)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        return -1;
    }
    self[n] = '\0';
    std::vector<std::string> words = {"setpriv",
                                      "--reuid=" + std::to_string(kOther),
                                      "--regid=" + std::to_string(kOtherGroup),
                                      "--clear-groups",
                                      "env",
                                      "-u",
                                      "XDG_RUNTIME_DIR",
                                      "HOME=" + home,
                                      self,
                                      std::string("--txtest-role=") + role};
    for (const auto &arg : args) {
        words.push_back("--txtest-arg=" + arg);
    }
    std::vector<char *> argv;
    for (auto &word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        execvp("setpriv", argv.data());
        _exit(127);
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    bool ended =
        txtest::wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, 30000);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* A folder owned by the other user, to be its home. */
struct OtherHome {
    OtherHome()
    {
        char pattern[] = "/tmp/txrel-home-XXXXXX";
        if (mkdtemp(pattern) != nullptr && chown(pattern, kOther, kOtherGroup) == 0) {
            path = pattern;
        }
    }
    ~OtherHome()
    {
        if (!path.empty()) {
            std::string command = "rm -rf '" + path + "'";
            if (system(command.c_str()) != 0) {
                /* left for the system's /tmp cleaning */
            }
        }
    }
    std::string path;
};

bool
running_as_root()
{
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

} // namespace

/* args: pipe name, memory name, trace file. Each must be out of reach. */
TXTEST_ROLE(other_user_prober)
{
    IPCHandle pipe = rel::open_client(rel::kPipe, args.at(0), 0);
    if (pipe != 0) {
        return 10;
    }
    IPCHandle memory = rel::open_client(rel::kMemory, args.at(1), 0);
    if (memory != 0) {
        return 11;
    }
    FILE *trace = fopen(args.at(2).c_str(), "r");
    if (trace != nullptr) {
        fclose(trace);
        return 12;
    }
    return 0;
}

/* A pair of each local transport, within this user's own folders. */
TXTEST_ROLE(own_pairs)
{
    (void)args;
    for (rel::Transport transport : {rel::kPipe, rel::kMemory}) {
        std::string service = rel::service_for(transport, "own");
        IPCHandle server = rel::open_server(transport, service);
        if (server == 0) {
            printf("%s server: %s\n", rel::transport_name(transport),
                   txtest::win_error_name(GetLastError()).c_str());
            return 10;
        }
        IPCHandle client = rel::open_client(transport, service, txtest::scaled_ms(2000));
        if (client == 0 || !IPCWaitForClientConnection(server)) {
            return 11;
        }
        if (!rel::ping_pong(client, server)) {
            return 12;
        }
        IPCClose(client);
        IPCClose(server);
    }
    return 0;
}

TEST(OtherUsers, CannotOpenThisUsersPipesObjectsOrTraceFile)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "needs root and setpriv to start another user's processes";
    }
    txtest::Settings settings;
    settings.set("EventLogging", 3);
    std::string pipe_name = txtest::unique_name("private");
    std::string memory_name = txtest::unique_name("private");
    IPCHandle pipe = rel::open_server(rel::kPipe, pipe_name);
    ASSERT_NE(pipe, 0u);
    IPCHandle memory = rel::open_server(rel::kMemory, memory_name);
    ASSERT_NE(memory, 0u);
    /* A socket trace writes the trace file. */
    IPCHandle socket = rel::open_server(rel::kSocket, std::to_string(txtest::free_tcp_port()));
    IPCServerClose(socket);
    std::string trace = settings.log_dir() + "/ipc.log";
    struct stat st;
    ASSERT_EQ(stat(trace.c_str(), &st), 0) << "no trace file to probe";
    OtherHome home;
    ASSERT_FALSE(home.path.empty());
    EXPECT_EQ(run_as_other("other_user_prober", {pipe_name, memory_name, trace}, home.path), 0);
    IPCClose(pipe);
    IPCClose(memory);
}

TEST(OtherUsers, FoldersTakenFirstUnderTmpAndShmDoNotDenyTheUser)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "needs root and setpriv to start another user's processes";
    }
    /* This user (root) plays the squatter for the other user's names. */
    std::string tmp = "/tmp/w32posix-" + std::to_string(kOther) + txtest::namespace_suffix();
    std::string shm = "/dev/shm/w32posix-" + std::to_string(kOther) + txtest::namespace_suffix();
    struct stat st;
    bool made_tmp = lstat(tmp.c_str(), &st) != 0 && mkdir(tmp.c_str(), 0777) == 0;
    bool made_shm = lstat(shm.c_str(), &st) != 0 && symlink("/tmp", shm.c_str()) == 0;
    if (!made_tmp && !made_shm) {
        GTEST_SKIP() << "the other user's folders exist already";
    }
    OtherHome home;
    ASSERT_FALSE(home.path.empty());
    EXPECT_EQ(run_as_other("own_pairs", {}, home.path), 0);
    if (made_tmp) {
        rmdir(tmp.c_str());
    }
    if (made_shm) {
        unlink(shm.c_str());
    }
}

#endif
