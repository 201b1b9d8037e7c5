/*
 * The Win32 and WinSock subset that TX_IPC uses, implemented on POSIX: the
 * one header that code built for Linux includes in place of <winsock2.h>
 * and <windows.h>. Same names, types, constants and error codes.
 */
#ifndef W32POSIX_H
#define W32POSIX_H

#include "w32posix/base.h"
#include "w32posix/named.h"
#include "w32posix/pipe.h"
#include "w32posix/winsock.h"

#endif /* W32POSIX_H */
