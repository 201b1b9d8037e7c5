/*
 * The POSIX layer's namespaces: W32POSIX_NAMESPACE=<tag> gives a process and
 * its children folders of their own, so that two runs of the same programs
 * share no named object and no pipe, even under the same names. A tag the
 * layer refuses makes every open fail with an error rather than fall back
 * to the folders that every other process of the user shares. Native only:
 * on Windows the objects live in the session's namespace.
 */
#ifndef _WIN32
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "txtest.h"
#include "TX_IPC.h"

namespace {

const DWORD ns_mapping_size = 4096;
const char ns_marker[] = "written by the test process";

std::string
pipe_path(const std::string &name)
{
    return "\\\\.\\pipe\\" + name;
}

/* A failed check in a role: what it was and the error it got. */
int
role_failure(int code, const char *what, DWORD error)
{
    fprintf(stderr, "%s: %s\n", what, txtest::win_error_name(error).c_str());
    return code;
}

HANDLE
open_pipe_client(const std::string &name)
{
    return CreateFileA(pipe_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL,
                       OPEN_EXISTING, 0, NULL);
}

/* The folder of named objects that a tag gives ("" for no tag). */
std::string
named_objects_folder(const std::string &tag)
{
    return "/dev/shm/w32posix-" + std::to_string(geteuid()) + (tag.empty() ? "" : "-" + tag);
}

bool
folder_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* Removes the folders that a peer's tag made (empty once it has gone). */
void
remove_tag_folders(const std::string &tag)
{
    rmdir(named_objects_folder(tag).c_str());
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && *xdg == '/') {
        rmdir((std::string(xdg) + "/w32posix-" + tag).c_str());
    }
    rmdir((std::string(getenv("HOME") ? getenv("HOME") : "/nonexistent") + "/.w32posix-" + tag)
              .c_str());
    rmdir(("/tmp/w32posix-" + std::to_string(geteuid()) + "-" + tag).c_str());
}

/* Starts a peer in a role with W32POSIX_NAMESPACE set to tag (unset for
 * null) and returns its exit code; this process's own tag stays. */
int
run_with_tag(const char *tag, const char *role, const std::vector<std::string> &args)
{
    const char *mine = getenv("W32POSIX_NAMESPACE");
    std::string saved = mine != nullptr ? mine : "";
    bool had = mine != nullptr;
    txtest::set_env("W32POSIX_NAMESPACE", tag);
    int code;
    {
        txtest::Peer peer(role, args);
        txtest::set_env("W32POSIX_NAMESPACE", had ? saved.c_str() : nullptr);
        code = peer.started() ? peer.wait_exit() : -2;
    }
    return code;
}

} // namespace

/* args: "same" or "other", object name, pipe name. With the test's own tag
 * it finds the test's mapping (with its bytes), mutex and pipe; with
 * another tag it finds none of them, and the same names give it objects of
 * its own. */
