/*
 * Named pipes: the Win32 functions (CreateNamedPipeA, CreateFileA on a pipe
 * path, ConnectNamedPipe, DisconnectNamedPipe, SetNamedPipeHandleState,
 * ReadFile, WriteFile). Each checks its arguments as Windows does, then
 * makes an end (pipe_end.cpp) and publishes or joins an instance
 * (pipe_instances.cpp), or starts an operation on the runner
 * (pipe_run.cpp); a disconnect also ends the connection on the page.
 */
#include "pipe_internal.h"
#include "testhook.h"

#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/socket.h>

using namespace w32;
using namespace w32::pipes;

/* PIPE_ACCESS_DUPLEX with FILE_FLAG_OVERLAPPED and FILE_FLAG_WRITE_THROUGH
 * (which means nothing locally); PIPE_TYPE_MESSAGE, either read mode,
 * PIPE_WAIT; PIPE_UNLIMITED_INSTANCES. The buffer sizes are the quotas of
 * the two directions (see pipe_internal.h); beyond about 200 KiB
 * unread a write waits whatever its quota. The time-out is for
 * WaitNamedPipe, which the subset lacks. Security attributes: the default
 * only (the owner alone may open the instance). */
HANDLE WINAPI
CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                 DWORD outBufferSize, DWORD inBufferSize, DWORD, LPSECURITY_ATTRIBUTES attributes)
{
    W32_HOOK(CreateNamedPipeA);
    const DWORD known_open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH;
    parsed_name parsed;
    pipe_end *end = nullptr;
    const char *folder;
    DWORD error;

    if ((openMode & ~known_open) != 0 || (openMode & PIPE_ACCESS_DUPLEX) != PIPE_ACCESS_DUPLEX ||
        (pipeMode & ~(PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE)) != 0 ||
        (pipeMode & PIPE_TYPE_MESSAGE) == 0 || maxInstances != PIPE_UNLIMITED_INSTANCES ||
        (attributes != nullptr &&
         (attributes->lpSecurityDescriptor != nullptr || attributes->bInheritHandle))) {
        debug_log(__FILE__, __LINE__, "CreateNamedPipeA mode", EINVAL, name);
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    error = parse_pipe_path(name, &parsed);
    if (error != ERROR_SUCCESS) {
        /* A server is always local; other forms are not pipe names. */
        SetLastError(error == ERROR_NOT_SUPPORTED || error == ERROR_BAD_NETPATH ? ERROR_INVALID_NAME
                                                                                : error);
        return INVALID_HANDLE_VALUE;
    }
    folder = runtime_dir();
    if (folder == nullptr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    end = new_end(true, (openMode & FILE_FLAG_OVERLAPPED) != 0, &error);
    if (end == nullptr) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    end->message_read = (pipeMode & PIPE_READMODE_MESSAGE) != 0;
    end->can_read = end->can_write = true;
    end->state = state_listening;
    end->write_quota = outBufferSize;
    snprintf(end->prefix, sizeof(end->prefix), "%s", parsed.prefix);
    scan_instances(folder, &parsed, nullptr, true);
    map_queue(folder, &parsed, true, &end->queue_fd, &end->queue);
    error = publish_instance(end, folder, &parsed, inBufferSize, outBufferSize);
    if (error == ERROR_SUCCESS) {
        queue_push(end->queue_fd, end->queue, end->base, end->shared->listening_since.load());
    }
    return end_handle(end, error);
}

/* Pipe paths only: GENERIC_READ and/or GENERIC_WRITE, OPEN_EXISTING,
 * FILE_FLAG_OVERLAPPED, FILE_FLAG_WRITE_THROUGH, FILE_ATTRIBUTE_NORMAL. The
 * end starts in byte read mode, as on Windows. */
HANDLE WINAPI
CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES attributes, DWORD creation,
            DWORD flagsAndAttributes, HANDLE templateFile)
{
    W32_HOOK(CreateFileA);
    const DWORD known_flags =
        FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL;
    parsed_name parsed;
    pipe_end *end;
    const char *folder;
    DWORD error;

    error = parse_pipe_path(name, &parsed);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if ((access & ~(GENERIC_READ | GENERIC_WRITE)) != 0 || access == 0 ||
        creation != OPEN_EXISTING || (flagsAndAttributes & ~known_flags) != 0 ||
        templateFile != nullptr ||
        (attributes != nullptr &&
         (attributes->lpSecurityDescriptor != nullptr || attributes->bInheritHandle))) {
        debug_log(__FILE__, __LINE__, "CreateFileA flags", EINVAL, name);
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    folder = runtime_dir();
    if (folder == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    end = new_end(false, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0, &error);
    if (end == nullptr) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    end->can_read = (access & GENERIC_READ) != 0;
    end->can_write = (access & GENERIC_WRITE) != 0;
    end->state = state_connected;
    /* Windows reports ERROR_PIPE_BUSY, not ERROR_FILE_NOT_FOUND, when
     * instances exist but every one is taken. */
    error = join_from_queue(folder, &parsed, end);
    if (error == ERROR_FILE_NOT_FOUND) {
        error = scan_instances(folder, &parsed, end, false);
    }
    return end_handle(end, error);
}

/* Blocking or overlapped. A client that came first: FALSE with
 * ERROR_PIPE_CONNECTED; one that came and left: ERROR_NO_DATA. After
 * DisconnectNamedPipe the instance listens again. */
BOOL WINAPI
ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped)
{
    W32_HOOK(ConnectNamedPipe);
    pipe_end *end = get_end(pipe);
    BOOL ok = FALSE;
    DWORD error = ERROR_SUCCESS;

    if (end == nullptr || !end->server) {
        SetLastError(end == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_FUNCTION);
        object_release(end == nullptr ? nullptr : &end->header);
        return FALSE;
    }
    if (end->overlapped_mode && overlapped == nullptr) {
        error = ERROR_INVALID_PARAMETER;
        goto done;
    }
    pthread_mutex_lock(&end->lock);
    if (end->state == state_disconnected) {
        /* Listens again under the same files, for the next generation's
         * client. */
        error = listen_socket(end->folder, end->base, &end->listener);
        if (error == ERROR_SUCCESS) {
            began_listening(end);
            end->state = state_listening;
        }
    }
    if (error == ERROR_SUCCESS) {
        accept_waiting_client(end);
    }
    if (end->state == state_connected) {
        struct pollfd peer = {end->sock, POLLRDHUP, 0};
        error = poll(&peer, 1, 0) == 1 && (peer.revents & (POLLRDHUP | POLLHUP)) != 0
                    ? ERROR_NO_DATA
                    : ERROR_PIPE_CONNECTED;
    }
    pthread_mutex_unlock(&end->lock);
    if (error == ERROR_SUCCESS) {
        ok = start_operation(end, slot_connect, nullptr, 0, nullptr, overlapped);
        object_release(&end->header);
        return ok;
    }
done:
    object_release(&end->header);
    SetLastError(error);
    return ok;
}

/* Ends the connection: the client's next operation fails with
 * ERROR_PIPE_NOT_CONNECTED and what it has not read is lost, as on Windows. */
BOOL WINAPI
DisconnectNamedPipe(HANDLE pipe)
{
    W32_HOOK(DisconnectNamedPipe);
    pipe_end *end = get_end(pipe);
    HANDLE events[slot_count];
    OVERLAPPED *blocks[slot_count];
    DWORD error = ERROR_SUCCESS;

    if (end == nullptr || !end->server) {
        SetLastError(end == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_FUNCTION);
        object_release(end == nullptr ? nullptr : &end->header);
        return FALSE;
    }
    pthread_mutex_lock(&end->lock);
    accept_waiting_client(end);
    for (int i = 0; i < slot_count; i++) {
        events[i] = nullptr;
    }
    if (end->state == state_listening) {
        error = ERROR_PIPE_LISTENING;
    } else if (end->state == state_disconnected) {
        error = ERROR_PIPE_NOT_CONNECTED;
    } else {
        uint32_t ended = end->generation;
        end->generation++;
        end->shared->generation.store(end->generation);
        shutdown(end->sock, SHUT_RDWR);
        retire_fd(end, &end->sock);
        if (end->pair_sock >= 0) {
            shutdown(end->pair_sock, SHUT_RDWR);
            retire_fd(end, &end->pair_sock);
        }
        /* Writers of the ended connection sleeping on the page, the
         * client's and this end's, see the new generation. */
        wake_sleeper(end, 0, ended);
        wake_sleeper(end, 1, ended);
        end->state = state_disconnected;
        end->reset_read = end->reset_write = true;
        for (int i = slot_read; i <= slot_write; i++) {
            if (end->slots[i].busy) {
                cancel_slot_locked(end, &end->slots[i], ERROR_PIPE_NOT_CONNECTED, &events[i],
                                   &blocks[i]);
            }
        }
    }
    pthread_mutex_unlock(&end->lock);
    for (int i = 0; i < slot_count; i++) {
        signal_completion(events[i], blocks[i]);
    }
    object_release(&end->header);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

/* mode: PIPE_READMODE_MESSAGE or PIPE_READMODE_BYTE, with PIPE_WAIT. The
 * collection count and time-out belong to remote byte pipes: not
 * supported. */
BOOL WINAPI
SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount,
                        LPDWORD collectDataTimeout)
{
    W32_HOOK(SetNamedPipeHandleState);
    pipe_end *end = get_end(pipe);
    DWORD error = ERROR_SUCCESS;
    if (end == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (maxCollectionCount != nullptr || collectDataTimeout != nullptr ||
        (mode != nullptr && (*mode & ~PIPE_READMODE_MESSAGE) != 0)) {
        error = mode != nullptr && (*mode & ~(PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) != 0
                    ? ERROR_INVALID_PARAMETER
                    : ERROR_NOT_SUPPORTED;
    } else if (mode != nullptr) {
        pthread_mutex_lock(&end->lock);
        end->message_read = (*mode & PIPE_READMODE_MESSAGE) != 0;
        pthread_mutex_unlock(&end->lock);
    }
    object_release(&end->header);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

/* One message, or its first part with ERROR_MORE_DATA and the rest at the
 * next read (message read mode); or as much as is there (byte read mode).
 * Overlapped: ends at once (the count is set only on full success, as on
 * Windows) or reports ERROR_IO_PENDING. */
BOOL WINAPI
ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    W32_HOOK(ReadFile);
    pipe_end *end = get_end(file);
    BOOL ok;
    if (end == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((buffer == nullptr && bytesToRead > 0) || (overlapped == nullptr && bytesRead == nullptr) ||
        (end->overlapped_mode && overlapped == nullptr) || !end->can_read) {
        object_release(&end->header);
        SetLastError(end->can_read ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ok = start_operation(end, slot_read, (uint8_t *)buffer, bytesToRead, bytesRead, overlapped);
    object_release(&end->header);
    return ok;
}

/* One message of exactly the bytes given, 0 included. Completes once the
 * unread bytes fit in the direction's quota: with quota 0, once the reader
 * has taken the whole message. */
BOOL WINAPI
WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
          LPOVERLAPPED overlapped)
{
    W32_HOOK(WriteFile);
    pipe_end *end = get_end(file);
    BOOL ok;
    if (end == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((buffer == nullptr && bytesToWrite > 0) ||
        (overlapped == nullptr && bytesWritten == nullptr) ||
        (end->overlapped_mode && overlapped == nullptr) || !end->can_write) {
        object_release(&end->header);
        SetLastError(end->can_write ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ok =
        start_operation(end, slot_write, (uint8_t *)buffer, bytesToWrite, bytesWritten, overlapped);
    object_release(&end->header);
    return ok;
}
