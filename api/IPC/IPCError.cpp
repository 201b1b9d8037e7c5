/*
 * The thread's last-error value for programs that use the native library:
 * the POSIX layer under the library keeps it, and TX_IPCError.h reads and
 * sets it through this one export, so that a program links libTX_IPC alone
 * and the layer stays private to the library.
 */
#include "IPCPlatform.h"
#include "TX_IPCError.h"

unsigned int *
IPCLastErrorLocation(void)
{
    return last_error_location();
}