TXTEST_ROLE(namespace_visitor)
{
    bool same = args.at(0) == "same";
    const std::string &name = args.at(1);
    const std::string &pipe = args.at(2);

    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, (name + ".Mutex").c_str());
    DWORD mutex_error = GetLastError();
    HANDLE client = open_pipe_client(pipe);
    DWORD pipe_error = GetLastError();
    if (same) {
        if (mapping == NULL) {
            return role_failure(10, "the test's mapping", GetLastError());
        }
        const char *view = (const char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        if (view == nullptr || std::string(view) != ns_marker) {
            return role_failure(11, "the test's mapping holds other bytes", GetLastError());
        }
        UnmapViewOfFile(view);
        if (mutex == NULL) {
            return role_failure(12, "the test's mutex", mutex_error);
        }
        if (client == INVALID_HANDLE_VALUE) {
            return role_failure(13, "the test's pipe", pipe_error);
        }
        CloseHandle(client);
        CloseHandle(mutex);
        CloseHandle(mapping);
        return 0;
    }
    if (mapping != NULL || mutex != NULL || client != INVALID_HANDLE_VALUE) {
        return role_failure(20, "another namespace's object was found", ERROR_SUCCESS);
    }
    if (mutex_error != ERROR_FILE_NOT_FOUND) {
        return role_failure(21, "the open of another namespace's mutex", mutex_error);
    }
    if (pipe_error != ERROR_FILE_NOT_FOUND) {
        return role_failure(22, "the open of another namespace's pipe", pipe_error);
    }
    /* The same name is free here: a fresh, zero-filled mapping. */
    SetLastError(0xdeadbeef);
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, ns_mapping_size,
                                 name.c_str());
    DWORD created = GetLastError();
    if (mapping == NULL || created != ERROR_SUCCESS) {
        return role_failure(23, "a mapping of the same name in another namespace", created);
    }
    const char *view = (const char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    bool fresh = view != nullptr && view[0] == '\0';
    if (view != nullptr) {
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    if (!fresh) {
        return role_failure(24, "the mapping of another namespace is not fresh", ERROR_SUCCESS);
    }
    /* A pipe server of the same name here takes no client of the test's. */
    HANDLE server = CreateNamedPipeA(pipe_path(pipe).c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, NULL);
    if (server == INVALID_HANDLE_VALUE) {
        return role_failure(25, "a pipe server of the same name in another namespace",
                            GetLastError());
    }
    CloseHandle(server);
    return 0;
}

/* args: object name, pipe name. Under a refused tag, every open fails with an
 * error code, through the layer and through the library. */
TXTEST_ROLE(namespace_refused)
{
    const std::string &name = args.at(0);
    const std::string &pipe = args.at(1);
    struct Try {
        const char *what;
        HANDLE handle;
        DWORD error;
        DWORD expected;
    };
    std::vector<Try> tries;
    HANDLE h;

    SetLastError(0xdeadbeef);
    h = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, ns_mapping_size,
                           name.c_str());
    tries.push_back({"CreateFileMappingA", h, GetLastError(), ERROR_ACCESS_DENIED});
    SetLastError(0xdeadbeef);
    h = CreateMutexA(NULL, FALSE, (name + ".Mutex").c_str());
    tries.push_back({"CreateMutexA", h, GetLastError(), ERROR_ACCESS_DENIED});
    SetLastError(0xdeadbeef);
    h = CreateSemaphoreA(NULL, 0, 1, (name + ".Semaphore").c_str());
    tries.push_back({"CreateSemaphoreA", h, GetLastError(), ERROR_ACCESS_DENIED});
    SetLastError(0xdeadbeef);
    h = OpenMutexA(SYNCHRONIZE, FALSE, (name + ".Mutex").c_str());
    tries.push_back({"OpenMutexA", h, GetLastError(), ERROR_ACCESS_DENIED});
    SetLastError(0xdeadbeef);
    h = CreateNamedPipeA(pipe_path(pipe + "-own").c_str(), PIPE_ACCESS_DUPLEX,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 4096,
                         4096, 0, NULL);
    tries.push_back({"CreateNamedPipeA", h == INVALID_HANDLE_VALUE ? NULL : h, GetLastError(),
                     ERROR_ACCESS_DENIED});
    /* A pipe client finds no server: none can be reached from here. */
    SetLastError(0xdeadbeef);
    h = open_pipe_client(pipe);
    tries.push_back({"CreateFileA of the test's pipe", h == INVALID_HANDLE_VALUE ? NULL : h,
                     GetLastError(), ERROR_FILE_NOT_FOUND});
    SetLastError(0xdeadbeef);
    IPCHandle ipc = IPCOpen("", (name + "-memory").c_str(), IPC_SERVER | IPC_MEMORY, 0, 0);
    tries.push_back({"IPCOpen of a shared-memory server", (HANDLE)(uintptr_t)ipc, GetLastError(),
                     ERROR_ACCESS_DENIED});
    SetLastError(0xdeadbeef);
    ipc = IPCOpen(NULL, (pipe + "-ipc").c_str(), IPC_SERVER | IPC_PIPE, 0, 0);
    tries.push_back(
        {"IPCOpen of a pipe server", (HANDLE)(uintptr_t)ipc, GetLastError(), ERROR_ACCESS_DENIED});

    int code = 0;
    for (size_t i = 0; i < tries.size(); i++) {
        if (tries[i].handle != NULL) {
            fprintf(stderr, "%s succeeded under a refused namespace tag\n", tries[i].what);
            code = code != 0 ? code : 30 + (int)i;
        } else if (tries[i].error != tries[i].expected) {
            fprintf(stderr, "%s failed with %s, not %s\n", tries[i].what,
                    txtest::win_error_name(tries[i].error).c_str(),
                    txtest::win_error_name(tries[i].expected).c_str());
            code = code != 0 ? code : 30 + (int)i;
        }
    }
    return code;
}

