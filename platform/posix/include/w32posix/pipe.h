/*
 * w32posix named pipes and file I/O on them: "\\server\pipe\name" paths,
 * message mode, any number of instances per name, overlapped operations.
 */
#ifndef W32POSIX_PIPE_H
#define W32POSIX_PIPE_H

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Access bits share values with the open flags below: 0x80000000 is also FILE_FLAG_WRITE_THROUGH
   and 0x40000000 also FILE_FLAG_OVERLAPPED. Only the argument position in CreateFileA tells them
   apart, so swapped arguments still compile. */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000u

/* Bits that combine: inbound 1 | outbound 2 gives duplex 3. */
#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u
/* The byte type, byte read mode and PIPE_WAIT are all 0, so they can't be found with &; test for
   the absence of the message or PIPE_NOWAIT bit instead. */
#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_TYPE_MESSAGE 0x00000004u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_READMODE_MESSAGE 0x00000002u
#define PIPE_WAIT 0x00000000u
#define PIPE_NOWAIT 0x00000001u
#define PIPE_UNLIMITED_INSTANCES 255u

W32_API HANDLE WINAPI CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode,
                                       DWORD maxInstances, DWORD outBufferSize, DWORD inBufferSize,
                                       DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES attributes)
    W32_SYMBOL(CreateNamedPipeA);
W32_API BOOL WINAPI ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped)
    W32_SYMBOL(ConnectNamedPipe);
W32_API BOOL WINAPI DisconnectNamedPipe(HANDLE pipe) W32_SYMBOL(DisconnectNamedPipe);
W32_API BOOL WINAPI SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount,
                                            LPDWORD collectDataTimeout)
    W32_SYMBOL(SetNamedPipeHandleState);
/* Pipe paths only. */
W32_API HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD shareMode,
                                  LPSECURITY_ATTRIBUTES attributes, DWORD creation,
                                  DWORD flagsAndAttributes, HANDLE templateFile)
    W32_SYMBOL(CreateFileA);
W32_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                             LPOVERLAPPED overlapped) W32_SYMBOL(ReadFile);
W32_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                              LPOVERLAPPED overlapped) W32_SYMBOL(WriteFile);
/* With wait set, the calling thread itself carries a pending pipe operation on, since no helper
   thread does it. */
W32_API BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped,
                                        LPDWORD bytesTransferred, BOOL wait)
    W32_SYMBOL(GetOverlappedResult);
/* Ends only operations that the calling thread started; they finish with ERROR_OPERATION_ABORTED. */
W32_API BOOL WINAPI CancelIo(HANDLE file) W32_SYMBOL(CancelIo);
/* A macro on Windows; the status is written by another thread, hence the
 * atomic read. */
static inline BOOL
HasOverlappedIoCompleted(const OVERLAPPED *overlapped)
{
    /* Only reads the status and moves no I/O. A pending operation advances while a thread waits on
       its event or in GetOverlappedResult, so polling here is no substitute for a wait. */
    return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) != STATUS_PENDING;
}
/* Unlike CancelIo, reaches operations started by any thread; a null overlapped means all that are
   pending on the handle. */
W32_API BOOL WINAPI CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) W32_SYMBOL(CancelIoEx);

#ifdef __cplusplus
}
#endif

#endif /* W32POSIX_PIPE_H */
