/*
 * w32posix named objects: file mappings backed by the paging file, mutexes
 * and semaphores, shared by all processes of the same user and living while
 * any process holds a handle to them (holders killed with SIGKILL included).
 */
#ifndef W32POSIX_NAMED_H
#define W32POSIX_NAMED_H

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487u
#endif
#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132u
#endif

/* Names (of all three kinds, one namespace): case-sensitive, shared by every
 * process of the user, at most MAX_PATH characters (else
 * ERROR_FILENAME_EXCED_RANGE); "Local\\" is the same namespace, "Global\\"
 * another, any other backslash ERROR_PATH_NOT_FOUND. A name held by an object
 * of another kind: ERROR_INVALID_HANDLE. A NULL or empty name creates an
 * unnamed object. Security attributes: default security, not inheritable
 * (else ERROR_NOT_SUPPORTED). An object lives while some process holds a
 * handle to it; the next creation after that makes a new one. */

/* Only file INVALID_HANDLE_VALUE (the paging file), PAGE_READWRITE or
 * PAGE_READONLY, a size below 4 GiB (0: ERROR_INVALID_PARAMETER). Creating a
 * name that exists opens the existing object and sets ERROR_ALREADY_EXISTS;
 * otherwise the last error is ERROR_SUCCESS. A new mapping is zero-filled.
 * A mapping is not waitable (WAIT_FAILED, ERROR_ACCESS_DENIED). */
W32_API HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes,
                                         DWORD protect, DWORD maximumSizeHigh, DWORD maximumSizeLow,
                                         LPCSTR name) W32_SYMBOL(CreateFileMappingA);
/* A name that does not exist: NULL with ERROR_FILE_NOT_FOUND. */
W32_API HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name)
    W32_SYMBOL(OpenFileMappingA);
/* An offset that is a multiple of 65536 (else ERROR_MAPPED_ALIGNMENT) inside
 * the mapping (else ERROR_INVALID_PARAMETER); length 0 (up to the end) or up
 * to the end of the mapping's last page (else ERROR_ACCESS_DENIED).
 * FILE_MAP_WRITE on a PAGE_READONLY mapping: ERROR_ACCESS_DENIED. A view
 * keeps its memory after every handle is closed, but not the name: as on
 * Windows the name goes with the last handle. */
W32_API LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                    SIZE_T bytes) W32_SYMBOL(MapViewOfFile);
/* Any address inside a view unmaps the whole view; else FALSE with
 * ERROR_INVALID_ADDRESS. */
W32_API BOOL WINAPI UnmapViewOfFile(LPCVOID view) W32_SYMBOL(UnmapViewOfFile);

/* Recursive, owned by a thread; initialOwner counts only for a new mutex.
 * When the owning thread ends (or its process dies) holding it, the next
 * wait gets WAIT_ABANDONED and owns it. */
W32_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name)
    W32_SYMBOL(CreateMutexA);
W32_API HANDLE WINAPI OpenMutexA(DWORD access, BOOL inherit, LPCSTR name) W32_SYMBOL(OpenMutexA);
/* A thread that does not own the mutex: FALSE with ERROR_NOT_OWNER. */
W32_API BOOL WINAPI ReleaseMutex(HANDLE mutex) W32_SYMBOL(ReleaseMutex);

W32_API HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                                       LONG maximumCount, LPCSTR name) W32_SYMBOL(CreateSemaphoreA);
W32_API HANDLE WINAPI OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name)
    W32_SYMBOL(OpenSemaphoreA);
/* Counts: 0 < maximum, 0 <= initial <= maximum, else ERROR_INVALID_PARAMETER
 * (checked before an existing object is opened). releaseCount is taken as
 * unsigned, as Windows does: past the maximum (a negative count included)
 * FALSE with ERROR_TOO_MANY_POSTS and the count unchanged; 0 succeeds. */
W32_API BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount)
    W32_SYMBOL(ReleaseSemaphore);

/* Test hook: the folder that holds the files of named objects. */
W32_API const char *w32posix_named_dir(void);

#ifdef __cplusplus
}
#endif

#endif /* W32POSIX_NAMED_H */
