/*
 * Process objects: OpenProcess gives a handle that is signalled once the
 * process has ended (a zombie counts as ended, as a Windows process whose
 * handle is still open does), for waits with WaitForSingleObject and
 * WaitForMultipleObjects. Backed by a pidfd; where the kernel has none
 * (before 5.3), by the pid and its start time read from /proc, looked at in
 * short slices, so that a reused pid is never taken for the process.
 */
#include "internal.h"

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace w32 {

namespace {

/* How often the fallback looks at a process that has no pidfd. */
const DWORD fallback_slice_ms = 10;

struct process {
    object header;
    int pidfd;                  /* -1 in the fallback */
    pid_t pid;                  /* the fallback's process */
    unsigned long long started; /* its start time, clock ticks after boot */
};

void process_destroy(object *obj);
DWORD process_wait(object *obj, DWORD milliseconds);

const object_ops process_ops = {"process", process_destroy, process_wait, nullptr};

void
process_destroy(object *obj)
{
    process *proc = (process *)obj;
    if (proc->pidfd >= 0) {
        close(proc->pidfd);
    }
    delete proc;
}

/* The start time (field 22 of /proc/<pid>/stat) and whether the process
 * still runs (not a zombie); false when it is gone. */
bool
read_stat(pid_t pid, unsigned long long *started, bool *running)
{
    char path[64];
    char text[1024];
    size_t length;
    FILE *file;
    const char *field;
    char state;
    int i;

    snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
    file = fopen(path, "re");
    if (file == nullptr) {
        return false;
    }
    length = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[length] = '\0';
    /* The command name may hold spaces and parentheses: fields count from
     * the last ')'. */
    field = strrchr(text, ')');
    if (field == nullptr || sscanf(field + 1, " %c", &state) != 1) {
        return false;
    }
    field += 2; /* the state, field 3 */
    for (i = 3; i < 22 && field != nullptr; i++) {
        field = strchr(field, ' ');
        if (field != nullptr) {
            field++;
        }
    }
    if (field == nullptr || sscanf(field, "%llu", started) != 1) {
        return false;
    }
    *running = state != 'Z' && state != 'X' && state != 'x';
    return true;
}

bool
fallback_ended(const process *proc)
{
    unsigned long long started;
    bool running;
    return !read_stat(proc->pid, &started, &running) || started != proc->started || !running;
}

DWORD
process_wait(object *obj, DWORD milliseconds)
{
    process *proc = (process *)obj;
    uint64_t deadline = deadline_after(milliseconds);
    struct pollfd entry;
    DWORD left;
    int rc;

    for (;;) {
        left = remaining_until(deadline);
        if (proc->pidfd >= 0) {
            entry.fd = proc->pidfd;
            entry.events = POLLIN;
            entry.revents = 0;
            rc = poll(&entry, 1, left == INFINITE ? -1 : (int)left);
            if (rc > 0) {
                return WAIT_OBJECT_0;
            }
            if (rc < 0 && errno != EINTR) {
                W32_DEBUG_ERRNO("poll", errno, "process");
                SetLastError(error_from_errno(errno, ERROR_GEN_FAILURE));
                return WAIT_FAILED;
            }
        } else {
            if (fallback_ended(proc)) {
                return WAIT_OBJECT_0;
            }
            if (left != 0) {
                Sleep(left < fallback_slice_ms ? left : fallback_slice_ms);
            }
        }
        if (left == 0) {
            return WAIT_TIMEOUT;
        }
    }
}

} // namespace

} // namespace w32

using namespace w32;

HANDLE WINAPI
OpenProcess(DWORD access, BOOL inherit, DWORD processId)
{
    process *proc;
    unsigned long long started = 0;
    bool running = false;
    int pidfd;

    (void)access; /* a process of the same user may always be waited for */
    if (inherit) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return NULL;
    }
    /* As on Windows, a process that does not exist is a bad parameter. */
    if (processId == 0 || processId > (DWORD)INT32_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    /* W32POSIX_NO_PIDFD lets tests take the path of a kernel without pidfds. */
    if (getenv("W32POSIX_NO_PIDFD") == nullptr) {
        pidfd = (int)syscall(SYS_pidfd_open, (pid_t)processId, 0);
    } else {
        pidfd = -1;
        errno = ENOSYS;
    }
    if (pidfd < 0 && errno != ENOSYS) {
        SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER
                                    : error_from_errno(errno, ERROR_ACCESS_DENIED));
        return NULL;
    }
    if (pidfd < 0) {
        if (!read_stat((pid_t)processId, &started, &running)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return NULL;
        }
    }
    proc = new (std::nothrow) process();
    if (proc == nullptr) {
        if (pidfd >= 0) {
            close(pidfd);
        }
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    object_init(&proc->header, &process_ops);
    proc->pidfd = pidfd;
    proc->pid = (pid_t)processId;
    proc->started = started;
    HANDLE handle = handle_alloc(&proc->header);
    if (handle != NULL) {
        SetLastError(ERROR_SUCCESS);
    }
    return handle;
}
