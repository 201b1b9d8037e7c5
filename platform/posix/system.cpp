/*
 * The process and the machine: ids, the computer name, and the per-user
 * runtime folder that holds every name this layer shares between
 * processes.
 */
#include "internal.h"

#include <ctype.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace w32 {

namespace {

/* The C library asks the kernel at every getpid(); the id changes only in a
 * forked child, which the fork handler renews it for. */
std::atomic<pid_t> own_pid{0};
pthread_once_t own_pid_once = PTHREAD_ONCE_INIT;

void
renew_pid(void)
{
    own_pid.store(getpid(), std::memory_order_relaxed);
}

void
init_pid(void)
{
    renew_pid();
    pthread_atfork(nullptr, nullptr, renew_pid);
}

} // namespace

pid_t
current_pid(void)
{
    pid_t pid = own_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pthread_once(&own_pid_once, init_pid);
        pid = own_pid.load(std::memory_order_relaxed);
    }
    return pid;
}

} // namespace w32

DWORD WINAPI
GetCurrentProcessId(void)
{
    return (DWORD)w32::current_pid();
}

DWORD WINAPI
GetCurrentThreadId(void)
{
    return (DWORD)syscall(SYS_gettid);
}

/* The NetBIOS form of the host name: the part before the first dot,
 * upper-cased, at most MAX_COMPUTERNAME_LENGTH characters. */
BOOL WINAPI
GetComputerNameA(LPSTR buffer, LPDWORD size)
{
    char host[256];
    DWORD length = 0;
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (gethostname(host, sizeof(host)) != 0) {
        host[0] = '\0';
    }
    host[sizeof(host) - 1] = '\0';
    while (host[length] != '\0' && host[length] != '.' && length < MAX_COMPUTERNAME_LENGTH) {
        host[length] = (char)toupper((unsigned char)host[length]);
        length++;
    }
    host[length] = '\0';
    if (length == 0) {
        memcpy(host, "LOCALHOST", 10);
        length = 9;
    }
    if (buffer == nullptr || *size < length + 1) {
        *size = length + 1;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    memcpy(buffer, host, length + 1);
    *size = length;
    return TRUE;
}

namespace w32 {

namespace {

char runtime_path[512];
bool runtime_ok;
pthread_once_t runtime_once = PTHREAD_ONCE_INIT;

/* The longest namespace tag: with it the runtime folder's entries still fit
 * in a socket path under the usual $XDG_RUNTIME_DIR. */
const size_t namespace_tag_limit = 24;
char namespace_suffix[namespace_tag_limit + 2];
bool namespace_ok;
pthread_once_t namespace_once = PTHREAD_ONCE_INIT;

/* W32POSIX_NAMESPACE=<tag> gives the process and its children folders of
 * their own, apart from every other process of the user's; a tag of other
 * characters, or too long, leaves the layer with no folders at all rather
 * than quietly sharing the default ones. */
void
find_namespace(void)
{
    const char *tag = getenv("W32POSIX_NAMESPACE");
    size_t length;
    namespace_ok = true;
    if (tag == nullptr || *tag == '\0') {
        return;
    }
    length = strlen(tag);
    for (size_t i = 0; i < length; i++) {
        if (!isalnum((unsigned char)tag[i]) && tag[i] != '-' && tag[i] != '_') {
            length = 0;
            break;
        }
    }
    if (length == 0 || length > namespace_tag_limit) {
        debug_log(__FILE__, __LINE__, "W32POSIX_NAMESPACE", EINVAL, tag);
        namespace_ok = false;
        return;
    }
    namespace_suffix[0] = '-';
    memcpy(namespace_suffix + 1, tag, length + 1);
}

/* A folder is safe when it is a real folder (not a link), owned by this
 * user and closed to everyone else. */
bool
safe_folder(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool
make_folder(const char *path)
{
    /* Made already in all but a process's first run: one look. */
    if (safe_folder(path)) {
        return true;
    }
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        W32_DEBUG_ERRNO("mkdir", errno, path);
        return false;
    }
    if (!safe_folder(path)) {
        debug_log(__FILE__, __LINE__, "runtime folder check", EPERM, path);
        return false;
    }
    return true;
}

/* A folder given by the environment counts only when it is a real folder
 * of this user's that nobody else may write into. */
bool
owned_parent(const char *path)
{
    struct stat st;
    return path != nullptr && *path == '/' && lstat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

/* The longest entry the pipes put in the folder ("pipe-" and 16 hex digits,
 * "-" and 24 hex digits, ".sock"), so that a folder that leaves room for it
 * keeps every socket path within sun_path. */
const size_t longest_entry = 52;
const size_t socket_path_room = 107;

/* Picks the runtime folder: first where no other user can create a name
 * before this one ($XDG_RUNTIME_DIR, else a folder in the home folder, when
 * its socket paths fit), and only then /tmp/w32posix-<uid>. Each candidate
 * is made 0700 and must then be a real folder owned by this user; one that
 * another user created or linked first is passed over, never used. */
void
find_runtime_dir(void)
{
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    const char *home = getenv("HOME");
    const char *suffix = namespace_tag();
    char candidate[sizeof(runtime_path)];
    int n;

    if (suffix == nullptr) {
        return;
    }
    if (owned_parent(xdg)) {
        n = snprintf(candidate, sizeof(candidate), "%s/w32posix%s", xdg, suffix);
        if (n > 0 && (size_t)n < sizeof(candidate) && make_folder(candidate)) {
            memcpy(runtime_path, candidate, (size_t)n + 1);
            runtime_ok = true;
            return;
        }
    }
    if (owned_parent(home)) {
        n = snprintf(candidate, sizeof(candidate), "%s/.w32posix%s", home, suffix);
        if (n > 0 && (size_t)n + 1 + longest_entry <= socket_path_room && make_folder(candidate)) {
            memcpy(runtime_path, candidate, (size_t)n + 1);
            runtime_ok = true;
            return;
        }
    }
    n = snprintf(candidate, sizeof(candidate), "/tmp/w32posix-%u%s", (unsigned)geteuid(), suffix);
    if (n > 0 && (size_t)n < sizeof(candidate) && make_folder(candidate)) {
        memcpy(runtime_path, candidate, (size_t)n + 1);
        runtime_ok = true;
    }
}

} // namespace

const char *
namespace_tag(void)
{
    pthread_once(&namespace_once, find_namespace);
    return namespace_ok ? namespace_suffix : nullptr;
}

const char *
runtime_dir(void)
{
    pthread_once(&runtime_once, find_runtime_dir);
    return runtime_ok ? runtime_path : nullptr;
}

} // namespace w32
