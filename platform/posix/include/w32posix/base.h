/*
 * w32posix base: integer types, handles, the thread's last error, events and
 * waits, time, interlocked operations, wsprintfA and the computer name.
 * Everything here behaves as its Win32 namesake does for the uses listed on
 * each function; anything outside that subset fails with
 * ERROR_INVALID_PARAMETER or ERROR_NOT_SUPPORTED rather than being ignored.
 */
#ifndef W32POSIX_BASE_H
#define W32POSIX_BASE_H

#include <stdint.h>
#include <stddef.h>
#include <stdarg.h>
#include <string.h>
#include <strings.h>

#ifdef __cplusplus
extern "C" {
#endif

#define W32_API __attribute__((visibility("default")))
/* Sources call this layer by the Win32 names, but each function's symbol is
 * the name with a "w32posix_" prefix: an application or another library of
 * the process that defines GetTickCount, CreateFileA or socket for itself
 * neither replaces this layer's function nor is called in its place. */
#define W32_SYMBOL(name) __asm__("w32posix_" #name)

/* Calling conventions mean nothing on x86-64 Linux. */
#define WINAPI
#define APIENTRY
#define WSAAPI
#define CALLBACK
#define __cdecl
#define __stdcall

/* Integer types by exact width: LONG and DWORD are 32 bits here too. */
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint16_t u_short;
typedef uint32_t u_int;
typedef unsigned long u_long; /* only ever holds 32-bit values here */
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef void *PVOID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef LONG *LPLONG;
typedef BOOL *LPBOOL;
typedef void *HANDLE;
typedef HANDLE *LPHANDLE;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
#define MAX_PATH 260
#define MAX_COMPUTERNAME_LENGTH 15
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Internal holds the status (STATUS_PENDING while the operation runs, then a
 * Win32 error code in this layer), InternalHigh the bytes transferred. */
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

#define STATUS_PENDING 0x00000103u

/* Wait results. */
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

/* Loader reasons. */
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

/* Access rights (checked only for being known). */
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x1F0003u

/* System error codes, as in the Windows SDK. */
#define ERROR_SUCCESS 0u
#define NO_ERROR 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_BAD_NETPATH 53u
#define ERROR_NETNAME_DELETED 64u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_DISK_FULL 112u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_BAD_PIPE 230u
#define ERROR_PIPE_BUSY 231u
#define ERROR_NO_DATA 232u
#define ERROR_PIPE_NOT_CONNECTED 233u
#define ERROR_MORE_DATA 234u
#define ERROR_DIRECTORY 267u
#define ERROR_NOT_OWNER 288u
#define ERROR_TOO_MANY_POSTS 298u
#define ERROR_PIPE_CONNECTED 535u
#define ERROR_PIPE_LISTENING 536u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_IO_PENDING 997u
#define ERROR_INVALID_FLAGS 1004u
#define ERROR_NOT_FOUND 1168u
#define ERROR_TIMEOUT 1460u

/* The thread's last-error value: one per thread, shared by every library of
 * the process because this layer is one shared library. */
W32_API DWORD WINAPI GetLastError(void) W32_SYMBOL(GetLastError);
W32_API void WINAPI SetLastError(DWORD code) W32_SYMBOL(SetLastError);
/* Where the calling thread's last-error value is kept, for a library that
 * hands its callers the value without handing them this layer. */
W32_API DWORD *last_error_location(void) W32_SYMBOL(last_error_location);

/* Closes any handle of this layer (event, mutex, semaphore, mapping, pipe
 * end). The object goes when its last handle and its last internal
 * reference (a blocked operation's) are gone. Bad handle: FALSE with
 * ERROR_INVALID_HANDLE. */
W32_API BOOL WINAPI CloseHandle(HANDLE handle) W32_SYMBOL(CloseHandle);

/* Milliseconds from a monotonic clock, wrapping at 32 bits. */
W32_API DWORD WINAPI GetTickCount(void) W32_SYMBOL(GetTickCount);
W32_API void WINAPI Sleep(DWORD milliseconds) W32_SYMBOL(Sleep);

W32_API DWORD WINAPI GetCurrentProcessId(void) W32_SYMBOL(GetCurrentProcessId);
/* A handle to wait for the end of a process (access is accepted and not
 * checked: SYNCHRONIZE is all there is). It is signalled once the process
 * has ended, reaped or not. No such process: ERROR_INVALID_PARAMETER. */
W32_API HANDLE WINAPI OpenProcess(DWORD access, BOOL inherit, DWORD processId)
    W32_SYMBOL(OpenProcess);
W32_API DWORD WINAPI GetCurrentThreadId(void) W32_SYMBOL(GetCurrentThreadId);

/* Sequentially consistent, as on Windows. */
W32_API LONG WINAPI InterlockedIncrement(LONG volatile *target) W32_SYMBOL(InterlockedIncrement);
W32_API LONG WINAPI InterlockedDecrement(LONG volatile *target) W32_SYMBOL(InterlockedDecrement);
W32_API LONG WINAPI InterlockedExchange(LONG volatile *target, LONG value)
    W32_SYMBOL(InterlockedExchange);
W32_API LONG WINAPI InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand)
    W32_SYMBOL(InterlockedCompareExchange);
W32_API LONG WINAPI InterlockedExchangeAdd(LONG volatile *target, LONG value)
    W32_SYMBOL(InterlockedExchangeAdd);

/* Unnamed events only (a name gives ERROR_NOT_SUPPORTED); security
 * attributes are accepted and ignored, as the default security is the only
 * one. */
W32_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                   BOOL initialState, LPCSTR name) W32_SYMBOL(CreateEventA);
W32_API BOOL WINAPI SetEvent(HANDLE event) W32_SYMBOL(SetEvent);
W32_API BOOL WINAPI ResetEvent(HANDLE event) W32_SYMBOL(ResetEvent);

/* Waits on an event, mutex, semaphore or process. WAIT_OBJECT_0, WAIT_ABANDONED (a
 * mutex whose owner died; the caller now owns it), WAIT_TIMEOUT, or
 * WAIT_FAILED with the last error set. */
W32_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
    W32_SYMBOL(WaitForSingleObject);
W32_API DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                                            DWORD milliseconds) W32_SYMBOL(WaitForMultipleObjects);

/* wsprintfA: %s %d %i %u %x %X %c %ld %lu %lx %% with flags '-', '0', width
 * and precision; %ld and the other l forms read a 32-bit argument, as
 * Windows does. Output is cut at 1024 characters, terminator included. */
W32_API int wsprintfA(LPSTR buffer, LPCSTR format, ...) W32_SYMBOL(wsprintfA);
W32_API int WINAPI wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) W32_SYMBOL(wvsprintfA);

/* The host name, cut at the first dot and upper-cased, as NetBIOS names are.
 * *size in: the buffer size; out: the length without the terminator. A
 * buffer too small: FALSE, ERROR_BUFFER_OVERFLOW and *size the needed size. */
W32_API BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size) W32_SYMBOL(GetComputerNameA);

/* C runtime names the library uses. */
#define _stricmp strcasecmp
#define _strnicmp strncasecmp

#ifdef __cplusplus
}
#endif

#endif /* W32POSIX_BASE_H */
