/*
 * Shared queue: a one-way 16 KiB byte ring in a named file mapping, with a
 * named mutex that guards it and a named semaphore that counts the messages
 * put into it. These routines neither lock nor signal; the exchange does.
 */
#include "IPCInternal.h"

#include <string.h>

static const char ipcQueueMutexSuffix[] = "Mutex";
static const char ipcQueueSemaphoreSuffix[] = "ReadSemaphore";
static const LONG ipcQueueSemaphoreMaximum = 2147483647;

/*
 * The header comes from another process. The routines copy nothing unless it
 * describes a ring of the one capacity this format has, with both offsets and
 * the free count inside it, so that no copy can leave the mapping.
 */
static BOOL
IPCQueueHeaderSane(uint32_t capacity, uint32_t freeBytes, uint32_t offset)
{
    return capacity == IPC_QUEUE_CAPACITY && freeBytes <= capacity && offset < capacity;
}

/* Builds base "." suffix into a MAX_PATH buffer; FALSE when it would not fit. */
static BOOL
IPCQueueBuildName(char *buffer, const char *base, const char *suffix)
{
    if (strlen(base) + 1 + strlen(suffix) + 1 > MAX_PATH) {
        return FALSE;
    }
    wsprintfA(buffer, "%s.%s", base, suffix);
    return TRUE;
}

/* The code of the call that just failed; never ERROR_SUCCESS. */
static DWORD
IPCQueueFailure(void)
{
    DWORD code = GetLastError();
    return code != ERROR_SUCCESS ? code : ERROR_INVALID_HANDLE;
}

/*
 * A creator must be the first holder of each object: objects of these names
 * that exist already belong to an end that is still open (a client of an
 * earlier server of the same instance name), and taking them over would
 * reset that end's ring and hand it this connection's messages.
 */
static BOOL
IPCQueueFoundExisting(HANDLE object, BOOL create)
{
    return create && object != NULL && GetLastError() == ERROR_ALREADY_EXISTS;
}

DWORD
IPCQueueOpen(IPCQueueObjects *objects, const char *name, BOOL create)
{
    char mutexName[MAX_PATH];
    char semaphoreName[MAX_PATH];
    DWORD result = ERROR_SUCCESS;

    memset(objects, 0, sizeof(*objects));
    /* The semaphore's name is the longest; refuse a queue name it would overrun. */
    if (!IPCQueueBuildName(mutexName, name, ipcQueueMutexSuffix) ||
        !IPCQueueBuildName(semaphoreName, name, ipcQueueSemaphoreSuffix)) {
        return ERROR_FILENAME_EXCED_RANGE;
    }

    objects->mutex = create ? CreateMutexA(NULL, FALSE, mutexName)
                            : OpenMutexA(IPC_MUTEX_OPEN_ACCESS, FALSE, mutexName);
    if (objects->mutex == NULL) {
        result = IPCQueueFailure();
        goto done;
    }
    if (IPCQueueFoundExisting(objects->mutex, create)) {
        result = ERROR_ALREADY_EXISTS;
        goto done;
    }
    objects->readSemaphore =
        create ? CreateSemaphoreA(NULL, 0, ipcQueueSemaphoreMaximum, semaphoreName)
               : OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, semaphoreName);
    if (objects->readSemaphore == NULL) {
        result = IPCQueueFailure();
        goto done;
    }
    if (IPCQueueFoundExisting(objects->readSemaphore, create)) {
        result = ERROR_ALREADY_EXISTS;
        goto done;
    }
    objects->mapping = create ? CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                                   IPC_QUEUE_MAPPING_SIZE, name)
                              : OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (objects->mapping == NULL) {
        result = IPCQueueFailure();
        goto done;
    }
    if (IPCQueueFoundExisting(objects->mapping, create)) {
        result = ERROR_ALREADY_EXISTS;
        goto done;
    }
    objects->view = (IPCQueue *)MapViewOfFile(objects->mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (objects->view == NULL) {
        result = IPCQueueFailure();
        goto done;
    }
    if (create) {
        objects->view->capacity = IPC_QUEUE_CAPACITY;
        objects->view->free = IPC_QUEUE_CAPACITY;
        objects->view->readOffset = 0;
        objects->view->writeOffset = 0;
    }

done:
    if (result != ERROR_SUCCESS) {
        IPCQueueClose(objects);
    }
    return result;
}

DWORD
IPCQueueClose(IPCQueueObjects *objects)
{
    if (objects->view != NULL) {
        UnmapViewOfFile(objects->view);
    }
    if (objects->mapping != NULL) {
        CloseHandle(objects->mapping);
    }
    if (objects->readSemaphore != NULL) {
        CloseHandle(objects->readSemaphore);
    }
    if (objects->mutex != NULL) {
        CloseHandle(objects->mutex);
    }
    memset(objects, 0, sizeof(*objects));
    return ERROR_SUCCESS;
}

void
IPCQueuePut(IPCQueue *queue, const void *source, uint32_t count)
{
    const uint8_t *from = (const uint8_t *)source;
    uint32_t capacity = queue->capacity;
    uint32_t freeBytes = queue->free;
    uint32_t offset = queue->writeOffset;
    uint32_t part;

    if (!IPCQueueHeaderSane(capacity, freeBytes, offset)) {
        return;
    }
    if (count > freeBytes) {
        count = freeBytes;
    }
    /* At most two copies: up to the end of the data area, then from 0. */
    while (count > 0) {
        part = capacity - offset;
        if (part > count) {
            part = count;
        }
        BoundedCopy(queue->data + offset, from, part, IPC_QUEUE_CAPACITY);
        from += part;
        count -= part;
        freeBytes -= part;
        offset += part;
        if (offset == capacity) {
            offset = 0;
        }
    }
    /* Released after the copy: a peer that watches the ring without the
     * mutex (a spinning reader) sees the bytes once it sees the count. */
    __atomic_store_n(&queue->writeOffset, offset, __ATOMIC_RELEASE);
    __atomic_store_n(&queue->free, freeBytes, __ATOMIC_RELEASE);
}

void
IPCQueueGet(IPCQueue *queue, void *destination, uint32_t count)
{
    uint8_t *to = (uint8_t *)destination;
    uint32_t capacity = queue->capacity;
    uint32_t freeBytes = queue->free;
    uint32_t offset = queue->readOffset;
    uint32_t used;
    uint32_t part;

    if (!IPCQueueHeaderSane(capacity, freeBytes, offset)) {
        return;
    }
    used = capacity - freeBytes;
    if (count > used) {
        count = used;
    }
    while (count > 0) {
        part = capacity - offset;
        if (part > count) {
            part = count;
        }
        BoundedCopy(to, queue->data + offset, part, IPC_QUEUE_CAPACITY);
        to += part;
        count -= part;
        freeBytes += part;
        offset += part;
        if (offset == capacity) {
            offset = 0;
        }
    }
    __atomic_store_n(&queue->readOffset, offset, __ATOMIC_RELEASE);
    __atomic_store_n(&queue->free, freeBytes, __ATOMIC_RELEASE);
}
