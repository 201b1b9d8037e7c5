/*
 * TX_IPC error codes: the thread's last-error value after a failed call, and
 * the names and meanings of the codes a caller may see there.
 *
 * Every failed TX_IPC call leaves a Windows system or WinSock error code in
 * the calling thread's last-error value (IPCOpen sets it on success too).
 * IPCGetLastError reads it on every platform without any Windows or POSIX
 * layer header: on Windows it is kernel32's GetLastError; on Linux it is
 * reached through libTX_IPC.so's IPCLastErrorLocation, so that a program
 * links that one library (CMake target TX_IPC::TX_IPC, pkg-config TX_IPC,
 * or -lTX_IPC). This header defines no Win32 or BSD
 * socket name, so a source that includes it keeps its own socket(),
 * setsockopt(), SOL_SOCKET and fd_set.
 *
 * The constants are the Windows SDK names with an IPC_ prefix
 * (IPC_ERROR_PIPE_BUSY is ERROR_PIPE_BUSY, 231), so that they never clash
 * with <windows.h>. Codes not listed pass through unchanged from the system;
 * IPCErrorName gives null for them.
 */
#ifndef TX_IPC_ERROR_H
#define TX_IPC_ERROR_H

/* The helpers below are defined here, in every source that includes this
 * header: no export of the library is needed for them. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define TX_IPC_INLINE static inline
#elif defined(_MSC_VER) || defined(__GNUC__)
#define TX_IPC_INLINE static __inline
#else
#define TX_IPC_INLINE static
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* The same declarations as <windows.h> makes, so either may come first. */
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) void __stdcall SetLastError(unsigned long code);
#else
/* Where the calling thread's last-error value is kept (libTX_IPC.so). */
__attribute__((visibility("default"))) extern unsigned int *IPCLastErrorLocation(void);
#endif

/* X(name, value, meaning): the codes TX_IPC returns or passes through. */
#define IPC_ERROR_LIST(X)                                                                          \
    X(ERROR_SUCCESS, 0, "the operation succeeded")                                                 \
    X(ERROR_INVALID_FUNCTION, 1, "the operation is not supported on this object")                  \
    X(ERROR_FILE_NOT_FOUND, 2, "no server of that name (pipe or shared memory)")                   \
    X(ERROR_PATH_NOT_FOUND, 3, "the name is not a valid object or pipe path")                      \
    X(ERROR_TOO_MANY_OPEN_FILES, 4, "the process or system ran out of handles or descriptors")     \
    X(ERROR_ACCESS_DENIED, 5, "access to the object was refused")                                  \
    X(ERROR_INVALID_HANDLE, 6, "the handle is not valid")                                          \
    X(ERROR_NOT_ENOUGH_MEMORY, 8, "not enough memory, or no free connection handle")               \
    X(ERROR_INVALID_DATA, 13, "the peer sent data that is not a valid message")                    \
    X(ERROR_OUTOFMEMORY, 14, "not enough memory")                                                  \
    X(ERROR_NOT_SUPPORTED, 50, "the request is not supported")                                     \
    X(ERROR_BAD_NETPATH, 53, "the machine named for the pipe cannot be reached")                   \
    X(ERROR_NETNAME_DELETED, 64, "the network name is no longer available")                        \
    X(ERROR_INVALID_PARAMETER, 87, "a bad argument, or a handle that is closed or never was")      \
    X(ERROR_BROKEN_PIPE, 109, "the other end of the pipe has closed")                              \
    X(ERROR_BUFFER_OVERFLOW, 111, "the message is larger than the buffer or the transport allows") \
    X(ERROR_DISK_FULL, 112, "the peer's shared-memory ring stayed full (it is not reading)")       \
    X(ERROR_SEM_TIMEOUT, 121, "a wait ran out of time")                                            \
    X(ERROR_INVALID_NAME, 123, "the name is not valid")                                            \
    X(ERROR_BAD_PATHNAME, 161, "the object's path is not valid")                                   \
    X(ERROR_ALREADY_EXISTS, 183, "a server of that name already waits for a client")               \
    X(ERROR_FILENAME_EXCED_RANGE, 206, "the name is too long")                                     \
    X(ERROR_BAD_PIPE, 230, "the pipe is in a state that does not allow the operation")             \
    X(ERROR_PIPE_BUSY, 231, "every instance of the pipe is busy")                                  \
    X(ERROR_NO_DATA, 232, "the pipe is being closed")                                              \
    X(ERROR_PIPE_NOT_CONNECTED, 233, "the connection is not (or no longer) connected")             \
    X(ERROR_MORE_DATA, 234, "the message is larger than the buffer (the rest is lost)")            \
    X(ERROR_PIPE_CONNECTED, 535, "a client is already connected to the pipe")                      \
    X(ERROR_PIPE_LISTENING, 536, "the pipe is waiting for a client")                               \
    X(ERROR_OPERATION_ABORTED, 995, "the operation was ended by a close")                          \
    X(ERROR_IO_PENDING, 997, "the operation is still in progress")                                 \
    X(ERROR_TIMEOUT, 1460, "the operation ran out of time")                                        \
    X(WSAEINTR, 10004, "a blocking socket call was interrupted")                                   \
    X(WSAEACCES, 10013, "access to the socket address was refused")                                \
    X(WSAEFAULT, 10014, "a socket call was given a bad address")                                   \
    X(WSAEINVAL, 10022, "a socket argument is not valid")                                          \
    X(WSAEMFILE, 10024, "too many open sockets")                                                   \
    X(WSAEWOULDBLOCK, 10035, "the socket operation would block")                                   \
    X(WSAENOTSOCK, 10038, "not a socket (closed meanwhile)")                                       \
    X(WSAEMSGSIZE, 10040, "the message is too long")                                               \
    X(WSAEADDRINUSE, 10048, "the address and port are already in use")                             \
    X(WSAEADDRNOTAVAIL, 10049, "the address is not available on this machine")                     \
    X(WSAENETDOWN, 10050, "the network is down, or the connection was lost")                       \
    X(WSAENETUNREACH, 10051, "the network cannot be reached")                                      \
    X(WSAECONNABORTED, 10053, "the connection was ended on this side")                             \
    X(WSAECONNRESET, 10054, "the connection was reset by the peer")                                \
    X(WSAENOBUFS, 10055, "no buffer space for the socket")                                         \
    X(WSAENOTCONN, 10057, "the socket is not connected")                                           \
    X(WSAESHUTDOWN, 10058, "the socket has been shut down")                                        \
    X(WSAETIMEDOUT, 10060, "the connection attempt or transfer timed out")                         \
    X(WSAECONNREFUSED, 10061, "no server listens on that address and port")                        \
    X(WSAEHOSTUNREACH, 10065, "the host cannot be reached")                                        \
    X(WSANOTINITIALISED, 10093, "WinSock is not started")                                          \
    X(WSAHOST_NOT_FOUND, 11001, "the host name is not known")                                      \
    X(WSATRY_AGAIN, 11002, "the host name could not be resolved now; try again")                   \
    X(WSANO_RECOVERY, 11003, "name resolution failed")                                             \
    X(WSANO_DATA, 11004, "the name has no IPv4 address")

