/*
 * Completion of overlapped pipe I/O: GetOverlappedResult, which waits by
 * running the operation's driver, and the cancellations CancelIo and
 * CancelIoEx. Sockets have WSAGetOverlappedResult in winsock.cpp.
 */
#include "internal.h"
#include "testhook.h"

using namespace w32;

namespace {

DWORD
status_of(const OVERLAPPED *overlapped)
{
    return (DWORD)__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
}

} // namespace

/* The outcome of a completed operation: TRUE, or FALSE with its code
 * (ERROR_MORE_DATA included); the count is filled either way. Pending and
 * wait FALSE: ERROR_IO_INCOMPLETE. With wait the operation is carried on
 * until it ends; once it has ended neither the file nor the event is
 * touched, so a close on another thread after the end is harmless. */
BOOL WINAPI
GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait)
{
    W32_HOOK(GetOverlappedResult);
    DWORD status;
    bool known = true;

    if (overlapped == nullptr || bytesTransferred == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    status = status_of(overlapped);
    if (status == STATUS_PENDING && !wait) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (status == STATUS_PENDING && overlapped->hEvent != nullptr) {
        /* The event's driver runs the operation; the event can be set by
         * others too, hence the check that follows. */
        WaitForSingleObject(overlapped->hEvent, INFINITE);
        status = status_of(overlapped);
    }
    while (status == STATUS_PENDING && known) {
        pipe_drive(file, overlapped, INFINITE, &known);
        status = status_of(overlapped);
    }
    if (status == STATUS_PENDING) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *bytesTransferred = (DWORD)overlapped->InternalHigh;
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

/* The pending operations of the file that the calling thread started. */
BOOL WINAPI
CancelIo(HANDLE file)
{
    if (pipe_cancel(file, nullptr, true) < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

/* The given pending operation, or (overlapped null) all of the file's, from
 * any thread. None: FALSE with ERROR_NOT_FOUND. */
BOOL WINAPI
CancelIoEx(HANDLE file, LPOVERLAPPED overlapped)
{
    W32_HOOK(CancelIoEx);
    int cancelled = pipe_cancel(file, overlapped, false);
    if (cancelled <= 0) {
        SetLastError(cancelled < 0 ? ERROR_INVALID_HANDLE : ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