namespace {

/* The test's own objects, in its own namespace: a mapping with bytes in it,
 * a mutex and two listening instances of a pipe (one for a visitor, one for
 * the test's own client). */
struct OwnObjects {
    explicit OwnObjects(const std::string &prefix)
        : name(txtest::unique_name(prefix.c_str())), pipe(txtest::unique_name(prefix.c_str()))
    {
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, ns_mapping_size,
                                     name.c_str());
        if (mapping != NULL) {
            char *view = (char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
            if (view != nullptr) {
                memcpy(view, ns_marker, sizeof(ns_marker));
                UnmapViewOfFile(view);
            }
        }
        mutex = CreateMutexA(NULL, FALSE, (name + ".Mutex").c_str());
        for (HANDLE &server : servers) {
            server = CreateNamedPipeA(pipe_path(pipe).c_str(), PIPE_ACCESS_DUPLEX,
                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                      PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, NULL);
        }
    }
    ~OwnObjects()
    {
        for (HANDLE server : servers) {
            if (server != INVALID_HANDLE_VALUE) {
                CloseHandle(server);
            }
        }
        if (mutex != NULL) {
            CloseHandle(mutex);
        }
        if (mapping != NULL) {
            CloseHandle(mapping);
        }
    }
    bool ok() const
    {
        return mapping != NULL && mutex != NULL && servers[0] != INVALID_HANDLE_VALUE &&
               servers[1] != INVALID_HANDLE_VALUE;
    }
    std::string name, pipe;
    HANDLE mapping = NULL, mutex = NULL;
    HANDLE servers[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
};

TEST(Namespace, ProcessesWithDifferentTagsMeetOnNoNameAndNoPipe)
{
    OwnObjects own("ns");
    ASSERT_TRUE(own.ok()) << txtest::win_error_name(GetLastError());
    const char *mine = getenv("W32POSIX_NAMESPACE");

    /* A child with the test's own tag meets its objects: the isolation is
     * the tag's, not the child's. */
    EXPECT_EQ(run_with_tag(mine, "namespace_visitor", {"same", own.name, own.pipe}), 0);

    std::string other = "other-" + std::to_string(getpid());
    EXPECT_EQ(run_with_tag(other.c_str(), "namespace_visitor", {"other", own.name, own.pipe}), 0);
    /* The other tag's objects were its own: the test's second pipe
     * instance is still free for a client of the test's namespace. */
    HANDLE client = open_pipe_client(own.pipe);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << txtest::win_error_name(GetLastError());
    if (client != INVALID_HANDLE_VALUE) {
        CloseHandle(client);
    }
    remove_tag_folders(other);

    if (mine != nullptr && *mine != '\0') {
        /* A child with no tag uses the user's shared folders, where the
         * test's objects are not. */
        EXPECT_EQ(run_with_tag(nullptr, "namespace_visitor", {"other", own.name, own.pipe}), 0);
    }
}

TEST(Namespace, RefusedTagFailsEveryOpenWithAnError)
{
    OwnObjects own("nsrefused");
    ASSERT_TRUE(own.ok()) << txtest::win_error_name(GetLastError());
    std::string longest(24, 'a'), too_long(25, 'a');
    longest.replace(0, std::to_string(getpid()).size(), std::to_string(getpid()));
    too_long.replace(0, std::to_string(getpid()).size(), std::to_string(getpid()));
    const std::string refused[] = {too_long, "a/b", "..", "a b", "tag.dot", "t\xc3\xa4g"};
    for (const std::string &tag : refused) {
        EXPECT_EQ(run_with_tag(tag.c_str(), "namespace_refused", {own.name, own.pipe}), 0)
            << "tag \"" << tag << "\"";
    }
    /* Nothing was made for a refused tag. */
    EXPECT_FALSE(folder_exists(named_objects_folder(too_long)));
    EXPECT_FALSE(folder_exists(named_objects_folder("tag.dot")));
    /* The longest tag the layer takes works as any other. */
    EXPECT_EQ(run_with_tag(longest.c_str(), "namespace_visitor", {"other", own.name, own.pipe}), 0);
    remove_tag_folders(longest);
}

} // namespace
#endif
