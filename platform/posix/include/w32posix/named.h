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

/* Only file INVALID_HANDLE_VALUE (the paging file), PAGE_READWRITE or
 * PAGE_READONLY, a size below 4 GiB. Creating a name that exists opens the
 * existing object and sets ERROR_ALREADY_EXISTS; otherwise the last error
 * is ERROR_SUCCESS. A new mapping is zero-filled. */
W32_API HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes,
                                         DWORD protect, DWORD maximumSizeHigh,
                                         DWORD maximumSizeLow, LPCSTR name);
/* A name that does not exist: NULL with ERROR_FILE_NOT_FOUND. */
W32_API HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
/* Offset 0 and length 0 (the whole mapping) or up to its size. */
W32_API LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh,
                                    DWORD offsetLow, SIZE_T bytes);
W32_API BOOL WINAPI UnmapViewOfFile(LPCVOID view);

/* Recursive, owned by a thread. A name may be NULL (a private mutex). */
W32_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner,
                                   LPCSTR name);
W32_API HANDLE WINAPI OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
/* A thread that does not own the mutex: FALSE with ERROR_NOT_OWNER. */
W32_API BOOL WINAPI ReleaseMutex(HANDLE mutex);

W32_API HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                                       LONG maximumCount, LPCSTR name);
W32_API HANDLE WINAPI OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
/* Past the maximum: FALSE with ERROR_TOO_MANY_POSTS and the count unchanged. */
W32_API BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

#ifdef __cplusplus
}
#endif

#endif /* W32POSIX_NAMED_H */
