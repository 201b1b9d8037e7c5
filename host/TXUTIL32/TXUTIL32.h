/*
 * TXUTIL32: the host product's utility library, as TX_IPC uses it. On
 * Windows the six functions are exported by ordinal only and imported so.
 *
 * Handle table: HandleCreate gives a non-zero 32-bit handle to a new zeroed
 * record holding one reference (the creator's); HandlePin gives the record
 * with one more reference, or null for a handle never issued or whose
 * creator's reference is gone (also after its slot has been reused: the
 * handle carries the slot's generation); HandleUnpin drops one reference and
 * destroys the record when none is left. Pins never wait and nest. All six
 * are safe on any thread.
 *
 * A pin is released on the thread that took it, as every operation on a
 * connection pins on entry and unpins on its way out. An unpin on a thread
 * that holds no pin of the handle releases the creator's reference; any
 * further such unpin does nothing.
 */
#ifndef TXUTIL32_H
#define TXUTIL32_H

#include <stddef.h>

#if defined(_WIN32)
#ifdef TXUTIL32_BUILD
#define TXUTIL32_API /* exported by ordinal only, from TXUTIL32.def */
#else
#define TXUTIL32_API __declspec(dllimport)
#endif
#define TXUTIL32_CALL __cdecl
#else
#define TXUTIL32_API __attribute__((visibility("default")))
#define TXUTIL32_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Ordinals of the exports. */
#define TXUTIL32_ORDINAL_HANDLE_CREATE 4400
#define TXUTIL32_ORDINAL_HANDLE_PIN 4401
#define TXUTIL32_ORDINAL_HANDLE_UNPIN 4402
#define TXUTIL32_ORDINAL_MUTEX_ACQUIRE 4500
#define TXUTIL32_ORDINAL_BOUNDED_COPY 106
#define TXUTIL32_ORDINAL_BOUNDED_STRING_COPY 1511

/* size: record size in bytes (0 is refused); kind and options: the library
 * passes 1 and 0, and they have no further meaning here. 0 when out of
 * memory or when all 16384 slots are in use. A thread may hold pins of any
 * number of handles; past 16 at a time, each further handle's pins take a
 * small allocation, and a pin gives null only when memory runs out. */
TXUTIL32_API unsigned int TXUTIL32_CALL HandleCreate(unsigned int size, int kind, int options);
TXUTIL32_API void *TXUTIL32_CALL HandlePin(unsigned int handle);
/* 1 when it dropped a reference, 0 for a handle with none to drop. */
TXUTIL32_API int TXUTIL32_CALL HandleUnpin(unsigned int handle);
/*
 * How long MutexAcquire waits for a mutex that another thread holds. The
 * mutexes it serves are held only briefly by a live holder (a ring's for one
 * copy of at most 16 KiB, the registry's for an open's object creation, both
 * well under a millisecond natively and a few under Wine), so no live peer
 * comes near this; a holder that is stopped (a debugger, SIGSTOP, a
 * suspended thread) then costs a host at most this long per call, instead of
 * hanging it for the whole stop.
 */
#define TXUTIL32_MUTEX_ACQUIRE_BOUND_MS 2000u
/* mutex: a Win32 mutex HANDLE. Waits at most TXUTIL32_MUTEX_ACQUIRE_BOUND_MS
 * (the owner may acquire it again; each acquisition is released once). 0
 * once the calling thread owns it, released with ReleaseMutex; that
 * includes an abandoned mutex (its owner ended while holding it), which the
 * caller owns once the wait returns and so must release. Else a Windows
 * error code and the mutex is not owned: ERROR_TIMEOUT when the holder kept
 * it for the whole bound, ERROR_INVALID_HANDLE for null, or the wait's own
 * code. */
TXUTIL32_API unsigned int TXUTIL32_CALL MutexAcquire(void *mutex);
/* Copies count bytes (overlap allowed) and returns 0. A count above
 * capacity copies nothing (ERROR_INSUFFICIENT_BUFFER); a null pointer with a
 * non-zero count copies nothing (ERROR_INVALID_PARAMETER). */
TXUTIL32_API int TXUTIL32_CALL BoundedCopy(void *destination, const void *source,
                                           unsigned int count, unsigned int capacity);
/* Copies at most limit characters into destination (limit + 1 bytes) and
 * always terminates it; a null source gives an empty text. Returns the
 * number of characters copied. */
TXUTIL32_API int TXUTIL32_CALL BoundedStringCopy(char *destination, const char *source,
                                                 unsigned int limit);

#ifdef __cplusplus
}
#endif

#endif /* TXUTIL32_H */
