/*
 * Named pipes: the pipe end object and its lifetime. An end is made with
 * its eventfds and spill buffer, counts the threads that use its
 * descriptors outside its lock (a descriptor retired meanwhile is closed
 * once they are gone), becomes a handle, and is destroyed with its files
 * and mapping when its last reference goes. Calls the instances on disk
 * (pipe_instances.cpp) and the handle table; its ops name the close of a
 * handle, which is the runner's (pipe_run.cpp).
 */
#include "pipe_internal.h"

#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace w32 {
namespace pipes {

namespace {
void pipe_destroy(object *obj);
/* Closing a handle ends the operations of its end (pipe_run.cpp). */
const object_ops pipe_ops = {"pipe", pipe_destroy, nullptr, pipe_close_handle};
} // namespace

/* Closes a descriptor now, or once no thread uses the descriptors outside
 * the lock, so that none of them ever sees the number reused. Lock held. */
void
retire_fd(pipe_end *end, int *fd)
{
    if (*fd < 0) {
        return;
    }
    if (end->users == 0 ||
        end->retired_count == (int)(sizeof(end->retired) / sizeof(end->retired[0]))) {
        /* A full list means users have been stuck for eight retirements;
         * their descriptors were shut down, so they leave without using them. */
        if (end->users == 0) {
            close(*fd);
        } else {
            shutdown(*fd, SHUT_RDWR);
            end->retired[end->retired_count - 1] = *fd;
        }
    } else {
        end->retired[end->retired_count++] = *fd;
    }
    *fd = -1;
}

void
release_users_locked(pipe_end *end)
{
    end->users--;
    if (end->users == 0) {
        for (int i = 0; i < end->retired_count; i++) {
            close(end->retired[i]);
        }
        end->retired_count = 0;
    }
}

/* A new end, or null with *error set. */
pipe_end *
new_end(bool server, bool overlapped_mode, DWORD *error)
{
    pipe_end *end = new (std::nothrow) pipe_end();
    pthread_condattr_t attr;
    *error = ERROR_NOT_ENOUGH_MEMORY;
    if (end == nullptr) {
        return nullptr;
    }
    object_init(&end->header, &pipe_ops);
    pthread_mutex_init(&end->lock, nullptr);
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&end->changed, &attr);
    pthread_condattr_destroy(&attr);
    end->server = server;
    end->owner = getpid();
    end->overlapped_mode = overlapped_mode;
    end->sock = end->pair_sock = end->listener = end->lock_fd = end->queue_fd = -1;
    for (auto &slot : end->slots) {
        slot.wake = -1;
    }
    end->watch_ns = watch_most_ns;
    end->read_watch_ns = watch_most_ns;
    end->spill = (uint8_t *)malloc(fragment_size);
    for (auto &slot : end->slots) {
        slot.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (slot.wake < 0) {
            *error = error_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
            goto fail;
        }
    }
    if (end->spill == nullptr) {
        goto fail;
    }
    return end;
fail:
    object_release(&end->header);
    return nullptr;
}

namespace {

void
pipe_destroy(object *obj)
{
    pipe_end *end = (pipe_end *)obj;
    if (end->server && end->owner == getpid()) {
        /* An end whose handle never existed (its allocation failed). */
        unlink_instance(end);
    }
    for (int i = 0; i < end->retired_count; i++) {
        close(end->retired[i]);
    }
    close_fd(&end->sock);
    close_fd(&end->pair_sock);
    close_fd(&end->listener);
    if (end->shared != nullptr) {
        munmap(end->shared, shared_size);
    }
    close_fd(&end->lock_fd);
    for (auto &slot : end->slots) {
        close_fd(&slot.wake);
    }
    free(end->spill);
    pthread_cond_destroy(&end->changed);
    pthread_mutex_destroy(&end->lock);
    delete end;
}

} // namespace

pipe_end *
get_end(HANDLE handle)
{
    return (pipe_end *)handle_get(handle, &pipe_ops);
}

/* A handle for a new end once it is set up (error ERROR_SUCCESS); otherwise
 * the end is released and the error reported. A failed handle_alloc releases
 * the end itself: it is destroyed, its files with it. */
HANDLE
end_handle(pipe_end *end, DWORD error)
{
    HANDLE handle;
    if (error != ERROR_SUCCESS) {
        object_release(&end->header);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    handle = handle_alloc(&end->header);
    if (handle == NULL) {
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

} // namespace pipes
} // namespace w32
