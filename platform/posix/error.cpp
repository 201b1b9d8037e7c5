/*
 * The thread's last-error value, errno mapping and the debug channel.
 * The value is thread-local in this one shared library, so the caller, the
 * host stand-ins and TX_IPC all see the same value per thread.
 */
#include "internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
/* Initial-exec: the value sits at a fixed offset from the thread pointer, so
 * a read costs no call into the dynamic linker. Its four bytes fit the static
 * TLS that glibc keeps in reserve for libraries opened later with dlopen. */
__attribute__((tls_model("initial-exec"))) thread_local DWORD last_error;
} // namespace

DWORD WINAPI
GetLastError(void)
{
    return last_error;
}

void WINAPI
SetLastError(DWORD code)
{
    last_error = code;
}

DWORD *
last_error_location(void)
{
    return &last_error;
}

namespace w32 {

DWORD
error_from_errno(int err, DWORD fallback)
{
    static const struct {
        int err;
        DWORD code;
    } table[] = {
        // clang-format off
        {0,            ERROR_SUCCESS},
        {ENOENT,       ERROR_FILE_NOT_FOUND},
        {ENOTDIR,      ERROR_PATH_NOT_FOUND},
        {EMFILE,       ERROR_TOO_MANY_OPEN_FILES},
        {ENFILE,       ERROR_TOO_MANY_OPEN_FILES},
        {EACCES,       ERROR_ACCESS_DENIED},
        {EPERM,        ERROR_ACCESS_DENIED},
        {EBADF,        ERROR_INVALID_HANDLE},
        {ENOMEM,       ERROR_NOT_ENOUGH_MEMORY},
        {EINVAL,       ERROR_INVALID_PARAMETER},
        {EEXIST,       ERROR_ALREADY_EXISTS},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ENOSPC,       ERROR_DISK_FULL},
        {EPIPE,        ERROR_NO_DATA},
        {ECONNRESET,   ERROR_BROKEN_PIPE},
        {ENOTCONN,     ERROR_PIPE_NOT_CONNECTED},
        {ETIMEDOUT,    ERROR_SEM_TIMEOUT},
        {ENOSYS,       ERROR_NOT_SUPPORTED},
        {EOPNOTSUPP,   ERROR_NOT_SUPPORTED},
        // clang-format on
    };
    for (const auto &entry : table) {
        if (entry.err == err) {
            return entry.code;
        }
    }
    return fallback;
}

void
debug_log(const char *file, int line, const char *call, int err, const char *name)
{
    static const bool enabled = [] {
        const char *value = getenv("W32POSIX_DEBUG");
        return value != nullptr && *value != '\0' && *value != '0';
    }();
    if (enabled) {
        fprintf(stderr, "w32posix: %s:%d: %s failed: %s (errno %d)%s%s\n", file, line, call,
                strerror(err), err, name ? " name " : "", name ? name : "");
    }
}

} // namespace w32