#define IPC_ERROR_CONSTANT_(name, value, meaning) IPC_##name = value,
enum IPCErrorCode { IPC_ERROR_LIST(IPC_ERROR_CONSTANT_) IPC_ERROR_LIST_END_ = -1 };
#undef IPC_ERROR_CONSTANT_

/* The calling thread's last-error value. */
TX_IPC_INLINE unsigned int
IPCGetLastError(void)
{
#if defined(_WIN32)
    return (unsigned int)GetLastError();
#else
    return *IPCLastErrorLocation();
#endif
}

/* Sets the calling thread's last-error value, for example to 0 before a call. */
TX_IPC_INLINE void
IPCSetLastError(unsigned int code)
{
#if defined(_WIN32)
    SetLastError(code);
#else
    *IPCLastErrorLocation() = code;
#endif
}

/* The SDK name of a code ("ERROR_PIPE_BUSY"), or null for a code not listed. */
TX_IPC_INLINE const char *
IPCErrorName(unsigned int code)
{
#define IPC_ERROR_NAME_(name, value, meaning)                                                      \
    case value:                                                                                    \
        return #name;
    switch (code) {
        IPC_ERROR_LIST(IPC_ERROR_NAME_)
    }
#undef IPC_ERROR_NAME_
    return 0;
}

/* What a code means for a TX_IPC caller, or null for a code not listed. */
TX_IPC_INLINE const char *
IPCErrorText(unsigned int code)
{
#define IPC_ERROR_TEXT_(name, value, meaning)                                                      \
    case value:                                                                                    \
        return meaning;
    switch (code) {
        IPC_ERROR_LIST(IPC_ERROR_TEXT_)
    }
#undef IPC_ERROR_TEXT_
    return 0;
}

#ifdef __cplusplus
}
#endif

#endif /* TX_IPC_ERROR_H */
